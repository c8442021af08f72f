/*
 * Runs a worker each time a gate event opens, on a thread that shares its LoopState with the
 * threader. The constructor fills the state before starting the thread; the destructor raises
 * stop, opens the gate and waits a limited time for the loop to leave.
 */
#include "ovframework/System/EventGatedThreader.h"

namespace OV
{
class LEventGatedThreader::LoopState : public virtual LRefCountedObject
{
public:
    ConstRCPtr<LEvent> gate;
    RCPtr<LThreadWorker> worker;
    ConstRCPtr<LRefCountedObject> parameters;
    volatile LONG stop = 0;
};

namespace
{
// Adds the reference that travels to the thread as a raw pointer; GateLoop takes it over with
// Attach.
template <class T> T* WithReference(const RCPtr<T>& target)
{
    target->AddRef();
    return target.Get();
}
} // namespace

LEventGatedThreader::LEventGatedThreader(const ConstRCPtr<LEvent>& gate, const RCPtr<LThreadWorker>& worker,
                                         const ConstRCPtr<LRefCountedObject>& parameters, int priority)
    : m_State(new LoopState), m_Thread(&GateLoop, WithReference(m_State))
{
    m_State->gate = gate;
    m_State->worker = worker;
    m_State->parameters = parameters;
    m_Thread.SetPriority(priority);
    m_Thread.SetPriorityBoost(false);
    if (!m_Thread.Start() && m_Thread.IsFinished())
    {
        // The loop never runs: its reference is ours to drop.
        m_State->Release();
    }
}

LEventGatedThreader::~LEventGatedThreader()
{
    // Stop must be raised before the gate is set, or the woken loop could miss it and go back to
    // waiting.
    InterlockedExchange(&m_State->stop, 1);
    if (m_State->gate)
    {
        m_State->gate.GetMutable()->Set();
    }
    // The fields are cleared only once the thread has ended; after a time-out the loop may still
    // be using them.
    if (m_Thread.Wait(Thread::kDestroyTimeoutMs))
    {
        m_State->worker = nullptr;
        m_State->parameters = nullptr;
        m_State->gate = nullptr;
    }
}

DWORD WINAPI LEventGatedThreader::GateLoop(void* parameter)
{
    RCPtr<LoopState> state;
    state.Attach(static_cast<LoopState*>(parameter));
    LEvent* gate = state->gate.GetMutable();
    while (InterlockedCompareExchange(&state->stop, 0, 0) == 0 && gate != nullptr)
    {
        gate->Wait(INFINITE);
        // Checked again after waking, because the destructor opens the gate just to end the loop,
        // not to ask for a run.
        if (InterlockedCompareExchange(&state->stop, 0, 0) != 0)
        {
            break;
        }
        if (state->worker)
        {
            state->worker->Run(state->parameters);
        }
    }
    return 0;
}
} // namespace OV
