/*
 * Runs the filter's MIDI render and capture pins end to end against a simulated device. A test
 * creates pins on the filter that SetUp opened and submits frames through the simulated KS client.
 * Render bytes are then read from the device's MIDI sink, while bytes injected with SendMidi, or
 * looped back from a render pin, are read from capture frames. Submission answers STATUS_PENDING
 * and the result arrives through OnDone, so tests let time pass with RunForMs, or stop or close
 * the pin, before they check a Frame.
 */
#include "MidiFilterFixture.h"
#include "ks/KsClient.h"
#include "ks/KsMachineClock.h"
#include "streamdriver/hardware/MidiCapturePin.h"
#include "streamdriver/hardware/MidiEngineClient.h"
#include "streamdriver/hardware/MidiRenderPin.h"
#include "streamdriver/hardware/UsbAudioDevice.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <list>

namespace
{

using Bytes = std::vector<UCHAR>;

// The first pin is opened with the raw MIDI subformat and the second with DirectMusic; the capture
// pin is opened with either, depending on the test.
constexpr ULONG kRawRenderPin = 0;
constexpr ULONG kDirectMusicRenderPin = 1;
constexpr ULONG kCapturePin = 4;

// One client frame and what came back for it.
struct Frame
{
    Bytes Data;
    KSSTREAM_HEADER Header = {};
    // Starts as pending so that a frame that never came back cannot pass for a successful one.
    NTSTATUS Status = STATUS_PENDING;
    bool Done = false;

    Bytes Used() const { return Bytes(Data.begin(), Data.begin() + Header.DataUsed); }
};

class MidiPinTest : public miditest::MidiFilterFixture
{
protected:
    // The filter is opened on the factory, so the factory must be found first. A fatal failure
    // here keeps the test body from running.
    void SetUp() override
    {
        MidiFilterFixture::SetUp();
        m_Factory = MidiFactory();
        ASSERT_NE(m_Factory, nullptr);
        ASSERT_NE(OpenFilter(m_Factory), INVALID_HANDLE_VALUE);
        m_Filter = NewestFilter(m_Factory);
    }

    // No format block follows the structure, so FormatSize is just its own size, and the subformat
    // alone tells raw MIDI from DirectMusic.
    static KSDATAFORMAT Format(bool directMusic)
    {
        KSDATAFORMAT format = {};
        format.FormatSize = sizeof format;
        format.MajorFormat = KSDATAFORMAT_TYPE_MUSIC;
        format.SubFormat = directMusic ? KSDATAFORMAT_SUBTYPE_DIRECTMUSIC : KSDATAFORMAT_SUBTYPE_MIDI;
        format.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
        return format;
    }

    // Failures are recorded without ending the test, and the state is set only if creation
    // delivered a pin. Pass KSSTATE_PAUSE to hold the pin short of running, as the format change
    // test does.
    PKSPIN CreatePin(ULONG pinId, bool directMusic, KSSTATE state = KSSTATE_RUN)
    {
        PKSPIN pin = nullptr;
        EXPECT_EQ(sim::KsClient::CreatePin(m_Filter, pinId, Format(directMusic), &pin), STATUS_SUCCESS);
        if (pin != nullptr)
        {
            EXPECT_EQ(sim::KsClient::SetState(pin, state), STATUS_SUCCESS);
        }
        return pin;
    }

    // The context is the Frame that Submit registered, so the result lands in the object the test
    // holds by reference. The header is copied because tests read it long after the callback has
    // returned.
    static void OnDone(void* context, const KSSTREAM_HEADER& header, NTSTATUS status)
    {
        auto* frame = static_cast<Frame*>(context);
        frame->Header = header;
        frame->Status = status;
        frame->Done = true;
    }

