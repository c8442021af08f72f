/*
 * Connects one stream engine with the pin and ring streams that play and record through it. The
 * engine calls ProcessCycle, which walks both stream lists, submits due output blocks, delivers
 * input and returns how many frames may pass before it is needed again. Activating the first
 * stream and deactivating the last one start and stop the engine through a shared active count.
 * Where locks nest, the order is list lock, state lock, stream lock. A stream is linked before it
 * is activated, and deactivated and unlinked before it is deleted.
 */
#include "streamdriver/hardware/AudioEngineClient.h"

#include "streamdriver/hardware/ClientRingAudioStream.h"
#include "streamdriver/hardware/EngineClientOwner.h"
#include "streamdriver/hardware/PinAudioStream.h"
#include "streamdriver/hardware/PinStreamCallback.h"
#include "streamdriver/hardware/PoolTags.h"
#include "streamdriver/hardware/QueuedSpinLockGuard.h"
#include "streamdriver/hardware/ResultCodes.h"
#include "streamdriver/hardware/RingAudioStream.h"
#include "streamdriver/hardware/RingStreamCallback.h"
#include "streamdriver/hardware/StreamEngine.h"

namespace
{

// A pin stream's pending frames are never taken below this, so a stream left active without
// blocks for hours cannot wrap around.
constexpr LONG kPendingFloor = -0x40000000;
// OnStatusFlags bit of a pin stream: a block came too late.
constexpr ULONG kPinBlockLate = 1;

} // namespace

// Being noexcept, it makes a new expression yield null when the pool is exhausted, without running
// the constructor. The memory is nonpaged because the object holds spin locks.
void* AudioEngineClient::operator new(SIZE_T bytes) noexcept
{
    return ExAllocatePoolWithTag(NonPagedPool, bytes, kPoolTagEngine);
}

void AudioEngineClient::operator delete(void* memory)
{
    ExFreePoolWithTag(memory, kPoolTagEngine);
}

// Needs no duplicate check of its own: a stream must be linked once only, or the list would lose
// entries or loop.
template <typename Stream> void AudioEngineClient::LinkStream(Stream** head, Stream* stream)
{
    QueuedSpinLockGuard guard(m_ListLock);
    stream->m_Next = *head;
    *head = stream;
}

// Follows the links themselves, so the head needs no special case; a stream not in the list is
// ignored. A cycle holds the list lock for its whole walk, so after this returns no cycle still
// uses the stream and it can be deleted.
template <typename Stream> void AudioEngineClient::UnlinkStream(Stream** head, Stream* stream)
{
    QueuedSpinLockGuard guard(m_ListLock);
    for (Stream** link = head; *link != nullptr; link = &(*link)->m_Next)
    {
        if (*link == stream)
        {
            *link = stream->m_Next;
            stream->m_Next = nullptr;
            return;
        }
    }
}

AudioEngineClient::AudioEngineClient(StreamEngine* engine, EngineClientOwner* owner)
    : m_Owner(owner), m_Record{}, m_Engine(engine)
{
    KeInitializeSpinLock(&m_ListLock);
    KeInitializeSpinLock(&m_StateLock);
    KeInitializeSpinLock(&m_RecordLock);
    // The locks are ready before this call, because the engine can call into the client once it is
    // registered.
    m_Engine->SetClient(this);
    AudioFormatRecord record;
    m_Engine->GetFormat(&record);
    ULONG formatId;
    ULONG rateIndex;
    const ULONG rate = m_Engine->GetState(&formatId, &rateIndex);
    {
        QueuedSpinLockGuard guard(m_RecordLock);
        m_Record = record;
    }
    QueuedSpinLockGuard guard(m_StateLock);
    m_CycleFormatId = record.FormatId;
    m_Rate = rate;
}

AudioEngineClient::~AudioEngineClient()
{
    // Leaves the engine alone if another client has taken this one's place.
    if (m_Engine->GetClient() == this)
    {
        m_Engine->SetClient(nullptr);
    }
}

void AudioEngineClient::GetFormat(AudioFormatRecord* record)
{
    QueuedSpinLockGuard guard(m_RecordLock);
    *record = m_Record;
}

ULONG AudioEngineClient::GetFormatId()
{
    QueuedSpinLockGuard guard(m_RecordLock);
    return m_Record.FormatId;
}

