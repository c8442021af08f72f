/*
 * Drives UsbDeviceIo against the simulated device outside audio streaming: clock, class and port
 * requests, MIDI over the bulk pipes, cancellation, unplugging and removal. The tests go through
 * Start, which plugs the device, starts m_Io and clears the control log; MIDI tests then call
 * StartMidi, which sets the callback before the reads go out. Calls are made on m_Io and their
 * effect is looked up at the other end, in what the device or the host recorded, after simulated
 * time has been let run. Tests end with m_Io->Stop, and the rig's TearDown then looks for pool
 * left behind.
 */
#include "UsbDeviceIoRig.h"

namespace usbio
{
namespace
{

class UsbDeviceIoTest : public UsbDeviceIoRig
{
protected:
    void Start(const sim::Q6MSettings& settings = {})
    {
        Plug(settings);
        ASSERT_EQ(STATUS_SUCCESS, m_Io->Start(StreamingProfile()));
        // Drops whatever enumeration and start-up logged, so that a test can count from its own
        // first request.
        m_Device->ClearControlLog();
    }

    void StartMidi()
    {
        // Set before the pipes start, because a read may complete as soon as it is out.
        m_Io->SetMidiInCallback(&UsbDeviceIoTest::OnMidiIn, this);
        ASSERT_EQ(STATUS_SUCCESS, m_Io->StartPipes());
    }

    // Appends the raw 4-byte USB-MIDI events. Calls are counted apart from the bytes, because an
    // empty read adds a call but no data.
    static void OnMidiIn(PVOID context, ULONG, const UCHAR* data, ULONG length)
    {
        auto* self = static_cast<UsbDeviceIoTest*>(context);
        self->m_MidiIn.insert(self->m_MidiIn.end(), data, data + length);
        ++self->m_MidiInCalls;
    }

