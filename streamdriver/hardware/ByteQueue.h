#pragma once

// A byte FIFO over a chain of fixed-size chunks that grows on demand and reuses exhausted
// chunks by moving them to the end of the chain. MidiByteQueue holds one system-exclusive
// message of a MIDI input stream and notes when its closing 0xF7 has been read.
// Every operation takes the queue's own lock; IRQL <= DISPATCH_LEVEL.

#include "kernel/ntddk.h"

class ByteQueue
{
public:
    static constexpr ULONG kChunkSize = 256;

    virtual ~ByteQueue();
    virtual NTSTATUS Write(const UCHAR* data, ULONG length);
    virtual ULONG Read(UCHAR* buffer, ULONG size);

    bool IsDrained();
    // Chunks in the chain; it never shrinks.
    ULONG ChunkCount();
    // The chain grows to at most `chunks` (0: without limit); a write that would need more loses the
    // bytes that do not fit.
    void SetChunkLimit(ULONG chunks);

    static void* operator new(SIZE_T bytes) noexcept;
    static void operator delete(void* memory);

protected:
    ByteQueue();
    ByteQueue(const ByteQueue&) = delete;
    ByteQueue& operator=(const ByteQueue&) = delete;

    // Links `count` fresh chunks; false when one could not be allocated.
    bool Grow(ULONG count);
    void MarkReadComplete() { m_ReadComplete = 1; }
    bool ReadCompleteFlag() const { return m_ReadComplete != 0; }

private:
    struct Chunk
    {
        Chunk* Next;
        UCHAR* Data;
    };

    static Chunk* AllocateChunk();
    static void FreeChunk(Chunk* chunk);

    Chunk* m_ReadChunk = nullptr;
    Chunk* m_WriteChunk = nullptr;
    ULONG m_ReadOffset = 0;
    ULONG m_WriteOffset = 0;
    ULONG m_ChunkSize = kChunkSize;
    ULONG m_Chunks = 0;
    ULONG m_ChunkLimit = 0;
    KSPIN_LOCK m_Lock;
    // Used by MidiByteQueue only.
    UCHAR m_ReadComplete = 0;
    Chunk* m_LastChunk = nullptr;
};

class MidiByteQueue : public ByteQueue
{
public:
    static constexpr ULONG kInitialChunks = 4;

    // A queue with a chain of kInitialChunks chunks and the flag clear, or null.
    static MidiByteQueue* Create();

    ~MidiByteQueue() override;
    NTSTATUS Write(const UCHAR* data, ULONG length) override;
    // Reads as ByteQueue::Read and sets the read-complete flag when the last byte read is 0xF7.
    ULONG Read(UCHAR* buffer, ULONG size) override;

    bool IsReadComplete() const { return ReadCompleteFlag(); }

private:
    MidiByteQueue() = default;
};