    // A render frame with the bytes; a capture frame of that many empty bytes.
    Frame& Submit(PKSPIN pin, Bytes data, LONGLONG presentation = 0, ULONG extent = 0)
    {
        Frame& frame = m_Frames.emplace_back();
        frame.Data = std::move(data);
        if (extent > frame.Data.size())
        {
            frame.Data.resize(extent);
        }
        KSSTREAM_HEADER header = {};
        // Taken after the resize above, which may move the bytes to new storage.
        header.Data = frame.Data.data();
        header.FrameExtent = static_cast<ULONG>(frame.Data.size());
        // An extent of 0 marks a render frame, whose bytes all count as used: an 11-byte record
        // gives FrameExtent 11 and DataUsed 11. SubmitEmpty(pin, 64) gives 64 and 0, leaving the
        // whole frame for the pin to fill.
        header.DataUsed = extent == 0 ? header.FrameExtent : 0;
        // With a numerator and denominator of 1 the time counts plain 100 ns units, the same as
        // Now100ns.
        header.PresentationTime = {presentation, 1, 1};
        EXPECT_EQ(sim::KsClient::SubmitFrame(pin, header, &MidiPinTest::OnDone, &frame), STATUS_PENDING);
        return frame;
    }
    // The 0xEE fill makes untouched bytes visible: a zero found after the data was written there
    // by the pin.
    Frame& SubmitEmpty(PKSPIN pin, ULONG bytes) { return Submit(pin, Bytes(bytes, 0xEE), 0, bytes); }

    // Builds one record: an 8-byte header, then the message without padding. By default ByteCount
    // is the true message size; any other value goes in unchecked, so Raw(0, {0xC0, 0x05}, 4000)
    // is a 10-byte record that claims 4000 bytes.
    static Bytes Raw(ULONG deltaMs, Bytes message, ULONG byteCount = 0xFFFFFFFF)
    {
        KSMUSICFORMAT header = {deltaMs,
                                byteCount == 0xFFFFFFFF ? static_cast<ULONG>(message.size()) : byteCount};
        Bytes record(sizeof header + message.size());
        std::memcpy(record.data(), &header, sizeof header);
        std::copy(message.begin(), message.end(), record.begin() + sizeof header);
        return record;
    }
    static void AppendDirectMusic(Bytes& frame, LONGLONG delta, const Bytes& message, ULONG cbEvent = 0)
    {
        DMUS_EVENTHEADER header = {};
        header.cbEvent = cbEvent == 0 ? static_cast<ULONG>(message.size()) : cbEvent;
        header.rtDelta = delta;
        const size_t start = frame.size();
        // Each event is padded to a multiple of 8 so that the next one starts aligned. With the
        // 20-byte header, 3 message bytes make 23, rounded up to 24, and 5 make 25, rounded up to
        // 32. cbEvent still holds the length without padding.
        frame.resize(start + ((sizeof header + message.size() + 7) & ~size_t(7)));
        std::memcpy(frame.data() + start, &header, sizeof header);
        std::memcpy(frame.data() + start + sizeof header, message.data(), message.size());
    }

    // The device's MIDI OUT bytes of cable 0 since the last call.
    Bytes SentBytes()
    {
        Bytes bytes;
        for (const sim::Q6MMidiByte& b : Q6M().Midi().Sink())
        {
            if (b.Cable == 0)
            {
                bytes.push_back(b.Byte);
            }
        }
        // Clears the bytes of the other cables too, though they were not returned.
        Q6M().Midi().ClearSink();
        return bytes;
    }
    // Keeps each byte's time and cable, which SentBytes drops. The copy has to be made before the
    // sink is cleared.
    std::vector<sim::Q6MMidiByte> SentEvents()
    {
        std::vector<sim::Q6MMidiByte> events = Q6M().Midi().Sink();
        Q6M().Midi().ClearSink();
        return events;
    }

    LONGLONG Now100ns() { return TheMachine().Now(); }

