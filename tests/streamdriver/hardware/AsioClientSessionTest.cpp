// The ASIO-client property set end to end: a user-mode client on the control filter maps its
// double buffers, streams on the simulated Q6M in loop-back and is refused what it must not do.

#include "DriverFixture.h"

#include "kernel/UserMemory.h"
#include "ks/DeviceInterfaces.h"
#include "streamdriver/hardware/AsioClientProperties.h"
#include "streamdriver/hardware/AsioClientSession.h"
#include "streamdriver/hardware/DeviceControlProperties.h"
#include "streamdriver/hardware/UsbAudioDevice.h"
#include "usb/q6m/Q6MSettings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <sys/mman.h>
#include <vector>

namespace
{

using drivertest::DriverFixture;

constexpr ULONG kOutChannels = sim::kQ6MOutChannels;
constexpr ULONG kInChannels = sim::kQ6MInChannels;
// Occupies the low byte of every written sample. IndexOf shifts it away, and CheckInput looks for
// it to tell a looped-back sample from silence.
constexpr ULONG kMarker = 0x5A;

// A written output sample: channel, the client's frame index and a marker silence never carries.
LONG OutputTag(ULONG channel, ULONGLONG frame)
{
    return sim::Q6MCounterSample(channel, frame) | static_cast<LONG>(kMarker);
}

ULONG IndexOf(LONG sample)
{
    // Bits 8 to 27 are read as the frame index, so it wraps after 1048576 frames, nearly 24 s at
    // 44.1 kHz. CheckInput uses the first marked index as a plain number, which holds only before
    // that wrap.
    return (static_cast<ULONG>(sample) >> 8) & 0xFFFFF;
}

// A user-mode client of the control filter, 64-bit or 32-bit.
class AsioClient
{
public:
    explicit AsioClient(bool caller32Bit = false) : m_32Bit(caller32Bit)
    {
        std::vector<std::u16string> paths = sim::DeviceInterfaces::Paths(KSCATEGORY_TOPOLOGY);
        // With no interface, or more than one, nothing is opened: m_File stays null and IsOpen
        // reports it, so no device is picked arbitrarily.
        if (paths.size() == 1)
        {
            sim::CurrentIo().OpenFile(paths.front(), GENERIC_READ | GENERIC_WRITE, caller32Bit, &m_File);
        }
    }
    ~AsioClient()
    {
        // The file goes first, so the event handles given to the session are still open while the
        // close request runs.
        Close();
        for (HANDLE event : m_Events)
        {
            CloseHandle(event);
        }
    }
    AsioClient(const AsioClient&) = delete;
    AsioClient& operator=(const AsioClient&) = delete;

    bool IsOpen() const { return m_File != nullptr; }
    // May be called again: the handle is nulled after closing, so a test can close early and the
    // destructor then does nothing more with the file.
    void Close()
    {
        if (m_File != nullptr)
        {
            CloseHandle(m_File);
            m_File = nullptr;
        }
    }

    // Sends one property request through the file handle and hands back the driver's status. The
    // index matters to the per-channel queries; the other requests leave it at 0.
    NTSTATUS Request(const GUID& set, ULONG id, ULONG flags, void* data, ULONG length, ULONG index = 0,
                     ULONG* returned = nullptr)
    {
        IndexedProperty property = {{{{set, id, flags}}}, index, 0};
        ULONG bytes = 0;
        const NTSTATUS status = sim::CurrentIo().DeviceControl(m_File, IOCTL_KS_PROPERTY, &property,
                                                               sizeof property, data, length, &bytes);
        if (returned != nullptr)
        {
            *returned = bytes;
        }
        return status;
    }
    // Requests without an argument, such as START or STOP, still carry a ULONG of 0 as their data.
    NTSTATUS Set(ULONG id, ULONG value = 0)
    {
        return Request(KSPROPSETID_AsioClient, id, KSPROPERTY_TYPE_SET, &value, sizeof value);
    }
    NTSTATUS Set(ULONG id, void* data, ULONG length)
    {
        return Request(KSPROPSETID_AsioClient, id, KSPROPERTY_TYPE_SET, data, length);
    }
    ULONG Get(ULONG id, NTSTATUS* status = nullptr)
    {
        // Starts as all ones so that a failed read cannot pass for 0. A test that expects flags or
        // a running state of 0 therefore also proves that the driver wrote the value.
        ULONG value = 0xFFFFFFFF;
        const NTSTATUS answer = Request(KSPROPSETID_AsioClient, id, KSPROPERTY_TYPE_GET, &value, sizeof value);
        if (status != nullptr)
        {
            *status = answer;
        }
        return value;
    }
    ULONGLONG Position()
    {
        // The same idea as in Get: a failed request leaves the position at the largest 64-bit
        // value. The failure is recorded but does not end the test, so the caller goes on with
        // that value.
        ULONGLONG record[2] = {~0ULL, 0};
        EXPECT_EQ(Request(KSPROPSETID_AsioClient, KSPROPERTY_ASIOCLIENT_POSITION, KSPROPERTY_TYPE_GET, record,
                          sizeof record),
                  STATUS_SUCCESS);
        return record[0];
    }

