// What the driver answers a host about itself, and what it answers without a device.

#include "WavebridgeFixture.h"
#include "streamdriver/hardware/AudioFormatRecord.h"
#include "streamdriver/hardware/DeviceContext.h"
#include "streamdriver/hardware/UsbAudioDevice.h"
#include "win32/ModuleLoader.h"
#include "win32/UserHarness.h"

#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{

using asiotest::WavebridgeFixture;

using DriverQueries = WavebridgeFixture;

// Checks the host's summary field by field, then asks the driver directly for what the summary
// leaves out, the channel groups and the answer to channel numbers out of range.
TEST_F(DriverQueries, DescribeTheDeviceAsTheRegistryAndKernelDriverSayIt)
{
    asiohost::AsioHost& host = LoadedHost();
    ASSERT_TRUE(host.Init());
    const asiohost::DriverDescription d = host.Describe();
    EXPECT_EQ(d.Name, "Pexlo Q6M ASIO");
    EXPECT_GT(d.Version, 0);
    EXPECT_EQ(d.Inputs, 8);
    EXPECT_EQ(d.Outputs, 4);
    EXPECT_TRUE(d.ChannelTypesOk);
    // Every channel by its own name; all of one type, so all in group 0.
    EXPECT_EQ(d.InputNames,
              (std::vector<std::string>{"In 1", "In 2", "In 3", "In 4", "In 5", "In 6", "In 7", "In 8"}));
    EXPECT_EQ(d.OutputNames, (std::vector<std::string>{"Out 1", "Out 2", "Out 3", "Out 4"}));
    for (const auto& [input, count] : {std::pair{true, d.Inputs}, {false, d.Outputs}})
    {
        for (LONG channel = 0; channel < count; ++channel)
        {
            ASIOChannelInfo info = {};
            info.channel = channel;
            info.isInput = input ? ASIOTrue : ASIOFalse;
            // Preset to a value the driver should not give, so that the 0 expected below proves
            // the field was written.
            info.channelGroup = -1;
            ASSERT_EQ(host.Driver()->getChannelInfo(&info), ASE_OK);
            EXPECT_EQ(info.channelGroup, 0) << (input ? "input " : "output ") << channel;
        }
    }
    // The device's size record: its minimum block, its largest buffer, the default size and the
    // granularity of every rate.
    EXPECT_EQ(d.MinSize, 16);
    EXPECT_EQ(d.MaxSize, 2048);
    EXPECT_EQ(d.PreferredSize, 512);
    EXPECT_EQ(d.Granularity, 16);
    EXPECT_FALSE(d.Clocks.empty());

    ASIOChannelInfo info = {};
    // Inputs are numbered 0 to 7, so 8 is the first number past the end and -1, tried next, the
    // last one before the start.
    info.channel = 8;
    info.isInput = ASIOTrue;
    EXPECT_EQ(host.Driver()->getChannelInfo(&info), ASE_InvalidParameter);
    info.channel = -1;
    EXPECT_EQ(host.Driver()->getChannelInfo(&info), ASE_InvalidParameter);
}

// A device record whose minimum blocks differ from its granularity: each reaches the host in its
// own field (the default record has both at 16 at every rate).
TEST_F(DriverQueries, MinimumAndGranularityComeFromTheirOwnFields)
{
    // The record takes a pointer to this array, not its values, so static storage keeps the
    // numbers valid after the test body ends. There is one entry for each sample rate, and the
    // first, 48, is the one expected below.
    static const ULONG kMinimumBlocks[kMaxSampleRates] = {48, 48, 96, 96, 192, 192};
    AudioFormatRecord record;
    FillDefaultAudioFormat(0, &record);
    record.FormatId += 1;
    record.MinimumBlockSizes = kMinimumBlocks;
    // Done before the host loads the driver, so that the driver meets the altered record when it
    // initialises. The device keeps its current rate.
    ASSERT_EQ(Rig().Context()->GetDevice()->SetAudioFormat(record, UsbAudioDevice::kKeepRate), 0);
    asiohost::AsioHost& host = LoadedHost();
    ASSERT_TRUE(host.Init());
    const asiohost::DriverDescription d = host.Describe();
    EXPECT_EQ(d.MinSize, 48) << "the minimum block of the rate the device starts at";
    EXPECT_EQ(d.Granularity, 16);
    EXPECT_EQ(d.MaxSize, 2048);
}