// The order matters: the mismatch callbacks fetch the format again through GetFormat, so the new
// record must be in place before the streams are told. Callbacks run with the list lock held and
// must not add or remove streams.
void AudioEngineClient::OnFormatChanged(const AudioFormatRecord& record)
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_RecordLock, &lockHandle);
    m_Record = record;
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    const ULONG formatId = record.FormatId;
    KeAcquireInStackQueuedSpinLock(&m_StateLock, &lockHandle);
    m_CycleFormatId = formatId;
    KeReleaseInStackQueuedSpinLock(&lockHandle);

    KeAcquireInStackQueuedSpinLock(&m_ListLock, &lockHandle);
    for (PinAudioStream* stream = m_PinStreams; stream != nullptr; stream = stream->m_Next)
    {
        if (!stream->m_Active || static_cast<ULONG>(stream->m_FormatId) == formatId)
        {
            continue;
        }
        KLOCK_QUEUE_HANDLE streamHandle;
        KeAcquireInStackQueuedSpinLock(&stream->m_Lock, &streamHandle);
        // -1 means no position; the next cycle in which the stream waits with a matching format
        // gives it a new one.
        stream->m_Position = -1;
        stream->m_Pending = 0;
        KeReleaseInStackQueuedSpinLock(&streamHandle);
        stream->m_Callback->OnFormatMismatch(stream, formatId);
    }
    for (RingAudioStream* stream = m_RingStreams; stream != nullptr; stream = stream->m_Next)
    {
        if (stream->IsActive() && stream->GetFormatId() != formatId)
        {
            stream->m_StartPosition = -1;
            stream->m_Callback->OnFormatMismatch(stream, formatId);
        }
    }
    KeReleaseInStackQueuedSpinLock(&lockHandle);
}

// Returns -1 when nothing is active or the cycle belongs to another format, otherwise the frames
// until the next call is needed. It starts from one second of frames and takes the smallest need:
// at 48000, a pin block with 256 frames pending and a ring stream needing 480 give 256.
LONG AudioEngineClient::ProcessCycle(ULONG formatId, const void* const* inputBuffers, ULONG inputFrames,
                                     ULONG clientWritePosition, ULONG flags)
{
    KLOCK_QUEUE_HANDLE stateHandle;
    KeAcquireInStackQueuedSpinLock(&m_StateLock, &stateHandle);
    const bool streaming = m_ActiveCount > 0;
    const ULONG clientFormatId = m_CycleFormatId;
    LONG result = static_cast<LONG>(m_Rate);
    KeReleaseInStackQueuedSpinLock(&stateHandle);
    if (!streaming || formatId != clientFormatId)
    {
        return -1;
    }

    KLOCK_QUEUE_HANDLE listHandle;
    KeAcquireInStackQueuedSpinLock(&m_ListLock, &listHandle);
    for (PinAudioStream* stream = m_PinStreams; stream != nullptr; stream = stream->m_Next)
    {
        if (!stream->m_Active)
        {
            continue;
        }
        KLOCK_QUEUE_HANDLE streamHandle;
        KeAcquireInStackQueuedSpinLock(&stream->m_Lock, &streamHandle);
        // Counts down what the engine has consumed: 480 pending less 128 gives 352. The comparison
        // is made in 64 bits, since the distance from the floor may not fit a LONG.
        stream->m_Pending = static_cast<LONGLONG>(stream->m_Pending) - kPendingFloor > inputFrames
                                ? stream->m_Pending - static_cast<LONG>(inputFrames)
                                : kPendingFloor;
        if (static_cast<ULONG>(stream->m_FormatId) != formatId)
        {
            stream->m_Position = -1;
            stream->m_Pending = 0;
            KeReleaseInStackQueuedSpinLock(&streamHandle);
            stream->m_Callback->OnFormatMismatch(stream, formatId);
            continue;
        }
        if ((flags & StreamEngine::kRestartFlag) != 0)
        {
            // The render pin deactivates the stream and starts over at a fresh position.
            stream->m_RestartSeen = true;
            KeReleaseInStackQueuedSpinLock(&streamHandle);
            continue;
        }
        // Without a waiting block there is nothing to submit; the countdown above was all that was
        // due.
        if (!stream->m_Waiting)
        {
            KeReleaseInStackQueuedSpinLock(&streamHandle);
            continue;
        }
        // A stream without a position joins at the engine's current write position. The result of
        // 1 asks for another call soon.
        if (stream->m_Position < 0)
        {
            stream->m_Position = static_cast<LONG>(clientWritePosition);
            stream->m_Pending = 0;
            result = 1;
        }
        const LONG pending = stream->m_Pending;
        // Released before submitting, because SubmitPinBlock takes this lock itself.
        KeReleaseInStackQueuedSpinLock(&streamHandle);
        if (pending < 1)
        {
            bool taken = false;
            SubmitPinBlock(stream, &taken);
            // A block the engine did not take (another writer held the stream) stays waiting for
            // a later cycle; only a taken block is reported done.
            if (taken || !stream->IsWaiting())
            {
                stream->m_Callback->OnTransferDone(stream);
            }
        }
        else if (pending < result)
        {
            result = pending;
        }
    }

    for (RingAudioStream* stream = m_RingStreams; stream != nullptr; stream = stream->m_Next)
    {
        bool mismatch = false;
        // Held across the callbacks and the delivery, so SetRingStreamActive cannot finish
        // deactivating a stream while a cycle is still using it.
        KeAcquireInStackQueuedSpinLock(&m_StateLock, &stateHandle);
        // Activation happens only under the state lock (SetRingStreamActive), so the flag is read
        // here without the stream's own lock.
        if (stream->m_Active)
        {
            if (stream->GetFormatId() != formatId)
            {
                stream->m_StartPosition = -1;
                mismatch = true;
            }
            else if (!stream->m_WaitsForStart || stream->m_StartPosition >= 0)
            {
                if (flags != 0)
                {
                    stream->m_Callback->OnStatusFlags(stream, flags);
                }
                LONG needed;
                stream->Deliver(inputFrames, inputBuffers, formatId, &needed);
                if (needed < 1)
                {
                    needed = stream->FramesNeeded();
                }
                if (needed < result)
                {
                    result = needed;
                }
            }
            else
            {
                // Sessions write their output from here on; their input follows from the next cycle.
                stream->m_StartPosition = static_cast<LONG>(clientWritePosition);
            }
        }
        KeReleaseInStackQueuedSpinLock(&stateHandle);
        // Reported only after the state lock is released: a handler may deactivate its stream, as
        // the capture pin does, and that takes the same lock, which cannot be acquired twice.
        if (mismatch)
        {
            stream->m_Callback->OnFormatMismatch(stream, formatId);
        }
    }
    KeReleaseInStackQueuedSpinLock(&listHandle);
    return result;
}

