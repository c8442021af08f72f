#pragma once

// First-in first-out queue of references in a ring that starts with N slots and grows by one
// slot whenever it is full, so nothing is ever dropped. Any thread may enqueue or dequeue.
// The optional mutex (not owned) is held around every access; MutexT provides Lock() and
// Unlock() (the framework's Mutex) or lock() and unlock().

#include "ovframework/ObjectBase/Exception.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/ObjectBase/TypeName.h"
#include "ovframework/Utilities/Storage/RCPtrArray.h"

#include <string>

namespace OV
{
template <class T, unsigned N, class MutexT> class RCPtrQueue
{
    static_assert(N >= 2, "a ring keeps one slot empty");

public:
    explicit RCPtrQueue(MutexT* mutex) : m_Ring(N, N), m_Mutex(mutex) {}
    RCPtrQueue(const RCPtrQueue&) = delete;
    RCPtrQueue& operator=(const RCPtrQueue&) = delete;

    int Enqueue(const RCPtr<T>& item)
    {
        Hold hold(m_Mutex);
        unsigned slots = SlotCount();
        if (slots == 0)
        {
            m_Ring.SetCount(2);
            slots = 2;
            m_Write = 0;
            m_Read = 0;
        }
        if (EntriesLocked(slots) == slots - 1)
        {
            // Open a slot just behind the oldest entry; the entries keep their order.
            if (m_Write > m_Read)
            {
                ++m_Write;
            }
            m_Ring.InsertEmpty(m_Read, 1);
            slots = SlotCount();
            m_Read = (m_Read + 1) % slots;
        }
        m_Ring.ElementAt(m_Write) = item;
        m_Write = (m_Write + 1) % slots;
        return 0;
    }

    // Throws when the queue is empty; callers test GetCount first. The test and the take are
    // one hold of the mutex, so a second consumer cannot empty the queue between them. The
    // text names the source as "utilities\Storage/RCPtrQueue", like the arrays' texts.
    RCPtr<T> Dequeue()
    {
        RCPtr<T> result;
        {
            Hold hold(m_Mutex);
            unsigned slots = SlotCount();
            if (slots != 0 && EntriesLocked(slots) != 0)
            {
                RCPtr<T>& slot = m_Ring.ElementAt(m_Read);
                result.Attach(slot.Detach());
                m_Read = (m_Read + 1) % slots;
                return result;
            }
        }
        std::string function = "OV::RCPtrQueue<" + TypeName<T>() + "," + std::to_string(N) + "," +
                               TypeName<MutexT>() + ">::Dequeue";
        ThrowException<std::runtime_error>(function, "utilities\\Storage/RCPtrQueue", 110);
    }

    int GetCount() const
    {
        Hold hold(m_Mutex);
        unsigned slots = SlotCount();
        return slots == 0 ? 0 : static_cast<int>(EntriesLocked(slots));
    }

private:
    class Hold
    {
    public:
        explicit Hold(MutexT* mutex) : m_Held(mutex)
        {
            if (m_Held == nullptr)
            {
                return;
            }
            if constexpr (requires { mutex->Lock(); })
            {
                m_Held->Lock();
            }
            else
            {
                m_Held->lock();
            }
        }
        ~Hold()
        {
            if (m_Held == nullptr)
            {
                return;
            }
            if constexpr (requires { m_Held->Unlock(); })
            {
                m_Held->Unlock();
            }
            else
            {
                m_Held->unlock();
            }
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        MutexT* m_Held;
    };

    unsigned SlotCount() const { return static_cast<unsigned>(m_Ring.GetCount()); }
    unsigned EntriesLocked(unsigned slots) const
    {
        return m_Write >= m_Read ? m_Write - m_Read : m_Write + slots - m_Read;
    }

    RCPtrArray<T, N, N> m_Ring;
    unsigned m_Write = 0;
    unsigned m_Read = 0;
    MutexT* m_Mutex;
};
} // namespace OV
