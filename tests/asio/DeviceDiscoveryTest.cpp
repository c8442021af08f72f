// Which units the driver finds through the device library and the registry, and a unit that
// arrives after the driver object was made.

#include "WavebridgeFixture.h"
#include "win32/windows.h"

#include <string>
#include <vector>

namespace
{

using asiotest::WavebridgeFixture;

class DeviceDiscovery : public WavebridgeFixture
{
protected:
    // Runs the machine until count control filters are enabled (at most a second).
    bool WaitForUnits(size_t count)
    {
        for (int waited = 0; waited < 1000; ++waited)
        {
            if (sim::DriverRig::ControlFilterPaths().size() == count)
            {
                return true;
            }
            RunForMs(1);
        }
        return false;
    }

    // The device path the install records for a unit of the given instance number.
    static void RecordLastPath(int instance, const std::u16string& path)
    {
        std::u16string key = std::u16string(sim::ProductInstall::kDriversKey) + u"\\" +
                             sim::ProductInstall::kFirstUnitKey;
        key.back() = static_cast<char16_t>(u'0' + instance);
        HKEY handle = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(key.c_str()), 0, nullptr, 0,
                                  KEY_WRITE | KEY_WOW64_32KEY, nullptr, &handle, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(handle, reinterpret_cast<LPCWSTR>(u"LastPath"), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(path.c_str()), static_cast<DWORD>((path.size() + 1) * 2));
        RegCloseKey(handle);
    }
};

// Two units, the first not connected: the second is the driving device, alone in the channel
// numbering from 0, and streams; the first, connected through the device library, is reopened
// when it arrives and the host is asked for a reset, after which the driver made anew has both.
TEST_F(DeviceDiscovery, TheFirstOfTwoUnitsArrivingLaterIsReopenedAndTheHostAskedForAReset)
{
    const std::u16string secondPath = sim::DriverRig::ControlFilterPath();
    // The first unit was plugged in here before, on another port: its recorded path opens nothing.
    sim::DriverRig first(Rig(), Settings());
    ASSERT_TRUE(WaitForUnits(2));
    const std::u16string stalePath = sim::DriverRig::ControlFilterPaths().back();
    first.Unplug();
    ASSERT_TRUE(WaitForUnits(1));
    RecordLastPath(1, stalePath);
    RecordLastPath(2, secondPath);

    asiohost::AsioHost& host = LoadedHost();
    ASSERT_TRUE(host.Init()) << host.Error();
    const asiohost::DriverDescription alone = host.Describe();
    EXPECT_EQ(alone.Inputs, 8);
    EXPECT_EQ(alone.Outputs, 4);
    EXPECT_EQ(alone.InputNames.front(), "In 1");
    ASSERT_EQ(host.CreateAllBuffers(alone.PreferredSize), ASE_OK);
    ASSERT_EQ(host.Start(), ASE_OK);
    RunForMs(300);
    EXPECT_GT(host.Stats().Switches, 0u);
    EXPECT_EQ(host.ResetRequests(), 0u);

    ASSERT_EQ(first.Plug(), STATUS_SUCCESS);
    ASSERT_TRUE(WaitForUnits(2));
    RunForMs(100);
    EXPECT_EQ(host.ResetRequests(), 1u);
    LONG inputs = 0;
    LONG outputs = 0;
    EXPECT_EQ(host.Driver()->getChannels(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(inputs, 16);
    EXPECT_EQ(outputs, 8);

    // The host's reset.
    EXPECT_EQ(host.Stop(), ASE_OK);
    EXPECT_EQ(host.DisposeBuffers(), ASE_OK);
    host.ReleaseDriver();
    ASSERT_EQ(host.Load(asiotest::kLibraryPath), S_OK);
    ASSERT_TRUE(host.Init()) << host.Error();
    const asiohost::DriverDescription both = host.Describe();
    EXPECT_EQ(both.Inputs, 16);
    EXPECT_EQ(both.Outputs, 8);
    ReleaseHost();
    EXPECT_EQ(first.Unload(), "");
}

} // namespace
