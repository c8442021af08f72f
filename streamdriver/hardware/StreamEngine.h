#pragma once

// The audio core of the kernel driver, one per stream manager. Keeps the current format record
// and rate, the output ring (the device's output frames, sent to the OUT transfers straight from
// its contiguous storage), the client output ring (the clients' output before the mixer, kept for
// metering), the mixer matrix and the peak arrays, and the positions that keep the device's
// input, the device's output and the clients' writes in step. The output side is mixed in place:
// the rings start silent, clients add into them ahead of the device, and every input packet
// silences what the device has consumed.
// Lock order: input lock, then the client's locks, then the engine lock, then a peak lock or the
// keep-streaming lock; keep-streaming lock, then the client's state lock. The engine lock is never
// held while the client is called.

#include "kernel/ntddk.h"
#include "streamdriver/hardware/AudioFormatRecord.h"
#include "streamdriver/hardware/DeferredFreeAllocator.h"
#include "streamdriver/hardware/DeferredPacketCopy.h"
#include "streamdriver/hardware/FrameRing.h"
#include "streamdriver/hardware/MixerMatrix.h"
#include "streamdriver/hardware/U32Array.h"

class AudioEngineClient;
class EngineManagerLink;

class StreamEngine
{
public:
    // SetFormat: keep the current rate when the new table holds it.
    static constexpr ULONG kKeepRateIndex = 0xFFFFFFFF;
    // SetFormat: a ring could not be configured for the record.
    static constexpr NTSTATUS kRingFailed = -3;
    // WriteClientBlock: the device's read position has passed the block's position (or nearly).
    static constexpr NTSTATUS kLate = -2;
    // WriteClientBlock: the block would come too close to the device's read position.
    static constexpr NTSTATUS kNoRoom = -1;
    static constexpr NTSTATUS kStaleFormat = static_cast<NTSTATUS>(0x8000000A);
    // Flag of the first cycle after a restart.
    static constexpr ULONG kRestartFlag = 0x100;
    static constexpr ULONG kDeferredCopies = 64;
    static constexpr ULONG kDefaultStartDelayMs = 15;

    // The output ring's allocator must give page-aligned contiguous storage; storage it must give
    // back while a spin lock is held waits for the next ResetRings or Destroy below DISPATCH_LEVEL.
    StreamEngine(EngineManagerLink* manager, RingAllocator* outputAllocator,
                 RingAllocator* clientOutputAllocator);
    StreamEngine(const StreamEngine&) = delete;
    StreamEngine& operator=(const StreamEngine&) = delete;

    // Set by the client's constructor; cleared before the client is destroyed.
    void SetClient(AudioEngineClient* client);
    AudioEngineClient* GetClient() const { return m_Client; }

    // 0; kRingFailed; 0x8007000E out of memory; 0x80004005 while the manager streams (nothing
    // changes). IRQL <= DISPATCH_LEVEL.
    NTSTATUS SetFormat(const AudioFormatRecord& record, ULONG rateIndex);
    // Clears the client, rate and manager and releases all storage. IRQL <= APC_LEVEL.
    void Destroy();
    // Silences both rings and sets their positions to 0; drops every deferred packet copy.
    // Below DISPATCH_LEVEL also frees output storage left over from a reconfiguration.
    void ResetRings();
    // Prepares a new start of the isochronous streams; restart marks the first started cycle
    // when the engine had been started.
    void PrepareStart(bool restart);
    // The current rate in Hz.
    ULONG GetState(ULONG* formatId, ULONG* rateIndex);
    // The rate in Hz after the call; a stale *formatId changes nothing and receives the
    // current id. Asks the client whether it streams, so never call it with a client lock held.
    ULONG SetSampleRateIndex(ULONG* formatId, ULONG rateIndex);
    // Mode 0 stop, 1 start, 2 start for a further stream; 0x80004005 for another mode.
    NTSTATUS SetStreaming(ULONG mode);
    // The keep-streaming option: while on, the device keeps streaming without clients. Acts only
    // when the value changes. 0.
    NTSTATUS SetKeepStreaming(bool on);
    bool GetKeepStreaming();
    void SetStartDelay(ULONG milliseconds);
    // A copy of the current record.
    void GetFormat(AudioFormatRecord* record);

