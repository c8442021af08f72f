/*
 * Runs the whole driver on the simulated machine and checks what the device context does around
 * the device: registry entries at start, the OS version probe, readiness, the count of open
 * filters, and the events and rate changes that follow device reports. Tests call the context's
 * report methods directly and observe the outcome through the registry, control handles or the
 * stream engine. ReplugDevice starts a new device instance, so the context has to be fetched again
 * after it.
 */
#include "ks/KsFaults.h"
#include "machine/Registry.h"
#include "streamdriver/hardware/AudioEngineClient.h"
#include "streamdriver/hardware/StreamEngine.h"
#include "streamdriver/hardware/UsbAudioDevice.h"
#include "streamdriver/hardware/UsbStreamManager.h"
#include "tests/streamdriver/hardware/DriverFixture.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

using drivertest::ControlHandle;
using drivertest::DriverFixture;

constexpr std::u16string_view kMediaCategories =
    u"Machine\\System\\CurrentControlSet\\Control\\MediaCategories";

class DeviceContextTest : public DriverFixture
{
protected:
    sim::Registry& Hive() { return TheMachine().GetRegistry(); }

    // Enumerates by index until EnumKey stops answering Ok. A missing MediaCategories key gives an
    // empty list, the same as a key without subkeys.
    std::vector<std::u16string> Categories()
    {
        std::vector<std::u16string> names;
        sim::RegistryKeyPtr key;
        if (Hive().Open(nullptr, kMediaCategories, sim::RegistryView::Native, key) != sim::RegistryResult::Ok)
        {
            return names;
        }
        std::u16string name;
        for (DWORD i = 0; Hive().EnumKey(key, i, name) == sim::RegistryResult::Ok; ++i)
        {
            names.push_back(name);
        }
        return names;
    }

    void ClearCategories()
    {
        // Categories() returns a finished copy of the names, so deleting keys in the loop cannot
        // shift the indices of a running enumeration.
        for (const std::u16string& name : Categories())
        {
            Hive().Delete(nullptr, std::u16string(kMediaCategories) + u"\\" + name, sim::RegistryView::Native,
                          true);
        }
    }

    // A key that cannot be opened yields a default-constructed value instead of a failure; the
    // type and data checks in the caller have to catch it.
    sim::RegistryValue Value(std::u16string_view guid, std::u16string_view name)
    {
        sim::RegistryKeyPtr key;
        sim::RegistryValue value;
        if (Hive().Open(nullptr, std::u16string(kMediaCategories) + u"\\" + std::u16string(guid),
                        sim::RegistryView::Native, key) == sim::RegistryResult::Ok)
        {
            Hive().GetValue(key, name, value);
        }
        return value;
    }

    // Keeps the terminating NUL if the stored data has one, so that a test can check the stored
    // length as well as the characters.
    std::u16string Text(const sim::RegistryValue& value)
    {
        std::u16string text(value.data.size() / sizeof(char16_t), u'\0');
        std::memcpy(text.data(), value.data.data(), text.size() * sizeof(char16_t));
        return text;
    }
};

TEST_F(DeviceContextTest, EveryInstanceRegistersThePinNamesUnderMediaCategories)
{
    for (int instance = 0; instance < 2; ++instance)
    {
        SCOPED_TRACE(instance);
        EXPECT_EQ(Categories().size(), 29u);
        struct Row
        {
            std::u16string_view guid;
            std::u16string_view name;
        };
        // A sample of the 29 keys, picked with GUIDs that differ in the first or the second group.
        // A mix-up between the two would put a name under the wrong key.
        for (const Row& row : {Row{u"{B4D09FE0-055C-4B73-9E15-2C8D30A7F6B4}", u"Multichannel"},
                               Row{u"{B4D09FEC-055C-4B73-9E15-2C8D30A7F6B4}", u"Line 9/10"},
                               Row{u"{B4D09FEB-155C-4B73-9E15-2C8D30A7F6B4}", u"Output"},
                               Row{u"{B4D09FE5-2550-4B73-9E15-2C8D30A7F6B4}", u"Line In"}})
        {
            SCOPED_TRACE(std::string(row.name.begin(), row.name.end()));
            sim::RegistryValue name = Value(row.guid, u"Name");
            EXPECT_EQ(name.type, static_cast<DWORD>(REG_SZ));
            EXPECT_EQ(Text(name), std::u16string(row.name) + u'\0'); // the length counts the NUL
            sim::RegistryValue display = Value(row.guid, u"Display");
            EXPECT_EQ(display.type, static_cast<DWORD>(REG_DWORD));
            // A REG_DWORD of 0 is stored as four zero bytes.
            EXPECT_EQ(display.data, std::vector<BYTE>(4, 0));
        }
        ReplugDevice();
    }
}