    // The 64-bit record of one direction: a pointer per channel and half (null for channels at or
    // above `channels`), and the byte length of one half.
    static std::vector<UCHAR> Record64(const std::vector<LONG> (&buffers)[kAsioMaxChannels][2], ULONG channels,
                                       ULONG halfBytes)
    {
        // Zero filling supplies the null pointers for the unused channels.
        std::vector<UCHAR> record(kAsioBufferRecordBytes64, 0);
        for (ULONG c = 0; c < channels; ++c)
        {
            for (ULONG h = 0; h < 2; ++h)
            {
                // The record carries the raw address of the vector's storage, so a vector must not
                // be resized or freed while the session has it mapped.
                const auto pointer = reinterpret_cast<ULONGLONG>(buffers[c][h].data());
                // Pointers lie channel by channel, half 0 before half 1: channel 2, half 1 is at
                // byte 8 * (2 * 2 + 1) = 40. The 40 pointers fill 320 bytes and the length follows
                // them.
                std::memcpy(record.data() + 8 * (2 * c + h), &pointer, 8);
            }
        }
        std::memcpy(record.data() + 320, &halfBytes, 4);
        return record;
    }

    // Two auto-reset events handed to the session.
    NTSTATUS SetEvents()
    {
        for (HANDLE& event : Events)
        {
            event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            // m_Events owns each handle until the destructor, while Events holds the latest pair.
            // A second call would replace the pair without losing the older handles.
            m_Events.push_back(event);
        }
        UCHAR record[16] = {};
        if (m_32Bit)
        {
            // A 32-bit caller's handles are four bytes wide, so the pair takes the first 8 bytes
            // of the record and the rest stays zero. The request is 16 bytes long for both kinds
            // of caller.
            const auto first = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(Events[0]));
            const auto second = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(Events[1]));
            std::memcpy(record, &first, 4);
            std::memcpy(record + 4, &second, 4);
        }
        else
        {
            std::memcpy(record, &Events[0], 8);
            std::memcpy(record + 8, &Events[1], 8);
        }
        return Set(KSPROPERTY_ASIOCLIENT_EVENTS, record, sizeof record);
    }
    // The events set since the last look (an auto-reset event is consumed by looking).
    bool Signalled(ULONG half) { return WaitForSingleObject(Events[half], 0) == WAIT_OBJECT_0; }

    HANDLE Events[2] = {};

private:
    bool m_32Bit;
    HANDLE m_File = nullptr;
    std::vector<HANDLE> m_Events;
};

// The host side of a streaming client: answers each half event by checking the completed input
// half against what it wrote earlier (loop-back) and filling the output half of the same number.
class LoopbackHost
{
public:
    // Keeps a reference to the client, which must be alive for every later call that sends a
    // request. The buffers get their size here and keep it, because MapInputs and MapOutputs pass
    // their addresses on.
    LoopbackHost(AsioClient& client, ULONG halfFrames) : m_Client(client), m_Frames(halfFrames)
    {
        for (auto& channel : Inputs)
        {
            for (auto& half : channel)
            {
                half.assign(halfFrames, 0);
            }
        }
        for (auto& channel : Outputs)
        {
            for (auto& half : channel)
            {
                half.assign(halfFrames, 0);
            }
        }
    }

    NTSTATUS MapInputs()
    {
        // One sample is a 32-bit LONG, hence four bytes per frame: 256 frames give a half of 1024
        // bytes.
        std::vector<UCHAR> record = AsioClient::Record64(Inputs, kInChannels, m_Frames * 4);
        return m_Client.Set(KSPROPERTY_ASIOCLIENT_INPUT_BUFFERS, record.data(), static_cast<ULONG>(record.size()));
    }
    NTSTATUS MapOutputs()
    {
        std::vector<UCHAR> record = AsioClient::Record64(Outputs, kOutChannels, m_Frames * 4);
        return m_Client.Set(KSPROPERTY_ASIOCLIENT_OUTPUT_BUFFERS, record.data(), static_cast<ULONG>(record.size()));
    }
    // Maps both directions and hands over the events, which is what the tests do before START. The
    // ASSERT macros leave only this function on failure, so the test body itself carries on.
    void Setup()
    {
        ASSERT_EQ(MapInputs(), STATUS_SUCCESS);
        ASSERT_EQ(MapOutputs(), STATUS_SUCCESS);
        ASSERT_EQ(m_Client.SetEvents(), STATUS_SUCCESS);
    }

    // Serves the half events in the order the halves complete (both may have come within one
    // look); an event out of that order is recorded as it is seen and breaks the alternation.
    void Service(bool answer = true)
    {
        // Event e announces that half 1 - e is complete. With m_Next at 1, event 1 leads to
        // Process(0) and m_Next becomes 0; if event 0 is also set already, the next turn runs
        // Process(1).
        while (m_Client.Signalled(m_Next))
        {
            EventOrder.push_back(m_Next);
            // Without an answer the event is still consumed and m_Next still moves on, so a later
            // Service call looks for the right event.
            if (answer)
            {
                Process(1 - m_Next);
            }
            m_Next ^= 1;
        }
        // An event seen here is recorded but not answered, and m_Next stays as it is, so
        // Alternates later fails on the recorded order.
        if (m_Client.Signalled(m_Next ^ 1))
        {
            EventOrder.push_back(m_Next ^ 1);
        }
    }
    // Answers each half event lateMs milliseconds after it came (nowMs: the machine time in ms).
    void ServiceLate(LONGLONG nowMs, LONGLONG lateMs)
    {
        while (m_Client.Signalled(m_Next))
        {
            EventOrder.push_back(m_Next);
            // Only the answer is delayed; the event is consumed at once. With lateMs 4, a half
            // announced at 10 ms is processed by the first call at 14 ms or later.
            m_Due.push_back({nowMs + lateMs, 1 - m_Next});
            m_Next ^= 1;
        }
        // Looking at the front alone is enough while lateMs is the same in every call, since the
        // due times then rise through the queue.
        while (!m_Due.empty() && m_Due.front().first <= nowMs)
        {
            Process(m_Due.front().second);
            m_Due.pop_front();
        }
    }
    // Serves every event for ms milliseconds of machine time, 1 ms at a time.
    template <typename Run> void Stream(Run&& runForMs, ULONG ms)
    {
        // Looking after every millisecond matters because the events are auto-reset: if one were
        // set twice between two looks, it would be seen once.
        for (ULONG t = 0; t < ms; ++t)
        {
            runForMs(1);
            Service();
        }
    }