    PKSFILTERFACTORY m_Factory = nullptr;
    PKSFILTER m_Filter = nullptr;
    // A list, because growing it never moves its elements: the references held by tests and the
    // context pointers held by pending frames stay valid through later submissions.
    std::list<Frame> m_Frames;
};

TEST_F(MidiPinTest, RawRenderFramesLeaveThroughTheDeviceInOrder)
{
    PKSPIN pin = CreatePin(kRawRenderPin, false);
    Frame& first = Submit(pin, Raw(0, {0x90, 0x40, 0x7F}));
    Frame& second = Submit(pin, Raw(2, {0x80, 0x40, 0x00}));
    RunForMs(20);
    EXPECT_EQ(SentBytes(), (Bytes{0x90, 0x40, 0x7F, 0x80, 0x40, 0x00}));
    EXPECT_TRUE(first.Done && second.Done);
    EXPECT_EQ(first.Status, STATUS_SUCCESS);
    sim::KsClient::ClosePin(pin);
}

// A record whose ByteCount runs past its frame is passed over whole: no byte beyond the frame
// reaches the device, and the frames after it still go out.
TEST_F(MidiPinTest, RawRenderPassesOverDamagedAndShortRecords)
{
    PKSPIN pin = CreatePin(kRawRenderPin, false);
    struct Case
    {
        const char* Name;
        Bytes Data;
    };
    // The second case is the tightest: its frame has 11 bytes, while a header plus a ByteCount of
    // 4 would need 12.
    const Case damaged[] = {
        {"ByteCount past the frame", Raw(0, {0xC0, 0x05}, 4000)},
        {"ByteCount one past the frame", Raw(0, {0x90, 0x41, 0x7F}, 4)},
        {"no message bytes", Raw(0, {}, 0)},
        {"shorter than a header", Bytes{0x00, 0x00, 0x00}},
    };
    for (const Case& c : damaged)
    {
        SCOPED_TRACE(c.Name);
        // The damaged frame goes first, so the good one gets out only if the pin carries on after
        // it.
        Frame& bad = Submit(pin, c.Data);
        Frame& good = Submit(pin, Raw(0, {0x90, 0x3C, 0x40}));
        RunForMs(10);
        EXPECT_TRUE(bad.Done);
        EXPECT_TRUE(good.Done);
        EXPECT_EQ(SentBytes(), (Bytes{0x90, 0x3C, 0x40}));
    }
    sim::KsClient::ClosePin(pin);
}

TEST_F(MidiPinTest, DirectMusicRenderSendsEveryEventAtItsTime)
{
    PKSPIN pin = CreatePin(kDirectMusicRenderPin, true);
    // Times are in 100 ns units, so the frame is due 5 ms from now, and the second event, with a
    // delta of 30000, 3 ms after that.
    const LONGLONG base = Now100ns() + 50000;
    Bytes frame;
    AppendDirectMusic(frame, 0, {0x90, 0x40, 0x7F});
    ASSERT_EQ(frame.size(), 24u);
    AppendDirectMusic(frame, 30000, {0xF0, 0x7E, 0x01, 0x02, 0xF7});
    Frame& submitted = Submit(pin, frame, base);
    RunForMs(20);
    std::vector<sim::Q6MMidiByte> events = SentEvents();
    // Three note bytes and five system-exclusive bytes; index 3 is therefore the 0xF0 that opens
    // the second event.
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events[0].Byte, 0x90);
    EXPECT_EQ(events[3].Byte, 0xF0);
    EXPECT_EQ(events[7].Byte, 0xF7);
    // Bytes may leave up to 2 ms early. The two events must still be at least 1 ms apart, which
    // rules out sending the frame in one go.
    EXPECT_GE(events[0].Time, base - 20000);
    EXPECT_GE(events[3].Time - events[0].Time, 30000 - 20000);
    EXPECT_TRUE(submitted.Done);

    // An event that claims more bytes than its frame holds passes nothing on.
    Bytes bad;
    AppendDirectMusic(bad, 0, {0x90, 0x41, 0x7F}, 40);
    Frame& badFrame = Submit(pin, bad);
    Bytes now;
    AppendDirectMusic(now, 0, {0x80, 0x41, 0x00});
    Submit(pin, now);
    // The last event's padding may lie beyond a frame that ends with its bytes.
    Bytes unpadded;
    AppendDirectMusic(unpadded, 0, {0x80, 0x42, 0x00});
    // Exactly the 20-byte header and 3 message bytes, without the one byte of padding.
    unpadded.resize(23);
    Frame& unpaddedFrame = Submit(pin, unpadded);
    RunForMs(10);
    EXPECT_TRUE(badFrame.Done && unpaddedFrame.Done);
    EXPECT_EQ(SentBytes(), (Bytes{0x80, 0x41, 0x00, 0x80, 0x42, 0x00}));
    sim::KsClient::ClosePin(pin);
}