TEST_F(DeviceContextTest, TheOsVersionIsProbedNewestFirstAndGatesThePinNames)
{
    struct Case
    {
        ULONG system;
        ULONG answer;
        bool pinNames;
    };
    // The probe can answer less than the real system: 0x0A000000 is reported as 0x06020000. A
    // system below all probed versions gets 0x05000000, as the 0x04000000 row shows. Pin names are
    // expected from an answer of 0x06000000 upwards.
    const Case cases[] = {
        {0x0A000000, 0x06020000, true},  {0x06010000, 0x06010000, true},  {0x06000100, 0x06000100, true},
        {0x06000000, 0x06000000, true},  {0x05020000, 0x05020000, false}, {0x05010000, 0x05010000, false},
        {0x04000000, 0x05000000, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.system);
        TheMachine().SetOsVersion(c.system);
        // The keys outlive the device instance, so names written in an earlier round would
        // otherwise be counted in a round that must write none.
        ClearCategories();
        ReplugDevice();
        EXPECT_EQ(Context()->GetOsVersion(), c.answer);
        EXPECT_EQ(Categories().size(), c.pinNames ? 29u : 0u);
    }
}

TEST_F(DeviceContextTest, TheDeviceObjectGetsTheSameBasePathAndIsReadyOnlyWhileStarted)
{
    const std::u16string expected = u"\\Registry\\Machine\\Software\\Wow6432Node\\Quorith\\Audio\\Drivers\\{"
                                    u"5e0a17b8-3c9d-4a62-8f1e-0d7b2c96a4e3}";
    for (int instance = 0; instance < 2; ++instance)
    {
        SCOPED_TRACE(instance);
        DeviceContext* context = Context();
        EXPECT_EQ(std::u16string(context->GetDevice()->GetBasePath()), expected);
        EXPECT_TRUE(context->IsDeviceReady());
        // Only the device is stopped; the context stays alive and has to report the change itself.
        context->GetDevice()->Stop(kStopPnp);
        EXPECT_FALSE(context->IsDeviceReady());
        ReplugDevice();
    }
}

TEST_F(DeviceContextTest, OpenFiltersAreCountedAndTheLastCloseSetsTheAllClosedEvent)
{
    DeviceContext* context = Context();
    EXPECT_EQ(context->GetOpenFilterCount(), 0);
    auto allClosed = [context] { return KeReadStateEvent(context->GetAllFiltersClosedEvent()) != 0; };
    EXPECT_FALSE(allClosed()); // nothing has opened and closed yet
    {
        // The inner scope ends the life of the second handle. That makes it the last close, which
        // must bring the count to 0 and set the event.
        ControlHandle first;
        ControlHandle second;
        ASSERT_TRUE(first.IsOpen() && second.IsOpen());
        EXPECT_EQ(context->GetOpenFilterCount(), 2);
        first.Close();
        EXPECT_EQ(context->GetOpenFilterCount(), 1);
        EXPECT_FALSE(allClosed());
    }
    EXPECT_EQ(context->GetOpenFilterCount(), 0);
    EXPECT_TRUE(allClosed());
    ControlHandle again;
    // A new open has to clear the event, or a wait for the last close would end at once while a
    // filter is open.
    EXPECT_FALSE(allClosed());
    // A filter whose bag refuses its object does not open and is not counted.
    sim::KsFaults::FailBagAdds(1);
    // The injected failure is armed for a single bag add and cleared straight after this open, so
    // it cannot reach anything else. The count then stays at 1 for the handle named again.
    ControlHandle refused;
    sim::KsFaults::Clear();
    EXPECT_FALSE(refused.IsOpen());
    EXPECT_EQ(context->GetOpenFilterCount(), 1);
}