    void Process(ULONG half)
    {
        // Runs before FramesOut grows, so the input is compared with output from earlier halves
        // and not with the half about to be written.
        CheckInput(half);
        for (ULONG c = 0; c < kOutChannels; ++c)
        {
            for (ULONG f = 0; f < m_Frames; ++f)
            {
                // Frames are numbered across halves: with 256 frames the first call writes 0 to
                // 255 and the second 256 to 511, whichever half number they go into.
                Outputs[c][half][f] = OutputTag(c, FramesOut + f);
            }
        }
        FramesOut += m_Frames;
        // Sent after the whole half is filled, because this request releases the half to the
        // session. The answer is kept for the test to judge, since some tests expect trouble here.
        BufferDoneAnswers.push_back(m_Client.Set(KSPROPERTY_ASIOCLIENT_BUFFER_DONE));
    }

    std::vector<LONG> Inputs[kAsioMaxChannels][2];
    std::vector<LONG> Outputs[kAsioMaxChannels][2];
    std::vector<ULONG> EventOrder;
    std::vector<NTSTATUS> BufferDoneAnswers;
    ULONGLONG FramesIn = 0;
    ULONGLONG FramesOut = 0;
    // Frames between writing an output sample and finding it in the input; negative means not
    // measured yet.
    LONGLONG Delay = -1;
    // Counts the compared frames. A test needs it beside LoopFaults, as zero faults also result
    // when nothing was compared.
    ULONGLONG LoopChecked = 0;
    ULONGLONG LoopFaults = 0;

private:
    void CheckInput(ULONG half)
    {
        for (ULONG f = 0; f < m_Frames; ++f)
        {
            const ULONGLONG n = FramesIn + f;
            const LONG first = Inputs[0][half][f];
            if (Delay < 0)
            {
                // Until the first marked sample appears on channel 0 there is nothing to line up
                // with, so those frames are neither checked nor counted as faults.
                if ((first & 0xFF) != static_cast<LONG>(kMarker))
                {
                    continue;
                }
                // The delay is measured once and then held. If input frame 700 carries index 188,
                // the delay is 512 and input frame 701 must carry index 189; a dropped or repeated
                // frame later therefore shows as faults.
                Delay = static_cast<LONGLONG>(n) - IndexOf(first);
            }
            const LONGLONG j = static_cast<LONGLONG>(n) - Delay;
            // Skips input that would match a frame before the first written one, or one the host
            // has not written yet.
            if (j < 0 || static_cast<ULONGLONG>(j) >= FramesOut)
            {
                continue;
            }
            ++LoopChecked;
            for (ULONG c = 0; c < kOutChannels; ++c)
            {
                if (Inputs[c][half][f] != OutputTag(c, static_cast<ULONGLONG>(j)))
                {
                    ++LoopFaults;
                    // One wrong channel condemns the frame, so LoopFaults counts frames and cannot
                    // exceed LoopChecked.
                    break;
                }
            }
        }
        // Advances even while the delay is unknown, so that n stays the true count of input frames
        // since the start.
        FramesIn += m_Frames;
    }

    AsioClient& m_Client;
    ULONG m_Frames;
    // The first event of a stream is that of half 1, so a new host must begin with a newly started
    // stream.
    ULONG m_Next = 1;
    std::deque<std::pair<LONGLONG, ULONG>> m_Due;
};

class AsioClientSessionTest : public DriverFixture
{
protected:
    void TearDown() override
    {
        // googletest runs this after a failed assertion too, so both values are back at 512 and
        // 44100 before the base teardown however the test ended.
        DefaultBufferSize = 512;
        RequestedSampleRate = 44100;
        DriverFixture::TearDown();
    }

    auto Runner()
    {
        // Lets LoopbackHost, which is no fixture, advance the machine time. The callable holds the
        // fixture's address and is valid only during the test.
        return [this](ULONG ms) { RunForMs(ms); };
    }

    NTSTATUS SetBufferSize(AsioClient& client, ULONG frames)
    {
        // The buffer size belongs to the device control set, not to the ASIO-client set, yet it
        // goes through the same open handle.
        return client.Request(KSPROPSETID_DeviceControl, KSPROPERTY_DEVICECONTROL_BUFFER_SIZE, KSPROPERTY_TYPE_SET,
                              &frames, sizeof frames);
    }
};

// Accepts 1, 0, 1, 0 and so on; {0, 1} fails at the first entry and {1, 1} at the second. An empty
// list passes, so the tests also check how many events came.
bool Alternates(const std::vector<ULONG>& order)
{
    for (size_t i = 0; i < order.size(); ++i)
    {
        // Completing half 0 sets the event of half 1 first.
        if (order[i] != (i % 2 == 0 ? 1u : 0u))
        {
            return false;
        }
    }
    return true;
}

