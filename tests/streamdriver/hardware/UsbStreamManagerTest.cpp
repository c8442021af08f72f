/*
 * Drives a device object, its stream manager and the engine against a simulated Q6M, and judges
 * them by what they leave behind: control requests, input frame counts, remove-lock holds and a
 * registry value. A test usually calls Start to build the rig, issues requests through the
 * manager, the device or a client, then advances simulated time. Requests made at DISPATCH_LEVEL
 * take effect only once that time runs, so the checks before and after it differ on purpose. The
 * manager's own streaming flag and the transport's state are checked apart, because a device stop
 * ends the second and keeps the first. A delay to be read at the start must be stored before
 * Start, and MIDI objects must go before the rig they hang on.
 */
#include "streamdriver/hardware/UsbStreamManager.h"

#include "StreamingRigFixture.h"
#include "kernel/ntddk.h"
#include "machine/Registry.h"
#include "streamdriver/hardware/MidiEngineClient.h"
#include "streamdriver/hardware/MidiStream.h"
#include "streamdriver/hardware/MidiStreamSinks.h"
#include "streamdriver/hardware/UsbAudioDevice.h"

#include <memory>
#include <optional>
#include <string>

namespace
{

// DeviceKeyPath appends this to streaming::kBasePath, hence the leading backslash. It must match
// the key the driver uses for the simulated device, or a delay stored by a test would not be the
// one read at the start.
constexpr WCHAR kDeviceKey[] = u"\\01020304513A000006010000DECAFBAD";
// The host controller's default topology: PCI 0/20/0, root port 3, no hubs.
constexpr WCHAR kValueName[] = u"0.20.0.3.0.0.0.0.0";
// The USB Audio Class 2.0 CUR request code. Reads and writes share it and differ only in the
// direction bit of bmRequestType, so RateWrites has to check both fields.
constexpr UCHAR kSetCur = 0x01;

// The product's device object, stream manager and engine on the simulated Q6M, started as the PnP
// start does; the test may store a callback delay before the start.
class UsbStreamManagerTest : public streaming::StreamingRigFixture
{
protected:
    void TearDown() override
    {
        // A refused stop's work item may still wait out the hold-off; the rig frees the device
        // before it waits for the remove lock.
        RunForMs(200);
        // The stream is removed first, then the port forgets the client, and only then is the
        // client destroyed, so the port is never left with a pointer to a freed one. Manager()
        // goes through m_Rig, so this must come before the base TearDown. Tests that reset m_Rig
        // themselves open no MIDI client, and this check keeps them from reaching a rig that is
        // gone.
        if (m_MidiClient != nullptr)
        {
            m_MidiClient->RemoveInStream(m_MidiIn);
            Manager()->GetMidiPort()->SetClient(nullptr);
            m_MidiClient.reset();
        }
        StreamingRigFixture::TearDown();
    }

    void Start(const sim::Q6MSettings& settings = {})
    {
        // The new rig is built before the assignment destroys the old one, so a test that starts
        // several rigs must reset m_Rig between them.
        m_Rig = std::make_unique<streaming::StreamingRig>(settings);
        // ASSERT leaves only this helper, not the calling test; the failure is recorded but the
        // test body goes on.
        ASSERT_EQ(STATUS_SUCCESS, m_Rig->StartStatus);
    }

    UsbStreamManager* Manager() { return m_Rig->Manager(); }

    // A MIDI client with one active input stream: enough to keep MIDI running.
    void OpenMidiInput()
    {
        m_MidiClient = std::make_unique<MidiEngineClient>(Manager()->GetMidiPort());
        m_MidiIn = m_MidiClient->AddInStream(&m_InSink, 0);
        // An added stream does not count until it is active; without this call the first MIDI
        // cycle would find no active client and stop MIDI again.
        m_MidiClient->SetInStreamActive(m_MidiIn, true);
    }
    sim::Q6MDevice& Q6M() { return m_Rig->Q6M(); }

    // Asked for anew at each use, because SetSampleRate refuses any id other than the current one.
    ULONG FormatId() { return Manager()->GetAudioFormatId(); }

