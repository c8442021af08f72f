/*
 * Runs queued work items on threads created as the load needs them. Queue links an item at the
 * tail and then releases a semaphore; a worker woken by it unlinks the head item, runs its
 * routine, checks the state the routine left and waits again. The idle and waiting counters,
 * shared by both sides, decide when a thread is added.
 */
#include "kernel/WorkQueue.h"

#include "kernel/NtEx.h"
#include "machine/ObjectManager.h"
#include "machine/Scheduler.h"

#include <string>

namespace sim
{

WorkQueue::WorkQueue(Scheduler& scheduler, ObjectManager& objects)
    : m_Scheduler(scheduler), m_Objects(objects)
{
    InitializeDispatcher(m_Available.Header, kSemaphore, 0);
    m_Available.Limit = 0x7FFFFFFF;
}

WorkQueue::~WorkQueue()
{
    for (Thread* thread : m_Threads)
    {
        m_Objects.Dereference(thread);
    }
}

void WorkQueue::Queue(WorkItem& item)
{
    item.Queued = true;
    item.Next = nullptr;
    if (m_Tail != nullptr)
    {
        m_Tail->Next = &item;
    }
    else
    {
        m_Head = &item;
    }
    m_Tail = &item;
    ++m_Pending;
    ++m_Waiting;
    // With one idle worker, a first item leaves both counters at 1 and adds no thread; a second
    // makes m_Waiting 2, so one is created.
    if (m_Idle < m_Waiting)
    {
        // Every worker is busy or spoken for: items run concurrently, so add one.
        ++m_Idle;
        ++m_Workers;
        m_Threads.push_back(
            m_Scheduler.CreateThread("worker-" + std::to_string(m_Workers), &WorkQueue::WorkerMain, this));
    }
    // Released only after linking, so a woken worker finds a head item.
    m_Scheduler.ReleaseSemaphore(m_Available, 1);
}

void WorkQueue::WorkerMain(void* context)
{
    static_cast<WorkQueue*>(context)->Worker();
}

void WorkQueue::Worker()
{
    ExecutionContext& context = Current();
    for (;;)
    {
        DispatcherHeader* available = &m_Available.Header;
        m_Scheduler.Wait(1, &available, false, kNoDeadline, "the work queue (idle worker)");
        --m_Idle;
        --m_Waiting;
        WorkItem* item = m_Head;
        m_Head = item->Next;
        if (m_Head == nullptr)
        {
            m_Tail = nullptr;
        }
        item->Next = nullptr;
        item->Queued = false;
        // Kept in a local because the dereference below runs after the routine.
        PDEVICE_OBJECT device = item->DeviceObject;
        // The routine may free or requeue its item.
        item->Routine(device, item->Context);
        if (context.SpinLocksHeld != 0)
        {
            VerifierFail(kVerifierSpinLockHeldOnExit, "work item returned holding a spin lock");
        }
        if (context.Irql != PASSIVE_LEVEL)
        {
            VerifierFail(kVerifierSpinLockWrongIrql, "work item returned above PASSIVE_LEVEL");
        }
        ObDereferenceObject(device);
        --m_Pending;
        ++m_Idle;
    }
}

} // namespace sim