void AudioEngineClient::OnSampleRateChanged(ULONG formatId, ULONG rate)
{
    {
        // Guards just the rate, so the owner is called without the lock.
        QueuedSpinLockGuard guard(m_StateLock);
        m_Rate = rate;
    }
    m_Owner->OnSampleRateChanged(formatId, rate);
}

bool AudioEngineClient::IsStreaming()
{
    return GetActiveStreamCount() > 0;
}

// The owner is told first and without a lock. The pin callbacks run under the list lock and must
// not add or remove streams.
void AudioEngineClient::OnStreamingChanged(ULONG reason)
{
    m_Owner->OnStreamingChanged(reason);
    QueuedSpinLockGuard guard(m_ListLock);
    for (PinAudioStream* stream = m_PinStreams; stream != nullptr; stream = stream->m_Next)
    {
        stream->m_Callback->OnStreamingChanged(reason);
    }
}

void AudioEngineClient::ReportStreamFailure()
{
    KLOCK_QUEUE_HANDLE listHandle;
    KeAcquireInStackQueuedSpinLock(&m_ListLock, &listHandle);
    for (RingAudioStream* stream = m_RingStreams; stream != nullptr; stream = stream->m_Next)
    {
        // Under the state lock, as the cycle calls it: a stream going inactive waits for the call.
        KLOCK_QUEUE_HANDLE stateHandle;
        KeAcquireInStackQueuedSpinLock(&m_StateLock, &stateHandle);
        if (stream->IsActive())
        {
            stream->m_Callback->OnStatusFlags(stream, kStreamFailedFlags);
        }
        KeReleaseInStackQueuedSpinLock(&stateHandle);
    }
    KeReleaseInStackQueuedSpinLock(&listHandle);
}

// Reads the format id at each call, so sessions need not keep one. The record lock is free again
// before the engine is entered.
LONG AudioEngineClient::WriteBlock(LONG* position, const void* const* buffers, ULONG frames,
                                   SampleFormatCode format, ULONG interleavedChannels, ULONG firstChannel)
{
    return m_Engine->WriteClientBlock(GetFormatId(), position, buffers, frames, format, interleavedChannels,
                                      firstChannel);
}

// Returns null when memory runs out. The client owns the new stream, which stays inactive until
// StartPinStream.
PinAudioStream* AudioEngineClient::AddPinStream(PinStreamCallback* callback)
{
    auto* stream = new PinAudioStream(callback);
    if (stream == nullptr)
    {
        return nullptr;
    }
    LinkStream(&m_PinStreams, stream);
    return stream;
}

