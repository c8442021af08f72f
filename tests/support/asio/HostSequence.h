#pragma once

// The host sequence audio applications walk, run on the simulated machine from its main thread:
// load the driver, init, name and version, channels and their names, latencies, buffer sizes,
// can-sample-rate and set-rate, clock sources, createBuffers for every channel, start, the machine
// run for the session's length while the driver's thread switches halves, stop, disposeBuffers,
// release. A reset request from the driver (device lost) ends the stream; when the caller can
// bring the device back, the host creates the driver anew and streams on.

#include "tests/support/asio/AsioHost.h"
#include "tests/support/asio/LoopbackSignal.h"

#include <functional>
#include <string>
#include <vector>

namespace asiohost
{

struct SequenceOptions
{
    std::string LibraryPath;
    ULONG Rate = 48000;
    LONG BufferFrames = 0; // 0: the driver's preferred size
    ULONG Milliseconds = 10000;
    ULONG StepMs = 250;           // machine run between looks at the driver's messages
    LONGLONG UnplugAtMs = -1;     // Unplug is called then
    std::function<void()> Unplug; // pulls the device
    std::function<bool()> Replug; // brings it back; false: the host stops there
    std::function<void(ULONG doneMs)> Progress;
    ULONGLONG RecordFrames = 0; // inputs kept for a WAV file
    HostOptions Host;
};

// One stream from start to stop: the first, or one after a reset.
struct StreamPart
{
    ULONG StartMs = 0; // session time of start and stop
    ULONG EndMs = 0;
    LONG InputLatency = 0; // as the driver reported them for the stream's buffers
    LONG OutputLatency = 0;
    SwitchStats Stats;
    LoopbackResult Loop; // of this stream only
    ULONGLONG ExpectedSwitches = 0;
};

struct SequenceResult
{
    HRESULT LoadResult = E_FAIL;
    bool Initialised = false;
    std::string InitError;
    DriverDescription Description;
    ASIOError CanRate = ASE_NotPresent;
    ASIOError SetRate = ASE_NotPresent;
    ASIOSampleRate RateAfter = 0;
    LONG BufferFrames = 0;
    ASIOError Create = ASE_NotPresent;
    ASIOError Start = ASE_NotPresent;
    ASIOError Stop = ASE_NotPresent;
    ASIOError Dispose = ASE_NotPresent;
    HRESULT CanUnload = E_FAIL; // DllCanUnloadNow after the last release
    SwitchStats Stats;          // of the last stream
    ULONGLONG Switches = 0;     // over every stream
    ULONGLONG ExpectedSwitches = 0;
    ULONG ResetRequests = 0;
    ULONG Restarts = 0; // streams started again after a reset
    bool StreamingAfterReset = false;
    ULONG StreamedMs = 0;
    std::vector<StreamPart> Parts; // every stream that started, in order
};

class HostSequence
{
public:
    explicit HostSequence(const SequenceOptions& options);

    // Walks the whole sequence; the host stays loaded until the object goes.
    SequenceResult Run();

    AsioHost& Host() { return m_Host; }
    LoopbackSignal& Signal() { return m_Signal; }

private:
    // Load .. start; false when the stream did not start.
    bool Open(SequenceResult& result, bool first);
    void Close(SequenceResult& result, ULONG startMs, ULONG endMs);
    ULONGLONG ExpectedSwitches(ULONG ms, LONG bufferFrames) const;

    SequenceOptions m_Options;
    AsioHost m_Host;
    LoopbackSignal m_Signal;
    ULONGLONG m_FramesAtStart = 0;
};

} // namespace asiohost
