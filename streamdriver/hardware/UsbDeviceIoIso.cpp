/*
 * Keeps audio flowing between the device and the callbacks set here. BuildIsoTransfers sends a
 * ring of URBs on one master pipe; in the last warm-up round its completions start the other audio
 * pipes on the same slots. From then on a completion evaluates its URB, exchanges audio with the
 * callbacks, moves the shared slot plan on and sends the transfer again. The frames per
 * millisecond come from received packet counts, a feedback pipe or the nominal rate. Clearing
 * m_Streaming ends the cycle: completions then retire their transfers, and StopIsoStreaming waits
 * before freeing them.
 */
#include "UsbDeviceIo.h"

#include "PoolTags.h"
#include "QueuedSpinLockGuard.h"
#include "StreamCopyTally.h"

#include <array>
#include <cstddef>
#include <string.h>

// Isochronous streaming: a ring of one-millisecond URBs paced by the master pipe. Every transfer,
// IRP and URB is made while streaming starts and reused by the completions, which run at
// DISPATCH_LEVEL and neither allocate nor wait.

namespace
{

// As a start frame it asks the bus to choose: the URB set-up turns it into the ASAP flag instead
// of sending it as a frame number.
constexpr ULONG kAsap = 0xFFFFFFFF;
// Must stay equal to kAsap. FeedbackCompletion copies an unknown next frame straight into the
// transfer's start frame, and SetupFeedbackUrb then sends that transfer as soon as possible.
constexpr ULONG kUnknownFrame = 0xFFFFFFFF;
constexpr ULONG kNoSlot = 0xFFFFFFFF;
// The OUT frames of a slot that the lag tracking did not read.
constexpr ULONG kUnreadSlot = 0xFFFFFFFF;
constexpr ULONG kFeedbackBytes = 8;
// Both feedback transfers advance one shared next frame by this step, so with a known frame they
// alternate 7 frames apart: 1000, 1007, 1014.
constexpr ULONG kFeedbackFrameStep = 7;
constexpr ULONG kFeedbackTransfers = 2;
constexpr ULONG kFirstUrbLeadFrames = 8;
// A slot whose next round would start less than this many frames after the current one is given up
// as too late.
constexpr ULONG kMinLeadFrames = 2;
// The margin timer starts below zero, so the first 5000 ms of a run leave the safety margin as it
// is.
constexpr LONG kMarginWindowStart = -5000;
constexpr LONG kMarginWindowMs = 300000;
constexpr ULONG kHistoryWindow = kUsbIsoHistoryLength - 1;
// With fewer recorded milliseconds than this, the average is too coarse to replace the rate.
constexpr ULONG kMinHistoryForRate = 16;
constexpr ULONG kFeedbackMissLimit = 10;
constexpr ULONG kFeedbackLateFrames = 10;
constexpr ULONG kFeedbackRestartLimit = 12;
constexpr ULONG kFeedbackMissReset = 10000;
// A feedback URB that completes inside its own submission is sent again from there, one level
// deeper each time. Beyond this depth the stream is failed before the kernel stack runs out.
constexpr LONG kMaxNestedFeedbackSubmits = 4;
// Size of the stack table of packet lengths in SetupIsoUrb and upper bound of the packet table
// that AllocIsoTransfer allocates. The two uses belong together.
constexpr ULONG kMaxUrbPackets = 32;
constexpr CCHAR kCompletionBoost = 8;

// The slot's 8-byte buffer-pointer entry of a feedback pipe is that slot's receive area.
static_assert(sizeof(PUCHAR) == kFeedbackBytes);

// A completion may see an IRP its transfer no longer owns; only the transfer's own IRP is counted
// and processed.
IsoTransfer* CountIsoCompletion(PIRP irp, PVOID context)
{
    IsoTransfer* transfer = static_cast<IsoTransfer*>(context);
    if (transfer == nullptr || transfer->Irp != irp)
    {
        return nullptr;
    }
    PipeRecord* pipe = transfer->Pipe;
    pipe->LastCompletedSlot = transfer->Slot;
    // UpdateSlot compares this count with the slot's round to tell which pipe finished the slot
    // first, so it must grow by exactly one per completion.
    ++pipe->SlotCompletions[transfer->Slot];
    return transfer;
}

// Division by a packet count as a multiplication (a divide per packet shows in the URB set-up):
// with m = ceil(2^64 / d), the top half of n x m is n / d for every 32-bit n.
constexpr ULONG kMaxReciprocal = 64;
// Entries 0 and 1 stay zero: 2^64 / 1 does not fit in 64 bits, and Quotient handles those divisors
// itself.
constexpr auto kReciprocals = [] {
    std::array<ULONGLONG, kMaxReciprocal + 1> reciprocals{};
    for (ULONG d = 2; d <= kMaxReciprocal; ++d)
    {
        // The floor of (2^64 - 1) / d plus one is the ceiling of 2^64 / d for powers of two as
        // well. For d = 3 it gives 0x5555555555555556, and 10 times that has 3 in its top half.
        reciprocals[d] = ~0ULL / d + 1;
    }
    return reciprocals;
}();

// The divisor must not be 0, which would reach the plain division. The callers here pass either
// PacketsPerMs, which is at least 1, or a count of 2 or more.
inline ULONG Quotient(ULONG n, ULONG d)
{
    if (d < 2 || d > kMaxReciprocal)
    {
        return n / d;
    }
    return static_cast<ULONG>((static_cast<unsigned __int128>(n) * kReciprocals[d]) >> 64);
}

// The same for a divisor fixed while streaming runs (the bytes of a frame): its reciprocal is made
// once per start, so a received packet costs no divide.
ULONGLONG Reciprocal(ULONG d)
{
    // 0 stands for a divisor of 1, whose reciprocal would need 65 bits; DivideBy answers n
    // unchanged for it.
    return d < 2 ? 0 : ~0ULL / d + 1;
}

inline ULONG DivideBy(ULONG n, ULONGLONG reciprocal)
{
    if (reciprocal == 0)
    {
        return n;
    }
    return static_cast<ULONG>((static_cast<unsigned __int128>(n) * reciprocal) >> 64);
}

// Moves packets that arrived whole down to follow one another from `written` on; answers where
// the next one goes. Out of line, so that around each copy's call only its own few values stay
// live instead of the whole completion's.
[[gnu::noinline]] ULONG MoveWholePackets(PUCHAR buffer, const USBD_ISO_PACKET_DESCRIPTOR* packets, ULONG count,
                                         ULONG written)
{
    ULONG moved = 0;
    for (const USBD_ISO_PACKET_DESCRIPTOR* packet = packets; packet != packets + count; ++packet)
    {
        const ULONG length = packet->Length;
        if (packet->Offset != written)
        {
            // Packets only move down, by less than their own length in most cases, so source and
            // target can overlap and memcpy would not do. With slices of 36 bytes and a first
            // packet of 30, the second moves from 36 to 30.
            memmove(buffer + written, buffer + packet->Offset, length);
            moved += length;
        }
        written += length;
    }
    TallyCopied(moved);
    return written;
}

ULONG IsoUrbLength(ULONG packets)
{
    // The structure already ends in one packet descriptor, so the result leaves room for one more
    // than asked for.
    return sizeof(_URB_ISOCH_TRANSFER) + packets * sizeof(USBD_ISO_PACKET_DESCRIPTOR);
}

PUCHAR FeedbackArea(PipeRecord* pipe, ULONG slot)
{
    // The address of the pointer entry itself, not of what it points to. Received bytes overwrite
    // the entry, so on a feedback pipe it must not be followed as a pointer.
    return reinterpret_cast<PUCHAR>(&pipe->IsoBuffers[slot]);
}

// The completions do not send a transfer again after one of these. STATUS_UNSUCCESSFUL has to be
// among them because ProcessIsoCompletion answers it after it has failed the schedule.
bool IsRetiringStatus(NTSTATUS status)
{
    return status == STATUS_CANCELLED || status == STATUS_UNSUCCESSFUL || status == STATUS_ACCESS_VIOLATION ||
           status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_NO_SUCH_DEVICE;
}

bool IsHaltStatus(USBD_STATUS status)
{
    return status == USBD_STATUS_STALL_PID || status == USBD_STATUS_ENDPOINT_HALTED;
}

// The bus refused the URB without running it: sent again it is refused again, in no bus time.
bool IsRefusedStatus(USBD_STATUS status)
{
    return status == USBD_STATUS_INVALID_PARAMETER || status == USBD_STATUS_INVALID_PIPE_HANDLE ||
           status == USBD_STATUS_INVALID_URB_FUNCTION;
}

ULONG BytesPerFrame(const PipeRecord* pipe)
{
    // One sample of every channel: 2 channels of 3 bytes make 6.
    return pipe->Info.Channels * pipe->Info.SubslotSize;
}

ULONG PacketsPerMs(const PipeRecord* pipe)
{
    // A pipe that reports 0 counts as one packet per millisecond, which keeps the divisions by
    // this value defined.
    return pipe->Info.PacketsPerMs != 0 ? pipe->Info.PacketsPerMs : 1;
}

ULONG ReadLittleEndian(const UCHAR* data, ULONG length)
{
    ULONG value = 0;
    for (ULONG i = 0; i < length; ++i)
    {
        // The length must not exceed 4, or the shift would leave the 32-bit value. The bytes 00 00
        // 0C read as 0x0C0000.
        value |= static_cast<ULONG>(data[i]) << (8 * i);
    }
    return value;
}

} // namespace

void UsbDeviceIo::SetOutputCallbacks(UsbFillOutputCallback fill, UsbOutputDoneCallback done, PVOID context)
{
    // The context goes in before the functions: the completions test only the function pointer for
    // null and then pass the context along, without a lock.
    m_OutputContext = context;
    m_FillOutput = fill;
    m_OutputDone = done;
}

void UsbDeviceIo::SetInputCallback(UsbInputDataCallback callback, PVOID context)
{
    // This callback is also the stream's clock when there is no IN pipe: ProcessOutput then calls
    // it for the OUT master with a null buffer.
    m_InputContext = context;
    m_InputData = callback;
}