    // The sampling frequencies written to the internal clock since the log was cleared.
    std::vector<ULONG> RateWrites()
    {
        std::vector<ULONG> rates;
        for (const sim::Q6MControlRecord& record : Q6M().ControlLog())
        {
            // 0x21 is a class request to an interface, host to device. The high byte of wValue
            // selects the sampling frequency control (0x01) and the high byte of wIndex names the
            // entity. A write to the clock selector carries another entity id and is therefore not
            // counted as a rate.
            if (record.Setup.bmRequestType == 0x21 && record.Setup.bRequest == kSetCur &&
                record.Setup.wValue == 0x0100 && (record.Setup.wIndex >> 8) == sim::kQ6MInternalClockId)
            {
                rates.push_back(record.Value);
            }
        }
        return rates;
    }

    static std::u16string DeviceKeyPath() { return std::u16string(streaming::kBasePath) + kDeviceKey; }

    void StoreDelay(ULONG value)
    {
        sim::Registry& registry = TheMachine().GetRegistry();
        sim::RegistryKeyPtr key;
        // Creates the key if it is missing, since on a fresh machine no earlier stop has written
        // it.
        ASSERT_EQ(sim::RegistryResult::Ok,
                  registry.Create(nullptr, DeviceKeyPath(), sim::RegistryView::Native, true, key));
        ASSERT_EQ(sim::RegistryResult::Ok, registry.SetValue(key, kValueName, sim::kRegDword, &value, 4));
    }

    std::optional<ULONG> StoredDelay()
    {
        sim::Registry& registry = TheMachine().GetRegistry();
        sim::RegistryKeyPtr key;
        sim::RegistryValue value;
        // A missing key, a missing value and a value that is not four bytes long all give nullopt,
        // so a test can tell "nothing stored" from a stored 0.
        if (registry.Open(nullptr, DeviceKeyPath(), sim::RegistryView::Native, key) !=
                sim::RegistryResult::Ok ||
            registry.GetValue(key, kValueName, value) != sim::RegistryResult::Ok || value.data.size() != 4)
        {
            return std::nullopt;
        }
        ULONG number = 0;
        std::memcpy(&number, value.data.data(), 4);
        return number;
    }

    // Holds of the remove lock besides its own bias.
    LONG Holds()
    {
        PIO_REMOVE_LOCK lock = m_Rig->Binding().GetRemoveLock();
        // An initialised lock counts 1 for itself until it is removed: an IoCount of 3 means 2
        // holds before the removal. Tests compare with a figure taken after Start, so holds the
        // running device keeps for itself cancel out.
        return lock->IoCount - (lock->Removed ? 0 : 1);
    }

    struct InSink : MidiInStreamSink
    {
        LONG OnMidiData(MidiInStream*, LONGLONG, const UCHAR* bytes, ULONG count, bool) override
        {
            // Appends, so a message delivered in several pieces still compares equal to the bytes
            // sent.
            received.insert(received.end(), bytes, bytes + count);
            return 0;
        }
        void OnWake(MidiInStream*) override {}
        void OnFormatChanged(MidiInStream*, ULONG) override {}
        std::vector<UCHAR> received;
    };