TEST_F(MidiPinTest, RawCaptureStampsMessagesSinceRun)
{
    PKSPIN capture = CreatePin(kCapturePin, false);
    Frame& frame = SubmitEmpty(capture, 64);
    // The pin is already running, so this wait has to show up in the time stamp. The message then
    // arrives within the next 10 ms, which gives the range 2500 to 2510 checked below.
    RunForMs(2500);
    const BYTE noteOn[] = {0x90, 0x40, 0x7F};
    Q6M().SendMidi(0, noteOn, sizeof noteOn);
    RunForMs(10);
    ASSERT_TRUE(frame.Done);
    // The 8-byte header and 3 message bytes.
    ASSERT_EQ(frame.Header.DataUsed, 11u);
    KSMUSICFORMAT header;
    std::memcpy(&header, frame.Data.data(), sizeof header);
    EXPECT_GE(header.TimeDeltaMs, 2500u);
    EXPECT_LE(header.TimeDeltaMs, 2510u);
    EXPECT_EQ(header.ByteCount, 3u);
    EXPECT_EQ(Bytes(frame.Data.begin() + 8, frame.Data.begin() + 11), (Bytes{0x90, 0x40, 0x7F}));
    // Raw capture carries the time inside the record, so the stream header has neither a time nor
    // the time-valid flag. DirectMusic capture does the reverse.
    EXPECT_EQ(frame.Header.PresentationTime.Time, 0);
    EXPECT_EQ(frame.Header.OptionsFlags, 0u);
    EXPECT_EQ(frame.Data[11], 0) << "the rest of the frame is zeroed";
    sim::KsClient::ClosePin(capture);
}

TEST_F(MidiPinTest, DirectMusicCaptureWritesOneEventPerFrameWithItsTime)
{
    PKSPIN capture = CreatePin(kCapturePin, true);
    Frame& note = SubmitEmpty(capture, 64);
    Frame& sysex = SubmitEmpty(capture, 64);
    const BYTE noteOn[] = {0x91, 0x30, 0x20};
    Q6M().SendMidi(0, noteOn, sizeof noteOn);
    RunForMs(10);
    ASSERT_TRUE(note.Done);
    EXPECT_EQ(note.Header.DataUsed, 24u);
    DMUS_EVENTHEADER header;
    std::memcpy(&header, note.Data.data(), sizeof header);
    EXPECT_EQ(header.cbEvent, 3u);
    EXPECT_EQ(header.dwFlags, 0u);
    EXPECT_EQ(note.Header.OptionsFlags, ULONG(KSSTREAM_HEADER_OPTIONSF_TIMEVALID));
    EXPECT_GT(note.Header.PresentationTime.Time, 0);
    // One event was sent, so the second frame stays pending although the first had room left.
    // Closing the pin is what returns it.
    EXPECT_FALSE(sysex.Done);
    sim::KsClient::ClosePin(capture);
    EXPECT_TRUE(sysex.Done);
}

// MIDI that arrives while the pin has no frame is queued on the stream and drained into the
// frames by a work item once they come.
TEST_F(MidiPinTest, CaptureDrainsQueuedMessagesInArrivalOrder)
{
    PKSPIN capture = CreatePin(kCapturePin, false);
    for (BYTE note = 0x30; note < 0x34; ++note)
    {
        const BYTE message[] = {0x90, note, 0x40};
        Q6M().SendMidi(0, message, sizeof message);
        // Lets each message arrive while the pin still has no frame to put it in.
        RunForMs(2);
    }
    std::vector<Frame*> frames;
    for (int i = 0; i < 4; ++i)
    {
        frames.push_back(&SubmitEmpty(capture, 32));
    }
    RunForMs(10);
    for (BYTE i = 0; i < 4; ++i)
    {
        ASSERT_TRUE(frames[i]->Done) << int(i);
        EXPECT_EQ(frames[i]->Header.DataUsed, 11u);
        // Offset 4 is the low byte of ByteCount, and offset 9 is the second message byte, the note
        // number, just past the 8-byte header and the status byte.
        EXPECT_EQ(frames[i]->Data[4], 3);
        EXPECT_EQ(frames[i]->Data[9], 0x30 + i);
    }
    sim::KsClient::ClosePin(capture);
}

