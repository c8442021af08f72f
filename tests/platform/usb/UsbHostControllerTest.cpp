// The simulated host controller: scheduling, request validation, bulk, cancellation, removal.

#include "IsoRing.h"
#include "UsbFixture.h"
#include "machine/Scheduler.h"

#include <algorithm>
#include <thread>

namespace usbtest
{
namespace
{

using UsbHostController = UsbFixture;

// Room for one IN packet; eight of them make a transfer buffer of 8 * 832 = 6656 bytes.
constexpr ULONG kInMaxPacket = 832;

// Builds a one-millisecond IN transfer of eight packets but leaves the sending to the caller, so a
// test can choose between Send, which returns with the transfer still pending, and SendAndRun. The
// byte counts are null because the device decides how much an IN packet carries.
sim::UsbTransfer& InIso(sim::UsbClient& client, ULONG frame, bool asap = false)
{
    sim::UsbTransfer& t = client.NewTransfer(sim::UsbClient::IsoUrbBytes(8), 8 * kInMaxPacket);
    sim::UsbClient::BuildIso(t, client.Pipe(sim::kQ6MAudioInEndpoint), true, frame, asap, 8, kInMaxPacket,
                             nullptr);
    return t;
}

struct FrameCase
{
    const char* Name;
    LONG Lead; // start frame minus the current frame
    bool Asap;
    // Delay put on this one completion through DelayIsoCompletions; 0 leaves the host controller's
    // timing alone.
    ULONG LateMs;
    NTSTATUS Status;
    USBD_STATUS UrbStatus;
    // A negative value marks a request that is refused: it must complete at the moment it was
    // sent, and the packet checks are skipped.
    LONG CompletesAfterFrames; // after the start frame's beginning
};

// A transfer covers one frame, so on time it completes 1 frame after its start. Three milliseconds
// late makes that 1 + 3 = 4, while StartFrame and the statuses stay those of a punctual transfer.
constexpr FrameCase kFrameCases[] = {
    {"next frame", 1, false, 0, STATUS_SUCCESS, USBD_STATUS_SUCCESS, 1},
    {"eight ahead", 8, false, 0, STATUS_SUCCESS, USBD_STATUS_SUCCESS, 1},
    {"as soon as possible", 0, true, 0, STATUS_SUCCESS, USBD_STATUS_SUCCESS, 1},
    {"three milliseconds late", 4, false, 3, STATUS_SUCCESS, USBD_STATUS_SUCCESS, 4},
    {"frame in progress", 0, false, 0, STATUS_UNSUCCESSFUL, USBD_STATUS_BAD_START_FRAME, -1},
    {"frame past", -5, false, 0, STATUS_UNSUCCESSFUL, USBD_STATUS_BAD_START_FRAME, -1},
    {"too far ahead", 2000, false, 0, STATUS_UNSUCCESSFUL, USBD_STATUS_BAD_START_FRAME, -1},
};

TEST_F(UsbHostController, CompletesIsochronousTransfersWhenTheCounterPassesTheirLastFrame)
{
    PlugStreaming();
    for (const FrameCase& c : kFrameCases)
    {
        SCOPED_TRACE(c.Name);
        Machine().RunFor(sim::kTicksPerMs / 3); // mid-frame
        const ULONG now = m_Client->FrameNumber();
        const LONGLONG sentAt = Machine().Now();
        // Integer division rounds the send time down to the start of its frame, since completions
        // fall on frame boundaries and not at a distance from the send. Sent at 20.3 ms, a
        // transfer for the next frame is due at 22 ms: 20 + (1 + 1).
        const LONGLONG frameStart = sentAt / sim::kTicksPerMs * sim::kTicksPerMs;
        if (c.LateMs != 0)
        {
            m_Host->DelayIsoCompletions(c.LateMs, 1);
        }
        // Lead is signed and the frame number unsigned, so a lead of -5 relies on wraparound to
        // give now - 5.
        sim::UsbTransfer& t = InIso(*m_Client, now + c.Lead, c.Asap);
        EXPECT_EQ(m_Client->Send(t), STATUS_PENDING);
        EXPECT_FALSE(t.Done);
        // The latest expected completion comes 9 frames after the current one (lead 8, plus 1), so
        // 16 ms beyond the lead is ample. For the lead of -5 it still runs 11 ms.
        Machine().RunForMs(c.Lead + 16);
        ASSERT_TRUE(t.Done);
        const auto& urb = t.Urb()->UrbIsochronousTransfer;
        EXPECT_EQ(t.Status, c.Status);
        EXPECT_EQ(urb.Hdr.Status, c.UrbStatus);
        if (c.CompletesAfterFrames < 0)
        {
            EXPECT_EQ(t.CompletedAt, sentAt); // failed without the clock moving
            continue;
        }
        // An as-soon-as-possible request is given the next frame, and the controller writes the
        // frame it chose back to StartFrame.
        const ULONG start = c.Asap ? now + 1 : now + c.Lead;
        EXPECT_EQ(urb.StartFrame, start);
        EXPECT_EQ(t.CompletedAt,
                  frameStart + (static_cast<LONG>(start - now) + c.CompletesAfterFrames) * sim::kTicksPerMs);
        EXPECT_EQ(urb.ErrorCount, 0u);
        for (ULONG i = 0; i < 8; ++i)
        {
            EXPECT_GT(urb.IsoPacket[i].Length, 0u);
        }
    }
}

TEST_F(UsbHostController, AnswersControlRequestsWithoutTheClockMovingButNeverInsideTheCall)
{
    Plug();
    ASSERT_EQ(m_Client->SelectConfiguration(), STATUS_SUCCESS);
    // The clock is read once here and compared after the last request, so it covers the
    // successful, the stalled and the handler's requests alike.
    const LONGLONG before = Machine().Now();

    BYTE value[4] = {0x00, 0x77, 0x01, 0x00}; // 96000
    ULONG length = 4;
    // The rate travels as a little-endian 32-bit value: 0x00017700 is 96000. The clock's id goes
    // into the high byte of the index, hence the shift by 8.
    EXPECT_EQ(m_Client->ClassRequest(false, 1, 0x0100, sim::kQ6MInternalClockId << 8, value, length),
              STATUS_SUCCESS);
    EXPECT_EQ(m_Device->Rate(), 96000u);
    BYTE read[4] = {};
    length = 4;
    EXPECT_EQ(m_Client->ClassRequest(true, 1, 0x0100, sim::kQ6MInternalClockId << 8, read, length),
              STATUS_SUCCESS);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(read[0] | read[1] << 8 | read[2] << 16, 96000);

    BYTE odd[4] = {0x39, 0x30, 0, 0}; // 12345 Hz
    length = 4;
    USBD_STATUS usbd = 0;
    // The bytes 0x39, 0x30 make 0x3039 = 12345, a rate the device refuses. The stall shows up as a
    // general failure in the IRP status and as the exact cause in usbd, and the rate set before
    // must survive it.
    EXPECT_EQ(m_Client->ClassRequest(false, 1, 0x0100, sim::kQ6MInternalClockId << 8, odd, length, &usbd),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(usbd, USBD_STATUS_STALL_PID);
    EXPECT_EQ(m_Device->Rate(), 96000u);

    // Requests the device does not know go to the test's handler; the default stalls.
    BYTE data[2] = {};
    length = 2;
    EXPECT_EQ(m_Client->ClassRequest(true, 0x85, 0x0300, 0x0A00, data, length), STATUS_UNSUCCESSFUL);
    // The handler echoes two setup fields to prove they arrive intact: value 0x0300 gives 0x03 in
    // the first byte, the request code gives 0x85 in the second. Its return value is the number of
    // bytes answered.
    m_Device->SetRequestHandler([](const sim::UsbSetupPacket& setup, BYTE* d) -> LONG {
        d[0] = static_cast<BYTE>(setup.wValue >> 8);
        d[1] = setup.bRequest;
        return 2;
    });
    length = 2;
    EXPECT_EQ(m_Client->ClassRequest(true, 0x85, 0x0300, 0x0A00, data, length), STATUS_SUCCESS);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(data[0], 0x03);
    EXPECT_EQ(data[1], 0x85);
    EXPECT_EQ(Machine().Now(), before);
}

struct LengthCase
{
    const char* Name;
    USHORT Function;
    USHORT Length;
};

// Lengths that are near misses, or that belong to another kind of record. An isochronous record of
// 152 bytes already includes one 12-byte packet descriptor, so 152 + 12 * 7 = 236 describes
// exactly eight packets, and even that is refused.
constexpr LengthCase kLengthCases[] = {
    {"descriptor request one short", URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, 135},
    {"class request as a bulk record", URB_FUNCTION_CLASS_INTERFACE, 128},
    {"pipe reset with the reserved word cut", URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, 36},
    {"frame number padded", URB_FUNCTION_GET_CURRENT_FRAME_NUMBER, 40},
    {"bulk transfer as an isochronous record", URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER, 152},
    {"isochronous without the spare packet", URB_FUNCTION_ISOCH_TRANSFER, 152 + 12 * 7},
    {"unknown function", 0x7F, 128},
};

TEST_F(UsbHostController, RefusesRequestsWhoseLengthDoesNotMatchTheirFunction)
{
    PlugStreaming();
    const ULONG frame = m_Client->FrameNumber();
    for (const LengthCase& c : kLengthCases)
    {
        SCOPED_TRACE(c.Name);
        // The record gets 512 bytes, more than the largest Length in the table, so what the
        // controller reads stays inside the allocation whatever the case claims.
        sim::UsbTransfer& t = m_Client->NewTransfer(512, 8 * kInMaxPacket);
        if (c.Function == URB_FUNCTION_ISOCH_TRANSFER)
        {
            // The rest of the request is filled in properly, with an open pipe and a start frame
            // still ahead, so that the length is left as the reason for the refusal.
            sim::UsbClient::BuildIso(t, m_Client->Pipe(sim::kQ6MAudioInEndpoint), true, frame + 4, false, 8,
                                     kInMaxPacket, nullptr);
        }
        else if (c.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER)
        {
            sim::UsbClient::BuildBulk(t, m_Client->Pipe(sim::kQ6MMidiInEndpoint), true, 64);
        }
        else
        {
            t.Urb()->UrbPipeRequest.PipeHandle = m_Client->Pipe(sim::kQ6MMidiInEndpoint);
        }
        // Function and Length are written after the builders have run, so that the table's values
        // are the ones sent.
        t.Urb()->UrbHeader.Function = c.Function;
        t.Urb()->UrbHeader.Length = c.Length;
        EXPECT_EQ(m_Client->SendAndRun(t), STATUS_INVALID_PARAMETER);
        EXPECT_TRUE(USBD_ERROR(t.Urb()->UrbHeader.Status));
    }

    // A select-interface record sized for another alternate setting.
    sim::UsbTransfer& t = m_Client->NewTransfer(256, 0);
    auto& s = t.Urb()->UrbSelectInterface;
    s.Hdr.Function = URB_FUNCTION_SELECT_INTERFACE;
    // Both lengths agree with each other and describe an interface without pipes. The mismatch is
    // with alternate setting 1, which has an endpoint to stream on and so needs a longer record.
    s.Hdr.Length = offsetof(_URB_SELECT_INTERFACE, Interface) + UsbdInterfaceInformationSize(0);
    s.Interface.Length = UsbdInterfaceInformationSize(0);
    s.Interface.InterfaceNumber = sim::kQ6MInInterface;
    s.Interface.AlternateSetting = 1;
    EXPECT_EQ(m_Client->SendAndRun(t), STATUS_INVALID_PARAMETER);
}

TEST_F(UsbHostController, LoopsMidiBackPerCableAndSinksTheBytes)
{
    sim::Q6MSettings settings;
    // One bit per cable: 0x0001 loops back cable 0 and leaves cable 1 out.
    settings.MidiLoopbackCables = 0x0001;
    Plug(settings);
    ASSERT_EQ(m_Client->SelectConfiguration(), STATUS_SUCCESS);
    const USHORT maxPacket = m_Client->MaxPacket(sim::kQ6MMidiInEndpoint);
    ASSERT_EQ(maxPacket, 512);

    sim::UsbTransfer* reads[2];
    // Two reads wait on the pipe. The first must take all the looped events together; the second
    // must stay pending, and later receives the empty completion.
    for (sim::UsbTransfer*& r : reads)
    {
        r = &m_Client->NewTransfer(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), maxPacket);
        sim::UsbClient::BuildBulk(*r, m_Client->Pipe(sim::kQ6MMidiInEndpoint), true, maxPacket);
        EXPECT_EQ(m_Client->Send(*r), STATUS_PENDING);
    }
    Machine().RunForMs(5);
    EXPECT_FALSE(reads[0]->Done); // nothing to read yet

    // USB MIDI events are four bytes long, with the cable number in the high half of the first
    // byte and the kind of message in the low half. 0x1B is thus cable 1, and 0x0F a single-byte
    // message whose last two bytes are padding.
    const BYTE events[] = {0x09, 0x90, 0x3C, 0x7F,  // cable 0 note on
                           0x1B, 0xB0, 0x07, 0x40,  // cable 1 controller: not looped back
                           0x0F, 0xF8, 0x00, 0x00}; // cable 0 clock
    sim::UsbTransfer& write = m_Client->NewTransfer(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), sizeof events);
    std::copy(std::begin(events), std::end(events), write.Buffer.begin());
    sim::UsbClient::BuildBulk(write, m_Client->Pipe(sim::kQ6MMidiOutEndpoint), false, sizeof events);
    const LONGLONG sentAt = Machine().Now();
    EXPECT_EQ(m_Client->SendAndRun(write), STATUS_SUCCESS);
    EXPECT_EQ(Machine().Now(), sentAt);

