#include "streamdriver/hardware/PinAudioStream.h"

#include "streamdriver/hardware/PoolTags.h"

namespace
{

constexpr LONG kUnsuccessful = static_cast<LONG>(0x80004005);
constexpr LONG kInvalidArgument = static_cast<LONG>(0x80070057);

} // namespace

void* PinAudioStream::operator new(SIZE_T bytes) noexcept
{
    return ExAllocatePoolWithTag(NonPagedPool, bytes, kPoolTagEngine);
}

void PinAudioStream::operator delete(void* memory)
{
    ExFreePoolWithTag(memory, kPoolTagEngine);
}

PinAudioStream::PinAudioStream(PinStreamCallback* callback) : m_Callback(callback)
{
    KeInitializeSpinLock(&m_Lock);
}

LONG PinAudioStream::Configure(ULONG formatId, ULONG blockFrames, SampleFormatCode format, ULONG channels,
                               bool interleaved, ULONG firstChannel)
{
    // An interleaved block without channels would be read as one buffer per output channel.
    if (!IsKnownSampleFormat(format) || (interleaved && channels == 0))
    {
        return kInvalidArgument;
    }
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_Lock, &lockHandle);
    if (m_Active)
    {
        KeReleaseInStackQueuedSpinLock(&lockHandle);
        return kUnsuccessful;
    }
    m_FormatId = static_cast<LONG>(formatId);
    m_BlockFrames = blockFrames;
    m_SampleFormat = format;
    m_Channels = channels;
    m_Interleaved = interleaved;
    m_FirstChannel = firstChannel;
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    return 0;
}

void PinAudioStream::SetActive(bool active)
{
    // Only the submitting flag: callers may hold the stream lock, and a block writer holding the
    // flag never takes it.
    while (InterlockedExchange(&m_Submitting, 1) != 0)
    {
    }
    m_Active = active;
    if (!active)
    {
        m_Position = -1;
        m_Pending = 0;
        m_Waiting = false;
    }
    InterlockedExchange(&m_Submitting, 0);
}

LONG PinAudioStream::SetBuffer(const void* const* buffers, ULONG frames)
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_Lock, &lockHandle);
    if (m_Waiting)
    {
        KeReleaseInStackQueuedSpinLock(&lockHandle);
        return kUnsuccessful;
    }
    m_Buffers = buffers;
    if (frames != 0)
    {
        m_BlockFrames = frames;
    }
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    return 0;
}

void PinAudioStream::ClearPending()
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_Lock, &lockHandle);
    m_Pending = 0;
    KeReleaseInStackQueuedSpinLock(&lockHandle);
}

void PinAudioStream::ResetPosition()
{
    // Stream lock before the submitting flag, the order the engine client uses.
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_Lock, &lockHandle);
    while (InterlockedExchange(&m_Submitting, 1) != 0)
    {
    }
    m_Position = -1;
    m_Pending = 0;
    InterlockedExchange(&m_Submitting, 0);
    KeReleaseInStackQueuedSpinLock(&lockHandle);
}

bool PinAudioStream::TakeRestartSeen()
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_Lock, &lockHandle);
    const bool seen = m_RestartSeen;
    m_RestartSeen = false;
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    return seen;
}

bool PinAudioStream::IsWaiting()
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_Lock, &lockHandle);
    const bool waiting = m_Waiting;
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    return waiting;
}

LONG PinAudioStream::GetPending()
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_Lock, &lockHandle);
    const LONG pending = m_Pending;
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    return pending;
}
