// User-mode clients against the driver's own teardown paths, with the machine interleaving threads
// by seed: an ASIO session closed while a WAIT is parked in it, and property traffic from several
// threads while the Q6M is pulled out. Each scenario runs under many seeds and must end without a
// crash, a hang (every client thread comes back), a user handle left open, or anything the verifier
// reports at unload.

#include "machine/Scheduler.h"
#include "streamdriver/hardware/DeviceControlProperties.h"
#include "tests/streamdriver/hardware/UserModeClient.h"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace
{

using drivertest::AsioHost;
using drivertest::ControlHandle;
using drivertest::ParkedRequest;

constexpr ULONG kHalfFrames = 256;

// A client thread of the simulated process running one action.
class ClientThread
{
public:
    explicit ClientThread(std::function<void()> action) : m_Action(std::move(action))
    {
        m_Thread = CreateThread(nullptr, 0, &ClientThread::Run, this, 0, nullptr);
    }
    // A thread still running is ended by the machine's shutdown.
    ~ClientThread() { CloseHandle(m_Thread); }
    ClientThread(const ClientThread&) = delete;
    ClientThread& operator=(const ClientThread&) = delete;

    bool Done() const { return m_Done; }

private:
    static DWORD WINAPI Run(LPVOID context)
    {
        auto* self = static_cast<ClientThread*>(context);
        self->m_Action();
        self->m_Done = true;
        return 0;
    }

    std::function<void()> m_Action;
    volatile bool m_Done = false;
    HANDLE m_Thread = nullptr;
};

// A run of requests a control panel or a host sends: reads of the device state and the session,
// writes of the buffer size, the sample rate and the loss event. Answers are not judged: the device
// may go at any point. A millisecond of machine time between requests.
void SendTraffic(ControlHandle& handle, ULONG requests, ULONG first)
{
    for (ULONG i = first; i < first + requests; ++i)
    {
        ULONG value = 0;
        UCHAR record[256] = {};
        switch (i % 7)
        {
        case 0:
            (void)handle.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, value);
            break;
        case 1:
            (void)handle.Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_BUFFER_SIZE,
                             ULONG{128u << (i % 3)});
            break;
        case 2:
            (void)handle.Get(KSPROPSETID_AsioClient, KSPROPERTY_ASIOCLIENT_IS_RUNNING, value);
            break;
        case 3:
            (void)handle.Property(KSPROPSETID_AsioClient, KSPROPERTY_ASIOCLIENT_LATENCIES,
                                  KSPROPERTY_TYPE_GET, record, 8);
            break;
        case 4:
            (void)handle.Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_SAMPLE_RATE,
                             ULONG{i % 2 == 0 ? 48000u : 44100u});
            break;
        case 5:
            (void)handle.Property(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_INFO,
                                  KSPROPERTY_TYPE_GET, record, sizeof record);
            break;
        case 6:
            (void)handle.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_CLOCK_STATUS, value);
            break;
        }
        Sleep(1);
    }
}

class InterleavedRemoval;

struct Scenario
{
    const char* name;
    void (*run)(InterleavedRemoval& t);
};

class InterleavedRemoval : public drivertest::DriverFixture,
                           public ::testing::WithParamInterface<std::tuple<Scenario, ULONGLONG>>
{
public:
    void SetUp() override
    {
        DriverFixture::SetUp();
        if (HasFatalFailure())
        {
            return;
        }
        m_OpenBefore = Context()->GetOpenFilterCount();
        TheMachine().GetScheduler().InterleaveBySeed(Seed());
    }

    ULONGLONG Seed() const { return std::get<1>(GetParam()); }

    // A handle with a loss event and an ASIO host streaming on it.
    AsioHost& StreamingHost(ControlHandle& handle)
    {
        EXPECT_TRUE(handle.IsOpen());
        handle.AttachLossEvent(KsDevice());
        m_Hosts.push_back(std::make_unique<AsioHost>(handle, kHalfFrames));
        AsioHost& host = *m_Hosts.back();
        EXPECT_EQ(host.Setup(), STATUS_SUCCESS);
        EXPECT_EQ(host.Start(static_cast<ULONGLONG>(NowMs())), STATUS_SUCCESS);
        RunForMs(20);
        return host;
    }
    ControlHandle& NewHandle()
    {
        m_Handles.push_back(std::make_unique<ControlHandle>());
        return *m_Handles.back();
    }
    ClientThread& Spawn(std::function<void()> action)
    {
        m_Threads.push_back(std::make_unique<ClientThread>(std::move(action)));
        return *m_Threads.back();
    }
    ParkedRequest& Park(ControlHandle& handle)
    {
        m_Parked.push_back(std::make_unique<ParkedRequest>(handle, ParkedRequest::Kind::AsioWait));
        return *m_Parked.back();
    }
    void Unplug() { UnplugDevice(); }
    void Run(LONGLONG ms) { RunForMs(ms); }

    // Every client thread and parked request came back, with an answer a WAIT may have.
    void CheckEveryoneBack()
    {
        for (size_t i = 0; i < m_Threads.size(); ++i)
        {
            EXPECT_TRUE(m_Threads[i]->Done()) << "client thread " << i << " never came back";
        }
        for (size_t i = 0; i < m_Parked.size(); ++i)
        {
            ASSERT_TRUE(m_Parked[i]->Done()) << "parked WAIT " << i << " never came back";
            const NTSTATUS status = m_Parked[i]->Status();
            EXPECT_TRUE(status == STATUS_SUCCESS || status == STATUS_CANCELLED ||
                        status == STATUS_UNSUCCESSFUL)
                << "WAIT " << i << " answered 0x" << std::hex << status;
        }
    }
    // The handles closed: every session is freed, and the verifier at unload finds what is left.
    void CloseEverything()
    {
        m_Hosts.clear();
        for (auto& handle : m_Handles)
        {
            handle->Close();
        }
        RunForMs(10);
        CheckEveryoneBack();
        if (Rig().KsDevice() != nullptr)
        {
            EXPECT_EQ(Context()->GetOpenFilterCount(), m_OpenBefore) << "a session outlived its handle";
        }
        m_Parked.clear();
        m_Threads.clear();
        m_Handles.clear();
        RunUntilIdle();
    }

    using DriverFixture::ReplugDevice;

private:
    LONG m_OpenBefore = 0;
    std::vector<std::unique_ptr<ControlHandle>> m_Handles;
    std::vector<std::unique_ptr<AsioHost>> m_Hosts;
    std::vector<std::unique_ptr<ParkedRequest>> m_Parked;
    std::vector<std::unique_ptr<ClientThread>> m_Threads;
};