    ASSERT_TRUE(reads[0]->Done);
    EXPECT_EQ(reads[0]->Status, STATUS_SUCCESS);
    const auto& in = reads[0]->Urb()->UrbBulkOrInterruptTransfer;
    // Of the 12 bytes written, the 4 for cable 1 are dropped, and the two events left are packed
    // together: bytes 0 to 3 and 8 to 11 of the write arrive as bytes 0 to 7.
    ASSERT_EQ(in.TransferBufferLength, 8u);
    EXPECT_TRUE(std::equal(events, events + 4, reads[0]->Buffer.begin()));
    EXPECT_TRUE(std::equal(events + 8, events + 12, reads[0]->Buffer.begin() + 4));
    EXPECT_FALSE(reads[1]->Done);

    const std::vector<sim::Q6MMidiByte> sink = m_Device->Midi().Sink();
    // The sink records both cables, whatever the loopback mask says, and takes MIDI bytes without
    // the event header or padding: 3 for the note, 3 for the controller and 1 for the clock make
    // 7.
    const std::vector<std::pair<UCHAR, UCHAR>> expected = {{0, 0x90}, {0, 0x3C}, {0, 0x7F}, {1, 0xB0},
                                                           {1, 0x07}, {1, 0x40}, {0, 0xF8}};
    ASSERT_EQ(sink.size(), expected.size());
    for (SIZE_T i = 0; i < sink.size(); ++i)
    {
        EXPECT_EQ(sink[i].Cable, expected[i].first);
        EXPECT_EQ(sink[i].Byte, expected[i].second);
        EXPECT_EQ(sink[i].Time, sentAt);
    }

