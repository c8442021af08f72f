#pragma once

// The streaming session of one control-filter handle: the client maps two halves of one buffer
// per channel and hands two events; the session registers a ClientRingAudioStream with the
// engine client, cuts each half into transfer periods, fills the input halves, sets the event of
// the half the client may process next and sends the client's released output halves to the
// engine. Property handlers run at PASSIVE_LEVEL; the ring-stream callbacks at DISPATCH_LEVEL
// with the stream's deliver lock held, which BufferDone and every teardown take as well.

#include "ks/ks.h"
#include "streamdriver/hardware/AudioFormatRecord.h"
#include "streamdriver/hardware/RingStreamCallback.h"

class ClientRingAudioStream;
class DeviceContext;

// The session's channel limit per direction.
constexpr ULONG kAsioMaxChannels = 20;

// Status flags (read and cleared by the client).
// kStreamFailedFlags from the engine is kAsioRestarted: the host resets the session for both.
constexpr ULONG kAsioOutputRefused = 0x1;
constexpr ULONG kAsioInputOverflow = 0x2;
constexpr ULONG kAsioDefaultSizeChanged = 0x10;
constexpr ULONG kAsioRestarted = 0x20;
static_assert(kAsioRestarted == kStreamFailedFlags);
constexpr ULONG kAsioClockRateMismatch = 0x40;
constexpr ULONG kAsioClockUnlocked = 0x80;
// Never stored: a restart executed at the next release of half 1.
constexpr ULONG kAsioRestartRequest = 0x100;

// Setup-mask bits.
constexpr ULONG kAsioInputsMapped = 0x1;
constexpr ULONG kAsioOutputsMapped = 0x2;
constexpr ULONG kAsioEventsHeld = 0x4;

// A buffer record widened to the 64-bit form: Buffers[channel][half], byte length of one half.
struct AsioBufferRecord
{
    ULONGLONG Buffers[kAsioMaxChannels][2];
    ULONG HalfBytes;
};

class AsioClientSession final : public RingStreamCallback
{
public:
    enum class Direction
    {
        Input,
        Output,
    };

    explicit AsioClientSession(DeviceContext* context);
    ~AsioClientSession();
    AsioClientSession(const AsioClientSession&) = delete;
    AsioClientSession& operator=(const AsioClientSession&) = delete;

    // The file object of the last request that set events or buffers; non-null means the session
    // has a client.
    void SetClientFile(PFILE_OBJECT file) { m_ClientFile = file; }

    // Locks and maps the client's halves. Inputs already mapped: STATUS_UNSUCCESSFUL; outputs
    // already mapped: success, the old mapping stays. A length that is no whole number of 32-bit
    // frames or outside the format's buffer range: STATUS_INVALID_PARAMETER. A half whose range
    // cannot be locked stays unmapped. PASSIVE_LEVEL.
    NTSTATUS MapBuffers(Direction direction, const AsioBufferRecord& record, KPROCESSOR_MODE mode);
    // Stops streaming and removes the ring stream first, then unlocks the pages. PASSIVE_LEVEL.
    void UnmapBuffers(Direction direction);
    // Handles of the two half events (0: none). Success, also when events are held already.
    NTSTATUS SetEvents(HANDLE half0, HANDLE half1, KPROCESSOR_MODE mode);
    // Stops streaming first when the events are in use. PASSIVE_LEVEL.
    void ReleaseEvents();

    NTSTATUS Start();
    NTSTATUS Stop();
    NTSTATUS BufferDone();
    // Returns and clears the status flags.
    ULONG TakeStatusFlags();
    // The sample position in frames; 0 (and forgotten) while the ring stream is absent or inactive.
    ULONGLONG GetPosition();
    bool IsRunning();

    // Pending WAIT requests: Queue marks the IRP pending and answers STATUS_PENDING; Complete
    // finishes the oldest (none: nothing); CompleteAll every one (also at device loss, up to
    // DISPATCH_LEVEL). A WAIT queued once the device is no longer started is completed at once.
    NTSTATUS QueueWait(PIRP irp);
    void CompleteWait();
    void CompleteAllWaits();