    // Members are destroyed in reverse order, so m_InSink would go before the client whose stream
    // points to it. TearDown therefore releases the client explicitly while the sink still exists.
    std::unique_ptr<MidiEngineClient> m_MidiClient;
    MidiInStream* m_MidiIn = nullptr;
    InSink m_InSink;
};

TEST_F(UsbStreamManagerTest, StartWritesTheEngineRateOnceAndStopIsIdempotent)
{
    Start();
    EXPECT_TRUE(Manager()->IsUsbStarted());
    EXPECT_TRUE(m_Rig->Device()->IsStarted());
    EXPECT_EQ(RateWrites(), std::vector<ULONG>({44100})) << "the first switch after a start always writes";
    EXPECT_EQ(Manager()->GetDeviceIo()->NominalRate(), 44100u);

    m_Rig->Device()->Stop(kStopPnp);
    EXPECT_FALSE(Manager()->IsUsbStarted());
    EXPECT_FALSE(m_Rig->Device()->IsStarted());
    m_Rig->Device()->Stop(kStopPnp);
    EXPECT_FALSE(m_Rig->Device()->IsStarted());
    // With the device stopped, a start is answered as failed rather than queued or remembered for
    // the next start.
    EXPECT_EQ(Manager()->SwitchStreaming(UsbStreamManager::kActionStart, false),
              UsbStreamManager::kSwitchFailed);

    // Cleared so that the 44100 found below can only come from the restart, not from the first
    // start.
    Q6M().ClearControlLog();
    m_Rig->Device()->RefreshCallbackDelay(0);
    ASSERT_EQ(STATUS_SUCCESS, m_Rig->Device()->Start());
    EXPECT_EQ(RateWrites(), std::vector<ULONG>({44100})) << "the rate is written again after a restart";
}

TEST_F(UsbStreamManagerTest, RateSwitchWritesTheClockOnlyWhenTheRateChanges)
{
    Start();
    Q6M().ClearControlLog();
    const ULONG index96k = m_Rig->RateIndex(96000);

    EXPECT_EQ(STATUS_SUCCESS, Manager()->SetSampleRate(FormatId(), index96k));
    EXPECT_EQ(Manager()->SetSampleRate(FormatId(), index96k), STATUS_SUCCESS);
    EXPECT_EQ(RateWrites(), std::vector<ULONG>({96000})) << "the same rate again is not written";
    EXPECT_EQ(Manager()->GetDeviceIo()->NominalRate(), 96000u);

    // Index 0 is valid, so only the id can be the reason for the refusal. The next line turns this
    // round: the id is current and index 6 lies past the last rate.
    EXPECT_EQ(Manager()->SetSampleRate(FormatId() + 1, 0), static_cast<NTSTATUS>(0xC0000001)) << "stale id";
    EXPECT_EQ(Manager()->SetSampleRate(FormatId(), 6), STATUS_INVALID_PARAMETER) << "index beyond the table";

    // The clock stands at 96000, so index 0 needs a real write, which the device now refuses. The
    // nominal rate must stay 96000, since the transport would otherwise work with a rate the clock
    // never took.
    Q6M().SetRateWritesStall(true);
    EXPECT_FALSE(NT_SUCCESS(Manager()->SetSampleRate(FormatId(), 0)))
        << "a refused write answers its failure";
    EXPECT_EQ(Manager()->GetDeviceIo()->NominalRate(), 96000u);
}

TEST_F(UsbStreamManagerTest, ClockSelectorGetsItsInputWithEveryRateWrite)
{
    sim::Q6MSettings settings;
    settings.ClockSelector = true;
    Start(settings);
    Q6M().ClearControlLog();
    ASSERT_EQ(STATUS_SUCCESS, Manager()->SetSampleRate(FormatId(), m_Rig->RateIndex(48000)));
    bool selected = false;
    for (const sim::Q6MControlRecord& record : Q6M().ControlLog())
    {
        if (record.Setup.bmRequestType == 0x21 && (record.Setup.wIndex >> 8) == sim::kQ6MClockSelectorId)
        {
            selected = true;
            // The selector's current setting is a single byte, the number of the chosen input pin,
            // unlike the four-byte frequency sent to the clock.
            EXPECT_EQ(record.Setup.wLength, 1);
        }
    }
    EXPECT_TRUE(selected);
    EXPECT_EQ(RateWrites(), std::vector<ULONG>({48000}));
}

TEST_F(UsbStreamManagerTest, RequestsAtDispatchLevelRunLaterAtPassiveLevel)
{
    Start();
    Q6M().ClearControlLog();
    const LONG holds = Holds();

    KIRQL old;
    // Control transfers have to be waited for, which is not allowed at DISPATCH_LEVEL. Success
    // here means that the request was queued; its outcome shows only in the control log after time
    // has run.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(STATUS_SUCCESS, Manager()->SetSampleRate(FormatId(), m_Rig->RateIndex(48000)));
    Manager()->SetMidiRunning(1, false);
    KeLowerIrql(old);
    EXPECT_TRUE(RateWrites().empty()) << "nothing is sent from DISPATCH_LEVEL";
    EXPECT_EQ(Manager()->GetMidiState(), UsbStreamManager::kMidiStartPending);
    EXPECT_EQ(Holds(), holds + 2) << "each queued request holds the remove lock";
    // MIDI starts, and its first cycle, finding no MIDI client, stops it again.
    RunForMs(50);
    EXPECT_EQ(RateWrites(), std::vector<ULONG>({48000}));
    EXPECT_EQ(Manager()->GetMidiState(), UsbStreamManager::kMidiStopped);
    EXPECT_EQ(Holds(), holds);

    // The engine still runs at 44100 Hz: the start puts that rate back first and completes in a
    // work item of its own.
    Q6M().ClearControlLog();
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    Manager()->SetStreaming(1);
    KeLowerIrql(old);
    EXPECT_FALSE(Manager()->IsStreaming());
    RunForMs(10);
    EXPECT_TRUE(Manager()->IsStreaming());
    EXPECT_EQ(RateWrites(), std::vector<ULONG>({44100}));
    EXPECT_EQ(Manager()->GetDeviceIo()->WarmUpMilliseconds(), 25u)
        << "the first start after a rate write warms up";
}

TEST_F(UsbStreamManagerTest, DeferredRequestsAreSkippedUnlessTheDeviceIsStarted)
{
    Start();
    Q6M().ClearControlLog();
    const LONG holds = Holds();
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    Manager()->SetSampleRate(FormatId(), m_Rig->RateIndex(88200));
    Manager()->SetStreaming(1);
    EXPECT_EQ(Manager()->SwitchStreaming(UsbStreamManager::kActionRestart, false),
              UsbStreamManager::kSwitchQueued);
    KeLowerIrql(old);
    // The state changes after the three requests were queued and before any of them runs. The
    // check must therefore be made by the work item itself; one made only when queueing would let
    // all three through.
    m_Rig->Binding().SetPnpState(PnpState::StopPending);
    RunUntilIdle();
    EXPECT_TRUE(RateWrites().empty());
    EXPECT_FALSE(Manager()->IsStreaming());
    EXPECT_EQ(Holds(), holds) << "every skipped item gave its hold back";
    m_Rig->Binding().SetPnpState(PnpState::Started);

    // The skipped restart cleared its mark: a new one is queued, not refused as already queued.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(Manager()->SwitchStreaming(UsbStreamManager::kActionRestart, false),
              UsbStreamManager::kSwitchQueued);
    KeLowerIrql(old);
    RunUntilIdle();
}