    // An empty completion still reaches the reader.
    m_Device->SendEmptyMidiIn();
    Machine().RunUntilIdle();
    ASSERT_TRUE(reads[1]->Done);
    EXPECT_EQ(reads[1]->Status, STATUS_SUCCESS);
    EXPECT_EQ(reads[1]->Urb()->UrbBulkOrInterruptTransfer.TransferBufferLength, 0u);
}

TEST_F(UsbHostController, KeepsAHeldMidiOutPacketPendingUntilReleasedOrAborted)
{
    Plug();
    ASSERT_EQ(m_Client->SelectConfiguration(), STATUS_SUCCESS);
    m_Device->HoldMidiOut(true);
    const BYTE event[] = {0x09, 0x90, 0x3C, 0x7F};
    sim::UsbTransfer* writes[2];
    // Both writes are only prepared here. They are sent one at a time below, so that the first can
    // end by release and the second by abort.
    for (sim::UsbTransfer*& w : writes)
    {
        w = &m_Client->NewTransfer(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), sizeof event);
        std::copy(std::begin(event), std::end(event), w->Buffer.begin());
        sim::UsbClient::BuildBulk(*w, m_Client->Pipe(sim::kQ6MMidiOutEndpoint), false, sizeof event);
    }
    m_Client->Send(*writes[0]);
    // A full second shows that the held write is not ended by a timeout.
    Machine().RunForMs(1000);
    EXPECT_FALSE(writes[0]->Done);
    m_Device->HoldMidiOut(false);
    Machine().RunUntilIdle();
    EXPECT_EQ(writes[0]->Status, STATUS_SUCCESS);
    EXPECT_EQ(m_Device->Midi().EventsReceived(), 1u);