void UsbDeviceIo::SetStreamErrorCallback(UsbStreamErrorCallback callback, PVOID context)
{
    // FailSchedule makes this call, usually from a completion, so the callback has to cope with
    // DISPATCH_LEVEL.
    m_StreamErrorContext = context;
    m_StreamError = callback;
}

void UsbDeviceIo::SetFrameLayout(bool out, const UsbFrameLayout* layouts, ULONG count)
{
    UsbFrameLayout* target = m_FrameLayouts[out ? 1 : 0];
    for (ULONG i = 0; i < kUsbMaxPipes; ++i)
    {
        // Entries past the given count go back to the default, so no layout of an earlier format
        // stays in force for a pipe the caller left out.
        target[i] = i < count ? layouts[i] : UsbFrameLayout{};
    }
}

bool UsbDeviceIo::PipesFitFrameLayout()
{
    QueuedSpinLockGuard guard(m_PipeLock);
    for (ULONG i = 0; i < m_PipeCount; ++i)
    {
        const PipeRecord* pipe = m_Pipes[i];
        if (!pipe->Info.AudioData)
        {
            continue;
        }
        const UsbFrameLayout& layout = m_FrameLayouts[pipe->Info.DirectionIn ? 0 : 1][PairIndex(pipe)];
        // A layout without channels sets no demand, so its pipe passes whatever it carries.
        // Otherwise both the channels and the sample size must match, because the callbacks read
        // the buffers by that layout.
        if (layout.Channels != 0 &&
            (pipe->Info.Channels != layout.Channels || pipe->Info.SubslotSize != layout.SampleBytes))
        {
            return false;
        }
    }
    return true;
}

bool UsbDeviceIo::HasIsoTransfers()
{
    // NextPipe walks the pipes from a null pipe and index 0; each walk has to begin with both
    // reset.
    PipeRecord* pipe = nullptr;
    ULONG index = 0;
    bool found = false;
    while (NextPipe(&pipe, &index))
    {
        for (ULONG s = 0; s < kUsbIsoBufferCount && (pipe->Info.AudioData || pipe->Info.Feedback); ++s)
        {
            found = found || pipe->Transfers[s] != nullptr;
        }
    }
    return found;
}

// Whether streaming runs is decided by m_Streaming, not by the status of the start: a completion
// may already have stopped the stream while the last submissions still reported success.
NTSTATUS UsbDeviceIo::BuildIsoTransfers()
{
    // Transfers left by a run that stopped itself must not outlive the pipe records a new
    // selection replaces.
    if (HasIsoTransfers())
    {
        StopIsoStreaming();
    }
    m_Starting = true;
    m_MsSinceStart = 0;
    // Kept for the submissions and completions, which need both every millisecond, so they must be
    // set before the first transfer goes out.
    m_IsoLowerDevice = m_Owner->GetLowerDevice();
    m_IsoRemoveLock = m_Owner->GetRemoveLock();
    NTSTATUS status = StartIsoTransfers();
    if (!m_Streaming)
    {
        // Whatever was built or is still in flight goes, and the interfaces return to zero bandwidth.
        StopIsoStreaming();
        if (NT_SUCCESS(status))
        {
            status = STATUS_UNSUCCESSFUL;
        }
    }
    else
    {
        // The last submission normally answers STATUS_PENDING, which callers should not see as the
        // result of the start.
        status = STATUS_SUCCESS;
    }
    m_Starting = false;
    return status;
}

