// The parameter engine on the simulated machine with the kernel driver and the stand-in Paramlink:
// a user write through the engine until its notification is delivered on the user-interface
// thread (the machine then runs 1 ms untimed, so the device takes each change and reports it), and
// the engine's cost per simulated second while connected and idle with discovery on (its thread
// polls the remote search every 250 ms), against the bare machine over the same span.

#include "DeviceControl/GeneratedCode/Engine/Inc/RootModuleEngine.h"
#include "bench/DeviceControl/IdleCost.h"
#include "machine/Machine.h"
#include "ovframework/notification/NotificationCenterManager.h"
#include "rig/DriverRig.h"
#include "rig/ProductInstall.h"
#include "win32/Win32Process.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <string>

namespace
{


// Remembers the last buffer size published.
class SizeClient : public OV::LNotificationClient
{
public:
    void Receive(const OV::ConstRCPtr<OV::LNotificationDistributor>&,
                 const OV::ConstRCPtr<OV::LNotification>& notification) override
    {
        auto* change = dynamic_cast<LRootModuleEngine::ParamChange*>(notification->GetParameter().Get());
        if (change != nullptr && change->key.id == OV::ParamIDs::BufferSize)
        {
            lastSize = change->value.GetInt32();
        }
    }
    int lastSize = 0;
};

// A machine with the driver started and the engine connected to the device.
struct Panel
{
    Panel()
    {
        sim::Machine::Boot();
        sim::Win32Process::Current().SetWordSizeBits(32);
        sim::ProductInstall().Apply();
        rig = std::make_unique<sim::DriverRig>();
        rig->WaitForControlFilter();
        center = OV::GetApplicationNotificationCenter();
        client = OV::RCPtr<SizeClient>(new SizeClient);
        client->Register(OV::RCPtr<OV::LNotificationDistributor>(center), u"NID_PARAM_MODULE_STATE_CHANGE");
        engine = OV::RCPtr<LRootModuleEngine>(new LRootModuleEngine);
        engine->Initialize(0);
        Settle(10);
    }
    ~Panel()
    {
        engine = nullptr;
        client->UnregisterAll();
        client = nullptr;
        center = nullptr;
        OV::LNotificationCenterManager::ReleaseInstance();
        rig.reset();
        sim::Machine::Shutdown();
    }
    static void Deliver()
    {
        while (OV::LNotificationCenterManager::GetInstance()->ProcessAll(false))
        {
        }
    }
    static void Settle(LONGLONG ms)
    {
        sim::Machine::Current().RunForMs(ms);
        Deliver();
    }

    std::unique_ptr<sim::DriverRig> rig;
    OV::RCPtr<OV::LNotificationCenter> center;
    OV::RCPtr<SizeClient> client;
    OV::RCPtr<LRootModuleEngine> engine;
};

void BM_WriteToNotification(benchmark::State& state)
{
    Panel panel;
    if (panel.engine->GetConnectionState() != LRootModuleEngine::Connected)
    {
        state.SkipWithError("not connected");
        return;
    }
    OV::ParamDescriptor size(OV::ParamIDs::BufferSize);
    int next = panel.client->lastSize == 128 ? 256 : 128;
    long long writes = 0;
    for (auto _ : state)
    {
        OV::Variant value;
        value.SetInt32(next);
        const OV::OVRESULT result = panel.engine->SetSpecialParamValue(&size, &value);
        Panel::Deliver();
        if (result < 0 || panel.client->lastSize != next)
        {
            state.SkipWithError(("write answered " + std::to_string(result)).c_str());
            return;
        }
        state.PauseTiming();
        sim::Machine::Current().RunForMs(1);
        Panel::Deliver();
        state.ResumeTiming();
        ++writes;
        next = next == 128 ? 256 : 128;
    }
    state.SetItemsProcessed(writes);
    state.counters["writes/s"] = benchmark::Counter(static_cast<double>(writes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteToNotification)->Unit(benchmark::kMicrosecond);

// CPU per simulated second, connected with discovery on, against a bare machine over the same span.
void BM_IdleConnectedDiscovering(benchmark::State& state)
{
    bench::MeasureIdleCost(
        state, 60,
        [] {
            auto panel = std::make_unique<Panel>();
            panel->engine->SetDiscoveryEnabled(true);
            return panel;
        },
        &Panel::Settle);
}
BENCHMARK(BM_IdleConnectedDiscovering)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
