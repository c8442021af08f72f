// The device-control road on the simulated machine with the kernel driver and the stand-in
// Paramlink: parameter writes per second from a write through the device communication to the
// report reaching its receiver (the driver's state changed and read back on the way), and the
// cost per simulated second of the idle, connected library and delivery worker (they sleep in
// waits: no busy polling). Reported against the bare machine running the same simulated span.

#include "DeviceControl/GeneratedCode/Engine/Inc/DeviceCommunicationInterface.h"
#include "bench/DeviceControl/IdleCost.h"
#include "machine/Machine.h"
#include "rig/DriverRig.h"
#include "rig/ProductInstall.h"
#include "win32/Win32Process.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <memory>
#include <string>

namespace
{

using Comm = OV::LDeviceCommunicationInterfaceT<1>;

class SizeReceiver : public DeviceCommunicationReceiver
{
public:
    void OnParamValuesReceived(OV::ParamValues* values) override
    {
        for (int i = 0; i < values->GetListCount(); ++i)
        {
            OV::Variant value;
            OV::Variant data;
            int id = -1;
            values->GetParamValue(i, value, id, data);
            if (id == 2)
            {
                lastSize.store(value.GetInt32());
            }
        }
    }
    OV::OVRESULT UnsupportedRequest(int, int, int) override { return E_FAIL; }
    std::atomic<int> lastSize{0};
};

// A machine with the driver started and the device communication connected to the device.
struct Road
{
    Road()
    {
        sim::Machine::Boot();
        sim::ProductInstall().Apply();
        rig = std::make_unique<sim::DriverRig>();
        rig->WaitForControlFilter();
        comm = OV::RCPtr<Comm>(new Comm);
        comm->SetReceiver(&receiver);
        comm->BindLibrary();
        OV::Array<OV::Variant> devices;
        comm->FindDevices(OV::Array<GUID>(), devices);
        comm->SetDeliveryEnabled(true);
        if (devices.GetCount() > 0)
        {
            comm->ConnectDevice(&devices.ElementAt(0));
        }
        // The current values, so that the first write is known to change one.
        OV::ParamDescriptor size(2);
        comm->RequestParamValue(&size);
        sim::Machine::Current().RunForMs(10);
    }
    ~Road()
    {
        comm = nullptr;
        rig.reset();
        sim::Machine::Shutdown();
    }
    SizeReceiver receiver;
    std::unique_ptr<sim::DriverRig> rig;
    OV::RCPtr<Comm> comm;
};

void BM_WriteToReport(benchmark::State& state)
{
    Road road;
    sim::Machine& machine = sim::Machine::Current();
    OV::ParamDescriptor size(2);
    int next = road.receiver.lastSize.load() == 128 ? 256 : 128;
    long long changes = 0;
    for (auto _ : state)
    {
        OV::Variant value;
        value.SetInt32(next);
        const OV::OVRESULT result = road.comm->SetParamValue(&size, &value);
        for (int waitedMs = 0; road.receiver.lastSize.load() != next; ++waitedMs)
        {
            if (result < 0 || waitedMs == 1000)
            {
                state.SkipWithError(("write answered " + std::to_string(result) + ", last size " +
                                     std::to_string(road.receiver.lastSize.load()))
                                        .c_str());
                return;
            }
            machine.RunForMs(1);
        }
        ++changes;
        next = next == 128 ? 256 : 128;
    }
    state.SetItemsProcessed(changes);
    state.counters["changes/s"] = benchmark::Counter(static_cast<double>(changes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteToReport)->Unit(benchmark::kMicrosecond);

// CPU per simulated second while connected and idle, against a bare machine over the same span.
void BM_IdleConnected(benchmark::State& state)
{
    bench::MeasureIdleCost(
        state, 60, [] { return std::make_unique<Road>(); },
        [](LONGLONG ms) { sim::Machine::Current().RunForMs(ms); });
}
BENCHMARK(BM_IdleConnected)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