    // Buffer sizes in frames. The nearest size on the format's grid (0: none); while the stream
    // runs, its own size whatever is asked (0 when it has none).
    ULONG ValidateBufferSize(ULONG requested);
    NTSTATUS SetBufferSize(ULONG requested);
    // The size the device-control buffer-size property reports and latencies are computed for.
    ULONG GetReportedBufferSize() const;
    // A rate this handle's request set, under its request lock: becomes RequestedSampleRate, and the
    // session's own size is checked against it at once.
    void NoteSampleRate(ULONG rate);
    // A rate another handle's request set (RequestedSampleRate holds it): the size is checked at this
    // session's next request, under its own lock, by ApplyNotedRate. The other handle's walk touches
    // nothing that this handle's requests change or free (the stream, the sizes). Any IRQL.
    void NoteSampleRateLater();
    // Every request of the session that reads or uses its size calls it first, under its lock.
    void ApplyNotedRate();
    bool CanUseSampleRate(ULONG rate);
    void AddStatusFlags(ULONG flags);

    // Releases everything when the handle closes. PASSIVE_LEVEL.
    void Reset();

    // RingStreamCallback, DISPATCH_LEVEL; an input period delivered is the session's OnPacket.
    void OnBufferComplete(RingAudioStream* stream) override { OnPacket(stream); }
    void OnPacket(RingAudioStream* stream);
    void OnFormatMismatch(RingAudioStream* stream, ULONG formatId) override;
    void OnStatusFlags(RingAudioStream* stream, ULONG flags) override;

private:
    friend class AsioClientSessionProbe;

    // Keeps the own size on the grid of the current rate: the default when it fits, else the
    // nearest that does.
    void KeepBufferSizeValid();
    void Attach(ULONG bits);
    void Detach(ULONG bits);
    // Deactivates the stream and, under the deliver lock, forgets what the streaming path uses.
    void Quiesce();
    void ComputePeriodsPerHalf();
    // Periods per half and the stream's period for the current format and size; false when the
    // format cannot be served (no period, a period beyond the buffer range, too many channels).
    bool ConfigureStream();
    void SetInputPointers();
    void SetOutputPointers();
    LONG WriteOutputPeriod();
    // Caller holds the deliver lock.
    void ResumeInputIfComplete();
    // Sets the event of the half the host takes next, so that it sends BUFFER_DONE and reads the
    // status. DISPATCH_LEVEL.
    void WakeHostForStatus();
    bool IsStreamActive();
    bool IsReady();

    DeviceContext* m_Context;
    ULONG m_InputHalf = 0;
    ULONG m_OutputHalf = 0;
    ULONG m_SetupMask = 0;
    ClientRingAudioStream* m_Stream = nullptr;
    PFILE_OBJECT m_ClientFile = nullptr;
    PMDL m_InputMdls[kAsioMaxChannels][2] = {};
    PMDL m_OutputMdls[kAsioMaxChannels][2] = {};
    ULONG m_HalfFrames = 0;
    HANDLE m_EventHandles[2] = {};
    PKEVENT m_Events[2] = {};
    ULONG m_OutputReleased[2] = {};
    ULONG m_InputState[2] = {};
    volatile LONG m_StatusFlags = 0;
    ULONGLONG m_SamplePosition = 0;
    UCHAR m_RestartRequest = 0;
    LIST_ENTRY m_WaitQueue;
    KSPIN_LOCK m_WaitLock;
    void* m_OutputAddresses[2][kAsioMaxChannels] = {};
    void* m_InputAddresses[2][kAsioMaxChannels] = {};
    AudioFormatRecord m_Format = {};
    ULONG m_BufferSize = 0;
    // Another handle set a rate since this session last checked its size.
    volatile LONG m_RateNoted = 0;
    // As many entries as a stream can index (null beyond the session's channels), so that a
    // stream still configured for another layout never reads past them.
    void* m_InputPointers[kMaxChannelBlocks] = {};
    const void* m_OutputPointers[kMaxChannelBlocks] = {};
    ULONG m_PeriodsPerHalf = 0;
    // The periods per half the stream was configured for; the streaming path uses only these, so a
    // size changed meanwhile never makes the periods overrun a half.
    ULONG m_StreamPeriods = 1;
    ULONG m_InputPeriod = 0;
    ULONG m_OutputPeriod = 0;
    ULONG m_PendingOutput = 0;
    bool m_FirstPeriod = false;
    ULONG m_ReleaseToggle = 0;
};