    std::vector<UCHAR> m_MidiIn;
    ULONG m_MidiInCalls = 0;
};

TEST_F(UsbDeviceIoTest, ClockRequestsReachTheClockEntities)
{
    sim::Q6MSettings settings;
    settings.ClockSelector = true;
    Start(settings);

    EXPECT_EQ(STATUS_SUCCESS, m_Io->SetClockFrequency(48000));
    EXPECT_EQ(48000u, m_Device->Rate());
    EXPECT_EQ(48000u, m_Io->NominalRate());
    ASSERT_EQ(1u, m_Device->ControlLog().size());
    const sim::Q6MControlRecord& write = m_Device->ControlLog()[0];
    // A class request to an interface, sent to the device. The high byte of wValue selects the
    // frequency control and the high byte of wIndex names the clock entity, which is why the
    // entity's id is shifted by 8.
    EXPECT_EQ(0x21, write.Setup.bmRequestType);
    EXPECT_EQ(1, write.Setup.bRequest);
    EXPECT_EQ(0x0100, write.Setup.wValue);
    EXPECT_EQ(sim::kQ6MInternalClockId << 8, write.Setup.wIndex);
    EXPECT_EQ(48000u, write.Value);

    // A rate the device refuses leaves everything as it was.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, m_Io->SetClockFrequency(12345));
    EXPECT_EQ(48000u, m_Device->Rate());
    EXPECT_EQ(48000u, m_Io->NominalRate());

    EXPECT_EQ(STATUS_SUCCESS, m_Io->SetClockSelector(2));
    EXPECT_EQ(2, m_Device->ClockSelectorInput());

    UCHAR valid = 0;
    // Reads the clock's validity control: with the last argument false the byte travels from the
    // device, turning `valid` from 0 to 1.
    EXPECT_EQ(STATUS_SUCCESS, m_Io->ClockRequest(0x0200, sim::kQ6MInternalClockId << 8, &valid, 1, false));
    EXPECT_EQ(1, valid);
    m_Io->Stop();
}

TEST_F(UsbDeviceIoTest, ClockRequestsWithoutEntitiesOnlyRecordTheRate)
{
    struct Case
    {
        const char* name;
        bool highSpeed;
    };
    const Case kCases[] = {{"high speed without a selector", true}, {"full speed", false}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        sim::Q6MSettings settings;
        settings.HighSpeed = c.highSpeed;
        Start(settings);
        EXPECT_EQ(STATUS_SUCCESS, m_Io->SetClockSelector(1));
        // At high speed a rate change does reach the device and would leave a record in the log,
        // so only the full-speed case can show a rate that is recorded without any request.
        if (!c.highSpeed)
        {
            EXPECT_EQ(STATUS_SUCCESS, m_Io->SetClockFrequency(96000));
            EXPECT_EQ(96000u, m_Io->NominalRate());
        }
        EXPECT_TRUE(m_Device->ControlLog().empty());
        m_Io->Stop();
    }
}

TEST_F(UsbDeviceIoTest, ClassRequestsCarryTheCallersFields)
{
    Start();
    // The handler returns the number of bytes it answers with, or -1 to refuse the request. It
    // echoes the low bytes of wValue and wIndex, so 0x0107 and 0x0203 must come back as 0x07 and
    // 0x03.
    m_Device->SetRequestHandler([](const sim::UsbSetupPacket& setup, BYTE* data) -> LONG {
        if (setup.bRequest != 0x42)
        {
            return -1;
        }
        data[0] = static_cast<BYTE>(setup.wValue);
        data[1] = static_cast<BYTE>(setup.wIndex);
        return 2;
    });

    UsbClassRequestRecord record = {};
    record.Request = 0x42;
    record.Value = 0x0107;
    record.Index = 0x0203;
    // Longer than the two bytes the handler gives: a short answer still counts as success.
    record.Length = 4;
    UCHAR data[4] = {};
    EXPECT_EQ(STATUS_SUCCESS, m_Io->ClassRequest(3, record, data));
    EXPECT_EQ(0x07, data[0]);
    EXPECT_EQ(0x03, data[1]);

    // A length without a buffer is rejected.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, m_Io->ClassRequest(3, record, nullptr));
    // The handler refuses any request but 0x42, and the refusal comes back as STATUS_UNSUCCESSFUL.
    record.Request = 0x43;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, m_Io->ClassRequest(0, record, data));
    m_Io->Stop();
}

TEST_F(UsbDeviceIoTest, PortRequests)
{
    Start();
    EXPECT_EQ(STATUS_SUCCESS, m_Io->CyclePort());
    EXPECT_EQ(1u, m_Host->CyclePortCount());

    // Three different values, so that an answer with its fields mixed up would show.
    USB_TOPOLOGY_ADDRESS expected = {};
    expected.PciDeviceNumber = 7;
    expected.RootHubPortNumber = 2;
    expected.HubPortNumber[0] = 4;
    m_Host->SetTopologyAddress(expected);
    USB_TOPOLOGY_ADDRESS address = {};
    EXPECT_EQ(STATUS_SUCCESS, m_Io->SendInternalIoctl(&address));
    EXPECT_EQ(7u, address.PciDeviceNumber);
    EXPECT_EQ(2, address.RootHubPortNumber);
    EXPECT_EQ(4, address.HubPortNumber[0]);

    m_Host->FailTopologyQuery(true);
    // Only the status tells of this failure; the buffer still holds the values of the query
    // before.
    EXPECT_FALSE(NT_SUCCESS(m_Io->SendInternalIoctl(&address)));
    m_Io->Stop();
}

TEST_F(UsbDeviceIoTest, MidiLoopsBackThroughTheBulkPipes)
{
    Start();
    StartMidi();
    const UCHAR noteOn[4] = {0x09, 0x90, 0x40, 0x7F};
    const UCHAR noteOff[4] = {0x08, 0x80, 0x40, 0x00};
    EXPECT_EQ(0, m_Io->QueueMidiOut(noteOn, 0));
    EXPECT_EQ(0, m_Io->QueueMidiOut(noteOff, 2));
    // Two events are 8 bytes, less than a packet, so they wait in the buffer until flushed.
    m_Io->FlushMidiOut();
    Machine().RunForMs(5);

    const std::vector<sim::Q6MMidiByte> sink = m_Device->Midi().Sink();
    // The device's sink holds plain MIDI bytes without the event header: two events of three bytes
    // each, the second starting at index 3.
    ASSERT_EQ(6u, sink.size());
    EXPECT_EQ(0x90, sink[0].Byte);
    EXPECT_EQ(0, sink[0].Cable);
    EXPECT_EQ(0x80, sink[3].Byte);
    EXPECT_EQ(2, sink[3].Cable);
    // The cable goes into the high nibble of the event's first byte: the note-off queued as 0x08
    // for cable 2 comes back as 0x28.
    const std::vector<UCHAR> expected = {0x09, 0x90, 0x40, 0x7F, 0x28, 0x80, 0x40, 0x00};
    EXPECT_EQ(expected, m_MidiIn);

    // An empty read still reaches the callback, and reading goes on after it.
    const ULONG calls = m_MidiInCalls;
    m_Device->SendEmptyMidiIn();
    Machine().RunForMs(2);
    EXPECT_EQ(calls + 1, m_MidiInCalls);
    EXPECT_EQ(expected, m_MidiIn);
    const UCHAR message[3] = {0xB0, 7, 100};
    m_Device->SendMidi(1, message, 3);
    Machine().RunForMs(2);
    // The 8 bytes looped back before, plus one 4-byte event for the 3-byte message.
    EXPECT_EQ(12u, m_MidiIn.size());

    EXPECT_EQ(STATUS_SUCCESS, m_Io->StopPipes());
    EXPECT_FALSE(m_Io->PipesStarted());
    m_Io->Stop();
}

TEST_F(UsbDeviceIoTest, MidiOutSendsEachFullPacket)
{
    struct Case
    {
        const char* name;
        bool highSpeed;
        ULONG eventsPerPacket;
    };
    // An event takes 4 bytes, so 64 / 4 = 16 and 512 / 4 = 128 events fill a packet.
    const Case kCases[] = {{"64-byte packets", false, 16}, {"512-byte packets", true, 128}};
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        sim::Q6MSettings settings;
        settings.HighSpeed = c.highSpeed;
        settings.MidiLoopbackCables = 0;
        Start(settings);
        StartMidi();
        const UCHAR clock[4] = {0x0F, 0xF8, 0, 0};
        for (ULONG i = 1; i <= 2 * c.eventsPerPacket; ++i)
        {
            // The call that fills a packet returns 1, the others 0: with 16 events per packet,
            // calls 16 and 32. No flush is needed, as full packets go out by themselves.
            EXPECT_EQ(i % c.eventsPerPacket == 0 ? 1 : 0, m_Io->QueueMidiOut(clock, 0)) << i;
        }
        Machine().RunForMs(2);
        // This event carries a single MIDI byte, so the sink holds one byte per event.
        EXPECT_EQ(2 * c.eventsPerPacket, m_Device->Midi().Sink().size());
        EXPECT_EQ(STATUS_SUCCESS, m_Io->StopPipes());
        m_Io->Stop();
    }
}