// The order matters: alternate settings, layout check, state reset, pipe reset, feedback, then the
// master's ring, the slaves' transfers and at last the submissions. An early return frees nothing;
// it leaves m_Streaming false, and BuildIsoTransfers then cleans up whatever is recorded in the
// pipes.
NTSTATUS UsbDeviceIo::StartIsoTransfers()
{
    NTSTATUS status = ApplyAlternateSettings(true);
    if (!NT_SUCCESS(status))
    {
        return status;
    }
    if (!PipesFitFrameLayout())
    {
        return STATUS_DEVICE_DATA_ERROR;
    }
    // Negative means not yet measured; the first warm-up completion that TrackLag sees fills it
    // in.
    m_LagOffset = -1;
    m_MarginWindowTimer = kMarginWindowStart;
    // Starting at 1 keeps a later reduction of the safety margin from going below one frame.
    m_MarginWindowMaximum = 1;
    // Clears the Master marks, in-flight counts and transfer pointers of the audio pipes, so it
    // has to come before anything below sets them.
    ResetIsoState();

    PipeRecord* pipe = nullptr;
    ULONG index = 0;
    while (NextPipe(&pipe, &index))
    {
        if (pipe->Info.AudioData || pipe->Info.Feedback)
        {
            ResetPipe(pipe->PipeInformation.PipeHandle, true);
        }
    }
    m_FeedbackValid = false;

    // Feedback is optional. Its status matters only if no master pipe is found; otherwise reading
    // the frame number below overwrites it.
    status = m_AudioEnabled ? StartFeedback() : STATUS_INVALID_PARAMETER;

    // An IN pipe is preferred because only a master's received packets are recorded as rate
    // history.
    PipeRecord* master = FindInAudioPipe();
    if (master == nullptr)
    {
        master = FindOutAudioPipe();
    }
    if (master == nullptr)
    {
        // StartFeedback may already have switched streaming on. Without this, BuildIsoTransfers
        // would report a running stream and leave the feedback transfers in flight.
        m_Streaming = false;
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    }
    m_HistoryWrite = 0;
    m_HistoryRead = 0;
    m_HistorySum = 0;
    m_HistoryCount = 0;

    // Without a rate nothing can be planned; every frame count would divide by zero.
    const ULONG framesPerMs = m_NominalRate / 1000;
    if (framesPerMs == 0)
    {
        m_Streaming = false;
        return STATUS_INVALID_DEVICE_STATE;
    }
    const ULONG margin = m_SafetyMargin < 0 ? 0 : (m_SafetyMargin > 8 ? 8 : static_cast<ULONG>(m_SafetyMargin));
    // Doubled because the loop halves it before the first try.
    ULONGLONG target = static_cast<ULONGLONG>(m_TargetFramesPerUrb) * 2;
    ULONG msPerUrb = 1;
    ULONG ringLength = 0;
    do
    {
        target /= 2;
        msPerUrb = static_cast<ULONG>(target / framesPerMs) + 1;
        // Halving the target shortens the URB until at least two fit. With 512 frames wanted at 48
        // per millisecond and margin 8, 11 ms gives 15 / 11 = 1, too few; 256 frames give 6 ms and
        // 15 / 6 = 2. At 1 ms the ring has 7 to 15 slots, so the loop ends and the slot arrays
        // must hold 15.
        ringLength = (margin + 7) / msPerUrb;
    } while (ringLength < 2);
    if (msPerUrb == 1)
    {
        m_TargetFramesPerUrb = framesPerMs;
    }
    m_MsPerIsoUrb = msPerUrb;
    m_RingLength = ringLength;

    master->Master = TRUE;
    // Counted in bus frames, one per millisecond, not in audio frames: the length of a whole round
    // of the ring.
    m_RingFrames = 0;
    m_FirstStartFrame = 0;
    ULONG frame = 0;
    status = GetCurrentFrame(&frame);
    if (!NT_SUCCESS(status))
    {
        m_Streaming = false;
        return status;
    }
    // The lead covers the time needed to allocate and build the ring before its first URB is due.
    ULONG next = frame + kFirstUrbLeadFrames;
    m_FirstStartFrame = next;
    // Rounded up to whole rounds: 100 ms on a ring of 7 slots is 106 / 7 = 15 rounds. At least one
    // round is needed, because the slaves are started when the last one completes.
    const ULONG warmUpRounds = m_WarmUpMs > ringLength ? (m_WarmUpMs + ringLength - 1) / ringLength : 1;

    IsoTransfer* built[kUsbIsoBufferCount] = {};
    for (ULONG s = 0; s < ringLength; ++s)
    {
        m_Slots[s].CompletionRound = 0;
        master->SlotCompletions[s] = 0;
        master->SubmitInProgress[s] = 0;
        // AllocIsoTransfer copies this start frame into the transfer, and SetupIsoUrb reads the
        // plan, so both have to be in place before those calls.
        m_Slots[s].NextStartFrame = next;
        PlanSlot(s);
        built[s] = AllocIsoTransfer(master, s, warmUpRounds);
        if (built[s] == nullptr)
        {
            m_Streaming = false;
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        SetupIsoUrb(built[s]);
        m_RingFrames += m_Slots[s].Milliseconds;
        next += m_Slots[s].Milliseconds;
    }
    // Has to be finished before the first master URB goes out, since the slaves are later started
    // from a completion, where nothing may be allocated.
    status = PrepareSlaves();
    if (!NT_SUCCESS(status))
    {
        m_Streaming = false;
        return status;
    }

    m_StatusFlags = 0;
    // Set before the first submission: a URB that completes at once is sent again only while this
    // is true.
    m_Streaming = true;
    // A completion of an earlier slot may stop the stream while this loop runs; the remaining
    // slots are then not sent.
    for (ULONG s = 0; s < ringLength && m_Streaming; ++s)
    {
        status = SubmitIsoTransfer(built[s], MasterCompletion, false);
        if (!NT_SUCCESS(status))
        {
            // A ring with a hole would be reported as running.
            m_Streaming = false;
        }
    }
    return status;
}

NTSTATUS UsbDeviceIo::StartFeedback()
{
    // More than 10000 misses since the last good value mean the run lasted a while without it, so
    // the automatic restarts are counted afresh. Feedback already marked unusable keeps its count.
    if (m_FeedbackMisses > kFeedbackMissReset && !m_FeedbackUnusable)
    {
        m_Restarts = 0;
    }
    m_FeedbackMisses = 0;
    // Zero switches off the lateness test in FeedbackCompletion until the start frame of the audio
    // ring is known.
    m_FirstStartFrame = 0;
    m_FeedbackTransfers = kFeedbackTransfers;

    PipeRecord* feedback = nullptr;
    PipeRecord* pipe = nullptr;
    ULONG index = 0;
    while (NextPipe(&pipe, &index))
    {
        // The walk does not stop at the first match: with several feedback pipes the last one is
        // used.
        if (pipe->Info.Feedback)
        {
            feedback = pipe;
        }
    }
    if (feedback == nullptr)
    {
        return STATUS_INVALID_PARAMETER;
    }

    // The hold keeps the idle event clear until both transfers are on their way.
    feedback->InFlight = 1;
    feedback->Master = FALSE;
    // An event still set from an earlier run would let a later stop believe that the pipe is idle.
    KeClearEvent(&feedback->IdleEvent);
    feedback->LastCompletedSlot = kNoSlot;
    feedback->SubmissionCount = 0;
    memset(feedback->Transfers, 0, sizeof(feedback->Transfers));
    feedback->NextFeedbackFrame = kUnknownFrame;
    feedback->FeedbackFrameStep = kFeedbackFrameStep;

    NTSTATUS status = STATUS_SUCCESS;
    IsoTransfer* built[kFeedbackTransfers] = {};
    for (ULONG s = 0; s < m_FeedbackTransfers; ++s)
    {
        feedback->SlotCompletions[s] = 0;
        feedback->SubmitInProgress[s] = 0;
        // AllocIsoTransfer takes the start frame from the slot record, so the request is passed
        // through it. The master's ring writes its own start frames over these entries afterwards.
        m_Slots[s].NextStartFrame = kAsap;
        built[s] = AllocIsoTransfer(feedback, s, 0);
        if (built[s] == nullptr)
        {
            status = STATUS_INSUFFICIENT_RESOURCES;
            break;
        }
        SetupFeedbackUrb(built[s]);
    }
    if (NT_SUCCESS(status))
    {
        // The feedback completions need streaming on to send themselves again, even though the
        // audio ring does not exist yet.
        m_Streaming = true;
        for (ULONG s = 0; s < m_FeedbackTransfers; ++s)
        {
            // The result is not looked at: the stream can run at the nominal or measured rate, and
            // a URB that was not sent has already given back its in-flight count.
            SubmitIsoTransfer(built[s], FeedbackCompletion, false);
        }
    }
    // Drops the hold. If nothing was sent, or everything has already retired, the count reaches
    // zero here and this is the place that reports the pipe idle.
    if (InterlockedDecrement(&feedback->InFlight) == 0)
    {
        KeSetEvent(&feedback->IdleEvent, IO_NO_INCREMENT, FALSE);
    }
    return status;
}

// Slave transfers are made here, one per slot, so that joining the ring and every later
// resubmission reuse them.
NTSTATUS UsbDeviceIo::PrepareSlaves()
{
    PipeRecord* pipe = nullptr;
    ULONG index = 0;
    while (NextPipe(&pipe, &index))
    {
        if (!pipe->Info.AudioData || pipe->Master)
        {
            continue;
        }
        for (ULONG s = 0; s < m_RingLength; ++s)
        {
            pipe->SlotCompletions[s] = 0;
            pipe->SubmitInProgress[s] = 0;
            // The start frame and warm-up count given now are placeholders; StartSlaves sets both
            // when the slot joins the ring.
            if (AllocIsoTransfer(pipe, s, 0) == nullptr)
            {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
        }
    }
    return STATUS_SUCCESS;
}

// Puts rate, accumulators and the audio pipes' transfer state back to the beginning of a run. No
// audio transfer may be in flight, because the counts and pointers are overwritten without a look
// at them.
void UsbDeviceIo::ResetIsoState()
{
    m_MeasuredRate = m_NominalRate;
    // The frames per second that whole frames per millisecond leave over: 44100 gives 44 per
    // millisecond and 100 here.
    m_FractionPerMs = m_NominalRate % 1000;
    m_FractionAccumulator = 0;
    m_RepairAccumulator = 0;
    m_FeedbackAccumulator = 0;
    m_InFramesDelivered = 0;
    m_ActiveAudioPipes = 0;

    QueuedSpinLockGuard guard(m_PipeLock);
    for (ULONG i = 0; i < m_PipeCount; ++i)
    {
        PipeRecord* pipe = m_Pipes[i];
        if (!pipe->Info.AudioData)
        {
            continue;
        }
        ++m_ActiveAudioPipes;
        pipe->FrameReciprocal = Reciprocal(BytesPerFrame(pipe));
        pipe->InFlight = 0;
        pipe->Master = FALSE;
        // The completions get only the transfer as context and reach this object through its pipe.
        pipe->Device = this;
        KeClearEvent(&pipe->IdleEvent);
        pipe->SubmissionCount = 0;
        pipe->LastCompletedSlot = kNoSlot;
        // Forgets the transfers without freeing them, which is why BuildIsoTransfers stops a
        // leftover run first.
        memset(pipe->Transfers, 0, sizeof(pipe->Transfers));
        if (USB_ENDPOINT_DIRECTION_OUT(pipe->PipeInformation.EndpointAddress))
        {
            for (ULONG s = 0; s < kUsbIsoBufferCount; ++s)
            {
                if (pipe->IsoBuffers[s] != nullptr)
                {
                    memset(pipe->IsoBuffers[s], 0, pipe->BytesPerMs);
                }
            }
        }
    }
}

ULONG UsbDeviceIo::PlanSlot(ULONG slot)
{
    return PlanMillisecond(slot);
}

// Decides how many audio frames a slot carries next, from the first source available: a count
// received by the IN master, the feedback value, or the current rate with its remainder. Each call
// uses up a history entry or advances an accumulator, so it must run once per slot and round.
// UpdateSlot calls it with m_SlotLock held.
inline ULONG UsbDeviceIo::PlanMillisecond(ULONG slot)
{
    ULONG frames = 0;
    if (m_Streaming && m_HistoryWrite != m_HistoryRead)
    {
        // Advanced before reading, as RecordHistory advances before writing: both indices point at
        // the entry last used, and equal indices mean nothing is unread.
        ++m_HistoryRead;
        frames = m_History[m_HistoryRead % kUsbIsoHistoryLength];
        if (frames == 0)
        {
            frames = m_MeasuredRate / 1000;
        }
    }
    else if (m_FeedbackValid)
    {
        // The feedback value's own resolution: a rate kept in whole hertz would drift from the
        // device by up to a frame per second.
        m_FeedbackAccumulator += m_FeedbackPerMs;
        // The value is frames per millisecond in 16.16 form; the fraction is carried on. 44.1 is
        // 0x2C199A, which gives 44 frames nine times and 45 in the tenth millisecond.
        frames = m_FeedbackAccumulator >> 16;
        m_FeedbackAccumulator &= 0xFFFF;
    }
    else
    {
        m_FractionAccumulator += m_FractionPerMs;
        frames = m_MeasuredRate / 1000;
        // At 44100 the accumulator grows by 100 per millisecond and reaches 1000 in the tenth, so
        // ten milliseconds carry 9 x 44 + 45 = 441 frames.
        if (m_FractionAccumulator >= 1000)
        {
            m_FractionAccumulator -= 1000;
            ++frames;
        }
    }
    IsoSlot& record = m_Slots[slot % kUsbIsoBufferCount];
    // The field has 16 bits; a larger count is held at the limit instead of wrapping to a small
    // one.
    record.Frames = static_cast<USHORT>(frames > 0xFFFF ? 0xFFFF : frames);
    record.TotalFrames = record.Frames;
    record.Milliseconds = 1;
    return record.Milliseconds;
}

// Spreads the frames as evenly as whole numbers allow; the lengths add up to exactly the frames
// given. 45 frames in 8 packets become 6, 6, 6, 6, 5, 6, 5, 5. No packet gets more than the
// average rounded up, so a total that fits the packets fits each single one.
void UsbDeviceIo::SpreadFrames(ULONG frames, ULONG packets, ULONG* lengths)
{
    ULONG remaining = frames;
    for (ULONG i = 0; i < packets; ++i)
    {
        const ULONG left = packets - i;
        if (left == 1)
        {
            lengths[i] = remaining;
            break;
        }
        ULONG share = Quotient(remaining, left);
        // At least two packets are left here, so left / 2 is 1 or more and an exact split is not
        // rounded up.
        if (remaining - share * left >= left / 2)
        {
            ++share;
        }
        lengths[i] = share;
        remaining -= share;
    }
}

// Builds the URB of a slot's next round from the slot's plan and the transfer's start frame, and
// for OUT also fetches the audio. The plan, start frame and warm-up count must therefore be final
// before the call.
void UsbDeviceIo::SetupIsoUrb(IsoTransfer* transfer)
{
    PipeRecord* pipe = transfer->Pipe;
    const ULONG s = transfer->Slot;
    const IsoSlot& slot = m_Slots[s];
    const ULONG perMs = PacketsPerMs(pipe);
    ULONG packets = slot.Milliseconds * perMs;
    if (packets > m_MaxPacketsPerUrb)
    {
        packets = m_MaxPacketsPerUrb;
    }
    const ULONG length = IsoUrbLength(packets);
    _URB_ISOCH_TRANSFER& iso = transfer->Urb->UrbIsochronousTransfer;
    // A transfer is built again for every round of its slot, for the same pipe and format: a URB of
    // the same shape keeps its packet table and gets back only what changes or what the host
    // controller writes. The URB is zeroed when allocated, so a new one never looks built.
    const bool sameShape = iso.Hdr.Function == URB_FUNCTION_ISOCH_TRANSFER && iso.Hdr.Length == length &&
                           iso.NumberOfPackets == packets &&
                           iso.PipeHandle == pipe->PipeInformation.PipeHandle;
    // For an OUT URB this is the sum of its packet lengths; it is read before the fields below
    // change, to tell whether the packet table can stay.
    const ULONG builtBytes = iso.TransferBufferLength;
    if (sameShape)
    {
        // Of the header, only what is not written below is cleared: what the bus may have left.
        static_assert(offsetof(_URB_ISOCH_TRANSFER, IsoPacket) == 140, "a header field is not cleared");
        iso.Hdr.Status = USBD_STATUS_SUCCESS;
        iso.Hdr.UsbdDeviceHandle = nullptr;
        iso.Hdr.UsbdFlags = 0;
        iso.TransferBufferMDL = nullptr;
        iso.UrbLink = nullptr;
        memset(&iso.hca, 0, sizeof(iso.hca));
        iso.ErrorCount = 0;
    }
    else
    {
        // The fields the shape was recognised by are written only here: a URB of the same shape
        // holds them already.
        memset(transfer->Urb, 0, length);
        iso.Hdr.Length = static_cast<USHORT>(length);
        iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
        iso.PipeHandle = pipe->PipeInformation.PipeHandle;
        iso.NumberOfPackets = packets;
    }
    PUCHAR buffer = pipe->IsoBuffers[s];
    iso.TransferBuffer = buffer;

    const ULONG maxPacket = pipe->PipeInformation.MaximumPacketSize;
    const ULONG frameBytes = BytesPerFrame(pipe);
    const ULONG bufferBytes = m_MsPerBuffer * pipe->BytesPerMs;
    if (pipe->Info.DirectionOut)
    {
        iso.TransferFlags = 0;
        // A measured rate far above the endpoint's size still sends only what packets and buffer hold.
        ULONG frames = slot.Frames;
        // Whole frames per packet times packets: 100 bytes hold 16 frames of 6 bytes, so 8 packets
        // take 128 frames, not the 133 that 800 bytes would suggest.
        const ULONG fitting = packets * DivideBy(maxPacket, pipe->FrameReciprocal);
        if (frames > fitting)
        {
            frames = fitting;
        }
        const ULONG bufferFrames = DivideBy(bufferBytes, pipe->FrameReciprocal);
        if (frames > bufferFrames)
        {
            frames = bufferFrames;
        }
        // The spread depends only on the frames and packets: the same total keeps the same table.
        ULONG offset = builtBytes;
        // Compared in 64 bits so that the product cannot wrap and match by accident.
        if (sameShape && static_cast<ULONGLONG>(frames) * frameBytes == builtBytes)
        {
            for (ULONG i = 0; i < packets; ++i)
            {
                iso.IsoPacket[i].Status = USBD_STATUS_SUCCESS;
            }
        }
        else
        {
            ULONG lengths[kMaxUrbPackets];
            SpreadFrames(frames, packets, lengths);
            offset = 0;
            for (ULONG i = 0; i < packets; ++i)
            {
                iso.IsoPacket[i].Offset = offset;
                iso.IsoPacket[i].Length = lengths[i] * frameBytes;
                iso.IsoPacket[i].Status = USBD_STATUS_SUCCESS;
                // Packets follow one another without a gap, so the final offset is also the
                // transfer length.
                offset += iso.IsoPacket[i].Length;
            }
        }
        iso.TransferBufferLength = offset;
        // Only after warm-up is the callback asked for audio; a master in warm-up sends silence.
        if (transfer->WarmUpRounds == 0)
        {
            PVOID data = buffer;
            if (m_FillOutput != nullptr)
            {
                // The slot before this one in the ring, with the last slot before slot 0. Its
                // start and length let the callback see where the preceding audio lies.
                const IsoSlot& previous = m_Slots[s == 0 ? m_RingLength - 1 : s - 1];
                m_FillOutput(m_OutputContext, static_cast<LONG>(transfer->StartFrame), frames, PairIndex(pipe),
                             &data, bufferBytes, false, static_cast<LONG>(previous.NextStartFrame),
                             previous.TotalFrames);
            }
            // The callback may leave the slot's buffer in place, point to another one, or answer
            // null for no audio. In the last case silence is sent from the slot's own buffer.
            if (data == nullptr || m_FillOutput == nullptr)
            {
                memset(buffer, 0, offset);
                TallyCleared(offset);
                data = buffer;
            }
            iso.TransferBuffer = data;
        }
        else
        {
            memset(buffer, 0, bufferBytes);
            TallyCleared(bufferBytes);
        }
    }
    else
    {
        iso.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
        // Each packet gets a full slice of the maximum size, whatever arrives; ProcessInput closes
        // the gaps afterwards.
        iso.TransferBufferLength = packets * maxPacket;
        // The offsets depend only on the pipe and the packets: the same shape keeps them.
        for (ULONG i = 0; i < packets; ++i)
        {
            if (!sameShape)
            {
                iso.IsoPacket[i].Offset = i * maxPacket;
            }
            // The length and the status lie side by side: one store clears both.
            memset(&iso.IsoPacket[i].Length, 0, sizeof(ULONG) + sizeof(USBD_STATUS));
        }
    }
    iso.StartFrame = transfer->StartFrame;
    // Only the master may let the bus choose. Slaves have to start in the frame planned for the
    // slot, or they would run apart from the master.
    if (pipe->Master && transfer->StartFrame == kAsap)
    {
        iso.TransferFlags |= USBD_START_ISO_TRANSFER_ASAP;
        iso.StartFrame = 0;
    }
}

// SetupIsoUrb clears both fields with one memset across them; this stops the build if the layout
// puts anything between.
static_assert(offsetof(USBD_ISO_PACKET_DESCRIPTOR, Status) ==
              offsetof(USBD_ISO_PACKET_DESCRIPTOR, Length) + sizeof(ULONG));

void UsbDeviceIo::SetupFeedbackUrb(IsoTransfer* transfer)
{
    PipeRecord* pipe = transfer->Pipe;
    const ULONG length = IsoUrbLength(1);
    // Built from zero each time: with a single packet there is no table worth keeping, and the
    // packet's offset and length have to be 0.
    memset(transfer->Urb, 0, length);
    _URB_ISOCH_TRANSFER& iso = transfer->Urb->UrbIsochronousTransfer;
    iso.Hdr.Length = static_cast<USHORT>(length);
    iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    iso.PipeHandle = pipe->PipeInformation.PipeHandle;
    iso.NumberOfPackets = 1;
    PUCHAR area = FeedbackArea(pipe, transfer->Slot);
    // Cleared so that a packet that brings nothing cannot leave the previous value to be read
    // again.
    memset(area, 0, kFeedbackBytes);
    iso.TransferBuffer = area;
    if (pipe->Info.DirectionIn)
    {
        iso.TransferFlags = USBD_TRANSFER_DIRECTION_IN;
        iso.TransferBufferLength = kFeedbackBytes;
    }
    iso.StartFrame = transfer->StartFrame;
    if (transfer->StartFrame == kAsap)
    {
        iso.TransferFlags |= USBD_START_ISO_TRANSFER_ASAP;
    }
}

// Makes the transfer, IRP and URB of one slot and records them in the pipe only when all three
// exist. After a failure the entry is null and nothing remains allocated, so the callers just
// return.
IsoTransfer* UsbDeviceIo::AllocIsoTransfer(PipeRecord* pipe, ULONG slot, ULONG warmUpRounds)
{
    if (slot >= kUsbIsoBufferCount)
    {
        return nullptr;
    }
    pipe->Transfers[slot] = nullptr;
    // An audio pipe needs its slot buffer and whole frames; a frame of 0 bytes would divide by zero.
    if (pipe->Info.AudioData && (pipe->IsoBuffers[slot] == nullptr || BytesPerFrame(pipe) == 0))
    {
        return nullptr;
    }
    IsoTransfer* transfer = static_cast<IsoTransfer*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(IsoTransfer), kPoolTagTransfer));
    if (transfer == nullptr)
    {
        return nullptr;
    }
    // The zeroed pointers let FreeIsoTransfer tell which parts were made when only one of the two
    // allocations below succeeds.
    memset(transfer, 0, sizeof(IsoTransfer));
    transfer->Slot = slot;
    transfer->StartFrame = m_Slots[slot].NextStartFrame;
    transfer->Pipe = pipe;
    transfer->WarmUpRounds = warmUpRounds;
    PDEVICE_OBJECT lower = m_Owner->GetLowerDevice();
    transfer->Irp = IoAllocateIrp(static_cast<CCHAR>(lower->StackSize + 1), FALSE);
    const ULONG packets = m_MaxPacketsPerUrb > kMaxUrbPackets ? kMaxUrbPackets : m_MaxPacketsPerUrb;
    transfer->Urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPoolNx, IsoUrbLength(packets), kPoolTagUrb));
    if (transfer->Irp == nullptr || transfer->Urb == nullptr)
    {
        FreeIsoTransfer(transfer);
        return nullptr;
    }
    memset(transfer->Urb, 0, IsoUrbLength(packets));
    pipe->Transfers[slot] = transfer;
    return transfer;
}

