/*
 * Serves messages and chunks from two independent free lists and turns to nonpaged pool only when
 * a list is empty. Freed items are pushed on the head, so the latest one freed is reused first.
 * Memory goes back to the system only in the destructor.
 */
#include "streamdriver/hardware/MidiPool.h"

#include "streamdriver/hardware/MidiMessage.h"
#include "streamdriver/hardware/PoolTags.h"

MidiPool::MidiPool()
{
    KeInitializeSpinLock(&m_ChunkLock);
    KeInitializeSpinLock(&m_MessageLock);
}

// Takes no lock, so no other caller may be left. Items still handed out are not on the lists and
// are not freed here.
MidiPool::~MidiPool()
{
    while (m_FreeChunks != nullptr)
    {
        SysExChunk* chunk = m_FreeChunks;
        m_FreeChunks = chunk->Next;
        ExFreePoolWithTag(chunk, kPoolTagMidi);
    }
    while (m_FreeMessages != nullptr)
    {
        MidiMessage* message = m_FreeMessages;
        m_FreeMessages = message->Next;
        ExFreePoolWithTag(message, kPoolTagMidi);
    }
}

MidiMessage* MidiPool::AllocateMessage()
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_MessageLock, &lockHandle);
    MidiMessage* message = m_FreeMessages;
    if (message != nullptr)
    {
        m_FreeMessages = message->Next;
    }
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    if (message == nullptr)
    {
        message =
            static_cast<MidiMessage*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(MidiMessage), kPoolTagMidi));
        if (message == nullptr)
        {
            return nullptr;
        }
    }
    // Fresh pool memory holds arbitrary bytes and no constructor runs, so Reset gives the message
    // its starting values.
    message->Reset();
    return message;
}

void MidiPool::FreeMessage(MidiMessage* message)
{
    // Comes before the push, because from then on Next is the free-list link and must not be
    // touched.
    message->Reset();
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_MessageLock, &lockHandle);
    message->Next = m_FreeMessages;
    m_FreeMessages = message;
    KeReleaseInStackQueuedSpinLock(&lockHandle);
}

SysExChunk* MidiPool::AllocateChunk()
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_ChunkLock, &lockHandle);
    SysExChunk* chunk = m_FreeChunks;
    if (chunk != nullptr)
    {
        m_FreeChunks = chunk->Next;
    }
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    if (chunk == nullptr)
    {
        chunk =
            static_cast<SysExChunk*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(SysExChunk), kPoolTagMidi));
        if (chunk == nullptr)
        {
            return nullptr;
        }
    }
    chunk->Buffer = nullptr;
    chunk->Next = nullptr;
    return chunk;
}

void MidiPool::FreeChunk(SysExChunk* chunk)
{
    // Only the reference is dropped; the memory it pointed to is not freed here.
    chunk->Buffer = nullptr;
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_ChunkLock, &lockHandle);
    chunk->Next = m_FreeChunks;
    m_FreeChunks = chunk;
    KeReleaseInStackQueuedSpinLock(&lockHandle);
}
