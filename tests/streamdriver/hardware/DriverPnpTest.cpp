/*
 * Puts the loaded driver through plug and play and power transitions, and checks the state it
 * records, whether the USB audio device runs, and what is freed. Requests normally go through the
 * simulated PnP manager; a test that needs a raised IRQL, or a call kernel streaming would not
 * make, invokes the driver's callback directly. The recorded PnP state and the audio device's
 * started flag are separate and can disagree, so tests compare both. After a removal the context
 * lives on only while a handle is open, so context pointers must not be used past the last close.
 */
#include "ks/KsFaults.h"
#include "streamdriver/hardware/DeferredWorkItem.h"
#include "streamdriver/hardware/PoolTags.h"
#include "streamdriver/hardware/UsbAudioDevice.h"
#include "tests/streamdriver/hardware/DriverFixture.h"

#include <optional>
#include <vector>

namespace
{

using drivertest::ControlHandle;
using drivertest::DriverFixture;

class DriverPnp : public DriverFixture
{
protected:
    // One transition each, so that a table row can spell out a sequence for Run to play.
    enum class Step
    {
        QueryStop,
        CancelStop,
        Stop,
        Start,
        QueryRemove,
        CancelRemove,
        SurpriseRemoval,
        SurpriseRemovalRaised,
        Remove,
        PowerDown,
        PowerUp,
    };