ClientRingAudioStream* AudioEngineClient::AddClientRingStream(RingStreamCallback* session)
{
    auto* stream = new ClientRingAudioStream(session);
    if (stream == nullptr)
    {
        return nullptr;
    }
    AddRingStream(stream);
    return stream;
}

// Takes over the stream: RemoveRingStream deletes it later, so the caller must have made it with
// new.
void AudioEngineClient::AddRingStream(RingAudioStream* stream)
{
    LinkStream(&m_RingStreams, stream);
}

// Deactivating first keeps the active count right, unlinking then waits for a cycle under way, and
// only after that may the memory go. The pointer is invalid afterwards.
void AudioEngineClient::RemovePinStream(PinAudioStream* stream)
{
    DeactivatePinStream(stream);
    UnlinkStream(&m_PinStreams, stream);
    delete stream;
}

void AudioEngineClient::RemoveRingStream(RingAudioStream* stream)
{
    SetRingStreamActive(stream, false);
    UnlinkStream(&m_RingStreams, stream);
    delete stream;
}

void AudioEngineClient::RemoveClientRingStream(ClientRingAudioStream* stream)
{
    RemoveRingStream(stream);
}

// Returns 0 when the state changed, 1 when it was already as asked, and kUnsuccessful when the
// stream's block is too small to activate.
LONG AudioEngineClient::SetRingStreamActive(RingAudioStream* stream, bool active)
{
    if (stream->IsActive() == active)
    {
        return 1;
    }
    if (active)
    {
        ULONG formatId;
        ULONG rateIndex;
        m_Engine->GetState(&formatId, &rateIndex);
        ULONG minimum = 0;
        KLOCK_QUEUE_HANDLE recordHandle;
        KeAcquireInStackQueuedSpinLock(&m_RecordLock, &recordHandle);
        if (rateIndex < m_Record.RateCount && m_Record.MinimumBlockSizes != nullptr)
        {
            minimum = m_Record.MinimumBlockSizes[rateIndex];
        }
        KeReleaseInStackQueuedSpinLock(&recordHandle);
        // A block of 96 frames is refused at a minimum of 128. If the rate has no table entry the
        // minimum stays 0 and the check passes.
        if (stream->GetBlockFrames() < minimum)
        {
            return kUnsuccessful;
        }
    }

    KLOCK_QUEUE_HANDLE stateHandle;
    KeAcquireInStackQueuedSpinLock(&m_StateLock, &stateHandle);
    // Checked again under the lock so a racing caller cannot count the stream twice.
    if (stream->IsActive() == active)
    {
        KeReleaseInStackQueuedSpinLock(&stateHandle);
        return 1;
    }
    stream->SetActive(active);
    const LONG before = m_ActiveCount;
    m_ActiveCount += active ? 1 : -1;
    const LONG after = m_ActiveCount;
    KeReleaseInStackQueuedSpinLock(&stateHandle);

    // Called after the state lock is released, because IsStreaming takes it. The engine gets 1 for
    // the first active stream, 2 for a further one and 0 when the last has gone.
    if (active)
    {
        m_Engine->SetStreaming(before == 0 ? 1 : 2);
    }
    else if (after == 0)
    {
        m_Engine->SetStreaming(0);
    }
    return 0;
}

// Hands the stream's block to the engine. m_Submitting works as a lock that is tried once: a
// second caller gets kUnsuccessful at once instead of waiting, and taken stays untouched.
LONG AudioEngineClient::SubmitPinBlock(PinAudioStream* stream, bool* taken)
{
    if (InterlockedExchange(&stream->m_Submitting, 1) != 0)
    {
        return kUnsuccessful;
    }
    if (!stream->m_Active)
    {
        InterlockedExchange(&stream->m_Submitting, 0);
        return kUnsuccessful;
    }
    // The engine advances the position through the local copy, which is written back before
    // another submitter is let in.
    LONG position = stream->m_Position;
    const LONG result = m_Engine->WriteClientBlock(
        static_cast<ULONG>(stream->m_FormatId), &position, stream->m_Buffers, stream->m_BlockFrames,
        stream->m_SampleFormat, stream->m_Interleaved ? stream->m_Channels : 0, stream->m_FirstChannel);
    stream->m_Position = position;
    InterlockedExchange(&stream->m_Submitting, 0);

    if (result == StreamEngine::kStaleFormat)
    {
        // Starts streaming only when it is not running; the stream learns the new id from
        // OnFormatChanged, or takes a position from the next cycle.
        m_Engine->SetStreaming(2);
        return result;
    }
    if (result == StreamEngine::kLate)
    {
        stream->m_Callback->OnStatusFlags(stream, kPinBlockLate);
    }
    // Every result except a stale format gets here, so a late block is also counted as pending and
    // stops waiting. With 40 frames pending, a 480-frame block makes 520.
    QueuedSpinLockGuard guard(stream->m_Lock);
    stream->m_Pending += static_cast<LONG>(stream->m_BlockFrames);
    stream->m_Waiting = false;
    if (taken != nullptr)
    {
        *taken = true;
    }
    return result;
}