    m_Device->HoldMidiOut(true);
    m_Client->Send(*writes[1]);
    Machine().RunForMs(1000);
    EXPECT_EQ(m_Client->PipeRequest(URB_FUNCTION_ABORT_PIPE, sim::kQ6MMidiOutEndpoint), STATUS_SUCCESS);
    EXPECT_EQ(writes[1]->Status, STATUS_CANCELLED);
    // The count is still 1 from the released write: an aborted packet must not reach the device's
    // MIDI side, even though the hold was the reason it waited.
    EXPECT_EQ(m_Device->Midi().EventsReceived(), 1u);
}

TEST_F(UsbHostController, FailsPendingAndNewRequestsWhenTheDeviceIsUnpluggedMidTransfer)
{
    PlugStreaming();
    IsoRing in(*m_Client, sim::kQ6MAudioInEndpoint, 10, 8);
    in.Start(m_Client->FrameNumber() + 4, nullptr, nullptr);
    sim::UsbTransfer& read = m_Client->NewTransfer(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), 512);
    sim::UsbClient::BuildBulk(read, m_Client->Pipe(sim::kQ6MMidiInEndpoint), true, 512);
    m_Client->Send(read);
    // The first transfer starts 4 frames ahead and completes a frame later, so about 46 have
    // completed after 50 ms. The extra ticks place the unplugging inside a frame, with transfers
    // under way.
    Machine().RunFor(50 * sim::kTicksPerMs + 4000);
    const ULONG before = in.Completed();
    EXPECT_GT(before, 40u);

    m_Host->Unplug();
    Machine().RunUntilIdle();
    EXPECT_EQ(in.Completed(), before);
    // The ring's 10 transfers in flight fail once each. IsoRing does not resubmit after a failure,
    // which is also what lets RunUntilIdle come to an end.
    EXPECT_EQ(in.Failed(), 10u);
    EXPECT_EQ(in.LastStatus(), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(in.LastUrbStatus(), USBD_STATUS_DEVICE_GONE);
    ASSERT_TRUE(read.Done);
    EXPECT_EQ(read.Status, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(m_Host->PendingRequests(), 0u);

    // A request sent after the removal gets the same pair of statuses as those caught by it.
    sim::UsbTransfer& late = InIso(*m_Client, m_Host->CurrentFrame() + 4);
    EXPECT_EQ(m_Client->SendAndRun(late), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(late.Urb()->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
}

// The controller keeps no lock of its own: a thread from outside the machine reaches it through a
// stand-in call, which adopts the thread and makes it wait for the baton, while the processor
// streams another pipe from the controller's frame events (on whichever thread gives the baton
// up). Under ThreadSanitizer this shows that the baton's hand-over orders every access.
TEST_F(UsbHostController, ServesAThreadFromOutsideTheMachineBesideTheStreamingProcessor)
{
    PlugStreaming();
    IsoRing in(*m_Client, sim::kQ6MAudioInEndpoint, 10, 8);
    IsoRing out(*m_Client, sim::kQ6MAudioOutEndpoint, 10, 8);
    in.Start(m_Client->FrameNumber() + 4, nullptr, nullptr);
    Machine().RunFor(10 * sim::kTicksPerMs);
    std::thread foreign([&] {
        KeGetCurrentIrql(); // adopted: goes on once the main thread lets the machine run
        out.Start(m_Host->CurrentFrame() + 2, [](ULONG, BYTE*, ULONG* bytes) {
            // Six audio frames in each of the 8 packets make 48 per transfer, the factor used in
            // the final check on the sink.
            std::fill_n(bytes, 8, 6 * sim::kQ6MOutFrameBytes);
        }, nullptr);
    });
    // Waits until the foreign thread has queued for the baton. Without this, RunFor could use up
    // its 40 ms before the thread had started the OUT ring, and the count of its completions would
    // depend on thread timing.
    while (!Machine().GetScheduler().HasRunnable())
    {
        std::this_thread::yield();
    }
    Machine().RunFor(40 * sim::kTicksPerMs);
    // The join has to follow RunFor, because the thread needs the machine to run before it can get
    // through Start.
    foreign.join();
    EXPECT_EQ(in.Failed() + out.Failed(), 0u);
    EXPECT_GT(in.Completed(), 40u);
    EXPECT_GT(out.Completed(), 30u);
    // Holds exactly, not roughly: a transfer still in flight must have added nothing to the sink,
    // and a completed one must have added all its frames.
    EXPECT_EQ(m_Device->Audio().OutSink().TotalFrames(), out.Completed() * 48u);
}

TEST_F(UsbHostController, CancelsPendingRequestsOnCancelAbortAndReset)
{
    PlugStreaming();
    // IoCancelIrp completes the transfer inside the call.
    sim::UsbTransfer& iso = InIso(*m_Client, m_Client->FrameNumber() + 5);
    m_Client->Send(iso);
    // The call returns TRUE when it found a cancel routine to run, so this also proves that the
    // pending transfer was cancelable.
    EXPECT_TRUE(IoCancelIrp(iso.Irp));
    EXPECT_TRUE(iso.Done);
    EXPECT_EQ(iso.Status, STATUS_CANCELLED);
    EXPECT_EQ(iso.Urb()->UrbHeader.Status, USBD_STATUS_CANCELED);

    const USHORT functions[] = {URB_FUNCTION_ABORT_PIPE, URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL};
    for (USHORT function : functions)
    {
        SCOPED_TRACE(function);
        sim::UsbTransfer& read = m_Client->NewTransfer(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), 512);
        sim::UsbClient::BuildBulk(read, m_Client->Pipe(sim::kQ6MMidiInEndpoint), true, 512);
        m_Client->Send(read);
        // A transfer on another pipe runs beside the read, to show that abort and reset act on one
        // pipe. It starts 5 frames ahead and completes at the sixth, within the 8 ms below.
        sim::UsbTransfer& stream = InIso(*m_Client, m_Client->FrameNumber() + 5);
        m_Client->Send(stream);
        EXPECT_EQ(m_Client->PipeRequest(function, sim::kQ6MMidiInEndpoint), STATUS_SUCCESS);
        // Read without running the machine again: by the time the pipe request has returned, the
        // requests it cancels must be complete.
        EXPECT_EQ(read.Status, STATUS_CANCELLED);
        EXPECT_EQ(read.Urb()->UrbHeader.Status, USBD_STATUS_CANCELED);
        EXPECT_FALSE(stream.Done); // other pipes go on
        Machine().RunForMs(8);
        EXPECT_EQ(stream.Status, STATUS_SUCCESS);
    }
    EXPECT_EQ(m_Host->PendingRequests(), 0u);
}

TEST_F(UsbHostController, DeconfiguresWithANullDescriptorAndClosesEveryPipe)
{
    PlugStreaming();
    sim::UsbTransfer& read = m_Client->NewTransfer(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), 512);
    sim::UsbClient::BuildBulk(read, m_Client->Pipe(sim::kQ6MMidiInEndpoint), true, 512);
    m_Client->Send(read);
    EXPECT_EQ(m_Client->Deconfigure(), STATUS_SUCCESS);
    // Closing the pipes cancels what was pending on them, and the streaming interface falls back
    // to alternate setting 0.
    EXPECT_EQ(read.Status, STATUS_CANCELLED);
    EXPECT_EQ(m_Device->Configuration(), 0);
    EXPECT_EQ(m_Device->AlternateSetting(sim::kQ6MInInterface), 0);

    sim::UsbTransfer& stale = InIso(*m_Client, m_Host->CurrentFrame() + 3);
    // The device is still present, so the refusal concerns the closed pipe: an invalid parameter
    // here, not the disconnected status seen after unplugging.
    EXPECT_EQ(m_Client->SendAndRun(stale), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(stale.Urb()->UrbHeader.Status, USBD_STATUS_INVALID_PIPE_HANDLE);
}

TEST_F(UsbHostController, HaltsAStalledPipeUntilItIsReset)
{
    PlugStreaming();
    m_Device->StallEndpoint(sim::kQ6MAudioInEndpoint);
    sim::UsbTransfer& first = InIso(*m_Client, m_Client->FrameNumber() + 2);
    m_Client->Send(first);
    Machine().RunForMs(4);
    // The first transfer meets the stall on the bus and reports it as such. From then on the pipe
    // is halted, and the second is refused with a status of its own, which lets a driver tell the
    // cause from its aftermath.
    EXPECT_EQ(first.Status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(first.Urb()->UrbHeader.Status, USBD_STATUS_STALL_PID);

    sim::UsbTransfer& second = InIso(*m_Client, m_Client->FrameNumber() + 2);
    EXPECT_EQ(m_Client->SendAndRun(second), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(second.Urb()->UrbHeader.Status, USBD_STATUS_ENDPOINT_HALTED);

    EXPECT_EQ(m_Client->PipeRequest(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, sim::kQ6MAudioInEndpoint),
              STATUS_SUCCESS);
    // The reset has to clear the halt at both ends, in the device and in the controller; the third
    // transfer proves the controller's side by completing normally.
    EXPECT_FALSE(m_Device->IsEndpointHalted(sim::kQ6MAudioInEndpoint));
    sim::UsbTransfer& third = InIso(*m_Client, m_Client->FrameNumber() + 2);
    m_Client->Send(third);
    Machine().RunForMs(4);
    EXPECT_EQ(third.Status, STATUS_SUCCESS);
}

TEST_F(UsbHostController, CompletesInsideTheCallOnlyWhenTold)
{
    PlugStreaming();
    // The argument is a number of transfers: the first one completes inside Send, and the next
    // pends again as usual.
    m_Host->CompleteIsoInsideCall(1);
    sim::UsbTransfer& t = InIso(*m_Client, m_Client->FrameNumber() + 3);
    EXPECT_EQ(m_Client->Send(t), STATUS_SUCCESS);
    EXPECT_TRUE(t.CompletedInsideCall);
    sim::UsbTransfer& next = InIso(*m_Client, m_Client->FrameNumber() + 3);
    EXPECT_EQ(m_Client->Send(next), STATUS_PENDING);
    Machine().RunForMs(5);
    EXPECT_TRUE(next.Done);
}

TEST_F(UsbHostController, OffersTheBusInterfaceAndTheTopologyAddress)
{
    for (bool fail : {false, true})
    {
        SCOPED_TRACE(fail);
        // SetUp has already run once for this test, so it is undone first. Each pass then gets a
        // fresh machine and host, with no failure setting or interface reference carried over.
        TearDown();
        SetUp();
        Plug();
        m_Host->FailBusInterfaceQuery(fail);
        m_Host->FailTopologyQuery(fail);

        USB_BUS_INTERFACE_USBDI_V1 bus = {};
        PIRP irp = IoAllocateIrp(m_Host->Pdo()->StackSize, FALSE);
        // PnP requests start out as not supported, so that a driver which does not handle one can
        // leave the status untouched.
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_PNP;
        next->MinorFunction = IRP_MN_QUERY_INTERFACE;
        next->Parameters.QueryInterface.InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
        next->Parameters.QueryInterface.Size = sizeof bus;
        next->Parameters.QueryInterface.Version = USB_BUSIF_USBDI_VERSION_1;
        next->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&bus);
        // Returning STATUS_MORE_PROCESSING_REQUIRED stops the completion there and leaves the IRP
        // with the test, which still has to read its status and then free it.
        IoSetCompletionRoutine(
            irp, [](PDEVICE_OBJECT, PIRP, PVOID) -> NTSTATUS { return STATUS_MORE_PROCESSING_REQUIRED; },
            nullptr, TRUE, TRUE, TRUE);
        IoCallDriver(m_Host->Pdo(), irp);
        EXPECT_EQ(NT_SUCCESS(irp->IoStatus.Status), !fail);
        IoFreeIrp(irp);
        if (!fail)
        {
            // Moves the frame counter on, so that a query that left frame at 0 would not pass the
            // comparison.
            Machine().RunForMs(7);
            ULONG frame = 0;
            EXPECT_EQ(bus.QueryBusTime(bus.BusContext, &frame), STATUS_SUCCESS);
            EXPECT_EQ(frame, m_Host->CurrentFrame());
            EXPECT_TRUE(bus.IsDeviceHighSpeed(bus.BusContext));
            // A successful query hands out the interface with one reference already taken for the
            // caller, who gives it back through InterfaceDereference.
            EXPECT_EQ(m_Host->BusInterfaceReferences(), 1u);
            bus.InterfaceDereference(bus.BusContext);
            EXPECT_EQ(m_Host->BusInterfaceReferences(), 0u);
        }

        USB_TOPOLOGY_ADDRESS address = {};
        KEVENT event;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        IO_STATUS_BLOCK status = {};
        // TRUE makes this an internal device control request. An IRP built this way belongs to the
        // I/O manager, which frees it on completion, so there is no IoFreeIrp here.
        PIRP ioctl = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_GET_TOPOLOGY_ADDRESS, m_Host->Pdo(),
                                                   nullptr, 0, nullptr, 0, TRUE, &event, &status);
        // The request has no buffers; the address of the structure to fill travels in the stack
        // location's first argument.
        IoGetNextIrpStackLocation(ioctl)->Parameters.Others.Argument1 = &address;
        EXPECT_EQ(NT_SUCCESS(IoCallDriver(m_Host->Pdo(), ioctl)), !fail);
        EXPECT_EQ(NT_SUCCESS(status.Status), !fail);
        // On failure the structure keeps the zero it was initialized with; otherwise the simulated
        // device reports port 3.
        EXPECT_EQ(address.RootHubPortNumber, fail ? 0 : 3);
    }
}

} // namespace
} // namespace usbtest