    // One completed input packet: one buffer per input block (null for none), the frames of the
    // OUT slot at the same ring position, and the USB layer's safety margin in milliseconds: clients
    // lead the device by that many of the current rate's output offsets (and one more). Frames until
    // the client next needs service; -1 to stop streaming. DISPATCH_LEVEL; allocates nothing.
    LONG ProcessInputPacket(LONG startFrame, PUCHAR const* inputBuffers, ULONG inputFrames, ULONG flags,
                            ULONG outputFrames, ULONG safetyMarginMs);

    // Adds a client block into the output ring at *position, converted to the device's format:
    // one interleaved buffer of interleavedChannels channels, or (0) one buffer per output
    // channel. *position advances by the frames whether written or not. 0; kNoRoom; kLate;
    // kStaleFormat (position unchanged); 0x80070057 for a position outside the ring.
    // IRQL <= DISPATCH_LEVEL; allocates nothing.
    NTSTATUS WriteClientBlock(ULONG formatId, LONG* position, const void* const* buffers, ULONG frames,
                              SampleFormatCode format, ULONG interleavedChannels, ULONG firstChannel);
    // Adds the active input channels through the matrix's input rows at *monitorPosition.
    NTSTATUS MixInputMonitor(LONG* monitorPosition, const void* const* inputBuffers, ULONG frames);
    // Points the OUT transfer that begins at bus frame startFrame into the output ring (*bufferSlot
    // null, or the packet lies inside one page), or copies the packet into the transfer's own
    // buffer of bufferBytes bytes and remembers the copy. *bufferSlot becomes null when there is
    // nothing to send. DISPATCH_LEVEL; allocates nothing.
    void FillOutputPacket(LONG startFrame, ULONG frames, ULONG groupIndex, PVOID* bufferSlot,
                          ULONG bufferBytes, bool forceCopy, LONG predecessorStartFrame,
                          ULONG predecessorFrames);
    // The transfer that owns destination completed: forget its copy.
    void ReleaseOutputCopy(LONG startFrame, ULONG frames, ULONG groupIndex, PVOID destination);

    // Peaks since the last read, for the device object: copies at most `count` values, zeroes
    // the whole array and answers the values copied. The first read enables metering.
    ULONG ReadClientPeaks(ULONG* peaks, ULONG count);
    ULONG ReadOutputPeaks(ULONG* peaks, ULONG count);
    // One row of the mixer matrix; the first write enables mixing. 0x80070057 outside the matrix.
    NTSTATUS SetMixerRow(ULONG row, const LONGLONG* gains, ULONG firstColumn, ULONG count);
    NTSTATUS GetMixerRow(ULONG row, LONGLONG* gains, ULONG firstColumn, ULONG count);
    // The device-control mixer record: every row of the record's window, each under the engine
    // lock; a row outside the matrix fails alone. 0, or 0xC0000001 when a row failed or the
    // window does not fit the record.
    NTSTATUS SetMixerValues(const MixerRecord& record);
    NTSTATUS GetMixerValues(MixerRecord* record);
    ULONG GetMixerRows();
    ULONG GetMixerColumns();

private:
    // Caller holds the engine lock.
    void ResetRingsLocked();
    void ClearDeferredCopies();
    void RefreshOutputCopies(ULONG position, ULONG frames);
    // Repeats what a write of `frames` frames at position (within the ring) changed of one copy.
    void RefreshOutputCopy(DeferredPacketCopy& entry, ULONG position, ULONG frames);
    LONG OutputOffsetAt(ULONG rateIndex) const;
    // Sizes both rings for the record; *rows receives the input rows, *columns the gain columns.
    NTSTATUS ConfigureRings(ULONG guard, ULONG callbackDelay, ULONG* rows, ULONG* columns);
    // Raises at most `limit` peaks from the ring's frames at position, under `lock`.
    void MeterRing(const FrameRing& ring, ULONG position, ULONG frames, U32Array* peaks, KSPIN_LOCK* lock,
                   ULONG limit);
    // Raises the input peaks, which follow firstEntry entries, under the client peak lock.
    void MeterInput(const ChannelBlockSet& inputs, ULONG firstEntry, const void* const* inputBuffers,
                    ULONG frames);
    ULONG ReadPeaks(U32Array* array, KSPIN_LOCK* lock, ULONG* peaks, ULONG count);
    // 0 when `frames` fit at position with the lateness margin to spare, else kLate or kNoRoom.
    // Moves both rings' write positions to position.
    NTSTATUS CheckRoom(ULONG position, ULONG frames);
    // The client output ring is read only to meter it, so the frames the device consumed need not
    // be silenced at once: they owe their silence, [m_OwedStart, + m_OwedFrames), until a client
    // writes them (one that covers every channel writes instead of adding into silence) or
    // metering runs.
    void OweClientSilence(ULONG position, ULONG frames);
    void PayClientSilence(ULONG frames);
    void WriteClientOutput(ULONG position, ULONG frames, const ChannelBlockSet& set, const void* const* buffers,
                           ULONG firstChannel, ULONG channels, bool asItIs);
    // The output ring's frames [m_SilentStart, + m_SilentFrames) were silenced and not written
    // since. A client block in the ring's own layout writes its samples there instead of adding
    // them to silence: the same bytes, in one copy. Silence extends the stretch; every other write
    // into the ring takes its frames out of it.
    void ExtendSilentFrames(ULONG position, ULONG frames);
    // Takes [position, + frames) out of the stretch: the first *before frames lie ahead of it and
    // the *silent frames after them were silent (0 when none were).
    void TakeSilentFrames(ULONG position, ULONG frames, ULONG* before, ULONG* silent);
    // A client block into the output ring without the matrix; asItIs: the block's samples written
    // into silence equal their sum with it.
    NTSTATUS AddIntoOutputRing(ULONG position, ULONG frames, const ChannelBlockSet& set, const void* const* buffers,
                               ULONG firstChannel, ULONG channels, bool asItIs);
    // Adds `channels` source channels into the output ring through the matrix rows from firstRow
    // on; only advances the write position when all those rows are silent.
    NTSTATUS MixIntoOutputRing(ULONG position, ULONG frames, const ChannelBlockSet& source,
                               const void* const* buffers, ULONG channels, ULONG firstRow);