    // The device is needed just for the raised surprise removal; the other steps address the PDO.
    // Queries, starts and power changes must succeed, while the status of the remaining requests
    // is not checked.
    void Run(Step step, PKSDEVICE device)
    {
        switch (step)
        {
        case Step::QueryStop:
            EXPECT_EQ(Send(IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
            break;
        case Step::CancelStop:
            Send(IRP_MN_CANCEL_STOP_DEVICE);
            break;
        case Step::Stop:
            Send(IRP_MN_STOP_DEVICE);
            break;
        case Step::Start:
            EXPECT_EQ(Send(IRP_MN_START_DEVICE), STATUS_SUCCESS);
            break;
        case Step::QueryRemove:
            EXPECT_EQ(Send(IRP_MN_QUERY_REMOVE_DEVICE), STATUS_SUCCESS);
            break;
        case Step::CancelRemove:
            Send(IRP_MN_CANCEL_REMOVE_DEVICE);
            break;
        case Step::SurpriseRemoval:
            Send(IRP_MN_SURPRISE_REMOVAL);
            break;
        case Step::SurpriseRemovalRaised: {
            KIRQL old;
            // The callback is called directly at DISPATCH_LEVEL, where it records the removal but
            // does not stop the audio device. That is left to a later stop.
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            DeviceSurpriseRemoval(device, nullptr);
            KeLowerIrql(old);
            break;
        }
        case Step::Remove:
            Send(IRP_MN_REMOVE_DEVICE);
            break;
        case Step::PowerDown:
            EXPECT_EQ(sim::PnpManager::SetPower(Pdo(), PowerDeviceD3), STATUS_SUCCESS);
            break;
        case Step::PowerUp:
            EXPECT_EQ(sim::PnpManager::SetPower(Pdo(), PowerDeviceD0), STATUS_SUCCESS);
            break;
        }
    }
};

// A successful entry replaces the unload routine with the driver's hook, while a failed one must
// leave the driver object as it was.
TEST_F(DriverPnp, EntryInstallsTheUnloadHookAndPassesFailuresOn)
{
    EXPECT_EQ(Driver()->DriverUnload, DriverUnloadHook);
    // Kernel streaming refuses a driver object without an extension; its status comes back unchanged.
    DRIVER_OBJECT bare = {};
    // Serves as a marker: the pointer is compared afterwards to show that the failed entry did not
    // install its hook.
    PDRIVER_UNLOAD untouched = [](PDRIVER_OBJECT) {};
    bare.DriverUnload = untouched;
    EXPECT_EQ(DriverEntry(&bare, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(bare.DriverUnload, untouched);
}

// Plays each row on a fresh device and compares the last two PnP states, the audio device's flag
// and the loss event.
TEST_F(DriverPnp, EveryCallbackMovesThePnpStateAsItsTableSays)
{
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        PnpState state;
        // The state recorded before the last move. Query stop followed by stop goes from Started
        // to StopPending to Stopped, so StopPending is expected here. A cancel without its query
        // changes neither state, which leaves the NotStarted from before the first start.
        PnpState previous;
        // Whether the audio device itself runs. It can differ from the state: cancelling a remove
        // after a stop records Started although the device stays stopped.
        bool deviceStarted;
        // A stop sets the loss event and a power-down does not. The event is manual-reset, so it
        // still reads as set after a stop followed by a start.
        bool lossSignalled;
    };
    // The two cancels differ. Cancel stop goes back to the state before the query and leaves
    // Started as the previous one too, while cancel remove records a move from RemovePending to
    // Started. A stop after a raised surprise removal passes through SurpriseStopped on its way to
    // Stopped, which is why that is its previous state.
    const Case cases[] = {
        {"query stop, cancel stop",
         {Step::QueryStop, Step::CancelStop},
         PnpState::Started,
         PnpState::Started,
         true,
         false},
        {"cancel stop without a query",
         {Step::CancelStop},
         PnpState::Started,
         PnpState::NotStarted,
         true,
         false},
        {"query stop, stop",
         {Step::QueryStop, Step::Stop},
         PnpState::Stopped,
         PnpState::StopPending,
         false,
         true},
        {"stop, start",
         {Step::QueryStop, Step::Stop, Step::Start},
         PnpState::Started,
         PnpState::Stopped,
         true,
         true},
        {"query remove, cancel remove",
         {Step::QueryRemove, Step::CancelRemove},
         PnpState::Started,
         PnpState::RemovePending,
         true,
         false},
        {"cancel remove after a stop",
         {Step::QueryStop, Step::Stop, Step::QueryRemove, Step::CancelRemove},
         PnpState::Started,
         PnpState::RemovePending,
         false,
         true},
        {"cancel remove without a query",
         {Step::CancelRemove},
         PnpState::Started,
         PnpState::NotStarted,
         true,
         false},
        {"surprise removal at passive level",
         {Step::SurpriseRemoval},
         PnpState::SurpriseStopped,
         PnpState::SurpriseRemoved,
         false,
         true},
        {"stop after a passive surprise removal",
         {Step::SurpriseRemoval, Step::Stop},
         PnpState::Stopped,
         PnpState::SurpriseStopped,
         false,
         true},
        {"surprise removal at raised level leaves the stop",
         {Step::SurpriseRemovalRaised},
         PnpState::SurpriseRemoved,
         PnpState::Started,
         true,
         false},
        {"stop finishes a raised surprise removal",
         {Step::SurpriseRemovalRaised, Step::Stop},
         PnpState::Stopped,
         PnpState::SurpriseStopped,
         false,
         true},
        {"power down, power up",
         {Step::PowerDown, Step::PowerUp},
         PnpState::Started,
         PnpState::PoweredDown,
         true,
         false},
        {"stop while powered down",
         {Step::PowerDown, Step::QueryStop, Step::Stop},
         PnpState::Stopped,
         PnpState::StopPending,
         false,
         true},
        {"cancel remove while powered down",
         {Step::PowerDown, Step::QueryRemove, Step::CancelRemove},
         PnpState::Started,
         PnpState::RemovePending,
         false,
         false},
        // Kernel streaming stops a started device before it removes it.
        {"query remove, remove",
         {Step::QueryRemove, Step::Remove},
         PnpState::Removed,
         PnpState::Stopped,
         false,
         true},
        {"unplugged",
         {Step::SurpriseRemoval, Step::Remove},
         PnpState::Removed,
         PnpState::Stopped,
         false,
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new device gives each row a new context, so no state carries over from the row before.
        // The pointers below have to be fetched again for the same reason.
        ASSERT_EQ(ReplugDevice(), STATUS_SUCCESS);
        PKSDEVICE device = KsDevice();
        DeviceContext* context = Context();
        ASSERT_TRUE(context->IsDeviceReady());
        // The open handle keeps the context alive through a removal.
        ControlHandle handle;
        ASSERT_TRUE(handle.IsOpen());
        handle.AttachLossEvent(device);
        for (Step step : c.steps)
        {
            Run(step, device);
        }
        // For rows that end in a remove, the context can still be read here because the handle is
        // open.
        EXPECT_EQ(context->GetPnpState(), c.state);
        EXPECT_EQ(context->GetPreviousPnpState(), c.previous);
        EXPECT_EQ(context->GetDevice()->IsStarted(), c.deviceStarted);
        EXPECT_EQ(handle.LossSignalled(), c.lossSignalled);
        // After a remove this close may free the context, so the checks have to come before it.
        handle.Close();
    }
}

// The stop left over from a raised surprise removal cannot be carried out at DISPATCH_LEVEL, and
// the driver halts the machine instead of trying.
TEST_F(DriverPnp, StopAfterARaisedSurpriseRemovalAbovePassiveLevelHalts)
{
    PKSDEVICE device = KsDevice();
    KIRQL old;
    // The level stays raised across both callbacks, so the removal leaves its stop undone and the
    // stop then arrives at the wrong level.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    DeviceSurpriseRemoval(device, nullptr);
    // Caught here rather than through a reboot, so the device can still be removed afterwards.
    std::optional<sim::BugCheck> bugCheck;
    // The simulator delivers a bug check as a C++ exception, which makes it possible to catch one
    // and go on.
    try
    {
        DeviceStop(device, nullptr);
    }
    catch (const sim::BugCheck& raised)
    {
        bugCheck = raised;
    }
    // Lowered before the assertion below, since a failed assertion leaves the test at once and the
    // teardown would then run at the raised level.
    KeLowerIrql(old);
    ASSERT_TRUE(bugCheck.has_value());
    EXPECT_EQ(bugCheck->Code, 0x17u);
    for (ULONG_PTR parameter : bugCheck->Parameters)
    {
        EXPECT_EQ(parameter, 0u);
    }
}

// A failed start returns an error but still records Started, so IsDeviceReady is what tells
// whether the device can be used. A later start on the same context must work.
TEST_F(DriverPnp, StartFailureStopsTheDeviceObjectAndAnswersTheFailure)
{
    // Adds the device without starting it, so that the descriptor reads can be made to fail before
    // the first start.
    ReplugDevice(false);
    Q6M().FailDescriptorReads(100);
    EXPECT_FALSE(NT_SUCCESS(Send(IRP_MN_START_DEVICE)));
    DeviceContext* context = Context();
    EXPECT_EQ(context->GetPnpState(), PnpState::Started);
    EXPECT_FALSE(context->IsDeviceReady());
    Q6M().FailDescriptorReads(0);
    EXPECT_EQ(Send(IRP_MN_START_DEVICE), STATUS_SUCCESS);
    EXPECT_TRUE(context->IsDeviceReady());
}

// When kernel streaming already counts the device as started, the start callback moves the state
// from StopPending back to Started and does not restart the audio device.
TEST_F(DriverPnp, StartOfAStartedDeviceOnlySetsTheState)
{
    DeviceContext* context = Context();
    EXPECT_EQ(Send(IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
    // Stops the audio device behind kernel streaming's back, which makes a restart by the callback
    // below visible.
    context->GetDevice()->Stop(kStopPnp);
    // Kernel streaming still reads the device as started.
    DeviceStart(KsDevice(), nullptr, nullptr, nullptr);
    EXPECT_EQ(context->GetPnpState(), PnpState::Started);
    EXPECT_FALSE(context->GetDevice()->IsStarted());
    // A full stop and start brings both sides back in step: kernel streaming now counts the device
    // as stopped, so the next start does the whole work.
    EXPECT_EQ(Send(IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(Send(IRP_MN_START_DEVICE), STATUS_SUCCESS);
    EXPECT_TRUE(context->IsDeviceReady());
}

// The structure starts zeroed, so both flags must have been filled in on the way through the
// device's stack.
TEST_F(DriverPnp, CapabilitiesAllowSurpriseRemovalAndKeepTheBusValues)
{
    DEVICE_CAPABILITIES capabilities = {};
    ASSERT_EQ(sim::PnpManager::QueryCapabilities(Pdo(), capabilities), STATUS_SUCCESS);
    EXPECT_EQ(capabilities.SurpriseRemovalOK, 1u);
    EXPECT_EQ(capabilities.Removable, 1u);
}

// At passive level the power change is complete when the request returns. Above it the callback
// queues a work item, and the change takes effect once that has run.
TEST_F(DriverPnp, PowerChangesStopAndRestartTheDeviceInlineOrThroughAWorkItem)
{
    DeviceContext* context = Context();
    PKSDEVICE device = KsDevice();
    struct Case
    {
        const char* name;
        DEVICE_POWER_STATE to;
        bool raised;
        PnpState state;
        bool deviceStarted;
    };
    // The rows depend on their order, because the device is not replaced between them and each
    // starts in the power state the last one left. Leaving D0 powers the device down and returning
    // to D0 powers it up; moving from D3 to D2 changes nothing.
    const Case cases[] = {
        {"D0 to D0 does nothing", PowerDeviceD0, false, PnpState::Started, true},
        {"D0 to D3 powers down", PowerDeviceD3, false, PnpState::PoweredDown, false},
        {"D3 to D2 does nothing", PowerDeviceD2, false, PnpState::PoweredDown, false},
        {"D2 to D0 powers up", PowerDeviceD0, false, PnpState::Started, true},
        {"D0 to D1 above passive level", PowerDeviceD1, true, PnpState::PoweredDown, false},
        {"D1 to D0 above passive level", PowerDeviceD0, true, PnpState::Started, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.raised)
        {
            const DEVICE_POWER_STATE from = device->DevicePowerState;
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            DeviceSetPower(device, nullptr, c.to, from);
            KeLowerIrql(old);
            // The direct call bypasses kernel streaming, so the test records the new power state
            // itself. The last row reads it back as its starting state, D1.
            device->DevicePowerState = c.to;
            // The change is counted as pending from the moment it is queued until its work item
            // has run.
            EXPECT_EQ(context->GetPendingPowerChanges(), 1);
            RunUntilIdle();
            EXPECT_EQ(context->GetPendingPowerChanges(), 0);
        }
        else
        {
            EXPECT_EQ(sim::PnpManager::SetPower(Pdo(), c.to), STATUS_SUCCESS);
        }
        EXPECT_EQ(context->GetPnpState(), c.state);
        EXPECT_EQ(context->GetDevice()->IsStarted(), c.deviceStarted);
    }
}

// A queued work item holds the remove lock, so the removal must not return before the item's
// routine is done.
TEST_F(DriverPnp, RemovalWaitsForEveryHolderOfTheRemoveLock)
{
    DeviceContext* context = Context();
    // Lives on the test's stack and is written by the work item, so it must outlast that item.
    struct Holder
    {
        bool Finished = false;
    } holder;
    ASSERT_EQ(DeferredWorkItem::Queue(
                  context->GetBinding(), kPoolTagPowerWork, DeferredWorkItem::RunWhen::Always,
                  [](PVOID state, ULONG, ULONG) {
                      LARGE_INTEGER interval;
                      // A negative interval is relative and counts units of 100 ns: 50 * 10000
                      // units are 50 ms.
                      interval.QuadPart = -50 * 10000;
                      KeDelayExecutionThread(KernelMode, FALSE, &interval);
                      static_cast<Holder*>(state)->Finished = true;
                  },
                  &holder),
              STATUS_SUCCESS);
    const LONGLONG start = NowMs();
    RemoveDevice();
    // The flag is set after the sleep, so finding it set shows that the removal waited for the
    // routine and did not merely take long.
    EXPECT_TRUE(holder.Finished);
    EXPECT_GE(NowMs() - start, 50);
}

TEST_F(DriverPnp, ASecondRemoveFindsTheLockDeletePendingAndDoesNotWait)
{
    PKSDEVICE device = KsDevice();
    DeviceContext* context = Context();
    ControlHandle handle; // keeps the context after the removal
    ASSERT_TRUE(handle.IsOpen());
    RemoveDevice();
    EXPECT_EQ(context->GetPnpState(), PnpState::Removed);
    // Once removal has begun the lock accepts no new holders, even though the context still
    // exists.
    EXPECT_FALSE(context->AcquireRemoveLock());
    DeviceRemove(device, nullptr); // would release a hold it never had
    EXPECT_EQ(context->GetPnpState(), PnpState::Removed);
    // The last handle lets kernel streaming free the device's bag, and the context with it.
    handle.Close();
    // Checked after the close, because the open handle would otherwise still keep the context
    // allocated.
    EXPECT_EQ(TheMachine().GetKernel().GetPool().Outstanding(), "");
}

// The context is allocated before it goes into the device's bag. If the bag refuses it, nothing
// else would free it, so the add routine has to.
TEST_F(DriverPnp, AddFailsAndFreesTheContextWhenTheBagRefusesIt)
{
    // SetUp has already plugged a device in, so it is removed and disconnected first to make
    // PlugDevice run a new add.
    RemoveDevice();
    Host().Unplug();
    sim::KsFaults::FailBagAdds(1);
    EXPECT_EQ(PlugDevice(), STATUS_INSUFFICIENT_RESOURCES);
    // Cleared at once, so the fault cannot reach later bag additions.
    sim::KsFaults::Clear();
    EXPECT_EQ(KsDevice(), nullptr);
    EXPECT_EQ(TheMachine().GetKernel().GetPool().Outstanding(), "");
}

// Adds an extra filter factory, stops the device with and without an open control handle, and
// counts the factories left.
TEST_F(DriverPnp, TheControlFilterOutlivesAStopAndOtherFactoriesGoUnlessAFilterIsOpen)
{
    static const GUID kCategory = KSCATEGORY_AUDIO;
    // A filter without pins, in the audio category alone. The control handle looks for a single
    // topology interface, so this factory does not get in its way.
    static const KSFILTER_DESCRIPTOR kDescriptor = {KSFILTER_DESCRIPTOR_VERSION,
                                                    0,
                                                    nullptr,
                                                    nullptr,
                                                    nullptr,
                                                    0,
                                                    sizeof(KSPIN_DESCRIPTOR_EX),
                                                    nullptr,
                                                    1,
                                                    &kCategory,
                                                    0,
                                                    0,
                                                    nullptr,
                                                    0,
                                                    nullptr,
                                                    nullptr};
    // Counts filter factories by walking the device's children.
    auto factories = [this] {
        ULONG count = 0;
        for (PVOID f = KsGetFirstChild(KsDevice()); f != nullptr; f = KsGetNextSibling(f))
        {
            ++count;
        }
        return count;
    };
    for (bool filterOpen : {true, false})
    {
        SCOPED_TRACE(filterOpen ? "a filter open" : "no filter open");
        PKSDEVICE device = KsDevice();
        WCHAR reference[] = u"EXTRA";
        // The started device has its audio and MIDI factories besides the control filter's.
        const ULONG before = factories();
        // The device mutex is held while the factory is created and its interface enabled, so the
        // device's children do not change in between.
        KsAcquireDevice(device);
        PKSFILTERFACTORY extra = nullptr;
        ASSERT_EQ(KsCreateFilterFactory(device->FunctionalDeviceObject, &kDescriptor, reference, nullptr, 0,
                                        nullptr, nullptr, &extra),
                  STATUS_SUCCESS);
        KsFilterFactorySetDeviceClassesState(extra, TRUE);
        KsReleaseDevice(device);
        ASSERT_EQ(factories(), before + 1);
        {
            ControlHandle handle;
            if (!filterOpen)
            {
                // The constructor has already opened the control filter; closing it here gives the
                // case with no filter open.
                handle.Close();
            }
            EXPECT_EQ(Send(IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
            // With the handle open one factory besides the control filter's survives the stop;
            // without it the control filter's is the last one.
            EXPECT_EQ(factories(), filterOpen ? 2u : 1u);
            // Holds in both cases: a factory that is kept no longer offers an audio interface to
            // new callers.
            EXPECT_TRUE(sim::DeviceInterfaces::Paths(KSCATEGORY_AUDIO).empty());
        }
        EXPECT_EQ(Send(IRP_MN_START_DEVICE), STATUS_SUCCESS);
        ControlHandle reopened;
        EXPECT_TRUE(reopened.IsOpen());
        reopened.Close();
        // A new device clears whatever the stop left behind, so the second round counts from a
        // clean start.
        ReplugDevice();
    }
}

} // namespace
