/*
 * Streams audio through a ring stream and checks every block as it arrives. Each completion
 * callback checks the input, writes the next numbered output block and hands the other input
 * buffer back, which keeps the stream going. Samples carry their channel and frame index, so gaps
 * in the generator channels and errors in the looped output show up by arithmetic alone. Start
 * must come before any callback, and the client must outlive the session.
 */
#include "HostSession.h"

#include "streamdriver/hardware/AudioEngineClient.h"
#include "streamdriver/hardware/AudioFormatRecord.h"
#include "streamdriver/hardware/ClientRingAudioStream.h"
#include "streamdriver/hardware/StreamEngine.h"
#include "usb/q6m/Q6MSettings.h"

namespace demo
{
namespace
{

constexpr ULONG kIndexMask = 0xFFFFF;
// Silence never carries it, so a looped frame is told from the warm-up's zeros.
constexpr LONG kMarker = 0x5A;

LONG OutputSample(ULONG channel, ULONGLONG frame)
{
    return sim::Q6MCounterSample(channel, frame) | kMarker;
}

ULONG IndexOf(LONG sample)
{
    // Bits 8 to 27 hold the index: 0x1000035A gives 3. It wraps to 0 after 0xFFFFF.
    return (static_cast<ULONG>(sample) >> 8) & kIndexMask;
}

} // namespace

HostSession::HostSession(AudioEngineClient* client, ULONG blockFrames, ULONG outputChannels, ULONG inputChannels)
    : m_Client(client), m_BlockFrames(blockFrames), m_OutputChannels(outputChannels),
      m_InputChannels(inputChannels), m_Input(2 * static_cast<size_t>(blockFrames) * inputChannels),
      m_Output(static_cast<size_t>(blockFrames) * outputChannels),
      m_Generator(inputChannels > outputChannels ? inputChannels - outputChannels : 0)
{
    m_InputBlocks[0][0] = m_Input.data();
    // Two interleaved blocks share one allocation. With 64 frames and 4 channels the second starts
    // at sample 256 of 512.
    m_InputBlocks[1][0] = m_Input.data() + static_cast<size_t>(blockFrames) * inputChannels;
}

HostSession::~HostSession()
{
    Stop();
}

LONG HostSession::Start()
{
    m_Stream = m_Client->AddClientRingStream(this);
    if (m_Stream == nullptr)
    {
        return static_cast<LONG>(0x8007000E);
    }
    m_Stream->SetBlockWriter(m_Client->GetBlockWriter());
    AudioFormatRecord record = {};
    m_Client->GetFormat(&record);
    LONG answer = m_Stream->Configure(record, m_BlockFrames, 4, m_InputChannels, 0);
    if (answer == 0)
    {
        // Hands over the first input buffer before activation, so the stream has somewhere to put
        // its first block. A failure here or above leaves the stream registered until Stop removes
        // it.
        answer = m_Stream->Drain(m_InputBlocks[m_Current], 0);
    }
    if (answer == 0)
    {
        answer = m_Client->SetRingStreamActive(m_Stream, true);
    }
    return answer;
}

void HostSession::Stop()
{
    if (m_Stream != nullptr)
    {
        m_Client->SetRingStreamActive(m_Stream, false);
        m_Client->RemoveClientRingStream(m_Stream);
        // Clearing the pointer turns a second call, such as the destructor's, into a no-op.
        m_Stream = nullptr;
    }
}

void HostSession::OnBufferComplete(RingAudioStream* stream)
{
    const LONG* block = m_Input.data() + static_cast<size_t>(m_Current) * m_BlockFrames * m_InputChannels;
    // Flipped before the Drain below, which must get the buffer not just filled; a nested callback
    // also reads this index.
    m_Current ^= 1;
    ++m_Stats.Blocks;
    CheckInput(block);
    m_Stats.FramesIn += m_BlockFrames;
    if (m_Position < 0)
    {
        // The first block's write position; one block of silence puts the output a block ahead.
        m_Position = static_cast<ClientRingAudioStream*>(stream)->GetStartPosition();
        WriteOutput(true);
    }
    WriteOutput(false);
    // May complete the next block at once and call back in: nothing runs after it.
    stream->Drain(m_InputBlocks[m_Current], 0);
}

void HostSession::OnFormatMismatch(RingAudioStream*, ULONG)
{
    ++m_Stats.WriteErrors;
}

void HostSession::OnStatusFlags(RingAudioStream*, ULONG flags)
{
    m_Stats.Flags |= flags;
}

void HostSession::CheckInput(const LONG* block)
{
    for (ULONG f = 0; f < m_BlockFrames; ++f)
    {
        const LONG* frame = block + static_cast<size_t>(f) * m_InputChannels;
        const ULONGLONG n = m_Stats.FramesIn + f;
        for (ULONG c = m_OutputChannels; c < m_InputChannels; ++c)
        {
            ULONG& last = m_Generator[c - m_OutputChannels];
            const ULONG index = IndexOf(frame[c]);
            // The top four bits must name the channel, the low byte must be zero and the index
            // must follow the previous one. The first frame has no predecessor, so its index is
            // accepted as it is.
            const bool good = (static_cast<ULONG>(frame[c]) >> 28) == c && (frame[c] & 0xFF) == 0 &&
                              (!m_GeneratorStarted || index == ((last + 1) & kIndexMask));
            m_Stats.GeneratorFaults += good ? 0 : 1;
            // Taken over even from a bad sample, so a jump counts once: 5, 9, 10 gives one fault.
            last = index;
        }
        m_GeneratorStarted = m_GeneratorStarted || m_InputChannels > m_OutputChannels;

        if (m_Stats.RoundTripFrames < 0)
        {
            if ((frame[0] & 0xFF) != kMarker)
            {
                continue;
            }
            // The first marked frame fixes the delay: output index 0 seen at input frame 480 gives
            // 480. This holds only while the index has not wrapped.
            m_Stats.RoundTripFrames = static_cast<LONGLONG>(n) - IndexOf(frame[0]);
        }
        const LONGLONG j = static_cast<LONGLONG>(n) - m_Stats.RoundTripFrames;
        if (j < 0 || static_cast<ULONGLONG>(j) >= m_Stats.FramesOut)
        {
            continue;
        }
        for (ULONG c = 0; c < m_OutputChannels; ++c)
        {
            if (frame[c] != OutputSample(c, static_cast<ULONGLONG>(j)))
            {
                ++m_Stats.LoopFaults;
                // One fault per frame, however many channels differ.
                break;
            }
        }
    }
}

void HostSession::WriteOutput(bool silent)
{
    for (ULONG f = 0; f < m_BlockFrames; ++f)
    {
        for (ULONG c = 0; c < m_OutputChannels; ++c)
        {
            m_Output[static_cast<size_t>(f) * m_OutputChannels + c] =
                silent ? 0 : OutputSample(c, m_Stats.FramesOut + f);
        }
    }
    const void* buffers[1] = {m_Output.data()};
    const LONG answer =
        m_Client->WriteBlock(&m_Position, buffers, m_BlockFrames, kSampleFormatLe32, m_OutputChannels, 0);
    if (silent)
    {
        // The lead-in only moves the position: the device may have passed its start already.
        return;
    }
    m_Stats.Late += answer == StreamEngine::kLate ? 1 : 0;
    m_Stats.NoRoom += answer == StreamEngine::kNoRoom ? 1 : 0;
    m_Stats.WriteErrors += answer != 0 && answer != StreamEngine::kLate && answer != StreamEngine::kNoRoom;
    // Advances whatever the answer was, so the numbering moves on by one block per callback. The
    // silent lead-in isn't counted, which makes frame 0 the first marked one.
    m_Stats.FramesOut += m_BlockFrames;
}

} // namespace demo
