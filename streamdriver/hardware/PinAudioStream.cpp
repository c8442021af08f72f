/*
 * Keeps the state of one pin's stream: its layout, the block handed last, and the position and
 * pending count that belong to it. Most methods are short sections under the stream lock.
 * SetActive takes only the submitting flag, and ResetPosition takes the lock and then the flag, so
 * that neither changes the position in the middle of a block write.
 */
#include "streamdriver/hardware/PinAudioStream.h"

#include "streamdriver/hardware/PoolTags.h"
#include "streamdriver/hardware/QueuedSpinLockGuard.h"
#include "streamdriver/hardware/ResultCodes.h"

// Being noexcept, a null result makes the new expression yield null without running the
// constructor, so the creator has to test for it.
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
    QueuedSpinLockGuard guard(m_Lock);
    // The layout may change only while the stream is off; a refused call leaves the old one whole.
    if (m_Active)
    {
        return kUnsuccessful;
    }
    m_FormatId = static_cast<LONG>(formatId);
    m_BlockFrames = blockFrames;
    m_SampleFormat = format;
    m_Channels = channels;
    m_Interleaved = interleaved;
    m_FirstChannel = firstChannel;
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
        // -1 stands for no position; a waiting block is dropped along with it.
        m_Position = -1;
        m_Pending = 0;
        m_Waiting = false;
    }
    // The interlocked store also orders memory: whoever takes the flag next sees the fields
    // written above.
    InterlockedExchange(&m_Submitting, 0);
}

LONG PinAudioStream::SetBuffer(const void* const* buffers, ULONG frames)
{
    QueuedSpinLockGuard guard(m_Lock);
    // A waiting block has yet to be read by a later cycle, so its buffers and frame count must
    // stay as they are.
    if (m_Waiting)
    {
        return kUnsuccessful;
    }
    m_Buffers = buffers;
    if (frames != 0)
    {
        m_BlockFrames = frames;
    }
    return 0;
}

void PinAudioStream::ClearPending()
{
    QueuedSpinLockGuard guard(m_Lock);
    m_Pending = 0;
}

void PinAudioStream::SetFirstChannel(ULONG channel)
{
    QueuedSpinLockGuard guard(m_Lock);
    m_FirstChannel = channel;
}

void PinAudioStream::ResetPosition()
{
    // Stream lock before the submitting flag, the order the engine client uses.
    QueuedSpinLockGuard guard(m_Lock);
    while (InterlockedExchange(&m_Submitting, 1) != 0)
    {
    }
    // Unlike switching the stream off, this keeps m_Active and a waiting block.
    m_Position = -1;
    m_Pending = 0;
    InterlockedExchange(&m_Submitting, 0);
}

bool PinAudioStream::TakeRestartSeen()
{
    QueuedSpinLockGuard guard(m_Lock);
    // Read and cleared under one hold of the lock, so a restart noted in between cannot be lost.
    const bool seen = m_RestartSeen;
    m_RestartSeen = false;
    return seen;
}

bool PinAudioStream::IsWaiting()
{
    QueuedSpinLockGuard guard(m_Lock);
    return m_Waiting;
}

LONG PinAudioStream::GetPending()
{
    QueuedSpinLockGuard guard(m_Lock);
    return m_Pending;
}