TEST_F(AsioClientSessionTest, StreamsSecondsInLoopbackWithAlternatingEvents)
{
    AsioClient client;
    ASSERT_TRUE(client.IsOpen());
    LoopbackHost host(client, 256);
    host.Setup();
    EXPECT_EQ(client.Position(), 0u);
    ASSERT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_START), STATUS_SUCCESS);
    EXPECT_EQ(client.Get(KSPROPERTY_ASIOCLIENT_IS_RUNNING), 1u);

    // 3000 ms hold 132300 frames, or about 516 halves of 256. The limit of 480 events leaves room
    // for the start of the stream.
    host.Stream(Runner(), 3000);

    // About 3 s of 44.1 kHz in halves of 256 frames.
    EXPECT_GT(host.EventOrder.size(), 480u);
    EXPECT_TRUE(Alternates(host.EventOrder));
    EXPECT_GE(host.Delay, 0);
    // At least two of the three seconds must have been compared, which allows for the time until
    // the first marked sample returns.
    EXPECT_GT(host.LoopChecked, 44100u * 2);
    EXPECT_EQ(host.LoopFaults, 0u);
    for (NTSTATUS answer : host.BufferDoneAnswers)
    {
        ASSERT_EQ(answer, STATUS_SUCCESS);
    }
    EXPECT_EQ(client.Get(KSPROPERTY_ASIOCLIENT_STATUS), 0u);
    const ULONGLONG position = client.Position();
    // FramesIn counts what the host has processed. The session's position may be ahead of it by at
    // most the two halves of the double buffer.
    EXPECT_GE(position, host.FramesIn);
    EXPECT_LE(position, host.FramesIn + 2 * 256);

    ASSERT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_STOP), STATUS_SUCCESS);
    EXPECT_EQ(client.Get(KSPROPERTY_ASIOCLIENT_IS_RUNNING), 0u);
    EXPECT_EQ(client.Position(), 0u);
    // After STOP there is no stream to release a half to, so a late answer is refused.
    EXPECT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_BUFFER_DONE), STATUS_UNSUCCESSFUL);
}

TEST_F(AsioClientSessionTest, LargeBufferIsCutIntoPeriodsAndFirstHalfCompletesAfterOnePeriod)
{
    // The size set before the buffers are mapped, and after (the stream then has to be cut anew).
    for (bool sizeFirst : {true, false})
    {
        // Each round starts on a device that has finished stopping.
        RunForMs(100);
        AsioClient client;
        LoopbackHost host(client, 2048);
        if (sizeFirst)
        {
            ASSERT_EQ(SetBufferSize(client, 2048), STATUS_SUCCESS);
        }
        host.Setup();
        if (!sizeFirst)
        {
            ASSERT_EQ(SetBufferSize(client, 2048), STATUS_SUCCESS);
        }
        ASSERT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_START), STATUS_SUCCESS);

        std::vector<ULONGLONG> positions;
        // The fourth event is due after 512 + 3 * 2048 = 6656 frames, about 151 ms, so the limit
        // of 1000 ms only ends the loop when events fail to come.
        for (ULONG t = 0; t < 1000 && positions.size() < 4; ++t)
        {
            RunForMs(1);
            const size_t before = host.EventOrder.size();
            host.Service();
            if (host.EventOrder.size() != before)
            {
                // Read in the same millisecond step as the event, before more machine time passes,
                // so that exact positions can be expected.
                positions.push_back(client.Position());
            }
        }
        ASSERT_EQ(positions.size(), 4u) << sizeFirst;
        // Four periods of 512 frames per half; the first half event comes after one period.
        EXPECT_EQ(positions[0], 512u) << sizeFirst;
        EXPECT_EQ(positions[1], 512u + 2048) << sizeFirst;
        EXPECT_EQ(positions[2], 512u + 2 * 2048) << sizeFirst;
        EXPECT_TRUE(Alternates(host.EventOrder)) << sizeFirst;
        EXPECT_EQ(host.LoopFaults, 0u) << sizeFirst;
    }
}

TEST_F(AsioClientSessionTest, TheShorterDirectionSetsTheHalfLength)
{
    AsioClient client;
    LoopbackHost host(client, 512);
    // The record declares 256 frames although each input vector holds 512. The upper part is real
    // memory that stays zero, which makes a write beyond the declared length visible.
    std::vector<UCHAR> inputs = AsioClient::Record64(host.Inputs, kInChannels, 256 * 4);
    ASSERT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_INPUT_BUFFERS, inputs.data(), static_cast<ULONG>(inputs.size())),
              STATUS_SUCCESS);
    ASSERT_EQ(host.MapOutputs(), STATUS_SUCCESS);
    ASSERT_EQ(client.SetEvents(), STATUS_SUCCESS);
    ASSERT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_START), STATUS_SUCCESS);
    // The look that ends the loop consumes the event, and no machine time passes between it and
    // the position check.
    for (ULONG t = 0; t < 100 && !client.Signalled(1); ++t)
    {
        RunForMs(1);
    }
    EXPECT_EQ(client.Position(), 256u);
    // Only the first 256 frames of each input half are written.
    EXPECT_NE(host.Inputs[4][0][255], 0);
    EXPECT_EQ(host.Inputs[4][0][256], 0);
}

TEST_F(AsioClientSessionTest, HostThatDoesNotAnswerStopsInputAfterTwoHalvesAndResumes)
{
    AsioClient client;
    LoopbackHost host(client, 256);
    host.Setup();
    ASSERT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_START), STATUS_SUCCESS);
    for (ULONG t = 0; t < 100; ++t)
    {
        RunForMs(1);
        host.Service(false);
    }
    // One event for each half; then both halves wait for the host and the position stands still.
    // The 20 ms that follow would otherwise bring about 882 frames.
    EXPECT_EQ(host.EventOrder.size(), 2u);
    const ULONGLONG stalled = client.Position();
    RunForMs(20);
    EXPECT_EQ(client.Position(), stalled);

    // Late answers release the halves in order; input and events resume.
    host.Process(0);
    host.Process(1);
    host.Stream(Runner(), 200);
    EXPECT_GT(host.EventOrder.size(), 20u);
    EXPECT_TRUE(Alternates(host.EventOrder));
    // 200 ms hold about 8820 frames; half of that is asked for, to leave time for the stream to
    // resume.
    EXPECT_GT(client.Position(), stalled + 44100 / 10);
}