TEST_F(UsbStreamManagerTest, StreamingDeliversInputAndAStopRightAfterTheStartIsRefused)
{
    Start();
    // At PASSIVE_LEVEL the start is complete when the call returns, so no time has to run before
    // the next check.
    Manager()->SetStreaming(1);
    ASSERT_TRUE(Manager()->IsStreaming());
    EXPECT_EQ(Manager()->SwitchStreaming(UsbStreamManager::kActionStart, false),
              UsbStreamManager::kSwitchNothingToDo);
    // At PASSIVE_LEVEL the caller gets the refusal at once. The same request from DISPATCH_LEVEL,
    // below, can only report that it was queued, and the refusal happens later in the work item.
    EXPECT_EQ(Manager()->SwitchStreaming(UsbStreamManager::kActionStop, false),
              UsbStreamManager::kSwitchTooSoon);

    // A stop queued inside the hold-off waits it out and is not repeated.
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(Manager()->SwitchStreaming(UsbStreamManager::kActionStop, false),
              UsbStreamManager::kSwitchQueued);
    EXPECT_EQ(Manager()->SwitchStreaming(UsbStreamManager::kActionStop, false),
              UsbStreamManager::kSwitchAlreadyQueued);
    KeLowerIrql(old);
    RunForMs(50);
    EXPECT_TRUE(Manager()->IsStreaming());

    RunForMs(100);
    // About 150 ms have passed since the start, some 6600 frames at 44100 Hz. Asking for more than
    // 4400 leaves about 50 ms for the stream to get going.
    EXPECT_GT(Manager()->GetInputFrameCount(), 44u * 100) << "input frames reach the engine";
    EXPECT_EQ(Manager()->SwitchStreaming(UsbStreamManager::kActionStop, false),
              UsbStreamManager::kSwitchDone);
    EXPECT_FALSE(Manager()->IsStreaming());
    // The manager's flag says that streaming is wanted, the transport's that it is really running;
    // a completed stop must clear both.
    EXPECT_FALSE(Manager()->GetDeviceIo()->IsStreaming());
    EXPECT_EQ(Manager()->SwitchStreaming(UsbStreamManager::kActionStop, false),
              UsbStreamManager::kSwitchNothingToDo);
}

