/*
 * Implements the Win32 event, mutex, wait, sleep and critical section calls on the machine's
 * object manager and scheduler. Calls that take a handle turn it into a referenced object, pass
 * its dispatcher header or mutex to the scheduler and then drop the reference, so each successful
 * ReferenceTyped or ReferenceWaitable needs one Dereference. Events and mutexes are created
 * through CreateNamed, which opens an existing object of that name or inserts a new one. Critical
 * sections use no handles: a heap-allocated mutex object sits in LockSemaphore from
 * InitializeCriticalSection to DeleteCriticalSection.
 */
#include "machine/BugCheck.h"
#include "machine/Machine.h"
#include "machine/ObjectManager.h"
#include "machine/Scheduler.h"
#include "win32/TextConvert.h"
#include "win32/WinBase.h"

namespace
{

constexpr sim::AccessMask kAllAccess = 0x001F0003;

// Fetched on each call and not cached, so it follows whichever machine is current.
sim::ObjectManager& Objects()
{
    return sim::Machine::Current().GetObjects();
}

sim::Scheduler& Scheduler()
{
    return sim::Machine::Current().GetScheduler();
}

// Null becomes an empty view, which CreateNamed treats as unnamed.
std::u16string_view View(LPCWSTR text)
{
    return text == nullptr ? std::u16string_view() : std::u16string_view(text, sim::Utf16Length(text));
}

// A named object of the wanted type, or a new one built by create. Sets the last error as
// CreateEvent/CreateMutex do.
template <class Create>
HANDLE CreateNamed(std::u16string_view name, const sim::ObjectType& type, Create create)
{
    // Find and create both leave this function holding one reference. It is dropped after Insert
    // on each path, so the returned handle is what keeps the object alive for the caller.
    sim::ObjectManager& objects = Objects();
    if (!name.empty())
    {
        if (void* existing = objects.Find(name, nullptr))
        {
            // Types are compared by the address of their type object. A name already used by
            // another kind of object fails; it is not shared or replaced.
            if (objects.TypeOf(existing) != &type)
            {
                objects.Dereference(existing);
                SetLastError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            HANDLE handle = objects.Insert(existing, kAllAccess, false);
            objects.Dereference(existing);
            // Set after the other calls so that none of them can overwrite it. The existing object
            // keeps its state: opening a named event does not apply the new manualReset or
            // initialState.
            SetLastError(ERROR_ALREADY_EXISTS);
            return handle;
        }
    }
    void* body = create(objects);
    if (!name.empty())
    {
        objects.Name(body, name);
    }
    HANDLE handle = objects.Insert(body, kAllAccess, false);
    objects.Dereference(body);
    // Clears any older error, since callers tell a new object from an opened one by looking for
    // ERROR_ALREADY_EXISTS.
    SetLastError(ERROR_SUCCESS);
    return handle;
}

HANDLE CreateEventImpl(BOOL manualReset, BOOL initialState, std::u16string_view name)
{
    return CreateNamed(name, sim::g_EventObjectType, [&](sim::ObjectManager& objects) {
        auto* event = objects.Create<sim::DispatcherHeader>(sim::g_EventObjectType);
        // A manual-reset event is a notification event, which stays signalled until reset; the
        // other kind is reset by the wait it satisfies. A state of 1 means signalled from the
        // start.
        sim::InitializeDispatcher(*event, manualReset ? sim::kNotificationEvent : sim::kSynchronizationEvent,
                                  initialState ? 1 : 0);
        return static_cast<void*>(event);
    });
}

// A waitable object behind a handle, referenced; null with the last error set otherwise.
sim::DispatcherHeader* ReferenceWaitable(HANDLE handle, void*& body)
{
    sim::ObjectManager& objects = Objects();
    // -2 is the pseudo-handle that GetCurrentThread returns. It stands for no table entry, so the
    // running thread's object is referenced directly.
    if (reinterpret_cast<LONG_PTR>(handle) == -2)
    {
        body = sim::Current().Owner;
        objects.Reference(body);
    }
    else if (objects.Reference(handle, 0, nullptr, true, &body) != sim::ObResult::Ok)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The handle was accepted for any type, so the type decides where the header lies. The header
    // goes back as the result and the body through the parameter, because the later Dereference
    // needs the body.
    const sim::ObjectType* type = objects.TypeOf(body);
    if (type == &sim::g_EventObjectType)
    {
        return static_cast<sim::DispatcherHeader*>(body);
    }
    if (type == &sim::g_MutantObjectType)
    {
        return &static_cast<sim::MutexObject*>(body)->Header;
    }
    if (type == &sim::g_SemaphoreObjectType)
    {
        return &static_cast<sim::SemaphoreObject*>(body)->Header;
    }
    if (type == &sim::g_ThreadObjectType)
    {
        return &static_cast<sim::Thread*>(body)->Header;
    }
    // The reference was already taken, so an object that cannot be waited on must give it back
    // before failing.
    objects.Dereference(body);
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

// Converts a relative timeout to absolute scheduler time: 50 ms becomes Now() + 50 * kTicksPerMs.
// A timeout of 0 gives the present time, which makes the wait a poll. Widening to LONGLONG before
// multiplying keeps large timeouts from overflowing 32 bits.
LONGLONG Deadline(DWORD milliseconds)
{
    return milliseconds == INFINITE
               ? sim::kNoDeadline
               : Scheduler().Now() + static_cast<LONGLONG>(milliseconds) * sim::kTicksPerMs;
}

// Shared by the single and multiple waits. It references every object first, waits once on all
// headers, then releases the references whatever the result; what is the name passed on to the
// scheduler.
DWORD Wait(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, const char* what)
{
    Scheduler().InterleavePoint();
    // The upper limit also protects the fixed-size arrays below.
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // The references keep each object alive while the handles may be closed by another thread.
    void* bodies[MAXIMUM_WAIT_OBJECTS] = {};
    sim::DispatcherHeader* headers[MAXIMUM_WAIT_OBJECTS] = {};
    // Counts the references actually held. If the second of three handles is bad, the loop stops
    // with 1, the wait is skipped and only bodies[0] is released.
    DWORD referenced = 0;
    for (; referenced < count; ++referenced)
    {
        headers[referenced] = ReferenceWaitable(handles[referenced], bodies[referenced]);
        if (headers[referenced] == nullptr)
        {
            break;
        }
    }
    DWORD result = WAIT_FAILED;
    if (referenced == count)
    {
        const NTSTATUS status =
            Scheduler().Wait(count, headers, waitAll != FALSE, Deadline(milliseconds), what);
        // Kernel wait statuses and Win32 wait results share their numbers, for example 0x102 for a
        // timeout, so a cast is enough.
        result = static_cast<DWORD>(status);
    }
    for (DWORD i = 0; i < referenced; ++i)
    {
        Objects().Dereference(bodies[i]);
    }
    return result;
}

// T must be the body type that belongs to type, since the cast from void* is unchecked. The caller
// owns the returned reference.
template <class T> T* ReferenceTyped(HANDLE handle, const sim::ObjectType& type)
{
    void* body = nullptr;
    if (Objects().Reference(handle, 0, &type, true, &body) != sim::ObResult::Ok)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return static_cast<T*>(body);
}

// LockSemaphore is null before initialisation and again after deletion, so using a section at
// either time raises a bug check.
sim::MutexObject* SectionLock(LPCRITICAL_SECTION section, const char* routine)
{
    if (section == nullptr || section->LockSemaphore == nullptr)
    {
        sim::RaiseBugCheck(sim::kBugCheckInvalidObject, reinterpret_cast<ULONG_PTR>(section), 0, 0, 0,
                           std::string(routine) + ": critical section not initialised");
    }
    return static_cast<sim::MutexObject*>(section->LockSemaphore);
}

// The informational fields, as seen by the calling thread.
void NoteOwner(LPCRITICAL_SECTION section, const sim::MutexObject& lock)
{
    // Another thread's ownership is shown as 0 and null. Recursion is tested too, so a lock that
    // has been fully released is not reported as owned.
    const bool mine = lock.Owner == sim::Current().Owner && lock.Recursion > 0;
    section->RecursionCount = mine ? lock.Recursion : 0;
    section->OwningThread =
        mine ? reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GetCurrentThreadId())) : nullptr;
}

} // namespace