TEST_F(AsioClientSessionTest, OutputReleasedLateIsSentWithTheReleaseNotDropped)
{
    // Halves of one period: a host that answers 4 ms after each event releases every output half
    // after the session wanted its first period, which then waits for the release.
    AsioClient client;
    LoopbackHost host(client, 128);
    host.Setup();
    ASSERT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_START), STATUS_SUCCESS);
    for (ULONG t = 0; t < 2000; ++t)
    {
        RunForMs(1);
        // A half of 128 frames lasts about 2.9 ms, so an answer after 4 ms comes later than one
        // half but before two have passed. Two seconds give about 689 events, of which more than
        // 600 are required.
        host.ServiceLate(NowMs(), 4);
    }
    EXPECT_GT(host.EventOrder.size(), 600u);
    EXPECT_TRUE(Alternates(host.EventOrder));
    for (NTSTATUS answer : host.BufferDoneAnswers)
    {
        ASSERT_EQ(answer, STATUS_SUCCESS);
    }
    EXPECT_EQ(client.Get(KSPROPERTY_ASIOCLIENT_STATUS), 0u);
    EXPECT_GT(host.LoopChecked, 44100u);
    EXPECT_EQ(host.LoopFaults, 0u);
}

TEST_F(AsioClientSessionTest, ReleasingBuffersAndEventsWhileRunningStopsTheStreamFirst)
{
    AsioClient client;
    // Held by pointer so that its buffers can be freed in the middle of the test while the client
    // stays open.
    auto host = std::make_unique<LoopbackHost>(client, 256);
    host->Setup();
    ASSERT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_START), STATUS_SUCCESS);
    host->Stream(Runner(), 100);
    ASSERT_GT(host->EventOrder.size(), 4u);

    ASSERT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_EVENTS_RELEASE), STATUS_SUCCESS);
    ASSERT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_INPUT_BUFFERS_RELEASE), STATUS_SUCCESS);
    // No STOP was sent: releasing the events and the input buffers has ended the stream by itself,
    // while the outputs were still mapped.
    EXPECT_EQ(client.Get(KSPROPERTY_ASIOCLIENT_IS_RUNNING), 0u);
    ASSERT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_OUTPUT_BUFFERS_RELEASE), STATUS_SUCCESS);
    // The pages are gone: the engine must not touch them (ASan watches).
    host.reset();
    // Gives a stream that had wrongly survived the time to reach the freed buffers. START is then
    // refused because no buffers are mapped.
    RunForMs(100);
    EXPECT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_START), STATUS_UNSUCCESSFUL);

    // Mapping again works.
    LoopbackHost again(client, 128);
    // The new half length of 128 instead of 256 shows that nothing of the old mapping is kept. The
    // new host expects event 1 first, so the order has to begin afresh as well.
    again.Setup();
    ASSERT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_START), STATUS_SUCCESS);
    again.Stream(Runner(), 200);
    EXPECT_GT(again.EventOrder.size(), 20u);
    EXPECT_EQ(again.LoopFaults, 0u);
}

TEST_F(AsioClientSessionTest, ClosingTheHandleWhileRunningReleasesEverything)
{
    auto client = std::make_unique<AsioClient>();
    LoopbackHost host(*client, 256);
    host.Setup();
    ASSERT_EQ(client->Set(KSPROPERTY_ASIOCLIENT_START), STATUS_SUCCESS);
    host.Stream(Runner(), 50);
    // Closes the handle with neither STOP nor a release request. The host's buffers outlive the
    // client, but the host must not be asked to process anything from here on.
    client.reset();
    RunForMs(50);
    // The verifier at unload finds no locked pages, references or streams left.
}

TEST_F(AsioClientSessionTest, RefusesHostileBufferRecords)
{
    AsioClient client;
    LoopbackHost host(client, 256);
    std::vector<UCHAR> good = AsioClient::Record64(host.Inputs, kInChannels, 256 * 4);

    // A 64-bit caller's record is 328 bytes; the item's minimum of 164 is the 32-bit record.
    EXPECT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_INPUT_BUFFERS, good.data(), kAsioBufferRecordBytes32),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_INPUT_BUFFERS, good.data(), 100), STATUS_BUFFER_TOO_SMALL);

    struct Case
    {
        ULONG HalfBytes;
        const char* Why;
    };
    // Each length breaks one rule. 0xFFFFFFFC is a multiple of four, so the whole-sample rule
    // alone would let it through and the upper limit has to catch it.
    const Case cases[] = {
        {0, "no frames"}, {6, "not whole 32-bit samples"}, {15 * 4, "below 16 frames"},
        {2049 * 4, "above the largest buffer"}, {0xFFFFFFFC, "huge"},
    };
    for (const Case& c : cases)
    {
        std::vector<UCHAR> record = AsioClient::Record64(host.Inputs, kInChannels, c.HalfBytes);
        EXPECT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_INPUT_BUFFERS, record.data(), static_cast<ULONG>(record.size())),
                  STATUS_INVALID_PARAMETER)
            << c.Why;
    }

    // Pointers that are no memory of the caller leave their halves unmapped; the request succeeds.
    std::vector<UCHAR> bad = good;
    const ULONGLONG kernelAddress = 0xFFFF800000001000ULL;
    const ULONGLONG unmapped = 0x5010;
    // Replaces channel 1, half 0 at byte 16 and channel 2, half 1 at byte 40; the other input
    // pointers stay good.
    std::memcpy(bad.data() + 8 * (2 * 1 + 0), &kernelAddress, 8);
    std::memcpy(bad.data() + 8 * (2 * 2 + 1), &unmapped, 8);
    // Succeeds after all the refused records, so none of them left inputs mapped; otherwise this
    // request would be refused like the next one.
    ASSERT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_INPUT_BUFFERS, bad.data(), static_cast<ULONG>(bad.size())),
              STATUS_SUCCESS);
    // Inputs once mapped stay mapped; outputs answer success and keep theirs.
    EXPECT_EQ(host.MapInputs(), STATUS_UNSUCCESSFUL);
    ASSERT_EQ(host.MapOutputs(), STATUS_SUCCESS);
    EXPECT_EQ(host.MapOutputs(), STATUS_SUCCESS);

    // Handles that name no event are taken without references; streaming still runs.
    UCHAR events[16] = {};
    const ULONGLONG bogus = 0x7FFF0;
    std::memcpy(events, &bogus, 8);
    ASSERT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_EVENTS, events, sizeof events), STATUS_SUCCESS);
    // Event handles are not a condition for streaming: the first names nothing and the second is
    // zero, yet START succeeds.
    ASSERT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_START), STATUS_SUCCESS);
    RunForMs(100);
    // No half is answered here, so input stops after two halves. Any position above zero proves
    // that the stream ran.
    EXPECT_GT(client.Position(), 0u);
}