void UsbDeviceIo::FreeIsoTransfer(IsoTransfer* transfer)
{
    // Null after RetireMaster, which frees the IRP itself. The caller must know that the transfer
    // is no longer in flight.
    if (transfer->Irp != nullptr)
    {
        IoFreeIrp(transfer->Irp);
    }
    if (transfer->Urb != nullptr)
    {
        ExFreePoolWithTag(transfer->Urb, kPoolTagUrb);
    }
    ExFreePoolWithTag(transfer, kPoolTagTransfer);
}

// The part of a submission that a resubmission from a completion repeats every millisecond, kept
// apart so that it is built into both without a call of its own. STATUS_INSUFFICIENT_RESOURCES
// only when the remove lock was not taken (nothing was sent).
inline NTSTATUS UsbDeviceIo::SendIsoTransfer(IsoTransfer* transfer, PIO_COMPLETION_ROUTINE routine)
{
    PipeRecord* pipe = transfer->Pipe;
    const ULONG s = transfer->Slot;
    PIRP irp = transfer->Irp;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = transfer->Urb;
    // Called on success, error and cancellation alike; a case left out would lose the transfer
    // from the in-flight count.
    IoSetCompletionRoutine(irp, routine, transfer, TRUE, TRUE, TRUE);
    ++pipe->SubmissionCount;
    // One hold per submission, with the IRP as its tag, so the device cannot be removed beneath a
    // URB. The completion side releases it.
    if (!NT_SUCCESS(IoAcquireRemoveLock(m_IsoRemoveLock, irp)))
    {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Stays raised while IoCallDriver runs, so that a completion called from within it can
    // recognise that.
    InterlockedIncrement(&pipe->SubmitInProgress[s]);
    const NTSTATUS status = IoCallDriver(m_IsoLowerDevice, irp);
    // Uses the saved pipe and slot, because by now the transfer may have completed and been set up
    // for its next round.
    InterlockedDecrement(&pipe->SubmitInProgress[s]);
    // A failure of IoCallDriver still runs the completion routine, which evaluates the status and
    // retires the transfer. Reporting it here too would make the caller take back the in-flight
    // count a second time.
    return NT_SUCCESS(status) ? status : STATUS_SUCCESS;
}

NTSTATUS UsbDeviceIo::SubmitIsoTransfer(IsoTransfer* transfer, PIO_COMPLETION_ROUTINE routine, bool keepInFlight)
{
    PipeRecord* pipe = transfer->Pipe;
    // Counted before sending, as the completion may take the count back before the call returns.
    // With keepInFlight the caller already holds a count, which a failure leaves alone.
    if (!keepInFlight)
    {
        InterlockedIncrement(&pipe->InFlight);
    }
    const NTSTATUS status = SendIsoTransfer(transfer, routine);
    if (status == STATUS_INSUFFICIENT_RESOURCES && !keepInFlight && InterlockedDecrement(&pipe->InFlight) == 0)
    {
        KeSetEvent(&pipe->IdleEvent, IO_NO_INCREMENT, FALSE);
    }
    return status;
}

// The new submission holds its own remove lock; the one of the finished URB goes after.
inline bool UsbDeviceIo::ResubmitIsoTransfer(IsoTransfer* transfer, PIRP irp, PIO_COMPLETION_ROUTINE routine)
{
    // Resets the status and the stack locations, so the finished URB's IRP status must have been
    // read before. On a false answer the in-flight count and the finished URB's remove lock are
    // still held, and the caller has to retire the transfer.
    IoReuseIrp(irp, STATUS_SUCCESS);
    if (!NT_SUCCESS(SendIsoTransfer(transfer, routine)))
    {
        return false;
    }
    IoReleaseRemoveLock(m_IsoRemoveLock, irp);
    return true;
}

NTSTATUS UsbDeviceIo::GetCurrentFrame(PULONG frame)
{
    // Waiting is not allowed at this level, so completions ask the bus interface directly; below
    // it a synchronous URB does the job.
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL)
    {
        if (m_BusInterface.QueryBusTime == nullptr)
        {
            return STATUS_UNSUCCESSFUL;
        }
        return m_BusInterface.QueryBusTime(m_BusInterface.BusContext, frame);
    }
    _URB_GET_CURRENT_FRAME_NUMBER request;
    memset(&request, 0, sizeof(request));
    request.Hdr.Length = sizeof(_URB_GET_CURRENT_FRAME_NUMBER);
    request.Hdr.Function = URB_FUNCTION_GET_CURRENT_FRAME_NUMBER;
    const NTSTATUS status = SubmitUrbSync(reinterpret_cast<PURB>(&request));
    if (NT_SUCCESS(status))
    {
        *frame = request.FrameNumber;
    }
    return status;
}

