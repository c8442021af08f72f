/*
 * Carries bytes from a writer to a reader through a linked chain of separately allocated chunks,
 * with one spin lock around the shared positions. Write fills the write chunk and steps to the
 * next link, asking Grow for one only at the end of the chain; Read empties chunks from the front
 * and relinks each finished one at the back, where Write reaches it again. Grow takes no lock
 * itself: it runs under Write's lock, or in Create before the queue is handed out.
 */
#include "streamdriver/hardware/ByteQueue.h"

#include "streamdriver/hardware/PoolTags.h"
#include "streamdriver/hardware/QueuedSpinLockGuard.h"

#include <cstring>

// Because this is noexcept, a null result makes the new expression skip the constructor and yield
// null, which Create tests.
void* ByteQueue::operator new(SIZE_T bytes) noexcept
{
    return ExAllocatePoolWithTag(NonPagedPool, bytes, kPoolTagMidi);
}

void ByteQueue::operator delete(void* memory)
{
    ExFreePoolWithTag(memory, kPoolTagMidi);
}

ByteQueue::ByteQueue()
{
    KeInitializeSpinLock(&m_Lock);
}

ByteQueue::~ByteQueue()
{
    // Walking from the read chunk reaches the whole chain, because Read moves finished chunks
    // behind the last one. No lock is taken, so no other caller may still use the queue.
    Chunk* chunk = m_ReadChunk;
    while (chunk != nullptr)
    {
        Chunk* next = chunk->Next;
        FreeChunk(chunk);
        chunk = next;
    }
}

ByteQueue::Chunk* ByteQueue::AllocateChunk()
{
    auto* chunk = static_cast<Chunk*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Chunk), kPoolTagMidi));
    if (chunk == nullptr)
    {
        return nullptr;
    }
    chunk->Next = nullptr;
    chunk->Data = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, kChunkSize, kPoolTagMidiBytes));
    if (chunk->Data == nullptr)
    {
        ExFreePoolWithTag(chunk, kPoolTagMidi);
        return nullptr;
    }
    return chunk;
}

void ByteQueue::FreeChunk(Chunk* chunk)
{
    ExFreePoolWithTag(chunk->Data, kPoolTagMidiBytes);
    ExFreePoolWithTag(chunk, kPoolTagMidi);
}

// Chunks linked before a failure stay in the chain and in m_Chunks, so false does not mean that
// nothing was added.
bool ByteQueue::Grow(ULONG count)
{
    for (ULONG i = 0; i < count; ++i)
    {
        if (m_ChunkLimit != 0 && m_Chunks >= m_ChunkLimit)
        {
            return false;
        }
        Chunk* chunk = AllocateChunk();
        if (chunk == nullptr)
        {
            return false;
        }
        if (m_LastChunk == nullptr)
        {
            m_ReadChunk = chunk;
            m_WriteChunk = chunk;
        }
        else
        {
            m_LastChunk->Next = chunk;
        }
        m_LastChunk = chunk;
        ++m_Chunks;
    }
    return true;
}

NTSTATUS ByteQueue::Write(const UCHAR* data, ULONG length)
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_Lock, &lockHandle);
    while (length > 0)
    {
        if (m_WriteChunk == nullptr || m_WriteOffset == m_ChunkSize)
        {
            // The chunk after the write chunk is free: the chain is read from its front only.
            if (m_WriteChunk != nullptr && m_WriteChunk->Next == nullptr && !Grow(1))
            {
                break;
            }
            if (m_WriteChunk == nullptr && !Grow(1))
            {
                break;
            }
            // After the very first Grow the offset is 0 and the new chunk is used as it is; only a
            // full chunk moves the write position on.
            if (m_WriteOffset == m_ChunkSize)
            {
                m_WriteChunk = m_WriteChunk->Next;
                m_WriteOffset = 0;
            }
        }
        // With 250 of 256 bytes used and 10 to write, this pass copies 6 and the next one puts 4
        // into the following chunk.
        ULONG piece = m_ChunkSize - m_WriteOffset;
        if (piece > length)
        {
            piece = length;
        }
        std::memcpy(m_WriteChunk->Data + m_WriteOffset, data, piece);
        m_WriteOffset += piece;
        data += piece;
        length -= piece;
    }
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    return STATUS_SUCCESS;
}

ULONG ByteQueue::Read(UCHAR* buffer, ULONG size)
{
    ULONG copied = 0;
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_Lock, &lockHandle);
    while (copied < size && m_ReadChunk != nullptr)
    {
        const ULONG end = m_ReadChunk == m_WriteChunk ? m_WriteOffset : m_ChunkSize;
        if (m_ReadOffset == end)
        {
            if (m_ReadChunk == m_WriteChunk)
            {
                // Drained: start the chunk over so that it is filled again from its front.
                m_ReadOffset = 0;
                m_WriteOffset = 0;
                break;
            }
            Chunk* exhausted = m_ReadChunk;
            m_ReadChunk = exhausted->Next;
            m_ReadOffset = 0;
            // Next is cut because the chunk becomes the tail. The write chunk lies further on at
            // this point, so m_LastChunk is not the chunk being moved.
            exhausted->Next = nullptr;
            m_LastChunk->Next = exhausted;
            m_LastChunk = exhausted;
            continue;
        }
        ULONG piece = end - m_ReadOffset;
        if (piece > size - copied)
        {
            piece = size - copied;
        }
        std::memcpy(buffer + copied, m_ReadChunk->Data + m_ReadOffset, piece);
        m_ReadOffset += piece;
        copied += piece;
    }
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    return copied;
}

bool ByteQueue::IsDrained()
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(&m_Lock, &lockHandle);
    // An empty chain also counts as drained, as both pointers are null and both offsets 0.
    const bool drained = m_ReadChunk == m_WriteChunk && m_ReadOffset == m_WriteOffset;
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    return drained;
}

ULONG ByteQueue::ChunkCount()
{
    QueuedSpinLockGuard guard(m_Lock);
    return m_Chunks;
}

void ByteQueue::SetChunkLimit(ULONG chunks)
{
    QueuedSpinLockGuard guard(m_Lock);
    m_ChunkLimit = chunks;
}

MidiByteQueue* MidiByteQueue::Create()
{
    auto* queue = new MidiByteQueue();
    if (queue == nullptr)
    {
        return nullptr;
    }
    if (!queue->Grow(kInitialChunks))
    {
        delete queue;
        return nullptr;
    }
    return queue;
}

MidiByteQueue::~MidiByteQueue() = default;

NTSTATUS MidiByteQueue::Write(const UCHAR* data, ULONG length)
{
    return ByteQueue::Write(data, length);
}

ULONG MidiByteQueue::Read(UCHAR* buffer, ULONG size)
{
    const ULONG copied = ByteQueue::Read(buffer, size);
    // The count is tested first, as copied - 1 would wrap at 0. An 0xF7 earlier in the same read
    // does not set the flag.
    if (copied > 0 && buffer[copied - 1] == 0xF7)
    {
        MarkReadComplete();
    }
    return copied;
}
