/*
 * Hands work to one thread through two slots and an event. Trigger fills the slots, marks the run
 * pending and sets the event; the loop wakes, runs the worker, empties the slots and clears the
 * mark. While the mark is set the slots belong to the loop, otherwise to the triggering thread.
 */
#include "ovframework/System/RetriggerableThreader.h"

namespace OV
{
class RetriggerableThreader::LoopState : public virtual LRefCountedObject
{
public:
    LoopState() : trigger(true) {}

    bool Read(volatile LONG& flag) { return InterlockedCompareExchange(&flag, 0, 0) != 0; }

    Event trigger;
    volatile LONG pending = 0;
    volatile LONG stopping = 0;
    RCPtr<LThreadWorker> worker;
    ConstRCPtr<LRefCountedObject> parameters;
};

namespace
{
template <class T> T* WithReference(const RCPtr<T>& target)
{
    // The thread is given a raw pointer, so this extra reference travels with it until the loop
    // attaches it.
    target->AddRef();
    return target.Get();
}
} // namespace

RetriggerableThreader::RetriggerableThreader(const StringT<WCHAR, char>& name)
    : m_State(new LoopState), m_Thread(&TriggerLoop, WithReference(m_State)), m_Name(name)
{
    m_Thread.SetPriorityBoost(false);
    if (!m_Thread.Start() && m_Thread.IsFinished())
    {
        // The loop never runs: its reference is ours to drop.
        m_State->Release();
    }
}

RetriggerableThreader::~RetriggerableThreader()
{
    // Set before the event, so a loop woken by it sees the flag and leaves without running a
    // worker.
    InterlockedExchange(&m_State->stopping, 1);
    m_State->trigger.Set();
    // After a wait that timed out the loop may still be using the slots, so they are left alone.
    if (m_Thread.Wait(Thread::kDestroyTimeoutMs))
    {
        m_State->parameters = nullptr;
        m_State->worker = nullptr;
    }
}

StringT<WCHAR, char> RetriggerableThreader::ToString() const
{
    return m_Name;
}

bool RetriggerableThreader::IsPending() const
{
    return m_State->Read(m_State->pending);
}

OVRESULT RetriggerableThreader::Trigger(const RCPtr<LThreadWorker>& worker,
                                        const ConstRCPtr<LRefCountedObject>& parameters, int priority)
{
    LoopState& state = *m_State;
    if (state.Read(state.stopping))
    {
        return E_FAIL;
    }
    if (state.Read(state.pending))
    {
        if (m_Thread.IsFinished())
        {
            InterlockedExchange(&state.pending, 0);
        }
        else
        {
            return E_FAIL;
        }
    }
    m_Thread.SetPriority(priority);
    state.worker = worker;
    state.parameters = parameters;
    InterlockedExchange(&state.pending, 1);
    return state.trigger.Set() ? 0 : E_FAIL;
}

DWORD WINAPI RetriggerableThreader::TriggerLoop(void* parameter)
{
    RCPtr<LoopState> state;
    state.Attach(static_cast<LoopState*>(parameter));
    while (!state->Read(state->stopping))
    {
        state->trigger.Wait(INFINITE);
        if (!state->Read(state->stopping) && state->worker)
        {
            state->worker->Run(state->parameters);
        }
        state->parameters = nullptr;
        state->worker = nullptr;
        // Comes last: a trigger accepted any sooner could have its new worker wiped by the two
        // lines above.
        InterlockedExchange(&state->pending, 0);
    }
    return 0;
}
} // namespace OV