extern "C"
{

    HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name)
    {
        return CreateEventImpl(manualReset, initialState, View(name));
    }

    HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name)
    {
        // The converted string is a temporary that lives until the full call ends, so the view
        // made from it stays valid inside CreateEventImpl.
        return CreateEventImpl(manualReset, initialState,
                               name == nullptr ? std::u16string() : sim::Utf8ToUtf16(name));
    }

    BOOL WINAPI SetEvent(HANDLE event)
    {
        auto* header = ReferenceTyped<sim::DispatcherHeader>(event, sim::g_EventObjectType);
        if (header == nullptr)
        {
            return FALSE;
        }
        Scheduler().SetEvent(*header);
        // The reference is dropped before the interleave point, so this call no longer holds the
        // event when other threads may run.
        Objects().Dereference(header);
        Scheduler().InterleavePoint();
        return TRUE;
    }

    BOOL WINAPI ResetEvent(HANDLE event)
    {
        Scheduler().InterleavePoint();
        auto* header = ReferenceTyped<sim::DispatcherHeader>(event, sim::g_EventObjectType);
        if (header == nullptr)
        {
            return FALSE;
        }
        Scheduler().ResetEvent(*header);
        Objects().Dereference(header);
        return TRUE;
    }

    HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name)
    {
        // Stays null when CreateNamed opens an existing mutex. The initialOwner request is then
        // ignored, and the caller has to wait for ownership.
        sim::MutexObject* created = nullptr;
        HANDLE handle = CreateNamed(View(name), sim::g_MutantObjectType, [&](sim::ObjectManager& objects) {
            created = objects.Create<sim::MutexObject>(sim::g_MutantObjectType);
            sim::InitializeDispatcher(created->Header, sim::kMutex, 1);
            return static_cast<void*>(created);
        });
        if (created != nullptr && initialOwner)
        {
            // Free and new, so the poll takes it at once.
            sim::DispatcherHeader* header = &created->Header;
            Scheduler().Wait(1, &header, false, 0, "CreateMutex");
        }
        return handle;
    }

    BOOL WINAPI ReleaseMutex(HANDLE mutex)
    {
        auto* object = ReferenceTyped<sim::MutexObject>(mutex, sim::g_MutantObjectType);
        if (object == nullptr)
        {
            return FALSE;
        }
        // The result is kept so that the reference is dropped on both outcomes, and the error is
        // set only after the interleave point.
        const bool released = Scheduler().ReleaseMutex(*object);
        Objects().Dereference(object);
        Scheduler().InterleavePoint();
        if (!released)
        {
            SetLastError(ERROR_NOT_OWNER);
            return FALSE;
        }
        return TRUE;
    }

    DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds)
    {
        return Wait(1, &object, FALSE, milliseconds, "WaitForSingleObject");
    }

    DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds)
    {
        return Wait(count, objects, waitAll, milliseconds, "WaitForMultipleObjects");
    }

    void WINAPI Sleep(DWORD milliseconds)
    {
        // INFINITE goes through Deadline as kNoDeadline, so no passage of time ends that sleep.
        sim::Scheduler& scheduler = Scheduler();
        // One tick past now: every runnable thread gets its turn before the clock may move.
        const LONGLONG deadline = milliseconds == 0 ? scheduler.Now() + 1 : Deadline(milliseconds);
        scheduler.Delay(deadline, "Sleep");
    }

    void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section)
    {
        *section = {};
        // This mutex is allocated directly, not through the object manager, so it has no handle or
        // reference count and DeleteCriticalSection must free it. Initialise a section once per
        // deletion, as a second call would overwrite the pointer.
        auto* lock = new sim::MutexObject{};
        sim::InitializeDispatcher(lock->Header, sim::kMutex, 1);
        section->LockSemaphore = lock;
    }

    void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section)
    {
        sim::MutexObject* lock = SectionLock(section, "DeleteCriticalSection");
        // Freeing the mutex while a thread owns it or is queued on it would leave that thread with
        // a dangling pointer, so this is a bug check.
        if (lock->Recursion != 0 || lock->Header.WaitListHead != nullptr)
        {
            sim::RaiseBugCheck(sim::kBugCheckInvalidObject, reinterpret_cast<ULONG_PTR>(section), 1, 0, 0,
                               "DeleteCriticalSection: critical section still owned or waited on");
        }
        delete lock;
        *section = {};
    }

    void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section)
    {
        sim::MutexObject* lock = SectionLock(section, "EnterCriticalSection");
        sim::DispatcherHeader* header = &lock->Header;
        Scheduler().InterleavePoint();
        // Waits without a deadline. The owner fields are written only afterwards, when the calling
        // thread holds the mutex.
        Scheduler().Wait(1, &header, false, sim::kNoDeadline, "EnterCriticalSection");
        NoteOwner(section, *lock);
    }

    BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION section)
    {
        sim::MutexObject* lock = SectionLock(section, "TryEnterCriticalSection");
        sim::DispatcherHeader* header = &lock->Header;
        // A deadline of 0 is never in the future, so this polls. On failure the fields are left as
        // they were, since they may describe another thread's ownership.
        if (Scheduler().Wait(1, &header, false, 0, "TryEnterCriticalSection") != sim::kWaitObject0)
        {
            return FALSE;
        }
        NoteOwner(section, *lock);
        return TRUE;
    }

    void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section)
    {
        sim::MutexObject* lock = SectionLock(section, "LeaveCriticalSection");
        // The function returns no value, so leaving a section the thread does not own is reported
        // as a bug check.
        if (!Scheduler().ReleaseMutex(*lock))
        {
            sim::RaiseBugCheck(sim::kBugCheckThreadNotMutexOwner, reinterpret_cast<ULONG_PTR>(section), 0, 0,
                               0,
                               "LeaveCriticalSection: the calling thread does not own the critical section");
        }
        // Must come before the interleave point: a thread that enters there writes its own
        // ownership, which a later update from here would erase. After two enters and one leave,
        // the count still shows 1 for this thread.
        NoteOwner(section, *lock);
        Scheduler().InterleavePoint();
    }

} // extern "C"
