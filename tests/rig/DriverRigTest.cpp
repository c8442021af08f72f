#include "ks/DeviceInterfaces.h"
#include "rig/DriverRig.h"
#include "streamdriver/hardware/ControlFilter.h"
#include "streamdriver/interface/ControlFilterInterface.h"
#include "tests/support/MachineFixture.h"
#include "win32/windows.h"

#include <string>
#include <vector>

namespace
{

using DriverRigTest = sim::MachineFixture;

struct Change
{
    std::u16string path;
    bool arrived;
};

// The arrival hook sees the control filter come with every start and go with every removal; each
// plug names the interface anew, and the path is openable when the hook runs.
TEST_F(DriverRigTest, ArrivalHookFollowsPlugUnplugAndReplug)
{
    std::vector<Change> changes;
    bool openableOnArrival = true;
    const int watch = sim::DeviceInterfaces::Watch([&](const GUID& category, std::u16string_view path, bool arrived) {
        if (category != ControlInterface::kControlFilterCategory)
        {
            return;
        }
        changes.push_back({std::u16string(path), arrived});
        if (arrived)
        {
            HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(std::u16string(path).c_str()),
                                      GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            openableOnArrival = openableOnArrival && file != INVALID_HANDLE_VALUE;
            CloseHandle(file);
        }
    });
    {
        sim::DriverRig rig;
        ASSERT_EQ(rig.StartStatus(), STATUS_SUCCESS);
        ASSERT_TRUE(rig.WaitForControlFilter());
        const std::u16string first = sim::DriverRig::ControlFilterPath();
        rig.Unplug();
        ASSERT_TRUE(rig.WaitForControlFilter(false));
        ASSERT_EQ(rig.Replug(), STATUS_SUCCESS);
        ASSERT_TRUE(rig.WaitForControlFilter());
        const std::u16string second = sim::DriverRig::ControlFilterPath();
        EXPECT_NE(first, second);
        EXPECT_EQ(rig.Unload(), "");

        ASSERT_EQ(changes.size(), 4u);
        EXPECT_TRUE(changes[0].arrived && changes[0].path == first);
        EXPECT_TRUE(!changes[1].arrived && changes[1].path == first);
        EXPECT_TRUE(changes[2].arrived && changes[2].path == second);
        EXPECT_TRUE(!changes[3].arrived && changes[3].path == second);
        EXPECT_TRUE(openableOnArrival);
    }
    sim::DeviceInterfaces::Unwatch(watch);
}

// A load starts from the image's initial driver-wide values, whatever the last load left behind.
TEST_F(DriverRigTest, ReloadStartsFromTheInitialDriverWideValues)
{
    ULONG initialSize = 0;
    ULONG initialRate = 0;
    {
        sim::DriverRig rig;
        initialSize = DefaultBufferSize;
        initialRate = RequestedSampleRate;
        DefaultBufferSize = initialSize * 2;
        RequestedSampleRate = 96000;
        EXPECT_EQ(rig.Unload(), "");
    }
    sim::DriverRig rig;
    EXPECT_EQ(DefaultBufferSize, initialSize);
    EXPECT_EQ(RequestedSampleRate, initialRate);
}

// Windows unloads a driver once its last device is gone and loads it anew for the next arrival;
// while a handle keeps the old device, the new one joins the loaded driver and its values stay.
TEST_F(DriverRigTest, ReplugAfterTheLastDeviceWentStartsFromTheInitialDriverWideValues)
{
    sim::DriverRig rig;
    ASSERT_TRUE(rig.WaitForControlFilter());
    const ULONG initialRate = RequestedSampleRate;
    RequestedSampleRate = 96000;
    HANDLE held = CreateFileW(reinterpret_cast<LPCWSTR>(sim::DriverRig::ControlFilterPath().c_str()),
                              GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    rig.Unplug();
    ASSERT_EQ(rig.Replug(), STATUS_SUCCESS);
    EXPECT_EQ(RequestedSampleRate, 96000u);
    CloseHandle(held);

    rig.Unplug();
    ASSERT_EQ(rig.Replug(), STATUS_SUCCESS);
    ASSERT_TRUE(rig.WaitForControlFilter());
    EXPECT_EQ(RequestedSampleRate, initialRate);
    EXPECT_EQ(rig.Unload(), "");
}

TEST_F(DriverRigTest, ReportsUserHandlesLeftOpen)
{
    sim::DriverRig rig;
    ASSERT_TRUE(rig.WaitForControlFilter());
    EXPECT_EQ(sim::DriverRig::OpenUserHandles(), "");
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(sim::DriverRig::OpenUserHandles(), "Event: 1");
    CloseHandle(event);
    EXPECT_EQ(sim::DriverRig::OpenUserHandles(), "");
}

} // namespace