TEST_F(UsbDeviceIoTest, StopPipesAbortsAStuckMidiOutPacket)
{
    Start();
    StartMidi();
    m_Device->HoldMidiOut(true);
    const UCHAR noteOn[4] = {0x09, 0x90, 0x40, 0x7F};
    m_Io->QueueMidiOut(noteOn, 0);
    m_Io->FlushMidiOut();
    Machine().RunForMs(1);

    const LONGLONG before = Machine().Now();
    EXPECT_EQ(STATUS_SUCCESS, m_Io->StopPipes());
    // Time counts in units of 100 ns, 10000 to the millisecond: the stop gives the packet at least
    // one second before it aborts it.
    EXPECT_GE(Machine().Now() - before, 1000 * 10000);
    EXPECT_TRUE(m_Device->Midi().Sink().empty());
    m_Io->Stop();
}

TEST_F(UsbDeviceIoTest, SynchronousRequestTimesOutAndIsCancelled)
{
    Start();
    m_Device->HoldMidiOut(true);
    // The MIDI pipes are not started in this test, so the hand-built URB is the only transfer on
    // this one.
    PipeRecord* out = PipeAt(sim::kQ6MMidiOutEndpoint);
    ASSERT_NE(nullptr, out);
    UCHAR data[4] = {0x09, 0x90, 0x40, 0x7F};
    URB urb = {};
    urb.UrbBulkOrInterruptTransfer.Hdr.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
    urb.UrbBulkOrInterruptTransfer.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    urb.UrbBulkOrInterruptTransfer.PipeHandle = out->PipeInformation.PipeHandle;
    urb.UrbBulkOrInterruptTransfer.TransferBufferLength = sizeof(data);
    urb.UrbBulkOrInterruptTransfer.TransferBuffer = data;

    const LONGLONG before = Machine().Now();
    EXPECT_EQ(STATUS_IO_TIMEOUT, m_Io->SubmitUrbSync(&urb));
    // An exact comparison works because time is simulated: the request is given up after 5000 ms.
    EXPECT_EQ(5000 * 10000, Machine().Now() - before);
    // The URB and its data live on this stack, so the cancel must have finished before
    // SubmitUrbSync returns. The status written into the URB shows that it has.
    EXPECT_EQ(USBD_STATUS_CANCELED, urb.UrbHeader.Status);
    m_Device->HoldMidiOut(false);
    Machine().RunForMs(1);
    // With the hold lifted, a transfer still queued would now deliver its bytes.
    EXPECT_TRUE(m_Device->Midi().Sink().empty());
    m_Io->Stop();
}