// Moves a slot on to its next round. The first pipe to complete the slot in a round makes the
// plan; the others find the round already moved and use the same frames and start, which keeps all
// pipes in step.
inline NTSTATUS UsbDeviceIo::UpdateSlot(IsoTransfer* transfer)
{
    PipeRecord* pipe = transfer->Pipe;
    const ULONG s = transfer->Slot;
    const _URB_ISOCH_TRANSFER& iso = transfer->Urb->UrbIsochronousTransfer;
    NTSTATUS status = STATUS_SUCCESS;
    QueuedSpinLockGuard guard(m_SlotLock);
    IsoSlot& slot = m_Slots[s];
    // The signed difference still orders the two counts after they wrap past 32 bits.
    const LONG ahead = static_cast<LONG>(pipe->SlotCompletions[s] - slot.CompletionRound);
    if (ahead > 0)
    {
        slot.CompletionRound = pipe->SlotCompletions[s];
        // The planned frames move on before the plan: read after it, both fields in one load
        // would wait on the plan's narrower store of the total.
        slot.PreviousFrames = slot.PlannedFrames;
        // The ring length before the new plan is the distance from this round's start to the next
        // one's; the plan made below belongs to the round after.
        const ULONG ringFrames = m_RingFrames;
        m_RingFrames = m_RingFrames - Quotient(iso.NumberOfPackets, PacketsPerMs(pipe)) + PlanMillisecond(s);
        slot.PlannedFrames = slot.TotalFrames;
        // The bus wrote the frame it really used into the URB; that one counts for the schedule.
        if (transfer->StartFrame == kAsap || iso.StartFrame != transfer->StartFrame)
        {
            transfer->StartFrame = iso.StartFrame;
        }
        if (m_FirstStartFrame == 0)
        {
            m_FirstStartFrame = transfer->StartFrame;
        }
        // With seven slots of 1 ms, a slot that started in frame 1000 starts again in 1007.
        slot.NextStartFrame = transfer->StartFrame + ringFrames;
    }
    else if (ahead < 0)
    {
        status = STATUS_INFO_LENGTH_MISMATCH;
    }
    return status;
}

ULONG UsbDeviceIo::OutFramesOfSlot(const PipeRecord* pipe, ULONG slot)
{
    QueuedSpinLockGuard guard(m_SlotLock);
    const IsoSlot& record = m_Slots[slot];
    // Once any pipe has moved the slot on, the planned frames belong to the next round and the
    // finished round's count has become the previous one.
    const bool updated = static_cast<LONG>(pipe->SlotCompletions[slot] - record.CompletionRound) <= 0;
    return updated ? record.PreviousFrames : record.PlannedFrames;
}

void UsbDeviceIo::SetStatusFlags(ULONG flags)
{
    LONG current = m_StatusFlags;
    for (;;)
    {
        // Another processor may set or take flags in between. Then the exchange fails and is tried
        // again with the value seen, so no flag is lost or brought back.
        const LONG seen = InterlockedCompareExchange(&m_StatusFlags, current | static_cast<LONG>(flags), current);
        if (seen == current)
        {
            return;
        }
        current = seen;
    }
}

ULONG UsbDeviceIo::TakeStatusFlags()
{
    // Nearly every millisecond finds no trouble. Reading 0 is what an exchange would have answered at
    // that instant, leaving the same 0 behind; a flag set after the read is handed on with the next
    // millisecond, as it would be after an exchange. So the locked exchange is paid only for flags.
    if (m_StatusFlags == 0)
    {
        return 0;
    }
    return static_cast<ULONG>(InterlockedExchange(&m_StatusFlags, 0));
}

// Ends streaming and reports it only if it was still running. Nothing is cancelled here: transfers
// in flight retire as they complete, and the freeing is left to StopIsoStreaming.
void UsbDeviceIo::FailSchedule()
{
    const bool wasRunning = m_Streaming;
    m_Streaming = false;
    if (wasRunning && m_StreamError != nullptr)
    {
        m_StreamError(m_StreamErrorContext);
    }
}

void UsbDeviceIo::RecordHistory(ULONG frames)
{
    if (m_HistoryCount >= kHistoryWindow)
    {
        // The write index is at the newest entry, so the oldest of a full window lies
        // kHistoryWindow - 1 before it. Taking it out first keeps the sum equal to the entries
        // counted.
        m_HistorySum -= m_History[(m_HistoryWrite - (kHistoryWindow - 1)) % kUsbIsoHistoryLength];
        m_HistoryCount = kHistoryWindow - 1;
    }
    ++m_HistoryWrite;
    m_History[m_HistoryWrite % kUsbIsoHistoryLength] = static_cast<USHORT>(frames > 0xFFFF ? 0xFFFF : frames);
    m_HistorySum += m_History[m_HistoryWrite % kUsbIsoHistoryLength];
    ++m_HistoryCount;
}