TEST_F(AsioClientSessionTest, RefusesStreamingRequestsOutOfOrder)
{
    AsioClient client;
    EXPECT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_START), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_STOP), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_BUFFER_DONE), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_UNUSED_2), STATUS_UNSUCCESSFUL);
    // Unlike the requests above, the position is answered with success even when no stream exists.
    EXPECT_EQ(client.Position(), 0u);

    LoopbackHost host(client, 256);
    ASSERT_EQ(host.MapInputs(), STATUS_SUCCESS);
    // One direction gives no stream yet.
    EXPECT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_START), STATUS_UNSUCCESSFUL);
    // Releasing what is not held is harmless.
    EXPECT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_OUTPUT_BUFFERS_RELEASE), STATUS_SUCCESS);
    EXPECT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_EVENTS_RELEASE), STATUS_SUCCESS);
}

TEST_F(AsioClientSessionTest, StatusFlagsAreReadOnce)
{
    AsioClient client;
    LoopbackHost host(client, 256);
    host.Setup();
    ASSERT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_START), STATUS_SUCCESS);
    // A host that never answers makes the engine refuse the late output.
    RunForMs(500);
    // The host answers long after the stream stalled, and the 5 ms that follow let the engine act
    // on the release.
    host.Process(0);
    RunForMs(5);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    const ULONG flags = client.Get(KSPROPERTY_ASIOCLIENT_STATUS, &status);
    // Needed beside the flag test: a failed read leaves all ones in the value, and those would
    // contain the refused flag too.
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_NE(flags & kAsioOutputRefused, 0u);
    EXPECT_EQ(client.Get(KSPROPERTY_ASIOCLIENT_STATUS), 0u);
}

TEST_F(AsioClientSessionTest, BufferSizeFollowsTheGrid)
{
    AsioClient client;
    DeviceContext* context = Context();
    ASSERT_NE(context, nullptr);
    // Built directly on the device context, beside the session of the open handle, so that the
    // rounding can be called without a property request.
    AsioClientSession session(context);
    struct Case
    {
        ULONG Requested;
        ULONG Valid;
    };
    // Sizes go to the nearest multiple of 16 between 16 and 2048. 100 is 6.25 steps and becomes
    // 96; 104 is exactly 6.5 steps and goes up to 112.
    const Case cases[] = {{100, 96}, {104, 112}, {3000, 2048}, {0, 16}, {16, 16}, {2048, 2048}, {2047, 2048}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(session.ValidateBufferSize(c.Requested), c.Valid) << c.Requested;
    }
    // A size off the grid is refused by the request and not rounded, even though
    // ValidateBufferSize would offer 96 for it.
    EXPECT_EQ(SetBufferSize(client, 100), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(SetBufferSize(client, 96), STATUS_SUCCESS);

    ULONG sizes[4] = {};
    ASSERT_EQ(client.Request(KSPROPSETID_AsioClient, KSPROPERTY_ASIOCLIENT_BUFFER_SIZES, KSPROPERTY_TYPE_GET,
                             sizes, sizeof sizes),
              STATUS_SUCCESS);
    EXPECT_EQ(sizes[0], 16u);
    EXPECT_EQ(sizes[1], 2048u);
    // The size set just above is reported between the limits and the step, so the answer follows
    // the current setting.
    EXPECT_EQ(sizes[2], 96u);
    EXPECT_EQ(sizes[3], 16u);
}

TEST_F(AsioClientSessionTest, DescribesChannelsLatenciesAndClockSources)
{
    AsioClient client;
    UCHAR record[132] = {};
    ASSERT_EQ(client.Request(KSPROPSETID_AsioClient, KSPROPERTY_ASIOCLIENT_INPUT_CHANNEL, KSPROPERTY_TYPE_GET,
                             record, sizeof record, 0),
              STATUS_SUCCESS);
    EXPECT_NE(record[0], 0);
    // Channels count from 0, so kInChannels is the first index past the end. The largest ULONG
    // checks that the range test does not overflow.
    EXPECT_EQ(client.Request(KSPROPSETID_AsioClient, KSPROPERTY_ASIOCLIENT_INPUT_CHANNEL, KSPROPERTY_TYPE_GET,
                             record, sizeof record, kInChannels),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(client.Request(KSPROPSETID_AsioClient, KSPROPERTY_ASIOCLIENT_OUTPUT_CHANNEL, KSPROPERTY_TYPE_GET,
                             record, sizeof record, 0xFFFFFFFF),
              STATUS_UNSUCCESSFUL);

    ULONG latencies[2] = {};
    ASSERT_EQ(client.Request(KSPROPSETID_AsioClient, KSPROPERTY_ASIOCLIENT_LATENCIES, KSPROPERTY_TYPE_GET,
                             latencies, sizeof latencies),
              STATUS_SUCCESS);
    EXPECT_GT(latencies[0], 0u);
    EXPECT_GT(latencies[1], 0u);

    ClockSourceList sources = {};
    ASSERT_EQ(client.Request(KSPROPSETID_AsioClient, KSPROPERTY_ASIOCLIENT_CLOCK_SOURCES, KSPROPERTY_TYPE_GET,
                             &sources, sizeof sources),
              STATUS_SUCCESS);
    EXPECT_EQ(sources.Count, 1u);
    EXPECT_STREQ(sources.Sources[0].Name, "Internal");

    // A question asked as a set request: the rate travels in the data and the status is the
    // answer.
    EXPECT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_CAN_SAMPLE_RATE, 48000), STATUS_SUCCESS);
    EXPECT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_CAN_SAMPLE_RATE, 12345), STATUS_UNSUCCESSFUL);
}