// The device in MIDI loop-back: what a render pin sends comes back in the capture pin's frames.
TEST_F(MidiPinTest, LoopbackCarriesMidiFromTheRenderPinToTheCapturePin)
{
    PKSPIN capture = CreatePin(kCapturePin, false);
    PKSPIN render = CreatePin(kRawRenderPin, false);
    // All three frames are waiting before anything is sent: one for the control change and two for
    // the pieces of the system-exclusive message.
    Frame& in = SubmitEmpty(capture, 64);
    Frame& sysexIn = SubmitEmpty(capture, 64);
    Frame& sysexRest = SubmitEmpty(capture, 64);
    Submit(render, Raw(0, {0xB0, 0x07, 0x64}));
    Submit(render, Raw(1, {0xF0, 0x01, 0x02, 0x03, 0xF7}));
    RunForMs(20);
    ASSERT_TRUE(in.Done);
    EXPECT_EQ(Bytes(in.Data.begin() + 8, in.Data.begin() + in.Header.DataUsed), (Bytes{0xB0, 0x07, 0x64}));
    // A system-exclusive message arrives in pieces, one per frame.
    ASSERT_TRUE(sysexIn.Done && sysexRest.Done);
    // Each piece has its own 8-byte header, which is skipped before joining them. Where the
    // message was split is left open; only the joined bytes matter.
    Bytes sysex(sysexIn.Data.begin() + 8, sysexIn.Data.begin() + sysexIn.Header.DataUsed);
    sysex.insert(sysex.end(), sysexRest.Data.begin() + 8, sysexRest.Data.begin() + sysexRest.Header.DataUsed);
    EXPECT_EQ(sysex, (Bytes{0xF0, 0x01, 0x02, 0x03, 0xF7}));
    sim::KsClient::ClosePin(render);
    sim::KsClient::ClosePin(capture);
}

// The port keeps a system-exclusive message's bytes until it has sent them: its frame is held
// until then.
TEST_F(MidiPinTest, SystemExclusiveRenderFrameIsHeldUntilThePortHasTakenIt)
{
    PKSPIN pin = CreatePin(kRawRenderPin, false);
    Bytes message(300, 0x11);
    message.front() = 0xF0;
    message.back() = 0xF7;
    Frame& sysex = Submit(pin, Raw(0, message));
    Frame& note = Submit(pin, Raw(0, {0x90, 0x40, 0x7F}));
    // Checked before any time passes, while the 300-byte message is still being sent. The short
    // note behind it has to wait as well.
    EXPECT_FALSE(sysex.Done) << "the port still reads the frame's bytes";
    EXPECT_FALSE(note.Done) << "frames complete in order";
    RunForMs(50);
    EXPECT_TRUE(sysex.Done && note.Done);
    const Bytes noteOn = {0x90, 0x40, 0x7F};
    Bytes expected(message.size() + noteOn.size());
    // The inner copy returns the position just after the message, which is where the note's bytes
    // go.
    std::copy(noteOn.begin(), noteOn.end(), std::copy(message.begin(), message.end(), expected.begin()));
    EXPECT_EQ(SentBytes(), expected);
    sim::KsClient::ClosePin(pin);
}

// A drain queued for a pin that closes before the work item runs finds the pin gone.
TEST_F(MidiPinTest, DrainQueuedForAClosedPinDoesNothing)
{
    PKSPIN capture = CreatePin(kCapturePin, false);
    const BYTE message[] = {0x90, 0x30, 0x40};
    Q6M().SendMidi(0, message, sizeof message);
    RunForMs(5);
    Frame& frame = SubmitEmpty(capture, 32);
    // No time may pass between the submission and this close, or the drain would run while the pin
    // still exists. The RunForMs after it gives the work item its chance to run.
    sim::KsClient::ClosePin(capture);
    RunForMs(5);
    EXPECT_TRUE(frame.Done);
    EXPECT_EQ(frame.Header.DataUsed, 0u);
}