TEST_F(UsbDeviceIoTest, UnplugEndsReadsAndFailsLaterRequests)
{
    Start();
    StartMidi();
    PipeRecord* in = PipeAt(sim::kQ6MMidiInEndpoint);
    ASSERT_NE(nullptr, in);
    // Two reads are kept out at a time.
    EXPECT_EQ(2, in->InFlight);

    m_Host->Unplug();
    Machine().RunForMs(1);
    EXPECT_EQ(0, in->InFlight);

    EXPECT_EQ(STATUS_DEVICE_NOT_CONNECTED, m_Io->SetClockFrequency(96000));
    const UCHAR noteOn[4] = {0x09, 0x90, 0x40, 0x7F};
    // Sending after the unplug must not hang or fail the stop below, so the return value is left
    // unchecked.
    m_Io->QueueMidiOut(noteOn, 0);
    m_Io->FlushMidiOut();
    EXPECT_EQ(STATUS_SUCCESS, m_Io->StopPipes());
    m_Io->Stop();
}

// A MIDI IN read that ends just as StopPipes cancels it, its completion run where another
// processor could run it (the machine's step hook): a read that fails for good is freed and must
// not be cancelled after that; a read that completes with data reuses its IRP, which clears a
// cancel that landed meanwhile, and must not go out again, or the stop waits for it for ever (the
// device sends nothing more). Its completion may run inside IoCancelIrp, or reach the read lock
// only after the stop, on another processor, marked the pipe and cancelled under that lock: what it
// read of the mark before the lock is stale by then.
TEST_F(UsbDeviceIoTest, AReadEndingAsItIsCancelledLetsTheStopFinish)
{
    enum class Race
    {
        ProcessorRunsAtTheCancel,
        CancelLandsInTheCompletion,
        StopRunsBeforeTheReadLock,
    };
    struct Case
    {
        const char* name;
        // Else the device sends a message.
        bool unplug;
        Race race;
    };
    const Case kCases[] = {
        {"a read that fails for good", true, Race::ProcessorRunsAtTheCancel},
        {"a read that completes with data", false, Race::CancelLandsInTheCompletion},
        {"a read that completes with data as the stop runs", false, Race::StopRunsBeforeTheReadLock},
    };
    // Runs StopPipes on a thread of its own, so that the step hook can interleave it with a
    // completion. It lives on the test's stack and must be done before the iteration ends.
    struct Stopper
    {
        UsbDeviceIo* Io;
        // Null: the stop starts once the test waits.
        PKEVENT Go = nullptr;
        volatile bool Done = false;
        static void Run(PVOID context)
        {
            auto* self = static_cast<Stopper*>(context);
            if (self->Go != nullptr)
            {
                KeWaitForSingleObject(self->Go, Executive, KernelMode, FALSE, nullptr);
            }
            self->Io->StopPipes();
            self->Done = true;
        }
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Start();
        StartMidi();
        PipeRecord* in = PipeAt(sim::kQ6MMidiInEndpoint);
        ASSERT_NE(nullptr, in);
        ASSERT_EQ(2, in->InFlight);
        KEVENT go;
        KeInitializeEvent(&go, NotificationEvent, FALSE);
        Stopper stopper{m_Io.get(), c.race == Race::StopRunsBeforeTheReadLock ? &go : nullptr};
        HANDLE thread = nullptr;
        ASSERT_EQ(STATUS_SUCCESS,
                  PsCreateSystemThread(&thread, 0, nullptr, nullptr, nullptr, &Stopper::Run, &stopper));
        // Closes only the handle; the thread runs on.
        ZwClose(thread);
        if (stopper.Go != nullptr)
        {
            // Waiting for its start, it leaves the baton to the test, on whose stack the completion
            // then runs: the processor runs on the stack of the thread whose wait let it run.
            Machine().RunUntilIdle();
        }
        sim::Scheduler& scheduler = Machine().GetScheduler();
        const ULONG delivered = m_MidiInCalls;
        // A lock whose address lies inside the UsbDeviceIo object is one of its own; the hook uses
        // this to ignore locks of the simulation.
        const auto* io = reinterpret_cast<const UCHAR*>(m_Io.get());
        bool markedFirst = false;
        // The hook captures locals by reference, so it has to be removed before the iteration
        // ends.
        scheduler.SetStepHook([&](sim::Scheduler::Step step, void* object) {
            switch (c.race)
            {
            case Race::ProcessorRunsAtTheCancel:
                if (step == sim::Scheduler::Step::CancelIrp)
                {
                    scheduler.RunProcessorNow();
                }
                return false;
            case Race::CancelLandsInTheCompletion:
                return step == sim::Scheduler::Step::CancelIrp &&
                       sim::CancelDuringCompletion(static_cast<PIRP>(object));
            case Race::StopRunsBeforeTheReadLock: {
                // The completion delivers the read's data, then takes the read lock.
                const auto* at = static_cast<const UCHAR*>(object);
                // Fires once: the event is a notification event and stays signalled, so later
                // locks find its state non-zero. The changed call count shows that the data has
                // already been delivered.
                if (step == sim::Scheduler::Step::AcquireSpinLockAtDpcLevel && m_MidiInCalls != delivered &&
                    at >= io && at < io + sizeof(UsbDeviceIo) && KeReadStateEvent(&go) == 0)
                {
                    KeSetEvent(&go, IO_NO_INCREMENT, FALSE);
                    // Lets the stop run here, between delivery and lock. The mark is read straight
                    // afterwards, to prove that the intended order really occurred.
                    scheduler.YieldToRunnable();
                    markedFirst = in->StopReading != FALSE;
                }
                return false;
            }
            }
            return false;
        });
        if (c.unplug)
        {
            m_Host->Unplug();
        }
        else
        {
            const UCHAR message[3] = {0x90, 0x40, 0x7F};
            m_Device->SendMidi(0, message, 3);
        }
        // Simulated time, so a stop that hangs is reported below instead of hanging the test run.
        Machine().RunForMs(2000);
        scheduler.SetStepHook(nullptr);
        if (c.race == Race::StopRunsBeforeTheReadLock)
        {
            EXPECT_TRUE(markedFirst) << "the stop did not run before the completion took the read lock";
        }
        EXPECT_TRUE(stopper.Done) << "the stop still waits for a read";
        // A stop that still hangs is using `stopper` and m_Io, which the failing assert would take
        // away; it has to be let finish first.
        if (!stopper.Done)
        {
            // The read that went out again ends with the device.
            m_Host->Unplug();
            Machine().RunForMs(10);
        }
        ASSERT_TRUE(stopper.Done);
        EXPECT_EQ(0, in->InFlight);
        // Empty slots show that the transfers were freed, not merely idle.
        EXPECT_EQ(nullptr, in->Transfers[0]);
        EXPECT_EQ(nullptr, in->Transfers[1]);
        m_Io->Stop();
    }
}

TEST_F(UsbDeviceIoTest, NothingIsSentOnceRemovalBegan)
{
    Start();
    PIO_REMOVE_LOCK lock = m_Owner->GetRemoveLock();
    // IoReleaseRemoveLockAndWait gives back one acquisition, so one is taken first. From then on
    // the lock refuses new holders, as during a real removal.
    ASSERT_EQ(STATUS_SUCCESS, IoAcquireRemoveLock(lock, this));
    IoReleaseRemoveLockAndWait(lock, this);

    EXPECT_EQ(STATUS_UNSUCCESSFUL, m_Io->SetClockFrequency(48000));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, m_Io->CyclePort());
    // The requests must fail before they reach the device or the host, not after.
    EXPECT_TRUE(m_Device->ControlLog().empty());
    EXPECT_EQ(0u, m_Host->CyclePortCount());
    m_Io->Stop();
}

} // namespace
} // namespace usbio