// Measures how late a completion came. In warm-up this shifts the schedule once measured; later it
// checks that the slot's next round can still be reached and adapts the safety margin. A failure
// means that the ring has fallen behind.
inline NTSTATUS UsbDeviceIo::TrackLag(IsoTransfer* transfer, ULONG milliseconds, ULONG* outFrames, bool* slotUpdated)
{
    PipeRecord* pipe = transfer->Pipe;
    _URB_ISOCH_TRANSFER& iso = transfer->Urb->UrbIsochronousTransfer;
    ULONG current = 0;
    if (transfer->WarmUpRounds > 0)
    {
        // Measured once per run, by the first completion in warm-up.
        if (m_LagOffset < 0)
        {
            m_LagOffset = 0;
            if (NT_SUCCESS(GetCurrentFrame(&current)))
            {
                // The frames since the URB's last one: a 1 ms URB started in 1000 and seen in 1001
                // has a lag of 1, the smallest normal value.
                const LONG lag = static_cast<LONG>(current - iso.StartFrame - milliseconds + 1);
                // A margin of 0 means none is known yet, so the first measurement becomes the
                // starting value.
                if (m_SafetyMargin == 0)
                {
                    m_SafetyMargin = lag;
                }
                if (lag > 1)
                {
                    // Moves the start by a full round plus the excess lag: lag 4 on a ring of 7 ms
                    // gives 4 + 7 - 1 = 10 frames.
                    m_LagOffset = lag + static_cast<LONG>(m_RingLength * m_MsPerIsoUrb) - 1;
                }
            }
        }
        // Both copies of the start frame have to move together: UpdateSlot takes the URB's value
        // when they differ. An ASAP start is left alone, since it is replaced by the URB's value
        // there anyway.
        iso.StartFrame += static_cast<ULONG>(m_LagOffset);
        if (transfer->StartFrame != kAsap)
        {
            transfer->StartFrame += static_cast<ULONG>(m_LagOffset);
        }
        return STATUS_SUCCESS;
    }
    // Without a frame number nothing can be judged, which is no reason to stop the stream.
    // ProcessInput then looks up the slot's OUT frames itself.
    if (!NT_SUCCESS(GetCurrentFrame(&current)))
    {
        return STATUS_SUCCESS;
    }
    const LONG lag = static_cast<LONG>(current - iso.StartFrame - milliseconds + 1);
    ULONG next = 0;
    {
        KLOCK_QUEUE_HANDLE lock;
        KeAcquireInStackQueuedSpinLock(&m_SlotLock, &lock);
        const IsoSlot& slot = m_Slots[transfer->Slot];
        const bool updated = static_cast<LONG>(pipe->SlotCompletions[transfer->Slot] - slot.CompletionRound) <= 0;
        // If no pipe has updated the slot yet, this is the start that UpdateSlot is going to
        // compute.
        next = updated ? slot.NextStartFrame : m_RingFrames + transfer->StartFrame;
        // What OutFramesOfSlot would answer when the input callback is called: a completion of the
        // same slot on another pipe that updates it meanwhile moves the planned frames to the
        // previous ones, so the answer stays the same.
        *outFrames = updated ? slot.PreviousFrames : slot.PlannedFrames;
        KeReleaseInStackQueuedSpinLock(&lock);
        if (slotUpdated != nullptr)
        {
            *slotUpdated = updated;
        }
    }
    // The signed difference survives a wrap of the frame number. In frame 1005 a next start of
    // 1006 gives 1006 - 1007 = -1 and fails; 1007 is just in time.
    if (static_cast<LONG>(next - (current + kMinLeadFrames)) < 0)
    {
        return STATUS_UNSUCCESSFUL;
    }
    // Only the master advances the timer, so more pipes do not make the window run faster.
    if (pipe->Master)
    {
        m_MarginWindowTimer += static_cast<LONG>(milliseconds);
    }
    if (m_MarginWindowTimer >= 0)
    {
        // The margin grows at once but shrinks only after a whole window in which the largest lag
        // stayed below it: with margin 5 and a largest lag of 3, it becomes 3 after 300000 ms.
        if (lag > m_SafetyMargin)
        {
            m_SafetyMargin = lag;
            m_MarginWindowMaximum = 1;
            m_MarginWindowTimer = 0;
        }
        else
        {
            if (lag > static_cast<LONG>(m_MarginWindowMaximum))
            {
                m_MarginWindowMaximum = static_cast<ULONG>(lag);
            }
            if (m_MarginWindowTimer >= kMarginWindowMs)
            {
                if (static_cast<LONG>(m_MarginWindowMaximum) < m_SafetyMargin)
                {
                    m_SafetyMargin = static_cast<LONG>(m_MarginWindowMaximum);
                }
                m_MarginWindowMaximum = 1;
                m_MarginWindowTimer = 0;
            }
        }
    }
    m_LagOffset = lag;
    return STATUS_SUCCESS;
}

// Judges a finished URB, keeps the schedule under watch and passes the data on. The answer is a
// status for IsRetiringStatus, but the caller must check m_Streaming as well, because some
// failures only clear that.
NTSTATUS UsbDeviceIo::ProcessIsoCompletion(IsoTransfer* transfer, bool* slotUpdated)
{
    PipeRecord* pipe = transfer->Pipe;
    const _URB_ISOCH_TRANSFER& iso = transfer->Urb->UrbIsochronousTransfer;
    const NTSTATUS irpStatus = transfer->Irp->IoStatus.Status;
    const USBD_STATUS urbStatus = iso.Hdr.Status;
    NTSTATUS result = STATUS_SUCCESS;

    // Nearly every URB succeeds on both levels, and then no test of a status below can hold: only
    // a URB that completed inside its own submission is left to find.
    if ((irpStatus | urbStatus) == 0)
    {
        // Real transfers take bus time, so one that completes while still being submitted did not
        // run as planned; sending it again from here could nest without end.
        if (transfer->WarmUpRounds == 0 && pipe->SubmitInProgress[transfer->Slot] != 0)
        {
            FailSchedule();
            result = STATUS_UNSUCCESSFUL;
        }
    }
    else
    {
        const ULONG trouble = pipe->Info.DirectionIn ? kUsbIsoInTrouble : kUsbIsoOutTrouble;
        if (!NT_SUCCESS(irpStatus) && m_Streaming)
        {
            SetStatusFlags(trouble);
        }
        if (urbStatus == USBD_STATUS_DEVICE_GONE || irpStatus == STATUS_NO_SUCH_DEVICE ||
            irpStatus == STATUS_DEVICE_NOT_CONNECTED)
        {
            // Cleared without FailSchedule, so the loss of the device does not call the error
            // callback, which is there for streams that stop for other reasons.
            m_Streaming = false;
        }
        // A cancelled URB carries no audio, so neither data callback is called for it.
        if (urbStatus == USBD_STATUS_CANCELED)
        {
            return irpStatus;
        }
        if (USBD_ERROR(urbStatus))
        {
            SetStatusFlags(trouble);
            result = urbStatus;
        }

        if (transfer->WarmUpRounds == 0 &&
            (pipe->SubmitInProgress[transfer->Slot] != 0 || urbStatus == USBD_STATUS_BAD_START_FRAME))
        {
            FailSchedule();
            result = STATUS_UNSUCCESSFUL;
        }
        else if (IsHaltStatus(urbStatus) || IsRefusedStatus(urbStatus))
        {
            // A halted endpoint stays halted until it is reset, which a restart does; a refused URB
            // would be refused again. A bus that refuses again right after every restart is counted.
            if (IsRefusedStatus(urbStatus) && m_Streaming)
            {
                // A refusal soon after the start adds to the count; one after steady streaming
                // begins a new count at 1.
                m_RefusedRestarts = m_MsSinceStart < kSteadyStreamMs ? m_RefusedRestarts + 1 : 1;
            }
            FailSchedule();
            result = STATUS_UNSUCCESSFUL;
        }
    }

    ULONG outFrames = kUnreadSlot;
    if (m_Streaming)
    {
        const ULONG milliseconds = Quotient(iso.NumberOfPackets, PacketsPerMs(pipe));
        if (pipe->Master && m_MsSinceStart < kSteadyStreamMs)
        {
            m_MsSinceStart += milliseconds;
        }
        // Outside warm-up an OUT pipe's lag counts only when no IN pipe streams.
        const bool tracked = transfer->WarmUpRounds > 0 || pipe->Info.DirectionIn || m_InAudioPipes == 0;
        if (tracked && !NT_SUCCESS(TrackLag(transfer, milliseconds, &outFrames, slotUpdated)))
        {
            // The result may still be a success here. It is the cleared m_Streaming that keeps the
            // caller from sending the transfer again.
            FailSchedule();
            return result;
        }
    }

    if (pipe->Info.DirectionIn)
    {
        return ProcessInput(transfer, result, outFrames);
    }
    ProcessOutput(transfer);
    return result;
}