// The latencies of the callback delay (3 on a fresh device) for the rate and the session's buffer:
// input = buffer + packet x (delay - 1) + 1.5 packets + extra, output = buffer + 1.5 packets + extra.
TEST_F(DriverQueries, LatenciesFollowTheRateAndTheSessionsBuffer)
{
    asiohost::AsioHost& host = LoadedHost();
    ASSERT_TRUE(host.Init());
    // Before a session exists the buffer counts as the preferred 512 frames. With a delay of 3,
    // input exceeds output by two packets: at 44100 that is 714 - 622 = 92, a packet of 46 frames.
    // Output is then 512 + 69 + 41 = 622, with 41 as the extra, and input is 92 more. At 192000
    // the difference is 390, a packet of 195.
    const struct
    {
        ULONG rate;
        LONG input;
        LONG output;
    } cases[] = {{44100, 714, 622}, {48000, 727, 627}, {96000, 867, 669}, {192000, 1153, 763}};
    for (const auto& c : cases)
    {
        // The rate changes while no buffers exist, so each row differs from the others in its rate
        // alone.
        ASSERT_EQ(host.Driver()->setSampleRate(c.rate), ASE_OK);
        LONG input = 0;
        LONG output = 0;
        ASSERT_EQ(host.Driver()->getLatencies(&input, &output), ASE_OK);
        EXPECT_EQ(input, c.input) << c.rate;
        EXPECT_EQ(output, c.output) << c.rate;
    }
    // A session of 256 frames: both shorter by the 256 frames its buffer is shorter.
    ASSERT_EQ(host.Driver()->setSampleRate(44100), ASE_OK);
    // The loop left the device at 192000, hence the return to 44100 first. Only the buffer term
    // changes from 512 to 256, so 714 becomes 458 and 622 becomes 366.
    ASSERT_EQ(host.CreateAllBuffers(256), ASE_OK);
    LONG input = 0;
    LONG output = 0;
    ASSERT_EQ(host.Driver()->getLatencies(&input, &output), ASE_OK);
    EXPECT_EQ(input, 714 - 256);
    EXPECT_EQ(output, 622 - 256);
    EXPECT_EQ(host.DisposeBuffers(), ASE_OK);
}

// Calls createBuffers directly instead of through the host's helper, so that it can activate a
// chosen few channels: inputs 1 and 3 and output 0.
TEST_F(DriverQueries, ActiveChannelsAreTheOnesTheHostActivated)
{
    asiohost::AsioHost& host = LoadedHost();
    ASSERT_TRUE(host.Init());
    ASIOBufferInfo infos[] = {{ASIOTrue, 1, {}}, {ASIOTrue, 3, {}}, {ASIOFalse, 0, {}}};
    // The callbacks do nothing, since this test never starts the stream. The lambdas capture
    // nothing, which is what lets them convert to the plain function pointers ASIO takes.
    ASIOCallbacks callbacks = {[](LONG, ASIOBool) {}, [](ASIOSampleRate) {},
                               [](LONG, LONG, void*, double*) -> LONG { return 0; },
                               [](ASIOTime*, LONG, ASIOBool) -> ASIOTime* { return nullptr; }};
    ASSERT_EQ(host.Driver()->createBuffers(infos, 3, host.Describe().PreferredSize, &callbacks), ASE_OK);
    // Channel 0 is active as an output but not as an input, so a driver that ignored the direction
    // when looking up a channel would fail here.
    for (const auto& [input, channel, active] :
         {std::tuple{true, 1, true}, {true, 3, true}, {true, 0, false}, {false, 0, true}, {false, 1, false}})
    {
        ASIOChannelInfo info = {};
        info.channel = channel;
        info.isInput = input ? ASIOTrue : ASIOFalse;
        ASSERT_EQ(host.Driver()->getChannelInfo(&info), ASE_OK);
        EXPECT_EQ(info.isActive, active ? ASIOTrue : ASIOFalse) << (input ? "input " : "output ") << channel;
    }
    for (const ASIOBufferInfo& info : infos)
    {
        ASSERT_NE(info.buffers[0], nullptr);
        // The two halves of a channel's double buffer lie back to back: 512 frames of 4 bytes each
        // put the second 2048 bytes after the first.
        EXPECT_EQ(static_cast<char*>(info.buffers[1]) - static_cast<char*>(info.buffers[0]),
                  host.Describe().PreferredSize * 4);
    }
    // More activations than channels, or a channel outside the device, is refused.
    ASIOBufferInfo bad[] = {{ASIOTrue, 8, {}}};
    // The size of 256 is valid, so the refusal can only come from channel 8. The next call turns
    // this round, with the channel list accepted above and a size of 0.
    EXPECT_EQ(host.Driver()->createBuffers(bad, 1, 256, &callbacks), ASE_InvalidParameter);
    EXPECT_EQ(host.Driver()->createBuffers(infos, 3, 0, &callbacks), ASE_InvalidParameter);
    EXPECT_EQ(host.Driver()->disposeBuffers(), ASE_OK);
}