TEST_F(AsioClientSessionTest, StoppedDeviceRefusesStreamingButStillAnswersLatencies)
{
    AsioClient client;
    LoopbackHost host(client, 256);
    host.Setup();
    ASSERT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_START), STATUS_SUCCESS);
    host.Stream(Runner(), 30);
    // Plug and Play asks with the query before it sends the stop itself, and the test keeps that
    // order while a stream is running.
    ASSERT_EQ(Send(IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
    ASSERT_EQ(Send(IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
    RunForMs(10);

    EXPECT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_START), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_BUFFER_DONE), STATUS_UNSUCCESSFUL);
    NTSTATUS status = STATUS_SUCCESS;
    client.Get(KSPROPERTY_ASIOCLIENT_STATUS, &status);
    EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
    // Latencies ask the device object only for what it has without a start.
    ULONG latencies[2] = {};
    EXPECT_EQ(client.Request(KSPROPSETID_AsioClient, KSPROPERTY_ASIOCLIENT_LATENCIES, KSPROPERTY_TYPE_GET,
                             latencies, sizeof latencies),
              STATUS_SUCCESS);
    // The session keeps its mappings until the handle closes.
    client.Close();
    RunForMs(10);
}

// A WAIT request as the kernel-streaming library hands it on: one stack location, its completion
// recorded and the IRP kept by the test.
class WaitRequest
{
public:
    WaitRequest() : m_Irp(IoAllocateIrp(1, FALSE))
    {
        // The routine is stored in the next stack location, and the line after makes that location
        // current, as if the IRP had been passed down. The order matters: the other way round, the
        // routine would be aimed past the single location. It is called on success, error and
        // cancel.
        IoSetCompletionRoutine(m_Irp, &WaitRequest::Completed, this, TRUE, TRUE, TRUE);
        IoSetNextIrpStackLocation(m_Irp);
    }
    // The IRP must be complete by now, since a queue that still held it would be left with a freed
    // request.
    ~WaitRequest() { IoFreeIrp(m_Irp); }
    WaitRequest(const WaitRequest&) = delete;
    WaitRequest& operator=(const WaitRequest&) = delete;

