#pragma once

// The system's delayed work queue: items run at PASSIVE_LEVEL on system worker threads, started
// on demand so that items may run concurrently (a worker is added whenever an item is queued
// and every worker is busy).

#include "kernel/NtIo.h"
#include "machine/Scheduler.h"

#include <vector>

namespace sim
{

class ObjectManager;

struct WorkItem
{
    PDEVICE_OBJECT DeviceObject;
    PIO_WORKITEM_ROUTINE Routine;
    PVOID Context;
    WorkItem* Next;
    bool Queued; // queued or running
};

class WorkQueue
{
public:
    WorkQueue(Scheduler& scheduler, ObjectManager& objects);
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    void Queue(WorkItem& item);
    // Items queued or running.
    ULONG Pending() const { return m_Pending; }

private:
    static void WorkerMain(void* context);
    void Worker();

    Scheduler& m_Scheduler;
    ObjectManager& m_Objects;
    SemaphoreObject m_Available; // one count per queued item
    WorkItem* m_Head = nullptr;
    WorkItem* m_Tail = nullptr;
    ULONG m_Pending = 0;
    ULONG m_Waiting = 0; // queued, not yet taken by a worker
    ULONG m_Idle = 0;
    ULONG m_Workers = 0;
    std::vector<Thread*> m_Threads;
};

} // namespace sim