TEST_F(DeviceContextTest, DeviceReportsRaiseTheirEventsOnEveryOpenControlFilter)
{
    DeviceContext* context = Context();
    struct Case
    {
        const char* name;
        std::function<void()> report;
        bool control;
        bool request;
    };
    const ClockSourceState clock = {0, 1, 0};
    // The two flags name the event sets a report must raise. The started report goes to the
    // request set alone, and a sample rate change raises neither.
    const Case cases[] = {
        {"clock state", [&] { context->OnClockStateChanged(clock, 1, 48000); }, true, false},
        {"external rate", [&] { context->OnExternalRateChanged(); }, true, false},
        {"device changed", [&] { context->OnDeviceChanged(); }, true, false},
        {"format changed", [&] { context->OnFormatChanged(); }, true, false},
        {"started", [&] { context->OnStarted(); }, false, true},
        {"streaming paused", [&] { context->OnStreamingChanged(kStreamingPaused); }, true, false},
        {"sample rate changed", [&] { context->OnSampleRateChanged(0, 48000); }, false, false},
    };
    ControlHandle first;
    ControlHandle second;
    HANDLE control[] = {first.EnableEvent(KSPROPSETID_DeviceControl),
                        second.EnableEvent(KSPROPSETID_DeviceControl)};
    HANDLE request[] = {first.EnableEvent(KSPROPSETID_DeviceRequest),
                        second.EnableEvent(KSPROPSETID_DeviceRequest)};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.report();
        for (int i = 0; i < 2; ++i)
        {
            // Checking an event must also consume its signal: the started row expects the control
            // events clear although the rows before it set them.
            EXPECT_EQ(ControlHandle::IsSet(control[i]), c.control);
            EXPECT_EQ(ControlHandle::IsSet(request[i]), c.request);
        }
    }
}

TEST_F(DeviceContextTest, AStreamingStopReturnsTheEngineToTheRequestedRate)
{
    DeviceContext* context = Context();
    StreamEngine* engine = context->GetDevice()->GetStreamManager()->GetStreamEngine();
    auto rateIndex = [engine] {
        ULONG formatId = 0;
        ULONG index = 0;
        engine->GetState(&formatId, &index);
        return index;
    };
    struct Case
    {
        const char* name;
        ULONG reason;
        ULONG requested;
        bool renderRate;
        ULONG expectedIndex;
    };
    // Order matters, since each row starts from the rate the previous one left. The first row
    // moves the engine to index 3, which is 96000. The rows that must change nothing mostly ask
    // for 48000, so a wrongly applied request would show as index 1. The last row proves that this
    // request does work when nothing prevents it.
    const Case cases[] = {
        {"stopped: 96000 applied", kStreamingStopped, 96000, false, 3},
        {"paused: nothing", kStreamingPaused, 48000, false, 3},
        {"starting: nothing", kStreamingStarting, 48000, false, 3},
        {"a render pin's rate stays", kStreamingStopped, 48000, true, 3},
        {"rate not in the list", kStreamingStopped, 47000, false, 3},
        {"no requested rate", kStreamingStopped, 0, false, 3},
        {"stopped: 48000 applied", kStreamingStopped, 48000, false, 1},
    };
    // RequestedSampleRate is a global of the driver. The loop uses only non-fatal checks, so the
    // restoring lines at the end are reached even when a row fails.
    const ULONG saved = RequestedSampleRate;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RequestedSampleRate = c.requested;
        context->SetRenderRateApplied(c.renderRate);
        context->OnStreamingChanged(c.reason);
        // Lets work started by the report finish before the engine's index is read.
        RunUntilIdle();
        EXPECT_EQ(rateIndex(), c.expectedIndex);
    }
    context->SetRenderRateApplied(false);
    RequestedSampleRate = saved;
}

} // namespace