// The last client stopping asks for the stop from under a spin lock, so it is deferred; a client
// starting again before the deferred stop runs (at once, or a millisecond later when the engine has
// asked for the stop once more) must keep its cycles.
TEST_F(UsbStreamManagerTest, AClientRestartingBeforeTheDeferredStopKeepsStreaming)
{
    for (LONGLONG gapMs : {0, 1})
    {
        SCOPED_TRACE(gapMs);
        Start();
        streaming::GeneratorConsumer consumer(256, streaming::kInChannels, 0, streaming::kOutChannels);
        LONG answer = -1;
        RingAudioStream* stream = m_Rig->AddCapture(consumer, streaming::kInChannels, 0, &answer);
        ASSERT_EQ(0, answer);
        RunForMs(1000);

        ASSERT_EQ(0, m_Rig->Client()->SetRingStreamActive(stream, false));
        RunForMs(gapMs);
        // The consumer is primed again before the stream is made active, so its ring is ready when
        // the first cycle arrives.
        ASSERT_EQ(0, consumer.Prime(stream));
        ASSERT_EQ(0, m_Rig->Client()->SetRingStreamActive(stream, true));
        // Counted from the restart on, so that the blocks of the first second cannot hide a stream
        // that stays silent.
        const ULONGLONG blocks = consumer.Blocks;
        RunForMs(1000);
        EXPECT_TRUE(Manager()->IsStreaming());
        // 48000 / 256 gives about 187 blocks a second, so 150 tolerates a short gap at the restart
        // but not a stream that stopped.
        EXPECT_GT(consumer.Blocks, blocks + 150) << "a second of 256-frame blocks at 48 kHz";
        // Lets a stop that is still waiting out the hold-off finish before its rig is destroyed,
        // as TearDown does for the last rig.
        RunForMs(200);
        m_Rig.reset();
    }
}

TEST_F(UsbStreamManagerTest, AStreamErrorRestartsStreaming)
{
    Start();
    Manager()->SetStreaming(1);
    RunForMs(50);
    ASSERT_TRUE(Manager()->GetDeviceIo()->IsStreaming());

    // A stalled IN endpoint breaks the schedule; the restart resets the pipe and streams again.
    Q6M().StallEndpoint(sim::kQ6MAudioInEndpoint);
    RunForMs(100);
    EXPECT_TRUE(Manager()->IsStreaming());
    EXPECT_TRUE(Manager()->GetDeviceIo()->IsStreaming());
    EXPECT_FALSE(Q6M().IsEndpointHalted(sim::kQ6MAudioInEndpoint));
    // A fresh reference after the recovery: frames received before the stall cannot satisfy the
    // check below.
    const ULONGLONG frames = Manager()->GetInputFrameCount();
    RunForMs(20);
    EXPECT_GT(Manager()->GetInputFrameCount(), frames) << "input flows again";
}

TEST_F(UsbStreamManagerTest, ADeviceStopKeepsStreamingAndMidiForTheNextStart)
{
    Start();
    OpenMidiInput();
    Manager()->SetStreaming(1);
    RunForMs(20);
    ASSERT_EQ(Manager()->GetMidiState(), UsbStreamManager::kMidiRunning);
    m_Rig->Device()->Stop(kStopPowerDown);
    EXPECT_TRUE(Manager()->IsStreaming()) << "the flag survives the device stop";
    EXPECT_EQ(Manager()->GetMidiState(), UsbStreamManager::kMidiRunning);
    // Flag and transport part here: the manager still wants streaming and MIDI, while the pipes
    // are down with the device. The kept flags are what lets the next start resume without a new
    // request from a client.
    EXPECT_FALSE(Manager()->GetDeviceIo()->IsStreaming());
    EXPECT_FALSE(Manager()->GetDeviceIo()->PipesStarted());

    m_Rig->Device()->RefreshCallbackDelay(0);
    ASSERT_EQ(STATUS_SUCCESS, m_Rig->Device()->Start());
    RunForMs(50);
    EXPECT_TRUE(Manager()->GetDeviceIo()->IsStreaming()) << "streaming resumed by itself";
    EXPECT_GT(Manager()->GetInputFrameCount(), 0u);
    EXPECT_TRUE(Manager()->GetDeviceIo()->PipesStarted()) << "MIDI resumed";
}