// Packs the received packets into one gapless run of frames, replaces damaged milliseconds by
// silence, records the counts for the OUT plan and the rate, and calls the input callback once
// warm-up is over.
NTSTATUS UsbDeviceIo::ProcessInput(IsoTransfer* transfer, NTSTATUS result, ULONG slotOutFrames)
{
    PipeRecord* pipe = transfer->Pipe;
    _URB_ISOCH_TRANSFER& iso = transfer->Urb->UrbIsochronousTransfer;
    PUCHAR buffer = pipe->IsoBuffers[transfer->Slot];
    const ULONG perMs = PacketsPerMs(pipe);
    const ULONG packets = iso.NumberOfPackets;
    const ULONG milliseconds = Quotient(packets, perMs);
    const ULONG frameBytes = BytesPerFrame(pipe);
    const ULONGLONG perFrame = pipe->FrameReciprocal;
    const ULONG maxPacket = pipe->PipeInformation.MaximumPacketSize;
    // The frames that fit the slices of one millisecond; silence put in for a damaged one must not
    // reach into the next.
    const ULONG msCapacity = DivideBy(perMs * maxPacket, perFrame);
    // Recorded only while the unread part of the history has room, so that no count is overwritten
    // before PlanMillisecond reads it. With valid feedback the counts are not needed.
    const bool recording = pipe->Master && packets != 0 &&
                           m_HistoryWrite - m_HistoryRead < kHistoryWindow - m_MaxPacketsPerUrb &&
                           !m_FeedbackValid && transfer->WarmUpRounds <= 1;
    const ULONG expected = m_MeasuredRate / 1000;

    ULONG written = 0;
    ULONG total = 0;
    bool anyBroken = false;
    for (ULONG m = 0; m < milliseconds; ++m)
    {
        const ULONG msStart = written;
        const USBD_ISO_PACKET_DESCRIPTOR* msPackets = &iso.IsoPacket[m * perMs];
        bool broken = false;
        // Nearly every packet arrives whole: no error, not empty, within its slice and in whole
        // frames, mostly as long as the one before. Those are found first and then moved in a
        // loop of nothing else; from the first that is not, the loop below takes over.
        ULONG whole = 0;
        for (ULONG checked = 0; whole < perMs; ++whole)
        {
            const USBD_ISO_PACKET_DESCRIPTOR& packet = msPackets[whole];
            const ULONG length = packet.Length;
            // The subtraction wraps for an empty packet to 0xFFFFFFFF, so one comparison finds
            // both empty and oversized ones.
            if (USBD_ERROR(packet.Status) || length - 1 >= maxPacket)
            {
                break;
            }
            // A length equal to the last one checked is already known to be whole frames, which
            // saves the test for most packets.
            if (length != checked)
            {
                if (DivideBy(length, perFrame) * frameBytes != length)
                {
                    break;
                }
                checked = length;
            }
        }
        written = MoveWholePackets(buffer, msPackets, whole, written);
        ULONG k = whole;
        for (; k < perMs; ++k)
        {
            const USBD_ISO_PACKET_DESCRIPTOR& packet = msPackets[k];
            // The bus reports the length; the packet never holds more than its slice of the buffer,
            // and only whole frames keep the channels aligned.
            ULONG length = packet.Length > maxPacket ? maxPacket : packet.Length;
            if (USBD_ERROR(packet.Status))
            {
                length = 0;
                if (packet.Status == USBD_STATUS_BAD_START_FRAME)
                {
                    result = packet.Status;
                }
                SetStatusFlags(kUsbIsoInTrouble);
            }
            length = DivideBy(length, perFrame) * frameBytes;
            if (length == 0)
            {
                broken = true;
            }
            // After a broken packet the rest of the millisecond is not moved, because all of it is
            // replaced by silence below.
            if (!broken)
            {
                if (packet.Offset != written)
                {
                    memmove(buffer + written, buffer + packet.Offset, length);
                    TallyCopied(length);
                }
                written += length;
            }
        }
        ULONG frames = DivideBy(written - msStart, perFrame);
        // Two frames either way are normal variation: with 48 expected, 46 to 50 pass. Adding on
        // both sides avoids a negative unsigned value.
        if (broken || frames + 2 < expected || frames > expected + 2)
        {
            m_RepairAccumulator += m_FractionPerMs;
            frames = expected;
            // Silence keeps the long-term rate: at 44100, ten damaged milliseconds in a row get 44
            // frames nine times and 45 once.
            if (m_RepairAccumulator >= 1000)
            {
                m_RepairAccumulator -= 1000;
                ++frames;
            }
            // Packed data never lies above its original place, so silence within this limit ends
            // before the first packet of the next millisecond, which has not been moved yet.
            if (frames > msCapacity)
            {
                frames = msCapacity;
            }
            memset(buffer + msStart, 0, frames * frameBytes);
            TallyCleared(frames * frameBytes);
            written = msStart + frames * frameBytes;
            anyBroken = true;
        }
        else
        {
            m_RepairAccumulator = 0;
        }
        if (recording)
        {
            RecordHistory(frames);
        }
        total += frames;
    }

    // A URB with a repaired millisecond does not change the measured rate, as its counts are
    // partly assumed.
    if (anyBroken)
    {
        SetStatusFlags(kUsbIsoInTrouble);
    }
    else if (recording && m_HistoryCount >= kMinHistoryForRate)
    {
        // A full window (every millisecond once streaming settles) divides by a constant.
        const ULONGLONG scaled = static_cast<ULONGLONG>(m_HistorySum) * 1000;
        // Average frames per millisecond times 1000: 16 entries with a sum of 706 give 706000 / 16
        // = 44125.
        m_MeasuredRate = static_cast<ULONG>(m_HistoryCount == kHistoryWindow ? scaled / kHistoryWindow
                                                                               : scaled / m_HistoryCount);
        m_FractionPerMs = m_MeasuredRate % 1000;
    }

    if (transfer->WarmUpRounds == 0 && m_Streaming)
    {
        const ULONG flags = TakeStatusFlags();
        // Without an OUT pipe the callback is told the received count for both directions.
        ULONG outFrames = total;
        if (m_OutAudioPipes != 0)
        {
            outFrames = slotOutFrames != kUnreadSlot ? slotOutFrames : OutFramesOfSlot(pipe, transfer->Slot);
        }
        if (pipe->Master)
        {
            m_InFramesDelivered += total;
        }
        if (m_InputData != nullptr)
        {
            m_InputData(m_InputContext, static_cast<LONG>(iso.StartFrame), total, PairIndex(pipe), buffer, flags,
                        outFrames, m_SafetyMargin);
        }
    }
    return result;
}

inline void UsbDeviceIo::ProcessOutput(IsoTransfer* transfer)
{
    PipeRecord* pipe = transfer->Pipe;
    const _URB_ISOCH_TRANSFER& iso = transfer->Urb->UrbIsochronousTransfer;
    const ULONG frames = DivideBy(iso.TransferBufferLength, pipe->FrameReciprocal);
    if (transfer->WarmUpRounds == 0 && m_Streaming)
    {
        if (frames == 0)
        {
            SetStatusFlags(kUsbIsoOutTrouble);
        }
        // An OUT pipe is master only when no IN pipe exists, so its completions have to drive the
        // input callback, with no buffer.
        if (pipe->Master)
        {
            m_InFramesDelivered += frames;
            const ULONG flags = TakeStatusFlags();
            if (m_InputData != nullptr)
            {
                m_InputData(m_InputContext, static_cast<LONG>(iso.StartFrame), frames, PairIndex(pipe), nullptr,
                            flags, frames, m_SafetyMargin);
            }
        }
    }
    // The master's warm-up URBs held silence that the fill callback did not supply, so they are
    // not reported as done. Others are, even after streaming has been switched off.
    if (!(pipe->Master && transfer->WarmUpRounds > 0) && m_OutputDone != nullptr)
    {
        m_OutputDone(m_OutputContext, static_cast<LONG>(iso.StartFrame), frames, PairIndex(pipe),
                     iso.TransferBuffer);
    }
}

// Called from the master's completion in its last warm-up round, once per slot, after UpdateSlot
// has set the slot's next start. Each slave thus joins in the same bus frame as the master's next
// URB. False makes the caller retire the master transfer.
bool UsbDeviceIo::StartSlaves(ULONG slot)
{
    PipeRecord* master = nullptr;
    PipeRecord* pipe = nullptr;
    ULONG index = 0;
    while (NextPipe(&pipe, &index))
    {
        if (pipe->Master)
        {
            master = pipe;
        }
    }
    pipe = nullptr;
    index = 0;
    while (NextPipe(&pipe, &index))
    {
        if (!pipe->Info.AudioData || pipe->Master)
        {
            continue;
        }
        IsoTransfer* transfer = static_cast<IsoTransfer*>(pipe->Transfers[slot]);
        if (transfer == nullptr)
        {
            return false;
        }
        // Takes over the master's count. Starting from 0, the slave would seem to lag behind the
        // slot's round and could not move the plan on.
        pipe->SlotCompletions[slot] = master != nullptr ? master->SlotCompletions[slot] : 0;
        transfer->StartFrame = m_Slots[slot].NextStartFrame;
        transfer->WarmUpRounds = 0;
        SetupIsoUrb(transfer);
        IoReuseIrp(transfer->Irp, STATUS_SUCCESS);
        if (!NT_SUCCESS(SubmitIsoTransfer(transfer, SlaveCompletion, false)))
        {
            return false;
        }
    }
    return true;
}

// Ends a master transfer for good and frees its IRP. The IRP is detached under the cancel lock, so
// that the cancel loop finds either a live IRP or null.
void UsbDeviceIo::RetireMaster(IsoTransfer* transfer, PIRP irp)
{
    PipeRecord* pipe = transfer->Pipe;
    // Inside CancelPipeTransfers' loop this runs on the thread that holds the lock.
    KIRQL irql;
    const bool held = AcquireAgainstCancel(&m_CancelLock, m_CancelOwner, &irql);
    const LONG remaining = InterlockedDecrement(&pipe->InFlight);
    transfer->Irp = nullptr;
    ReleaseAgainstCancel(&m_CancelLock, held, irql);
    if (remaining == 0)
    {
        KeSetEvent(&pipe->IdleEvent, IO_NO_INCREMENT, FALSE);
    }
    // From here on only the IRP passed in is used: once the event is set, the waiting thread may
    // free the transfer.
    IoReleaseRemoveLock(m_IsoRemoveLock, irp);
    IoFreeIrp(irp);
}

// Unlike for the master, the IRP stays with the transfer and is freed together with it.
void UsbDeviceIo::RetireTransfer(IsoTransfer* transfer)
{
    PipeRecord* pipe = transfer->Pipe;
    if (InterlockedDecrement(&pipe->InFlight) == 0)
    {
        KeSetEvent(&pipe->IdleEvent, IO_NO_INCREMENT, FALSE);
    }
    IoReleaseRemoveLock(m_IsoRemoveLock, transfer->Irp);
}