TEST_F(DriverQueries, ClockSourcesAndOptionalSelectors)
{
    asiohost::AsioHost& host = LoadedHost();
    ASSERT_TRUE(host.Init());
    ASIOClockSource clocks[1] = {};
    // Carries the capacity of the array in and the number of sources out. It must match the
    // array's length, or the driver could write past its end.
    LONG count = 1;
    ASSERT_EQ(host.Driver()->getClockSources(clocks, &count), ASE_OK);
    EXPECT_GE(count, 1);
    // A length below the array's size means the terminator lies inside the name field.
    EXPECT_LT(std::strlen(clocks[0].name), sizeof clocks[0].name);
    EXPECT_EQ(host.Driver()->setClockSource(-1), ASE_NotPresent);
    // Valid indices run from 0 to count - 1, so -1 and count are the nearest wrong ones on either
    // side.
    EXPECT_EQ(host.Driver()->setClockSource(count), ASE_NotPresent);
    EXPECT_EQ(host.Driver()->setClockSource(0), ASE_OK);

    // A supported selector answers ASE_SUCCESS, which in ASIO is a different value from ASE_OK;
    // comparing with ASE_OK would fail. The selectors are all sent with a null parameter.
    struct Case
    {
        LONG selector;
        ASIOError expected;
    } const cases[] = {
        {kAsioEnableTimeCodeRead, ASE_SUCCESS},
        {kAsioDisableTimeCodeRead, ASE_SUCCESS},
        {kAsioTransport, ASE_NotPresent},
        {kAsioGetOutputMeter, ASE_NotPresent},
        {kAsioCanInputMonitor, ASE_SUCCESS},
        {kAsioCanTimeInfo, ASE_SUCCESS},
        {kAsioCanTimeCode, ASE_SUCCESS},
        {12, ASE_NotPresent},
        {0, ASE_NotPresent},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(host.Driver()->future(c.selector, nullptr), c.expected) << c.selector;
    }
    // An unsupported rate gets the same error whether the host merely asks about it or tries to
    // set it.
    EXPECT_EQ(host.Driver()->canSampleRate(12345), ASE_NoClock);
    EXPECT_EQ(host.Driver()->setSampleRate(12345), ASE_NoClock);
}

