// Requests a client parks in the driver (an ASIO WAIT, a MIDI READ) come back when the device is
// lost and when their handle is closed, as queued requests of a Windows driver are cancelled: the
// thread is released, the handle's session is freed and the verifier finds nothing at unload.

#include "tests/streamdriver/hardware/UserModeClient.h"

#include "streamdriver/hardware/UsbAudioDevice.h"

#include <gtest/gtest.h>

namespace
{

using drivertest::AsioHost;
using drivertest::ControlHandle;
using drivertest::ParkedRequest;

enum class Trigger
{
    SurpriseRemoval,
    OrderlyRemoval,
    HandleClosed,
};

struct PendingCase
{
    ParkedRequest::Kind Kind;
    Trigger Cause;
    NTSTATUS Expected;
};

class PendingRequestTest : public drivertest::DriverFixture, public ::testing::WithParamInterface<PendingCase>
{
protected:
    void SetUp() override
    {
        DriverFixture::SetUp();
        if (!HasFatalFailure())
        {
            ASSERT_EQ(Context()->GetDevice()->SetMidiFormat(drivertest::kHiddenPortFormat), STATUS_SUCCESS);
        }
    }
};

TEST_P(PendingRequestTest, AParkedRequestComesBackAndItsSessionIsFreed)
{
    const PendingCase& c = GetParam();
    ControlHandle handle;
    ASSERT_TRUE(handle.IsOpen());
    handle.AttachLossEvent(KsDevice());
    const LONG openBefore = Context()->GetOpenFilterCount();
    // A session that holds memory: an ASIO host streaming, or an open MIDI input slot.
    AsioHost host(handle, 256);
    if (c.Kind == ParkedRequest::Kind::AsioWait)
    {
        ASSERT_EQ(host.Setup(), STATUS_SUCCESS);
        ASSERT_EQ(host.Start(NowMs()), STATUS_SUCCESS);
        RunForMs(20);
    }
    else
    {
        ASSERT_EQ(handle.Set(KSPROPSETID_MidiClient, KSPROPERTY_MIDICLIENT_OPEN_IN, ULONG{0}), STATUS_SUCCESS);
    }
    ParkedRequest parked(handle, c.Kind);
    RunForMs(10);
    ASSERT_FALSE(parked.Done());

    switch (c.Cause)
    {
    case Trigger::SurpriseRemoval:
        UnplugDevice();
        break;
    case Trigger::OrderlyRemoval:
        RemoveDevice();
        break;
    case Trigger::HandleClosed:
        handle.Close();
        break;
    }
    RunForMs(5);
    ASSERT_TRUE(parked.Done());
    EXPECT_EQ(parked.Status(), c.Expected);
    if (c.Cause == Trigger::HandleClosed)
    {
        // The close followed the cleanup once the request gave its reference back.
        EXPECT_EQ(Context()->GetOpenFilterCount(), openBefore - 1);
    }
    else
    {
        EXPECT_TRUE(handle.LossSignalled());
        // Refused from now on rather than parked for good.
        ParkedRequest again(handle, c.Kind);
        RunForMs(1);
        EXPECT_TRUE(again.Done());
        EXPECT_EQ(again.Status(), STATUS_UNSUCCESSFUL);
    }
    handle.Close();
    RunUntilIdle();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PendingRequestTest,
    ::testing::Values(PendingCase{ParkedRequest::Kind::AsioWait, Trigger::SurpriseRemoval, STATUS_SUCCESS},
                      PendingCase{ParkedRequest::Kind::AsioWait, Trigger::OrderlyRemoval, STATUS_SUCCESS},
                      PendingCase{ParkedRequest::Kind::AsioWait, Trigger::HandleClosed, STATUS_CANCELLED},
                      PendingCase{ParkedRequest::Kind::MidiRead, Trigger::SurpriseRemoval, STATUS_SUCCESS},
                      PendingCase{ParkedRequest::Kind::MidiRead, Trigger::OrderlyRemoval, STATUS_SUCCESS},
                      PendingCase{ParkedRequest::Kind::MidiRead, Trigger::HandleClosed, STATUS_CANCELLED}));

} // namespace