const Scenario kScenarios[] = {
    // The handle closes while two WAITs are parked and another thread completes one of them.
    {"SessionClosedDuringParkedWait",
     [](InterleavedRemoval& t) {
         ControlHandle& handle = t.NewHandle();
         t.StreamingHost(handle);
         t.Park(handle);
         t.Park(handle);
         t.Spawn([&handle, delay = static_cast<DWORD>(t.Seed() % 3)] {
             Sleep(delay);
             (void)handle.Set(KSPROPSETID_AsioClient, KSPROPERTY_ASIOCLIENT_WAIT_COMPLETE, ULONG{0});
         });
         t.Run(1);
         handle.Close();
         t.Run(10);
     }},
    // The handle closes on a thread of its own while the device is pulled out under its parked WAIT.
    {"SessionClosedDuringRemoval",
     [](InterleavedRemoval& t) {
         ControlHandle& handle = t.NewHandle();
         t.StreamingHost(handle);
         t.Park(handle);
         t.Spawn([&handle, delay = static_cast<DWORD>(t.Seed() % 2)] {
             Sleep(delay);
             handle.Close();
         });
         t.Unplug();
         t.Run(10);
     }},
    // Three clients send property requests, one of them streaming with a WAIT parked, while the
    // device is pulled out; a device plugged in afterwards answers again.
    {"PropertyTrafficDuringRemoval",
     [](InterleavedRemoval& t) {
         ControlHandle& streaming = t.NewHandle();
         t.StreamingHost(streaming);
         t.Park(streaming);
         for (ULONG c = 0; c < 3; ++c)
         {
             ControlHandle& handle = c == 0 ? streaming : t.NewHandle();
             t.Spawn([&handle, c] { SendTraffic(handle, 30, 3 * c); });
         }
         t.Run(static_cast<LONGLONG>(t.Seed() % 8));
         t.Unplug();
         t.Run(40);
         t.CheckEveryoneBack();
         t.CloseEverything();
         ASSERT_EQ(t.ReplugDevice(), STATUS_SUCCESS);
         ControlHandle& fresh = t.NewHandle();
         ULONG rate = 0;
         EXPECT_EQ(fresh.Get(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, rate),
                   STATUS_SUCCESS);
         EXPECT_NE(rate, 0u);
     }},
};

// Listed by its name, not its bytes.
void PrintTo(const Scenario& value, std::ostream* out)
{
    *out << value.name;
}

TEST_P(InterleavedRemoval, EndsWithoutCrashHangOrLeak)
{
    std::get<0>(GetParam()).run(*this);
    CloseEverything();
    const std::string handles = sim::DriverRig::OpenUserHandles();
    EXPECT_TRUE(handles.empty()) << "user handles left open: " << handles;
}

// A few dozen seeds in every run; the long label runs a thousand (Q6M_INTERLEAVE_SEEDS).
ULONGLONG SeedCount()
{
    const char* text = std::getenv("Q6M_INTERLEAVE_SEEDS");
    const ULONGLONG count = text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
    return count != 0 ? count : 24;
}

INSTANTIATE_TEST_SUITE_P(Seeds, InterleavedRemoval,
                         ::testing::Combine(::testing::ValuesIn(kScenarios),
                                            ::testing::Range<ULONGLONG>(1, SeedCount() + 1)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

} // namespace