// The driver is loaded but Init is not called, so the control panel has to open without an
// initialised device.
TEST_F(DriverQueries, ControlPanelRaisedWhenRunningElseStartedByItsFullPath)
{
    asiohost::AsioHost& host = LoadedHost();
    // Launches are counted from here, so entries already in the log do not matter.
    const size_t before = sim::ShellExecuteLog().size();
    EXPECT_EQ(host.Driver()->controlPanel(), ASE_OK);
    ASSERT_EQ(sim::ShellExecuteLog().size(), before + 1);
    EXPECT_EQ(sim::ShellExecuteLog().back().file, u"C:\\Program Files\\Orvane\\Pexlo Q6M\\Pexlo Q6M.exe");
    EXPECT_TRUE(sim::ShellExecuteLog().back().parameters.empty()) << "the path is never a command line";
    EXPECT_EQ(sim::ShellExecuteLog().back().show, SW_SHOWNORMAL);

    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.lpszClassName = u"{5e0a17b8-3c9d-4a62-8f1e-0d7b2c96a4e3}_ControlPanel";
    ASSERT_NE(RegisterClassW(&windowClass), 0);
    // The style lacks WS_VISIBLE, so the window starts hidden. Its being visible and in the
    // foreground later is then the work of controlPanel.
    HWND panel = CreateWindowExW(0, windowClass.lpszClassName, u"Pexlo Q6M", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                                 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(IsWindowVisible(panel));
    EXPECT_EQ(host.Driver()->controlPanel(), ASE_OK);
    EXPECT_TRUE(IsWindowVisible(panel));
    EXPECT_EQ(GetForegroundWindow(), panel);
    EXPECT_EQ(sim::ShellExecuteLog().size(), before + 1) << "a running panel is not started again";
    DestroyWindow(panel);
}

// Paramlink absent, present without the device, or named by registry values the driver must not
// follow (a relative folder, a file name that climbs out of it, a folder longer than a path):
// no hardware.
const std::u16string kLongFolder = u"C:\\" + std::u16string(300, u'a');

// One way of having no usable device. The two pointers refer to strings at namespace scope, which
// outlive every test that reads them.
struct NoHardwareCase
{
    const char* name;
    bool libraryMissing;
    bool plugged;
    const std::u16string* softwarePath; // null: as installed
    const char16_t* library;            // null: as installed
};

// Listed by its name, not its bytes.
void PrintTo(const NoHardwareCase& value, std::ostream* out)
{
    *out << value.name;
}

// Turns the case's fields into the install and the plug state through the base fixture's
// overridable hooks.
class NoHardware : public WavebridgeFixture, public ::testing::WithParamInterface<NoHardwareCase>
{
protected:
    // Kept apart from the library settings, so that a case can leave the device plugged in and
    // blame the failure on the library alone.
    bool Plugged() const override { return GetParam().plugged; }
    void Prepare(sim::ProductInstall& install) const override
    {
        if (GetParam().libraryMissing)
        {
            install.ParamlinkFile = "/nonexistent/libParamlink.so";
        }
        if (GetParam().softwarePath != nullptr)
        {
            install.SoftwarePath = *GetParam().softwarePath;
        }
        if (GetParam().library != nullptr)
        {
            install.DeviceInterfaceLib = GetParam().library;
        }
        // Without this the driver could fall back on the library in its own folder, find the
        // plugged device and initialise, and the refused value would go unnoticed.
        if (GetParam().softwarePath != nullptr || GetParam().library != nullptr)
        {
            // A refused value sends the driver to its own folder: nothing lies there either.
            sim::ModuleLoader::Uninstall(u"C:\\Program Files\\Orvane\\Pexlo Q6M\\Paramlink.dll");
        }
    }
};

// A failed Init must leave the driver object callable: it reports zero channels without an error,
// while start and getLatencies answer with a hardware malfunction. Unload must still succeed
// afterwards.
TEST_P(NoHardware, InitFailsWithTheDriversText)
{
    asiohost::AsioHost& host = LoadedHost();
    EXPECT_FALSE(host.Init());
    EXPECT_EQ(host.Error(), "No hardware was found.");
    // Starting from -1 tells a written 0 from a variable left untouched.
    LONG inputs = -1, outputs = -1;
    EXPECT_EQ(host.Driver()->getChannels(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(inputs, 0);
    EXPECT_EQ(outputs, 0);
    EXPECT_EQ(host.Driver()->start(), ASE_HWMalfunction);
    LONG in = 0, out = 0;
    EXPECT_EQ(host.Driver()->getLatencies(&in, &out), ASE_HWMalfunction);
    EXPECT_EQ(host.Unload(), S_OK);
}

const std::u16string kRelativeFolder = u"Orvane\\Pexlo Q6M";

// Each row departs from a working install in one respect only, so a failure points to its cause.
// The device stays plugged in except in the second row. The long folder has 303 characters, more
// than the 260 of MAX_PATH.
const NoHardwareCase kNoHardware[] = {
    {"ParamlinkMissing", true, true, nullptr, nullptr},
    {"DeviceNotPlugged", false, false, nullptr, nullptr},
    {"RelativeSoftwarePath", false, true, &kRelativeFolder, nullptr},
    {"LibraryNameClimbsOut", false, true, nullptr, u"..\\..\\Paramlink.dll"},
    {"SoftwarePathTooLong", false, true, &kLongFolder, nullptr},
};

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, NoHardware, ::testing::ValuesIn(kNoHardware),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
