#pragma once

// Recycles the MIDI port's messages and system-exclusive chunks: freed items go on a free
// list and are handed out again before any new pool memory is taken.
// Each list has its own lock; IRQL <= DISPATCH_LEVEL.

#include "kernel/ntddk.h"

struct MidiMessage;
struct SysExChunk;

class MidiPool
{
public:
    MidiPool();
    ~MidiPool();
    MidiPool(const MidiPool&) = delete;
    MidiPool& operator=(const MidiPool&) = delete;

    // An empty message (state 0xFF), or null.
    MidiMessage* AllocateMessage();
    // The message must hold no chunks.
    void FreeMessage(MidiMessage* message);
    SysExChunk* AllocateChunk();
    void FreeChunk(SysExChunk* chunk);

private:
    SysExChunk* m_FreeChunks = nullptr;
    KSPIN_LOCK m_ChunkLock;
    MidiMessage* m_FreeMessages = nullptr;
    KSPIN_LOCK m_MessageLock;
};