// Activates the stream if necessary, then submits its block or leaves it waiting for a cycle.
// kStaleFormat tells the caller that the block waits; kUnsuccessful means that no buffers are set,
// a block is already waiting or the submission was refused.
LONG AudioEngineClient::StartPinStream(PinAudioStream* stream)
{
    // Waiting and pending in one look: activation leaves the pending frames alone, and a cycle
    // touches only an active stream's, which it may do just as well a moment later. An active
    // stream that is not yet due waits from the same look on: what a cycle could see between two
    // looks, it sees just as well before the first.
    KLOCK_QUEUE_HANDLE streamHandle;
    KeAcquireInStackQueuedSpinLock(&stream->m_Lock, &streamHandle);
    const bool waiting = stream->m_Waiting;
    const LONG pending = stream->m_Pending;
    const bool ready = !waiting && stream->m_Buffers != nullptr;
    if (ready && stream->m_Active && pending >= 1)
    {
        stream->m_Waiting = true;
        KeReleaseInStackQueuedSpinLock(&streamHandle);
        return StreamEngine::kStaleFormat;
    }
    KeReleaseInStackQueuedSpinLock(&streamHandle);
    if (!ready)
    {
        return kUnsuccessful;
    }
    if (!stream->m_Active)
    {
        KLOCK_QUEUE_HANDLE stateHandle;
        KeAcquireInStackQueuedSpinLock(&m_StateLock, &stateHandle);
        bool first = false;
        // Looked at again under the lock, so two racing callers count the stream only once.
        if (!stream->m_Active)
        {
            stream->SetActive(true);
            first = m_ActiveCount == 0;
            ++m_ActiveCount;
        }
        KeReleaseInStackQueuedSpinLock(&stateHandle);
        if (first)
        {
            m_Engine->SetStreaming(1);
        }
    }

    LONG result = StreamEngine::kStaleFormat;
    // Fewer than 1 frame pending means the block is due now, so it does not wait for a cycle.
    if (pending < 1)
    {
        result = SubmitPinBlock(stream);
        if (result != StreamEngine::kStaleFormat)
        {
            return result;
        }
    }
    // Reached with frames still pending or a stale format. ProcessCycle submits the block once it
    // is due and the format ids agree.
    QueuedSpinLockGuard guard(stream->m_Lock);
    stream->m_Waiting = true;
    return result;
}

// Returns 0 if this call deactivated the stream and 1 if it was inactive already. Any waiting
// block is dropped.
LONG AudioEngineClient::DeactivatePinStream(PinAudioStream* stream)
{
    if (!stream->m_Active)
    {
        return 1;
    }
    bool last = false;
    KLOCK_QUEUE_HANDLE stateHandle;
    // The state lock guards the flag and the count, the stream lock the waiting block and its
    // pending frames; they must change together, so both are held.
    KeAcquireInStackQueuedSpinLock(&m_StateLock, &stateHandle);
    KLOCK_QUEUE_HANDLE streamHandle;
    KeAcquireInStackQueuedSpinLock(&stream->m_Lock, &streamHandle);
    const bool wasActive = stream->m_Active;
    if (wasActive)
    {
        stream->m_Waiting = false;
        stream->m_Pending = 0;
        stream->SetActive(false);
        last = --m_ActiveCount == 0;
    }
    KeReleaseInStackQueuedSpinLock(&streamHandle);
    KeReleaseInStackQueuedSpinLock(&stateHandle);
    // The decision was made under the lock, but the engine is called without it.
    if (last)
    {
        m_Engine->SetStreaming(0);
    }
    return wasActive ? 0 : 1;
}

LONG AudioEngineClient::GetActiveStreamCount()
{
    QueuedSpinLockGuard guard(m_StateLock);
    return m_ActiveCount;
}

// While streams are active the rate is left alone, and the caller gets the current rate and format
// id instead of the requested ones.
ULONG AudioEngineClient::SetSampleRateIndex(ULONG* formatId, ULONG rateIndex)
{
    if (IsStreaming())
    {
        ULONG currentIndex;
        return m_Engine->GetState(formatId, &currentIndex);
    }
    return m_Engine->SetSampleRateIndex(formatId, rateIndex);
}