    KSPIN_LOCK m_EngineLock;
    KSPIN_LOCK m_InputLock;
    AudioEngineClient* m_Client = nullptr;
    AudioFormatRecord m_Record;
    ULONG m_RateIndex = 0;
    ULONG m_Rate = 0;
    // Taken from the record and the rate where they change, read by every input packet.
    LONG m_RateOutputOffset = 0;
    ULONG m_ActiveInputBlocks = 0;
    DeferredFreeAllocator m_OutputStorage;
    FrameRing m_OutputRing;
    FrameRing m_ClientOutputRing;
    ChannelBlock m_ClientOutputBlock = {};
    // The layout of the last client block and whether it can be written as it is into each ring's
    // silence: a writer keeps its layout from block to block, so this is worked out again only when
    // the layout or the rings change.
    struct ClientLayout
    {
        SampleFormatCode Format;
        ULONG InterleavedChannels;
        ULONG FirstChannel;
        bool Known;
        bool OutputAsItIs;
        bool ClientOutputAsItIs;
    };
    ClientLayout m_ClientLayout = {};
    EngineManagerLink* m_Manager;
    LONG m_MonitorPosition = -1;
    LONG m_InputPosition = -1;
    ULONG m_ClearPosition = 0;
    ULONG m_ClearDeficit = 0;
    ULONG m_OwedStart = 0;
    ULONG m_OwedFrames = 0;
    ULONG m_SilentStart = 0;
    ULONG m_SilentFrames = 0;
    ULONG m_ClientWritePosition = 0;
    LONG m_LastStartFrame = -1;
    ULONG m_LastFrames = 0;
    ULONG m_LastPosition = 0;
    ULONG m_RememberedStartFrame = 0;
    ULONG m_RememberedFrames = 0;
    ULONG m_RememberedBase = 0;
    ULONG m_InputTotal = 0;
    ULONG m_OutputTotal = 0;
    bool m_Started = false;
    ULONG m_StartDelay = kDefaultStartDelayMs;
    bool m_RestartMarker = false;
    DeferredPacketCopy m_Copies[kDeferredCopies] = {};
    ULONG m_CopyHead = 0;
    ULONG m_CopyTail = 0;
    MixerMatrix m_Matrix;
    U32Array m_ClientPeaks;
    U32Array m_OutputPeaks;
    KSPIN_LOCK m_ClientPeakLock;
    KSPIN_LOCK m_OutputPeakLock;
    KSPIN_LOCK m_KeepStreamingLock;
    bool m_KeepStreaming = false;
    bool m_StreamingHeld = false;
    bool m_MetersEnabled = false;
    bool m_MixerEnabled = false;
};
