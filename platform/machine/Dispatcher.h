#pragma once

// The waitable-object base shared by the kernel (KEVENT, KMUTEX, KTIMER, threads) and the
// user-mode stand-ins (events, mutexes, semaphores, thread handles). State changes and waits
// go through sim::Scheduler (SetEvent, ReleaseMutex, Wait, ...), which owns the waiter lists.

#include "common/WinTypes.h"

namespace sim
{

class Thread;
struct WaitBlock;

enum DispatcherType : UCHAR
{
    kNotificationEvent = 0,    // stays signalled until reset
    kSynchronizationEvent = 1, // a satisfied wait resets it; releases one waiter
    kMutex = 2,                // recursive for its owner
    kSemaphore = 5,
    kThreadObject = 6, // signalled when the thread exits
    kNotificationTimer = 8,
    kSynchronizationTimer = 9,
};

struct DispatcherHeader
{
    UCHAR Type;
    UCHAR Reserved[3];
    LONG SignalState;
    WaitBlock* WaitListHead; // waiters in arrival order
    WaitBlock* WaitListTail;
};

// KMUTEX and Win32 mutexes. SignalState 1 = free.
struct MutexObject
{
    DispatcherHeader Header;
    Thread* Owner;
    LONG Recursion;
    BOOLEAN Abandoned;
};

struct SemaphoreObject
{
    DispatcherHeader Header;
    LONG Limit;
};

inline constexpr ULONG kMaximumWaitObjects = 64;

struct WaitBlock
{
    WaitBlock* Next;
    WaitBlock* Prev;
    DispatcherHeader* Object;
    Thread* Waiter;
    ULONG Index;
};

void InitializeDispatcher(DispatcherHeader& header, DispatcherType type, LONG signalState);

} // namespace sim