NTSTATUS UsbDeviceIo::MasterCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    IsoTransfer* transfer = CountIsoCompletion(irp, context);
    if (transfer == nullptr)
    {
        // The IRP belongs to this driver; this status keeps the I/O manager from completing and
        // freeing it.
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    UsbDeviceIo* self = transfer->Pipe->Device;
    const ULONG s = transfer->Slot;
    self->m_LastMasterCompletion = KeQueryPerformanceCounter(nullptr).QuadPart;

    bool slotUpdated = false;
    const NTSTATUS status = self->ProcessIsoCompletion(transfer, &slotUpdated);
    bool resubmitted = false;
    if (!IsRetiringStatus(status) && status != USBD_STATUS_DEVICE_GONE && self->m_Streaming)
    {
        // A slot the lag tracking found updated in this round (by another pipe) stays so: its round
        // only moves on, and this pipe's count of the slot changes only with its next completion.
        // Updating it would change nothing.
        if (!slotUpdated)
        {
            self->UpdateSlot(transfer);
        }
        bool resubmit = true;
        if (transfer->WarmUpRounds > 0)
        {
            if (transfer->WarmUpRounds == 1)
            {
                // Has to follow UpdateSlot, whose next start frame the slaves use.
                resubmit = self->StartSlaves(s);
            }
            // Lowered before the URB is built, so that after the last warm-up round the fill
            // callback already supplies the audio.
            --transfer->WarmUpRounds;
        }
        if (resubmit)
        {
            transfer->StartFrame = self->m_Slots[s].NextStartFrame;
            self->SetupIsoUrb(transfer);
            resubmitted = self->ResubmitIsoTransfer(transfer, irp, MasterCompletion);
        }
    }
    if (!resubmitted)
    {
        self->RetireMaster(transfer, irp);
    }
    // Only a control request clears the event, and then waits on it; between two such requests it
    // stays set. Setting a notification event that is set changes nothing and wakes nobody (a
    // waiter on a set event does not wait), so reading it set is what setting it would have done at
    // that instant.
    if (KeReadStateEvent(&self->m_CompletionEvent) == 0)
    {
        KeSetEvent(&self->m_CompletionEvent, kCompletionBoost, FALSE);
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS UsbDeviceIo::SlaveCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    IsoTransfer* transfer = CountIsoCompletion(irp, context);
    if (transfer == nullptr)
    {
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    UsbDeviceIo* self = transfer->Pipe->Device;
    const ULONG s = transfer->Slot;

    const NTSTATUS status = self->ProcessIsoCompletion(transfer);
    // Done even when the transfer is about to retire. If the master has already moved the slot on
    // in this round, nothing changes.
    self->UpdateSlot(transfer);
    if (self->m_Streaming && !IsRetiringStatus(status))
    {
        transfer->StartFrame = self->m_Slots[s].NextStartFrame;
        transfer->WarmUpRounds = 0;
        self->SetupIsoUrb(transfer);
        if (self->ResubmitIsoTransfer(transfer, irp, SlaveCompletion))
        {
            return STATUS_MORE_PROCESSING_REQUIRED;
        }
    }
    self->RetireTransfer(transfer);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Accepts a rate of frames per millisecond in 10.14 form (3 bytes) or per 125 microseconds in
// 16.16 form (4 bytes). A value too far from the nominal rate is refused before anything is
// stored, so the last good one stays in use.
bool UsbDeviceIo::ParseFeedback(const UCHAR* data, ULONG length)
{
    if (data == nullptr)
    {
        return false;
    }
    const ULONG value = length == 3 || length == 4 ? ReadLittleEndian(data, length) : 0;
    ULONG rate = 0;
    if (length == 3)
    {
        const ULONG whole = (value >> 14) & 0x3FF;
        // Roughly 4 percent below to 5 percent above, in whole frames: at 48000 the values 46 to
        // 50 pass.
        if (whole < m_NominalRate * 96 / 100000 || whole > m_NominalRate * 105 / 100000)
        {
            return false;
        }
        // 44.1 arrives as 0x0B0666: 44 whole and 1638 / 16384, which truncates to 44099 Hz. The
        // exact value goes into m_FeedbackPerMs instead.
        rate = whole * 1000 + (((value & 0x3FFF) * 1000) >> 14);
        // From 14 to 16 fraction bits, the form that PlanMillisecond adds up.
        m_FeedbackPerMs = value << 2;
    }
    else if (length == 4)
    {
        const ULONG whole = value >> 16;
        if (whole < m_NominalRate * 96 / 800000 || whole > m_NominalRate * 105 / 800000)
        {
            return false;
        }
        rate = whole * 8000 + (((value & 0xFFFF) * 8000) >> 16);
        // Eight intervals of 125 microseconds make a millisecond: 6.0, or 0x60000, becomes
        // 0x300000, which is 48.
        m_FeedbackPerMs = value * 8;
    }
    else
    {
        return false;
    }
    m_MeasuredRate = rate;
    m_FractionPerMs = rate % 1000;
    return true;
}

NTSTATUS UsbDeviceIo::FeedbackCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    IsoTransfer* transfer = CountIsoCompletion(irp, context);
    if (transfer == nullptr)
    {
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    PipeRecord* pipe = transfer->Pipe;
    UsbDeviceIo* self = pipe->Device;
    const ULONG s = transfer->Slot;

    const _URB_ISOCH_TRANSFER& iso = transfer->Urb->UrbIsochronousTransfer;
    NTSTATUS status = irp->IoStatus.Status;
    // Success of the IRP says nothing about the data, so the URB's status and then the packet's
    // own are checked too.
    if (NT_SUCCESS(status))
    {
        if (USBD_ERROR(iso.Hdr.Status))
        {
            status = iso.Hdr.Status;
        }
        else if (USBD_ERROR(iso.IsoPacket[0].Status))
        {
            status = iso.IsoPacket[0].Status;
        }
    }
    bool fatal = IsRetiringStatus(status);
    // Both cases would repeat without using bus time. The status is set to cancelled so that the
    // miss handling below leaves them alone.
    if (pipe->SubmitInProgress[s] > kMaxNestedFeedbackSubmits || IsRefusedStatus(status))
    {
        fatal = true;
        status = STATUS_CANCELLED;
        self->FailSchedule();
    }

    const ULONG length = iso.IsoPacket[0].Length > kFeedbackBytes ? kFeedbackBytes : iso.IsoPacket[0].Length;
    if (NT_SUCCESS(status) && (length == 3 || length == 4) && self->ParseFeedback(FeedbackArea(pipe, s), length))
    {
        self->m_FeedbackValid = true;
        self->m_FeedbackUnusable = false;
        self->m_Restarts = 0;
        self->m_FeedbackMisses = 0;
        // The first good value ties the schedule to the frame in which it arrived; later ones only
        // step on from there.
        pipe->NextFeedbackFrame =
            (pipe->NextFeedbackFrame == kUnknownFrame ? iso.StartFrame : pipe->NextFeedbackFrame) +
            pipe->FeedbackFrameStep;
    }
    else if (self->m_Streaming && !fatal)
    {
        ++self->m_FeedbackMisses;
        // Once a frame is known, a miss only skips to the next step; restarts are considered only
        // while feedback has not delivered a usable value in this run.
        if (pipe->NextFeedbackFrame != kUnknownFrame)
        {
            pipe->NextFeedbackFrame += pipe->FeedbackFrameStep;
        }
        else if (!self->m_NoAutomaticRestart &&
                 ((!NT_SUCCESS(status) && self->m_FeedbackMisses > kFeedbackMissLimit) ||
                  (self->m_FirstStartFrame != 0 &&
                   static_cast<LONG>(iso.StartFrame - self->m_FirstStartFrame) > static_cast<LONG>(kFeedbackLateFrames))))
        {
            self->m_FeedbackValid = false;
            // Up to 12 restarts are tried. After that feedback is marked unusable, and the count
            // of 13 keeps this branch from acting again until a good value resets it.
            if (self->m_Restarts < kFeedbackRestartLimit)
            {
                self->FailSchedule();
                ++self->m_Restarts;
            }
            else if (self->m_Restarts == kFeedbackRestartLimit)
            {
                self->m_Restarts = kFeedbackRestartLimit + 1;
                self->m_FeedbackUnusable = true;
            }
        }
    }

    if (self->m_Streaming && !fatal)
    {
        transfer->StartFrame = pipe->NextFeedbackFrame;
        self->SetupFeedbackUrb(transfer);
        if (self->ResubmitIsoTransfer(transfer, irp, FeedbackCompletion))
        {
            return STATUS_MORE_PROCESSING_REQUIRED;
        }
    }
    self->RetireTransfer(transfer);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Streaming is switched off first, so that completions retire instead of sending again. The
// alternate settings go back last, when the transfers using that bandwidth have been dealt with.
void UsbDeviceIo::StopIsoStreaming()
{
    m_Streaming = false;
    PipeRecord* pipe = nullptr;
    ULONG index = 0;
    while (NextPipe(&pipe, &index))
    {
        // The master goes before the slaves because its completions could still start them.
        if (pipe->Info.AudioData && pipe->Master)
        {
            CancelPipeTransfers(pipe);
        }
    }
    pipe = nullptr;
    index = 0;
    while (NextPipe(&pipe, &index))
    {
        if (pipe->Info.AudioData && !pipe->Master)
        {
            CancelPipeTransfers(pipe);
        }
    }
    if (m_AudioEnabled)
    {
        pipe = nullptr;
        index = 0;
        while (NextPipe(&pipe, &index))
        {
            if (pipe->Info.Feedback)
            {
                CancelPipeTransfers(pipe);
            }
        }
    }
    ApplyAlternateSettings(false);
}

void UsbDeviceIo::CancelPipeTransfers(PipeRecord* pipe)
{
    if (pipe->Master)
    {
        // Set before the lock is taken: IoCancelIrp can run the completion on this very thread,
        // and RetireMaster must then see that the lock is already held instead of waiting for
        // itself.
        m_CancelOwner = KeGetCurrentThread();
        KIRQL irql;
        KeAcquireSpinLock(&m_CancelLock, &irql);
        for (ULONG s = 0; s < kUsbIsoBufferCount; ++s)
        {
            IsoTransfer* transfer = static_cast<IsoTransfer*>(pipe->Transfers[s]);
            // A transfer that has already retired has no IRP any more.
            if (transfer != nullptr && transfer->Irp != nullptr)
            {
                IoCancelIrp(transfer->Irp);
            }
        }
        KeReleaseSpinLock(&m_CancelLock, irql);
        m_CancelOwner = nullptr;
    }
    if (pipe->Info.Feedback && KeGetCurrentIrql() == PASSIVE_LEVEL)
    {
        ResetPipe(pipe->PipeInformation.PipeHandle, false);
    }
    NTSTATUS wait = STATUS_SUCCESS;
    // Only the master's IRPs were cancelled above. The slaves' URBs run out on their own, and
    // their completions set the event when the last one has retired.
    if (pipe->InFlight != 0)
    {
        wait = WaitForIdle(pipe, 5000);
    }
    // A transfer still in flight after the wait is left to leak rather than freed under the bus.
    if (wait == STATUS_TIMEOUT)
    {
        return;
    }
    for (ULONG s = 0; s < kUsbIsoBufferCount; ++s)
    {
        IsoTransfer* transfer = static_cast<IsoTransfer*>(pipe->Transfers[s]);
        if (transfer != nullptr)
        {
            FreeIsoTransfer(transfer);
            pipe->Transfers[s] = nullptr;
        }
    }
}
