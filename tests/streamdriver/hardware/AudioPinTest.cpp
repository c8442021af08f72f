// The audio filters' streaming pins used as the operating system's audio stack uses them: user
// handles, connection formats, state changes, client frames queued with read and write stream
// requests, on the simulated Q6M (in loop-back unless a test says otherwise).

#include "tests/streamdriver/hardware/AudioPinRig.h"

#include "streamdriver/hardware/AsioClientProperties.h"
#include "streamdriver/hardware/AudioEngineClient.h"
#include "streamdriver/hardware/DeviceContext.h"
#include "streamdriver/hardware/DeviceControlProperties.h"
#include "usb/q6m/Q6MSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace
{

using namespace pintest;

// One pin's client: keeps `depth` frames of `frames` frames queued; a render client writes a
// counting signal, a capture client checks that what it receives counts on.
class PinClient
{
public:
    PinClient(HANDLE pin, bool render, ULONG bits, ULONG frames, ULONG channels = 2)
        : Stream(pin, render), Check(bits, channels), m_Render(render), m_Bits(bits), m_Frames(frames),
          m_Channels(channels)
    {
    }

    ULONG FrameBytes() const { return m_Frames * m_Channels * m_Bits / 8; }

    void Fill(ULONG depth)
    {
        while (Stream.Queued() < depth)
        {
            std::vector<unsigned char> data;
            if (m_Render)
            {
                data.resize(FrameBytes());
                for (ULONG f = 0; f < m_Frames; ++f)
                {
                    for (ULONG c = 0; c < m_Channels; ++c)
                    {
                        const LONG sample = SampleOf(m_Bits, c, m_NextFrame + f);
                        std::memcpy(data.data() + (f * m_Channels + c) * (m_Bits / 8), &sample, m_Bits / 8);
                    }
                }
                m_NextFrame += m_Frames;
            }
            ASSERT_EQ(Stream.Queue(FrameBytes(), data), STATUS_PENDING);
            BytesQueued += FrameBytes();
        }
    }

    void Collect()
    {
        for (sim::KsUserStream::Frame& frame : Stream.TakeCompleted())
        {
            Statuses.push_back(frame.Status);
            if (frame.Status != STATUS_SUCCESS)
            {
                continue;
            }
            if (!m_Render && frame.Header.DataUsed == 0)
            {
                ++Released; // handed back unfilled by a stop
                continue;
            }
            ++Completed;
            BytesCompleted += frame.Header.DataUsed;
            Timed = Timed && (frame.Header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID) != 0;
            if (!m_Render)
            {
                EXPECT_EQ(frame.Header.DataUsed, FrameBytes());
                Check.Frames(frame.Data.data(), frame.Header.DataUsed / (m_Channels * m_Bits / 8));
            }
        }
    }

    sim::KsUserStream Stream;
    SequenceCheck Check;
    std::vector<NTSTATUS> Statuses;
    ULONGLONG Completed = 0;
    ULONGLONG Released = 0;
    ULONGLONG BytesQueued = 0;
    ULONGLONG BytesCompleted = 0;
    bool Timed = true;

private:
    bool m_Render;
    ULONG m_Bits;
    ULONG m_Frames;
    ULONG m_Channels;
    ULONGLONG m_NextFrame = 0;
};

class AudioPins : public AudioPinFixture
{
protected:
    // Runs the machine for ms milliseconds, serving the clients every 2 ms.
    void Serve(std::initializer_list<PinClient*> clients, ULONG ms, ULONG depth = 4)
    {
        for (ULONG t = 0; t < ms; t += 2)
        {
            RunForMs(2);
            for (PinClient* client : clients)
            {
                client->Collect();
                client->Fill(depth);
            }
        }
    }
    // Stops the pin and collects what it hands back.
    void Stop(HANDLE pin, PinClient& client)
    {
        EXPECT_EQ(SetState(pin, KSSTATE_STOP), STATUS_SUCCESS);
        client.Collect();
        EXPECT_EQ(client.Stream.Queued(), 0u);
    }

    HANDLE Pin(const std::u16string& endpoint, const PinFormat& format, ULONG pinId = 0)
    {
        HANDLE filter = OpenFilter(endpoint);
        EXPECT_NE(filter, nullptr);
        HANDLE pin = nullptr;
        EXPECT_EQ(OpenPin(filter, pinId, format, &pin), STATUS_SUCCESS);
        return pin;
    }
};

struct LoopCase
{
    ULONG Rate;
    WORD Bits;
};

std::string LoopCaseName(const LoopCase& value)
{
    return std::to_string(value.Rate) + "Hz" + (value.Bits == 16 ? "16bit" : "24in32bit");
}

void PrintTo(const LoopCase& value, std::ostream* os)
{
    *os << LoopCaseName(value);
}

class AudioPinLoopback : public AudioPins, public ::testing::WithParamInterface<LoopCase>
{
};

// A render pin and a capture pin stream 30 s with 10 ms client frames: what the render client
// wrote comes back on the capture pin intact, and the positions agree with the frames moved.
TEST_P(AudioPinLoopback, RenderedSignalComesBackIntactOnTheCapturePin)
{
    const LoopCase c = GetParam();
    const ULONG frames = c.Rate / 100;
    HANDLE render = Pin(kOutPair, MakePcm(c.Rate, c.Bits));
    HANDLE capture = Pin(kInPair, MakePcm(c.Rate, c.Bits));
    ASSERT_NE(render, nullptr);
    ASSERT_NE(capture, nullptr);
    PinClient out(render, true, c.Bits, frames);
    PinClient in(capture, false, c.Bits, frames);
    ASSERT_EQ(SetState(render, KSSTATE_PAUSE), STATUS_SUCCESS);
    out.Fill(4);
    ASSERT_EQ(SetState(render, KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(Context()->GetDevice()->GetCurrentSampleRate(), c.Rate);
    ASSERT_EQ(SetState(capture, KSSTATE_PAUSE), STATUS_SUCCESS);
    in.Fill(4);
    ASSERT_EQ(SetState(capture, KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_TRUE(Context()->IsAnyPinStreaming() || out.Stream.Queued() != 0);

    Serve({&out, &in}, 30000);

    EXPECT_TRUE(Context()->IsAnyPinStreaming());
    EXPECT_EQ(in.Check.Faults, 0u) << "first fault after " << in.Check.FirstFault << " frames";
    EXPECT_GT(in.Check.Checked, 29ull * c.Rate);
    EXPECT_GT(out.Completed, 2990u);
    for (NTSTATUS status : out.Statuses)
    {
        ASSERT_EQ(status, STATUS_SUCCESS);
    }

    // Render: written = every block handed to the engine; played = what the engine took.
    const KSAUDIO_POSITION played = Position(render);
    EXPECT_GE(played.PlayOffset, out.BytesCompleted);
    EXPECT_LE(played.PlayOffset, played.WriteOffset);
    EXPECT_LE(played.WriteOffset, out.BytesQueued);
    // Capture: every queued frame was taken at once; the position lies between the frames
    // completed and the frames queued.
    const KSAUDIO_POSITION recorded = Position(capture);
    EXPECT_EQ(recorded.WriteOffset, in.BytesQueued);
    EXPECT_GE(recorded.PlayOffset, in.BytesCompleted);
    EXPECT_LE(recorded.PlayOffset, recorded.WriteOffset);

    Stop(capture, in);
    Stop(render, out);
    EXPECT_FALSE(Context()->IsAnyPinStreaming());
}

INSTANTIATE_TEST_SUITE_P(RatesAndSampleSizes, AudioPinLoopback,
                         ::testing::Values(LoopCase{48000, 16}, LoopCase{48000, 32}, LoopCase{96000, 16},
                                           LoopCase{96000, 32}),
                         [](const ::testing::TestParamInfo<LoopCase>& info) { return LoopCaseName(info.param); });

class GeneratorPins : public AudioPins
{
protected:
    sim::Q6MSettings Settings() const override
    {
        sim::Q6MSettings settings;
        settings.InputMode = sim::Q6MInputMode::Generator;
        return settings;
    }
    static constexpr ULONG kRate = 44100;
};

// Counts the generator's frames through the capture pin's frames.
class GeneratorCheck
{
public:
    // False at the first frame that does not follow its predecessor.
    bool Frames(const std::vector<unsigned char>& data, ULONG frames)
    {
        for (ULONG f = 0; f < frames; ++f)
        {
            for (ULONG c = 0; c < 2; ++c)
            {
                const LONG sample = ReadSample(data.data(), 32, 2, f, c);
                const ULONG index = (static_cast<ULONG>(sample) >> 8) & 0xFFFFF;
                if (c == 0 && m_Started && index != ((Last + 1) & 0xFFFFF))
                {
                    return false;
                }
                if (sample != sim::Q6MCounterSample(c, index))
                {
                    return false;
                }
                if (c == 0)
                {
                    Last = index;
                    m_Started = true;
                }
            }
        }
        return true;
    }
    ULONG Last = 0;

private:
    bool m_Started = false;
};

// Frames smaller than the minimum period fill through the scratch buffer in several steps; each
// completes when full and together they carry the input without a gap, whatever their size.
TEST_F(GeneratorPins, CaptureFramesOfAnySizeCarryTheInputWithoutAGap)
{
    for (ULONG frames : {1u, 10u, 16u, 24u, 100u})
    {
        SCOPED_TRACE(frames);
        HANDLE capture = Pin(kInPair, MakePcm(kRate, 32));
        ASSERT_NE(capture, nullptr);
        PinClient client(capture, false, 32, frames);
        // At least 5 ms queued, as a client that keeps up does.
        const ULONG depth = std::max(4u, kRate / 200 / frames + 1);
        ASSERT_EQ(SetState(capture, KSSTATE_PAUSE), STATUS_SUCCESS);
        client.Fill(depth);
        ASSERT_EQ(SetState(capture, KSSTATE_RUN), STATUS_SUCCESS);
        GeneratorCheck check;
        bool intact = true;
        for (ULONG t = 0; t < 200 && intact; ++t)
        {
            RunForMs(1);
            for (sim::KsUserStream::Frame& frame : client.Stream.TakeCompleted())
            {
                ASSERT_EQ(frame.Status, STATUS_SUCCESS);
                ASSERT_EQ(frame.Header.DataUsed, client.FrameBytes());
                const bool good = check.Frames(frame.Data, frames);
                if (!good && intact)
                {
                    ADD_FAILURE() << "frame " << client.Completed << " breaks the sequence after index " << check.Last
                                  << ": " << std::hex << ReadSample(frame.Data.data(), 32, 2, 0, 0);
                }
                intact = intact && good;
                ++client.Completed;
            }
            client.Fill(depth);
        }
        EXPECT_TRUE(intact);
        EXPECT_GT(client.Completed * frames, 100u * kRate / 1000);
        Stop(capture, client);
        ClosePin(capture);
    }
}

// A capture client that supplied no frames for a while gets the newest input first, not what came
// while it was away.
TEST_F(GeneratorPins, CaptureClientBackFromAPauseStartsWithTheNewestInput)
{
    HANDLE capture = Pin(kInPair, MakePcm(kRate, 32));
    ASSERT_NE(capture, nullptr);
    PinClient client(capture, false, 32, 441);
    ASSERT_EQ(SetState(capture, KSSTATE_PAUSE), STATUS_SUCCESS);
    client.Fill(1);
    ASSERT_EQ(SetState(capture, KSSTATE_RUN), STATUS_SUCCESS);
    RunForMs(100);
    std::vector<sim::KsUserStream::Frame> first = client.Stream.TakeCompleted();
    ASSERT_EQ(first.size(), 1u);
    GeneratorCheck before;
    ASSERT_TRUE(before.Frames(first[0].Data, 441));

    RunForMs(200); // no frames: the pin keeps its timer running and cycles through the scratch buffer
    EXPECT_TRUE(Context()->IsAnyPinStreaming());
    client.Fill(2);
    RunForMs(30);
    std::vector<sim::KsUserStream::Frame> next = client.Stream.TakeCompleted();
    ASSERT_FALSE(next.empty());
    GeneratorCheck after;
    ASSERT_TRUE(after.Frames(next[0].Data, 441));
    const ULONG firstIndex = (after.Last - 440) & 0xFFFFF;
    const ULONG skipped = (firstIndex - before.Last) & 0xFFFFF;
    // On the virtual clock the jump is exact: 238 ms of input at 44.1 kHz, the time away and the
    // refill's wait, not a window around it.
    EXPECT_EQ(skipped, 10497u);
    Stop(capture, client);
}

// A render frame of 2000 frames goes out as blocks of 512, 512, 512 and 464 frames and completes
// after the last.
TEST_F(AudioPins, LongRenderFrameGoesOutInBlocksOfTheMaximumTransfer)
{
    HANDLE render = Pin(kOutPair, MakePcm(48000, 16));
    ASSERT_NE(render, nullptr);
    sim::KsUserStream stream(render, true);
    ASSERT_EQ(SetState(render, KSSTATE_PAUSE), STATUS_SUCCESS);
    ASSERT_EQ(stream.Queue(8000, std::vector<unsigned char>(8000, 1)), STATUS_PENDING);
    ASSERT_EQ(SetState(render, KSSTATE_RUN), STATUS_SUCCESS);
    std::vector<ULONGLONG> written;
    std::vector<sim::KsUserStream::Frame> done;
    for (ULONG t = 0; t < 100 && done.empty(); ++t)
    {
        const KSAUDIO_POSITION position = Position(render);
        if (written.empty() || written.back() != position.WriteOffset)
        {
            written.push_back(position.WriteOffset);
        }
        done = stream.TakeCompleted();
        if (done.empty())
        {
            EXPECT_LT(position.PlayOffset, 8000u);
        }
        RunForMs(1);
    }
    EXPECT_EQ(written, (std::vector<ULONGLONG>{2048, 4096, 6144, 8000}));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].Status, STATUS_SUCCESS);
    EXPECT_EQ(Position(render).PlayOffset, 8000u);
    EXPECT_EQ(SetState(render, KSSTATE_STOP), STATUS_SUCCESS);
}

// Capture position runs on between completions at the format's byte rate but never past what was
// queued; a position set is rounded down to whole frames.
TEST_F(GeneratorPins, PositionInterpolatesUpToWriteOffsetAndSetRoundsDown)
{
    HANDLE capture = Pin(kInPair, MakePcm(kRate, 16));
    ASSERT_NE(capture, nullptr);
    PinClient client(capture, false, 16, 441);
    ASSERT_EQ(SetState(capture, KSSTATE_PAUSE), STATUS_SUCCESS);
    client.Fill(2);
    ASSERT_EQ(SetState(capture, KSSTATE_RUN), STATUS_SUCCESS);
    for (ULONG t = 0; t < 200 && client.Completed == 0; ++t)
    {
        RunForMs(1);
        client.Collect();
    }
    ASSERT_EQ(client.Completed, 1u);
    const KSAUDIO_POSITION early = Position(capture);
    RunForMs(1);
    const KSAUDIO_POSITION later = Position(capture);
    EXPECT_EQ(early.WriteOffset, 2u * 441 * 4);
    // The first frame complete (441 frames of 4 bytes), then one millisecond on: 44 whole frames.
    EXPECT_EQ(early.PlayOffset, 441u * 4);
    EXPECT_EQ(later.PlayOffset, 441u * 4 + 44 * 4);
    EXPECT_LT(later.PlayOffset, later.WriteOffset);
    RunForMs(40); // both frames done, nothing queued: the position stops at WriteOffset
    client.Collect();
    EXPECT_EQ(client.Completed, 2u);
    EXPECT_EQ(Position(capture).PlayOffset, Position(capture).WriteOffset);

    KSAUDIO_POSITION set = {100, 1001};
    ASSERT_EQ(Position(capture, &set, true), STATUS_SUCCESS);
    const KSAUDIO_POSITION now = Position(capture);
    EXPECT_EQ(now.WriteOffset, 1000u);
    // Nothing queued: the position stays where it was set.
    EXPECT_EQ(now.PlayOffset, 100u);
    KSAUDIO_POSITION shortRecord = {};
    KSPROPERTY property = {{{KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_GET}}};
    ULONG returned = 0;
    EXPECT_NE(sim::CurrentIo().DeviceControl(capture, IOCTL_KS_PROPERTY, &property, sizeof property, &shortRecord,
                                             8, &returned),
              STATUS_SUCCESS);
    Stop(capture, client);
}

// Surprise removal while both pins run: every frame still queued comes back with
// STATUS_DEVICE_NOT_CONNECTED once the audio stack stops the pins, and nothing is left behind.
TEST_F(AudioPins, SurpriseRemovalHandsBackEveryQueuedFrame)
{
    HANDLE render = Pin(kOutPair, MakePcm(48000, 16));
    HANDLE capture = Pin(kInPair, MakePcm(48000, 16));
    ASSERT_NE(capture, nullptr);
    PinClient out(render, true, 16, 480);
    PinClient in(capture, false, 16, 480);
    ASSERT_EQ(SetState(render, KSSTATE_PAUSE), STATUS_SUCCESS);
    out.Fill(4);
    ASSERT_EQ(SetState(render, KSSTATE_RUN), STATUS_SUCCESS);
    ASSERT_EQ(SetState(capture, KSSTATE_PAUSE), STATUS_SUCCESS);
    in.Fill(4);
    ASSERT_EQ(SetState(capture, KSSTATE_RUN), STATUS_SUCCESS);
    Serve({&out, &in}, 200);
    out.Statuses.clear();
    in.Statuses.clear();
    const ULONG queued = out.Stream.Queued() + in.Stream.Queued();
    ASSERT_EQ(queued, 8u);

    Host().Unplug();
    Send(IRP_MN_SURPRISE_REMOVAL);
    RunForMs(20);
    SetState(capture, KSSTATE_STOP);
    SetState(render, KSSTATE_STOP);
    out.Collect();
    in.Collect();
    EXPECT_EQ(out.Stream.Queued() + in.Stream.Queued(), 0u);
    ASSERT_EQ(out.Statuses.size() + in.Statuses.size(), queued);
    for (NTSTATUS status : out.Statuses)
    {
        EXPECT_EQ(status, STATUS_DEVICE_NOT_CONNECTED);
    }
    for (NTSTATUS status : in.Statuses)
    {
        EXPECT_EQ(status, STATUS_DEVICE_NOT_CONNECTED);
    }
    for (auto it = m_Handles.rbegin(); it != m_Handles.rend(); ++it)
    {
        CloseHandle(*it);
    }
    m_Handles.clear();
    Send(IRP_MN_REMOVE_DEVICE);
}

// Pins opened with formats a hostile caller made up are refused, never a bug check.
TEST_F(AudioPins, UntrustedFormatsAreRefused)
{
    struct Case
    {
        const char* What;
        PinFormat Format;
        ULONG PinId;
    };
    auto edited = [](PinFormat format, auto&& edit) {
        edit(format);
        return format;
    };
    const Case cases[] = {
        {"declares more bytes than sent", edited(MakePcm(44100, 32), [](PinFormat& f) { f.Sent -= 16; }), 0},
        {"shorter than its wave format",
         edited(MakePcm(44100, 16), [](PinFormat& f) { f.Header().FormatSize = f.Sent = sizeof(KSDATAFORMAT) + 10; }),
         0},
        {"extensible cut to a plain wave format",
         edited(MakePcm(44100, 32), [](PinFormat& f) { f.Header().FormatSize = f.Sent = 82; }), 0},
        {"1-byte samples", edited(MakePcm(44100, 16), [](PinFormat& f) { f.Wave().Format.nBlockAlign = 2; }), 0},
        {"3-byte samples",
         edited(MakePcm(44100, 16),
                [](PinFormat& f) {
                    f.Wave().Format.wBitsPerSample = 24;
                    f.Wave().Format.nBlockAlign = 6;
                }),
         0},
        {"5-byte samples",
         edited(MakePcm(44100, 32), [](PinFormat& f) { f.Wave().Format.nBlockAlign = 10; }), 0},
        {"block align not a whole frame",
         edited(MakePcm(44100, 16), [](PinFormat& f) { f.Wave().Format.nBlockAlign = 5; }), 0},
        {"no channels", edited(MakePcm(44100, 16), [](PinFormat& f) { f.Wave().Format.nChannels = 0; }), 0},
        {"unknown pin", MakePcm(44100, 16), 9},
        {"bridge pin", MakePcm(44100, 16), 1},
    };
    for (const std::u16string* endpoint : {&kOutPair, &kInPair})
    {
        HANDLE filter = OpenFilter(*endpoint);
        ASSERT_NE(filter, nullptr);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.What);
            HANDLE pin = nullptr;
            EXPECT_FALSE(NT_SUCCESS(OpenPin(filter, c.PinId, c.Format, &pin)));
            EXPECT_EQ(pin, nullptr);
        }
    }
    // Client frames outside the caller's memory are refused before the pin sees them.
    HANDLE render = Pin(kOutPair, MakePcm(44100, 16));
    ASSERT_EQ(SetState(render, KSSTATE_PAUSE), STATUS_SUCCESS);
    KSSTREAM_HEADER header = {};
    header.Size = sizeof header;
    header.Data = reinterpret_cast<PVOID>(ULONG_PTR{0x1000});
    header.FrameExtent = header.DataUsed = 4096;
    ULONG returned = 0;
    EXPECT_EQ(sim::CurrentIo().DeviceControl(render, IOCTL_KS_WRITE_STREAM, nullptr, 0, &header, sizeof header,
                                             &returned),
              STATUS_ACCESS_VIOLATION);
    // Frames shorter than one sample frame, or with a tail, complete without reaching the engine.
    sim::KsUserStream stream(render, true);
    EXPECT_EQ(stream.Queue(3, {1, 2, 3}), STATUS_PENDING);
    EXPECT_EQ(stream.Queue(0), STATUS_PENDING);
    EXPECT_EQ(stream.Queue(4099, std::vector<unsigned char>(4099, 7)), STATUS_PENDING);
    ASSERT_EQ(SetState(render, KSSTATE_RUN), STATUS_SUCCESS);
    RunForMs(200);
    std::vector<sim::KsUserStream::Frame> done = stream.TakeCompleted();
    ASSERT_EQ(done.size(), 3u);
    for (const sim::KsUserStream::Frame& frame : done)
    {
        EXPECT_EQ(frame.Status, STATUS_SUCCESS);
    }
    EXPECT_EQ(Position(render).WriteOffset, 4096u);
    EXPECT_EQ(SetState(render, KSSTATE_STOP), STATUS_SUCCESS);
}

// A minimal ASIO client of the control filter: buffers mapped, events set, streaming started.
class AsioSession
{
public:
    AsioSession()
    {
        std::vector<std::u16string> paths = sim::DeviceInterfaces::Paths(KSCATEGORY_TOPOLOGY);
        if (paths.size() == 1)
        {
            sim::CurrentIo().OpenFile(paths.front(), GENERIC_READ | GENERIC_WRITE, false, &m_File);
        }
        for (auto& channel : m_Buffers)
        {
            for (auto& half : channel)
            {
                half.assign(kHalfFrames, 0);
            }
        }
    }
    ~AsioSession()
    {
        if (m_File != nullptr)
        {
            CloseHandle(m_File);
        }
        for (HANDLE event : m_Events)
        {
            CloseHandle(event);
        }
    }

    NTSTATUS Start()
    {
        for (ULONG id : {KSPROPERTY_ASIOCLIENT_INPUT_BUFFERS, KSPROPERTY_ASIOCLIENT_OUTPUT_BUFFERS})
        {
            std::vector<UCHAR> record(kAsioBufferRecordBytes64, 0);
            for (ULONG c = 0; c < 2; ++c)
            {
                for (ULONG h = 0; h < 2; ++h)
                {
                    const auto pointer = reinterpret_cast<ULONGLONG>(m_Buffers[c][h].data());
                    std::memcpy(record.data() + 8 * (2 * c + h), &pointer, 8);
                }
            }
            const ULONG halfBytes = kHalfFrames * 4;
            std::memcpy(record.data() + 320, &halfBytes, 4);
            const NTSTATUS status = Set(id, record.data(), static_cast<ULONG>(record.size()));
            if (status != STATUS_SUCCESS)
            {
                return status;
            }
        }
        UCHAR events[16] = {};
        for (ULONG i = 0; i < 2; ++i)
        {
            m_Events[i] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            std::memcpy(events + 8 * i, &m_Events[i], 8);
        }
        const NTSTATUS status = Set(KSPROPERTY_ASIOCLIENT_EVENTS, events, sizeof events);
        return status != STATUS_SUCCESS ? status : Set(KSPROPERTY_ASIOCLIENT_START, nullptr, 0);
    }
    // Hands every completed half back, as a host that keeps up does.
    void Serve()
    {
        for (HANDLE event : m_Events)
        {
            if (WaitForSingleObject(event, 0) == WAIT_OBJECT_0)
            {
                ++Halves;
                Set(KSPROPERTY_ASIOCLIENT_BUFFER_DONE, nullptr, 0);
            }
        }
    }
    NTSTATUS Stop() { return Set(KSPROPERTY_ASIOCLIENT_STOP, nullptr, 0); }

    ULONG Halves = 0;

private:
    static constexpr ULONG kHalfFrames = 256;

    NTSTATUS Set(ULONG id, void* data, ULONG length)
    {
        ULONG value = 0;
        IndexedProperty property = {{{{KSPROPSETID_AsioClient, id, KSPROPERTY_TYPE_SET}}}, 0, 0};
        ULONG returned = 0;
        return sim::CurrentIo().DeviceControl(m_File, IOCTL_KS_PROPERTY, &property, sizeof property,
                                              data != nullptr ? data : &value,
                                              data != nullptr ? length : sizeof value, &returned);
    }

    HANDLE m_File = nullptr;
    HANDLE m_Events[2] = {};
    std::vector<LONG> m_Buffers[2][2];
};

// While an ASIO session streams at 44.1 kHz, a render pin cannot move the device to 48 kHz, but one
// at the session's rate streams beside it.
TEST_F(AudioPins, RenderPinStreamsBesideAnAsioSessionOnlyAtItsRate)
{
    // Opened and paused while nothing streams; asked to run once the session fixed the rate.
    HANDLE other = Pin(kOutPair, MakePcm(48000, 16));
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(SetState(other, KSSTATE_PAUSE), STATUS_SUCCESS);
    AsioSession session;
    ASSERT_EQ(session.Start(), STATUS_SUCCESS);
    RunForMs(20);
    session.Serve();
    EXPECT_TRUE(Context()->IsAnyAsioSessionRunning());
    EXPECT_EQ(SetState(other, KSSTATE_RUN), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Context()->GetDevice()->GetCurrentSampleRate(), 44100u);
    EXPECT_EQ(SetState(other, KSSTATE_STOP), STATUS_SUCCESS);
    ClosePin(other);
    HANDLE refused = nullptr;
    EXPECT_EQ(OpenPin(OpenFilter(kOutPair), 0, MakePcm(48000, 16), &refused), STATUS_NO_MATCH);

    HANDLE render = Pin(kOutPair, MakePcm(44100, 16));
    PinClient out(render, true, 16, 441);
    ASSERT_EQ(SetState(render, KSSTATE_PAUSE), STATUS_SUCCESS);
    out.Fill(4);
    ASSERT_EQ(SetState(render, KSSTATE_RUN), STATUS_SUCCESS);
    const ULONG halves = session.Halves;
    for (ULONG t = 0; t < 1000; t += 2)
    {
        RunForMs(2);
        session.Serve();
        out.Collect();
        out.Fill(4);
    }
    EXPECT_GT(out.Completed, 95u);
    EXPECT_GT(session.Halves - halves, 160u);
    EXPECT_TRUE(Context()->IsAnyPinStreaming());
    Stop(render, out);
    EXPECT_EQ(session.Stop(), STATUS_SUCCESS);
}

// An output whose channels 5-6 are S/PDIF offers an S/PDIF pin: refused while an ASIO session
// runs, opened once nothing streams.
TEST_F(AudioPins, SpdifPinIsRefusedWhileAnAsioSessionRuns)
{
    static const ChannelTypeCode kTypes[] = {kChannelTypeLine,         kChannelTypeLine,
                                             kChannelTypeLine,         kChannelTypeLine,
                                             kChannelTypeSpdifCoaxial, kChannelTypeSpdifCoaxial};
    ApplyFormat(0x61, [](AudioFormatRecord& record) {
        record.Outputs.ChannelCount = 6;
        record.Outputs.ChannelTypes = kTypes;
    });
    PinFormat spdif = MakePcm(44100, 16);
    spdif.Header().SubFormat = KSDATAFORMAT_SUBTYPE_DOLBY_AC3_SPDIF;
    spdif.Wave().Format.wFormatTag = 0x0092;

    HANDLE filter = OpenFilter(u"Orvane Pexlo Q6M Stereo Out 5-6");
    ASSERT_NE(filter, nullptr);
    {
        AsioSession session;
        ASSERT_EQ(session.Start(), STATUS_SUCCESS);
        RunForMs(10);
        HANDLE pin = nullptr;
        EXPECT_EQ(OpenPin(filter, 1, spdif, &pin), STATUS_NO_MATCH);
        EXPECT_EQ(session.Stop(), STATUS_SUCCESS);
    }
    RunForMs(10);
    HANDLE pin = nullptr;
    ASSERT_EQ(OpenPin(filter, 1, spdif, &pin), STATUS_SUCCESS);
    EXPECT_EQ(SetState(pin, KSSTATE_PAUSE), STATUS_SUCCESS);
    EXPECT_EQ(SetState(pin, KSSTATE_STOP), STATUS_SUCCESS);
}

// Format changes (direct and deferred to a work item) between rate changes through the control
// filter and pin opens: the rebuild takes the device mutex and the rate change the stream
// manager's, never one inside the other, so everything answers and the endpoints stay the same.
TEST_F(AudioPins, FormatChangesBetweenRateChangesAndPinOpens)
{
    drivertest::ControlHandle control;
    ASSERT_TRUE(control.IsOpen());
    const size_t interfaces = sim::DeviceInterfaces::Paths(KSCATEGORY_CAPTURE).size();
    for (ULONG i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        const ULONG rate = i % 2 == 0 ? 48000 : 44100;
        ASSERT_EQ(control.Set(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, rate), STATUS_SUCCESS);
        ApplyFormat(0x70 + i, [](AudioFormatRecord&) {});
        HANDLE filter = OpenFilter(kInPair);
        ASSERT_NE(filter, nullptr);
        HANDLE pin = nullptr;
        ASSERT_EQ(OpenPin(filter, 0, MakePcm(rate, 16), &pin), STATUS_SUCCESS);
        EXPECT_EQ(SetState(pin, KSSTATE_PAUSE), STATUS_SUCCESS);
        EXPECT_EQ(SetState(pin, KSSTATE_STOP), STATUS_SUCCESS);
        ClosePin(pin);

        // A rebuild asked for above PASSIVE_LEVEL: pins refuse formats until it has run.
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        Context()->BuildAudioFilterFactories();
        KeLowerIrql(old);
        EXPECT_EQ(OpenPin(filter, 0, MakePcm(rate, 16), &pin), STATUS_INSUFFICIENT_RESOURCES);
        RunForMs(5);
        EXPECT_FALSE(Context()->IsRebuildQueued());
        ASSERT_EQ(OpenPin(filter, 0, MakePcm(rate, 16), &pin), STATUS_SUCCESS);
        ClosePin(pin);
    }
    EXPECT_EQ(sim::DeviceInterfaces::Paths(KSCATEGORY_CAPTURE).size(), interfaces);
}

// The device variant with two IN pipes (channels 1-4 and 5-8) under a format whose input is one
// block per pipe: a capture pin on a pair of either pipe gets that pipe's channels of every frame.
class TwoInPipePins : public AudioPins
{
protected:
    sim::Q6MSettings Settings() const override
    {
        sim::Q6MSettings settings;
        settings.InputMode = sim::Q6MInputMode::Generator;
        settings.InPipes = 2;
        return settings;
    }
};

TEST_F(TwoInPipePins, CapturePinsOnEitherPipeGetItsChannelsWithoutAGap)
{
    static constexpr ChannelBlock kBlocks[] = {{kSampleFormatLe32, 4, 0, 0}, {kSampleFormatLe32, 4, 0, 0}};
    ApplyFormat(0x90, [](AudioFormatRecord& record) { record.Inputs.Blocks = {2, kBlocks}; });
    constexpr ULONG kRate = 44100;
    constexpr ULONG kFrames = 441;
    for (ULONG first : {1u, 3u, 5u, 7u})
    {
        SCOPED_TRACE(first);
        const std::u16string endpoint = u"Orvane Pexlo Q6M Stereo In " + std::u16string(1, u'0' + first) + u"-" +
                                        std::u16string(1, u'0' + first + 1);
        HANDLE capture = Pin(endpoint, MakePcm(kRate, 32));
        ASSERT_NE(capture, nullptr);
        PinClient client(capture, false, 32, kFrames);
        ASSERT_EQ(SetState(capture, KSSTATE_PAUSE), STATUS_SUCCESS);
        client.Fill(4);
        ASSERT_EQ(SetState(capture, KSSTATE_RUN), STATUS_SUCCESS);
        ULONG frames = 0;
        ULONG faults = 0;
        bool started = false;
        ULONG last = 0;
        for (ULONG t = 0; t < 500; ++t)
        {
            RunForMs(1);
            for (sim::KsUserStream::Frame& frame : client.Stream.TakeCompleted())
            {
                ASSERT_EQ(frame.Status, STATUS_SUCCESS);
                for (ULONG f = 0; f < kFrames; ++f)
                {
                    const LONG sample = ReadSample(frame.Data.data(), 32, 2, f, 0);
                    if (!started && sample == 0)
                    {
                        continue;
                    }
                    const ULONG index = (static_cast<ULONG>(sample) >> 8) & 0xFFFFF;
                    faults += started && index != ((last + 1) & 0xFFFFF);
                    for (ULONG c = 0; c < 2; ++c)
                    {
                        faults += ReadSample(frame.Data.data(), 32, 2, f, c) !=
                                  sim::Q6MCounterSample(first - 1 + c, index);
                    }
                    started = true;
                    last = index;
                    ++frames;
                }
            }
            client.Fill(4);
        }
        EXPECT_EQ(faults, 0u);
        EXPECT_GT(frames, 400u * kRate / 1000);
        Stop(capture, client);
        ClosePin(capture);
    }
}

} // namespace