TEST_F(MidiPinTest, StopReturnsCaptureFramesEmptyAndRefusesOtherFormats)
{
    PKSPIN capture = CreatePin(kCapturePin, false);
    Frame& frame = SubmitEmpty(capture, 64);
    RunForMs(2);
    // Stopping alone must return the pending frame, which is why it is checked before the pin is
    // closed.
    EXPECT_EQ(sim::KsClient::SetState(capture, KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_TRUE(frame.Done);
    EXPECT_EQ(frame.Header.DataUsed, 0u);
    sim::KsClient::ClosePin(capture);

    KSDATAFORMAT format = Format(false);
    // Only the subformat differs from the format that was accepted above, so the refusal comes
    // down to that field.
    format.SubFormat = KSDATAFORMAT_SUBTYPE_MIDI_BUS;
    PKSPIN pin = nullptr;
    EXPECT_EQ(sim::KsClient::CreatePin(m_Filter, kCapturePin, format, &pin), STATUS_NO_MATCH);
}

// Once the device is gone the pins stop streaming, and the frames they return say so.
TEST_F(MidiPinTest, FramesOfAGoneDeviceComeBackNotConnected)
{
    PKSPIN capture = CreatePin(kCapturePin, false);
    PKSPIN render = CreatePin(kRawRenderPin, false);
    Frame& in = SubmitEmpty(capture, 64);
    UnplugDevice();
    RunForMs(5);
    // Submission still answers STATUS_PENDING after the unplug. The frame then stays with the pin,
    // and both statuses are checked once closing has returned the frames.
    Frame& out = Submit(render, Raw(0, {0x90, 0x40, 0x7F}));
    RunForMs(5);
    EXPECT_FALSE(out.Done);
    sim::KsClient::ClosePin(render);
    sim::KsClient::ClosePin(capture);
    EXPECT_EQ(in.Status, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(out.Status, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(SentBytes().empty());
}

} // namespace

namespace
{

// A MIDI format change while the pins exist but MIDI does not run: their streams keep the old id
// and adopt the new one, so loop-back still carries the render pin's bytes to the capture pin.
TEST_F(MidiPinTest, PinsFollowAMidiFormatChange)
{
    // Pausing creates both streams under the old format without running MIDI, so the change below
    // happens between creation and run.
    PKSPIN capture = CreatePin(kCapturePin, false, KSSTATE_PAUSE);
    PKSPIN render = CreatePin(kRawRenderPin, false, KSSTATE_PAUSE);
    MidiFormat format;
    ASSERT_EQ(Context()->GetDevice()->GetDefaultMidiFormat(0x41, &format), STATUS_SUCCESS);
    ASSERT_EQ(Context()->GetDevice()->SetMidiFormat(format), STATUS_SUCCESS);
    // Confirms that the client has switched to the new id before the pins run; otherwise the
    // loop-back could pass on the old format.
    ASSERT_EQ(Context()->GetMidiClient()->GetFormatId(), 0x41u);
    ASSERT_EQ(sim::KsClient::SetState(capture, KSSTATE_RUN), STATUS_SUCCESS);
    ASSERT_EQ(sim::KsClient::SetState(render, KSSTATE_RUN), STATUS_SUCCESS);
    Frame& in = SubmitEmpty(capture, 64);
    Frame& out = Submit(render, Raw(0, {0x90, 0x40, 0x7F}));
    RunForMs(20);
    EXPECT_TRUE(out.Done);
    ASSERT_TRUE(in.Done);
    EXPECT_EQ(Bytes(in.Data.begin() + 8, in.Data.begin() + in.Header.DataUsed), (Bytes{0x90, 0x40, 0x7F}));
    sim::KsClient::ClosePin(render);
    sim::KsClient::ClosePin(capture);
}

} // namespace
