#pragma once

// What an ASIO session does with the driver's audio road, without the ASIO layer: one
// ClientRingAudioStream of the device's input in blocks of a fixed size, double-buffered, and the
// output written one block ahead of the input through the engine client's block writer. The
// output carries each frame's index, so with the device in loop-back every input frame on the
// looped channels names the output frame it came from: that gives the round trip, and every
// frame is checked on the way.

#include "kernel/ntddk.h"
#include "streamdriver/hardware/RingStreamCallback.h"

#include <vector>

class AudioEngineClient;
class ClientRingAudioStream;

namespace demo
{

struct SessionStats
{
    ULONGLONG Blocks = 0;
    ULONGLONG FramesIn = 0;
    ULONGLONG FramesOut = 0;
    ULONGLONG Late = 0;
    ULONGLONG NoRoom = 0;
    ULONGLONG WriteErrors = 0;
    ULONGLONG GeneratorFaults = 0; // input channels the device feeds with its counter
    ULONGLONG LoopFaults = 0;      // looped channels not carrying the expected output frame
    LONGLONG RoundTripFrames = -1; // output frame j comes back as input frame j + this
    ULONG Flags = 0;
};

class HostSession final : public RingStreamCallback
{
public:
    HostSession(AudioEngineClient* client, ULONG blockFrames, ULONG outputChannels, ULONG inputChannels);
    ~HostSession();

    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Adds the stream, hands it the first block and activates it (streaming starts). 0 on success.
    LONG Start();
    void Stop();

    const SessionStats& Stats() const { return m_Stats; }

    void OnBufferComplete(RingAudioStream* stream) override;
    void OnFormatMismatch(RingAudioStream* stream, ULONG formatId) override;
    void OnStatusFlags(RingAudioStream* stream, ULONG flags) override;

private:
    void CheckInput(const LONG* block);
    void WriteOutput(bool silent);

    AudioEngineClient* m_Client;
    ClientRingAudioStream* m_Stream = nullptr;
    ULONG m_BlockFrames;
    ULONG m_OutputChannels;
    ULONG m_InputChannels;
    std::vector<LONG> m_Input;
    void* m_InputBlocks[2][1] = {};
    ULONG m_Current = 0;
    std::vector<LONG> m_Output;
    LONG m_Position = -1;
    std::vector<ULONG> m_Generator; // last counter index per generated channel
    bool m_GeneratorStarted = false;
    SessionStats m_Stats;
};

} // namespace demo