TEST_F(UsbStreamManagerTest, MidiRunsTheCycleUntilItFindsNoActiveClient)
{
    Start();
    const LONG holds = Holds();
    // The argument 0 starts MIDI here, as the state checked next shows. No client is attached, so
    // the start succeeds and the first cycle is left to discover that nobody needs it.
    Manager()->SetMidiState(0);
    EXPECT_EQ(Manager()->GetMidiState(), UsbStreamManager::kMidiRunning);
    EXPECT_TRUE(Manager()->IsMidiStarted());
    EXPECT_TRUE(Manager()->GetDeviceIo()->PipesStarted());
    EXPECT_GT(Holds(), holds) << "the armed cycle timer and the MIDI IN reads";

    // Nothing has a MIDI client here: the first cycle stops MIDI and its timer.
    RunForMs(5);
    EXPECT_EQ(Manager()->GetMidiState(), UsbStreamManager::kMidiStopped);
    EXPECT_FALSE(Manager()->GetDeviceIo()->PipesStarted());
    // Equality with the count before the start shows that the cancelled timer and the ended reads
    // each gave their hold back; one left over would keep a device removal waiting.
    EXPECT_EQ(Holds(), holds);
}

TEST_F(UsbStreamManagerTest, MidiOutputLeavesThroughTheCycleAndInputReachesTheClient)
{
    Start();
    OpenMidiInput();
    struct OutSink : MidiOutStreamSink
    {
        void OnSendComplete(MidiOutStream*, const UCHAR*) override {}
        void OnFormatChanged(MidiOutStream*, ULONG) override {}
    } outSink;
    MidiEngineClient& client = *m_MidiClient;
    MidiOutStream* out = client.AddOutStream(&outSink, 0);
    RunUntilIdle();
    ASSERT_EQ(Manager()->GetMidiState(), UsbStreamManager::kMidiRunning)
        << "the first active stream wakes MIDI";

    const UCHAR noteOn[] = {0x90, 0x40, 0x7F};
    // A negative answer means that the message was not accepted. Sending only queues it; the
    // engine's cycle carries it to the OUT pipe, the device loops it back, and the IN pipe brings
    // it to m_InSink.
    ASSERT_GE(out->Send(0, noteOn, sizeof noteOn), 0);
    RunForMs(10);
    EXPECT_EQ(m_InSink.received, std::vector<UCHAR>(noteOn, noteOn + 3)) << "looped back by the device";

    // Both directions must be inactive before the cycle runs again, since one active stream is
    // enough to keep MIDI going.
    client.StopOutStream(out);
    client.SetInStreamActive(m_MidiIn, false);
    RunForMs(5);
    EXPECT_EQ(Manager()->GetMidiState(), UsbStreamManager::kMidiStopped) << "the last active stream is gone";
    // outSink is local to this test while the client lives until TearDown, so the stream pointing
    // to it has to go first.
    client.RemoveOutStream(out);
}

TEST_F(UsbStreamManagerTest, CallbackDelayIsReadAtStartAndTheGrownMarginWrittenAtStop)
{
    // Must precede Start, which is when the stored value is read.
    StoreDelay(5);
    Start();
    EXPECT_EQ(m_Rig->Device()->GetCallbackDelay(), 5u);
    Manager()->SetStreaming(1);
    EXPECT_EQ(Manager()->GetDeviceIo()->SafetyMargin(), 5) << "the transport streams with the stored delay";

    // Late completions grow the margin while streaming; a device stop keeps streaming and writes nothing.
    Manager()->GetDeviceIo()->SetSafetyMargin(7);
    RunForMs(150);
    m_Rig->Device()->Stop(kStopPnp);
    EXPECT_EQ(StoredDelay(), 5u);

    m_Rig->Device()->RefreshCallbackDelay(0);
    ASSERT_EQ(STATUS_SUCCESS, m_Rig->Device()->Start());
    // Passes the hold-off; a stop made sooner would be refused as too soon and would store
    // nothing.
    RunForMs(150);
    Manager()->GetDeviceIo()->SetSafetyMargin(7);
    EXPECT_EQ(Manager()->SwitchStreaming(UsbStreamManager::kActionStop, false),
              UsbStreamManager::kSwitchDone);
    // The registry held 5, the margin grew to 7, and the completed streaming stop wrote 7 both
    // there and to the device object. The earlier device stop left 5 because it did not end
    // streaming.
    EXPECT_EQ(StoredDelay(), 7u) << "the grown margin is the delay kept";
    EXPECT_EQ(m_Rig->Device()->GetCallbackDelay(), 7u);
}