    PIRP Irp() const { return m_Irp; }
    bool Done = false;
    NTSTATUS Status = STATUS_PENDING;

private:
    static NTSTATUS Completed(PDEVICE_OBJECT, PIRP irp, PVOID context)
    {
        auto* self = static_cast<WaitRequest*>(context);
        self->Done = true;
        self->Status = irp->IoStatus.Status;
        // Stops further completion processing by the I/O manager, so the IRP stays with this
        // object and the destructor is the one place that frees it.
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    PIRP m_Irp;
};

TEST_F(AsioClientSessionTest, WaitsCompleteOldestFirstAndAllAtReset)
{
    AsioClientSession session(Context());
    WaitRequest first;
    WaitRequest second;
    WaitRequest third;
    ASSERT_EQ(session.QueueWait(first.Irp()), STATUS_PENDING);
    ASSERT_EQ(session.QueueWait(second.Irp()), STATUS_PENDING);
    ASSERT_EQ(session.QueueWait(third.Irp()), STATUS_PENDING);
    // Completes one request per call: the first is done while the second and third stay queued.
    session.CompleteWait();
    EXPECT_TRUE(first.Done);
    EXPECT_EQ(first.Status, STATUS_SUCCESS);
    EXPECT_FALSE(second.Done);

    // A cancelled wait leaves the queue on its own.
    IoCancelIrp(second.Irp());
    EXPECT_TRUE(second.Done);
    EXPECT_EQ(second.Status, STATUS_CANCELLED);
    EXPECT_FALSE(third.Done);

    session.Reset();
    EXPECT_TRUE(third.Done);
    // Reset ends the waits with success, not with STATUS_CANCELLED, which is reserved here for the
    // request cancelled on its own.
    EXPECT_EQ(third.Status, STATUS_SUCCESS);
    // Nothing queued: completing is harmless.
    session.CompleteWait();
}

// Memory below 2 GB, so that a 32-bit caller's pointers can name it.
class LowMemory
{
public:
    explicit LowMemory(size_t bytes) : m_Bytes(bytes)
    {
        void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        // mmap reports failure with MAP_FAILED, which is not null. It is turned into null so that
        // Get can be tested simply and the destructor skips munmap.
        m_Memory = memory == MAP_FAILED ? nullptr : static_cast<LONG*>(memory);
    }
    ~LowMemory()
    {
        if (m_Memory != nullptr)
        {
            munmap(m_Memory, m_Bytes);
        }
    }
    LowMemory(const LowMemory&) = delete;
    LowMemory& operator=(const LowMemory&) = delete;
    LONG* Get() const { return m_Memory; }

private:
    size_t m_Bytes;
    LONG* m_Memory;
};

TEST_F(AsioClientSessionTest, ThirtyTwoBitCallerStreamsWithNarrowRecords)
{
    AsioClient client(true);
    constexpr ULONG kFrames = 128;
    LowMemory memory(static_cast<size_t>(kInChannels + kOutChannels) * 2 * kFrames * 4);
    ASSERT_NE(memory.Get(), nullptr);
    // One block holds all buffers: input channels take the first slots, outputs the following
    // ones, each with two halves in a row. Slot 3, half 1 starts at sample (3 * 2 + 1) * 128 =
    // 896.
    auto half = [&](ULONG slot, ULONG h) { return memory.Get() + (static_cast<size_t>(slot) * 2 + h) * kFrames; };
    auto record = [&](ULONG firstSlot, ULONG channels) {
        std::vector<UCHAR> bytes(kAsioBufferRecordBytes32, 0);
        for (ULONG c = 0; c < channels; ++c)
        {
            for (ULONG h = 0; h < 2; ++h)
            {
                const auto pointer = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(half(firstSlot + c, h)));
                // The narrow record has the same layout with four-byte pointers: channel 2, half 1
                // is at byte 20, and the 40 pointers end at 160, where the length follows.
                std::memcpy(bytes.data() + 4 * (2 * c + h), &pointer, 4);
            }
        }
        const ULONG halfBytes = kFrames * 4;
        std::memcpy(bytes.data() + 160, &halfBytes, 4);
        return bytes;
    };
    std::vector<UCHAR> inputs = record(0, kInChannels);
    std::vector<UCHAR> outputs = record(kInChannels, kOutChannels);
    ASSERT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_INPUT_BUFFERS, inputs.data(), kAsioBufferRecordBytes32),
              STATUS_SUCCESS);
    ASSERT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_OUTPUT_BUFFERS, outputs.data(), kAsioBufferRecordBytes32),
              STATUS_SUCCESS);
    ASSERT_EQ(client.SetEvents(), STATUS_SUCCESS);
    for (ULONG h = 0; h < 2; ++h)
    {
        for (ULONG f = 0; f < kFrames; ++f)
        {
            // Output channel 0 is filled once, with the same frames in both halves, and not
            // rewritten. The loop below can therefore look for the marker alone and not for a
            // rising index.
            half(kInChannels, h)[f] = OutputTag(0, f);
        }
    }
    ASSERT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_START), STATUS_SUCCESS);

    std::vector<ULONG> order;
    bool looped = false;
    for (ULONG t = 0; t < 300; ++t)
    {
        RunForMs(1);
        // Looking at event 0 before event 1 keeps the order right as long as one look finds one
        // event; a half lasts about 2.9 ms against steps of 1 ms.
        for (ULONG event = 0; event < 2; ++event)
        {
            if (client.Signalled(event))
            {
                order.push_back(event);
                for (ULONG f = 0; f < kFrames; ++f)
                {
                    looped = looped || (half(0, 1 - event)[f] & 0xFF) == static_cast<LONG>(kMarker);
                }
                EXPECT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_BUFFER_DONE), STATUS_SUCCESS);
            }
        }
    }
    EXPECT_GT(order.size(), 20u);
    EXPECT_TRUE(Alternates(order));
    EXPECT_TRUE(looped);
}

// A large-address-aware 32-bit host owns addresses up to 4 GB. Pages there are only registered as
// the caller's: nothing may touch them, so the outputs stay unmapped and nothing streams.
TEST_F(AsioClientSessionTest, AThirtyTwoBitCallersBuffersAboveTwoGigabytesAreMapped)
{
    constexpr ULONG kHalfBytes = 256 * 4;
    constexpr ULONG kHighBuffers = 0xC0000000;
    // Declared before the client and so destroyed after it: the range stays registered until the
    // handle has been closed.
    sim::UserBuffer pages(reinterpret_cast<const void*>(ULONG_PTR{kHighBuffers}), 2 * kHalfBytes);
    AsioClient client(true);
    std::vector<UCHAR> record(kAsioBufferRecordBytes32, 0);
    for (ULONG h = 0; h < 2; ++h)
    {
        // Half 0 is at 0xC0000000 and half 1 at 0xC0000400. Both have the top bit set, so they
        // name these pages only when widened to 64 bits without sign extension. Only channel 0
        // gets pointers.
        const ULONG pointer = kHighBuffers + h * kHalfBytes;
        std::memcpy(record.data() + 4 * h, &pointer, 4);
    }
    std::memcpy(record.data() + 160, &kHalfBytes, 4);
    // Success alone does not prove a mapping, since a record with foreign pointers is accepted as
    // well. The refusal of the second request shows that the pages are held, and the success after
    // the release shows what caused that refusal.
    ASSERT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_INPUT_BUFFERS, record.data(), kAsioBufferRecordBytes32),
              STATUS_SUCCESS);
    // Inputs that hold their pages refuse a second mapping.
    EXPECT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_INPUT_BUFFERS, record.data(), kAsioBufferRecordBytes32),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_INPUT_BUFFERS_RELEASE), STATUS_SUCCESS);
    EXPECT_EQ(client.Set(KSPROPERTY_ASIOCLIENT_INPUT_BUFFERS, record.data(), kAsioBufferRecordBytes32),
              STATUS_SUCCESS);
}

} // namespace