TEST_F(UsbStreamManagerTest, AFreshDeviceStreamsWithTheDefaultDelayAndStoresIt)
{
    Start();
    EXPECT_EQ(m_Rig->Device()->GetCallbackDelay(), CallbackDelay::kDefault);
    Manager()->SetStreaming(1);
    RunForMs(150);
    // Using the default does not store it; the value appears only when streaming is stopped, which
    // is why the 150 ms above must first outlast the hold-off.
    EXPECT_EQ(StoredDelay(), std::nullopt);
    Manager()->SetStreaming(0);
    EXPECT_EQ(StoredDelay(), CallbackDelay::kDefault);
}

TEST_F(UsbStreamManagerTest, DeviceRequestsAreCheckedBeforeTheyReachTheDevice)
{
    Start();
    ULONG seen = 0;
    // Counts the requests that get through and fills each byte with its own index, so data[15] ==
    // 15 shows that all 16 bytes came back in place.
    Q6M().SetRequestHandler([&seen](const sim::UsbSetupPacket& setup, BYTE* data) -> LONG {
        ++seen;
        for (ULONG i = 0; i < setup.wLength; ++i)
        {
            data[i] = static_cast<BYTE>(i);
        }
        return setup.wLength;
    });
    UCHAR data[128] = {};
    DeviceRequestRecord request = {UsbStreamManager::kDeviceRequestDataLength,
                                   {0x42, 0, 0x0100, 0x0300, 0, 16}};
    EXPECT_EQ(STATUS_SUCCESS, Manager()->ReadDeviceRequest(&request, data, sizeof data));
    EXPECT_EQ(data[15], 15);
    EXPECT_EQ(seen, 1u);

    struct Case
    {
        const char* name;
        ULONG dataLength;
        ULONG length;
        NTSTATUS expected;
    };
    // The first row keeps the valid length 16, so only the data length field can be at fault, and
    // it has a status of its own. The second asks for 129 bytes, one more than the 128-byte
    // buffer.
    const Case cases[] = {
        {"data length field other than 4096", 4095, 16, static_cast<NTSTATUS>(0xC0000001)},
        {"longer than the caller's buffer", 4096, 129, STATUS_INVALID_PARAMETER},
        {"longer than a page", 4096, 4097, STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        request.DataLength = c.dataLength;
        request.Request.Length = c.length;
        EXPECT_EQ(Manager()->WriteDeviceRequest(&request, data, sizeof data), c.expected);
    }
    EXPECT_EQ(Manager()->ReadDeviceRequest(nullptr, data, sizeof data), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(seen, 1u) << "no refused request reached the device";
}

// Audio pipes whose frames, as the device's descriptors give them, are not those of the format's
// blocks the engine fills them from or reads them into: streamed, the engine would read an IN
// millisecond as longer than the pipe received (past its buffer when the endpoint is small), or
// the bus would send an OUT millisecond as longer than the engine provided. They are not streamed.
// The streaming interface's format type descriptor says samples of two bytes, 16 bits of them.
void TwoByteSamples(std::vector<BYTE>& c, UCHAR interfaceNumber)
{
    using usbio::FindDescriptor;
    // Each search starts at the previous hit: the interface with this number, then its
    // class-specific general descriptor (type 0x24, subtype 1), then the format type descriptor
    // (subtype 2). Without that chaining the first match could belong to the other direction's
    // interface.
    const size_t general =
        FindDescriptor(c, 0x24, 2, 1, FindDescriptor(c, USB_INTERFACE_DESCRIPTOR_TYPE, 2, interfaceNumber));
    const size_t format = FindDescriptor(c, 0x24, 2, 2, general);
    // Offset 4 is the bytes per sample and offset 5 the valid bits in them. They change together
    // so that the descriptor stays consistent and only disagrees with the engine's format.
    c[format + 4] = 2;
    c[format + 5] = 16;
}

TEST_F(UsbStreamManagerTest, PipesWhoseFramesAreNotTheFormatsAreNotStreamed)
{
    using streaming::StreamingRig;
    using usbio::FindDescriptor;
    // One device whose descriptors disagree with the format. The patch edits the configuration
    // bytes the rig is built with; a null patch leaves them alone, so that the number of IN pipes
    // alone makes the mismatch.
    struct Case
    {
        const char* name;
        ULONG inPipes;
        StreamingRig::ConfigurationPatch patch;
    };
    const Case cases[] = {
        {"IN frames of one byte on a small endpoint", 1,
         [](std::vector<BYTE>& c) {
             const size_t general = FindDescriptor(
                 c, 0x24, 2, 1, FindDescriptor(c, USB_INTERFACE_DESCRIPTOR_TYPE, 2, sim::kQ6MInInterface));
             // Offset 10 is the channel count. One channel with the one-byte samples set next
             // makes a frame of a single byte, so the 25-byte packet size below still holds 25
             // frames.
             c[general + 10] = 1;
             c[FindDescriptor(c, 0x24, 2, 2, general) + 4] = 1;
             const size_t endpoint = FindDescriptor(c, USB_ENDPOINT_DESCRIPTOR_TYPE, 2, sim::kQ6MAudioInEndpoint);
             c[endpoint + 4] = 25;
             c[endpoint + 5] = 0;
         }},
        {"IN samples of two bytes, the channels as the format's", 1,
         [](std::vector<BYTE>& c) { TwoByteSamples(c, sim::kQ6MInInterface); }},
        {"two IN pipes of four channels under a block of eight", 2, nullptr},
        {"OUT frames of eight channels under a block of four", 1,
         [](std::vector<BYTE>& c) {
             const size_t general = FindDescriptor(
                 c, 0x24, 2, 1, FindDescriptor(c, USB_INTERFACE_DESCRIPTOR_TYPE, 2, sim::kQ6MOutInterface));
             c[general + 10] = 8;
             const size_t endpoint = FindDescriptor(c, USB_ENDPOINT_DESCRIPTOR_TYPE, 2, sim::kQ6MAudioOutEndpoint);
             // The packet size is little-endian: 0x20, 0x03 is 0x0320, 800 bytes, room for 25
             // frames of eight four-byte samples. The endpoint is enlarged with the channel count
             // so that its size is not what rules the pipe out.
             c[endpoint + 4] = 0x20;
             c[endpoint + 5] = 0x03;
         }},
        {"OUT samples of two bytes, the channels as the format's", 1,
         [](std::vector<BYTE>& c) { TwoByteSamples(c, sim::kQ6MOutInterface); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        sim::Q6MSettings settings;
        settings.InPipes = c.inPipes;
        m_Rig = std::make_unique<StreamingRig>(settings, nullptr, c.patch);
        // The mismatch does not fail the device start; it only keeps the pipes from being
        // streamed, as the checks after the capture show.
        ASSERT_EQ(STATUS_SUCCESS, m_Rig->StartStatus);
        streaming::GeneratorConsumer consumer(256, streaming::kInChannels, 0, streaming::kOutChannels);
        LONG answer = -1;
        // The answer is not checked, since what matters is that the transport stays idle and
        // neither the frame count nor the consumer moves.
        m_Rig->AddCapture(consumer, streaming::kInChannels, 0, &answer);
        RunForMs(300);
        EXPECT_FALSE(Manager()->GetDeviceIo()->IsStreaming());
        EXPECT_EQ(0u, Manager()->GetInputFrameCount());
        EXPECT_EQ(0u, consumer.Blocks);
        RunForMs(200);
        m_Rig.reset();
    }
}

} // namespace
