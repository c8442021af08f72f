#pragma once

// Free-list pool of fixed-size blocks for objects of exactly one class T: a freed block goes
// on a stack of free numbers and the next object reuses it (last in, first out), so after a
// warm-up no heap call happens. A request of another size (a derived class) goes to the heap.
// Blocks go back to the system only when the pool is destroyed. Without a lock, objects must
// be created and released on one thread.

#include "ovframework/System/LightLock.h"
#include "ovframework/Utilities/Storage/Allocator.h"
#include "ovframework/Utilities/Storage/ArrayBuffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace OV
{
template <class T, unsigned N> class ReuseAllocator
{
public:
    // The block's number sits in the last four bytes of a header that keeps the object
    // maximally aligned; memory of another size gets the same header with kHeapNumber, so
    // Free never reads outside memory that Allocate handed out.
    static constexpr size_t kHeaderBytes = alignof(std::max_align_t);
    static constexpr std::uint32_t kHeapNumber = 0xFFFFFFFFu;

    struct Buf
    {
        alignas(std::max_align_t) unsigned char bytes[kHeaderBytes + sizeof(T)];
    };

    explicit ReuseAllocator(bool threadSafe) : m_Lock(threadSafe ? new LightLock : nullptr)
    {
        // The first granule of each list is allocated at once.
        m_Blocks.SetCount(1);
        m_Blocks.SetCount(0);
        m_FreeIndexes.SetCount(1);
        m_FreeIndexes.SetCount(0);
    }
    ReuseAllocator(const ReuseAllocator&) = delete;
    ReuseAllocator& operator=(const ReuseAllocator&) = delete;

    virtual ~ReuseAllocator()
    {
        for (int i = m_Blocks.GetCount() - 1; i >= 0; --i)
        {
            delete m_Blocks.ElementAt(static_cast<unsigned>(i));
        }
        m_Blocks.SetCount(0);
        m_FreeIndexes.SetCount(0);
        delete m_Lock;
    }

    void* Allocate(size_t bytes)
    {
        if (bytes != sizeof(T))
        {
            auto* memory = static_cast<unsigned char*>(std::malloc(kHeaderBytes + bytes));
            if (memory == nullptr)
            {
                throw std::bad_alloc();
            }
            WriteNumber(memory, kHeapNumber);
            return memory + kHeaderBytes;
        }
        Hold hold(m_Lock);
        std::uint32_t number = 0;
        if (m_FreeIndexes.GetCount() > 0)
        {
            m_FreeIndexes.PopBack(number);
        }
        else
        {
            number = static_cast<std::uint32_t>(m_Blocks.GetCount());
            Buf* block = new Buf;
            WriteNumber(block->bytes, number);
            if (m_Blocks.PushBack(block) < 0)
            {
                delete block;
                throw std::bad_alloc();
            }
        }
        return m_Blocks.ElementAt(number)->bytes + kHeaderBytes;
    }

    void Free(void* address)
    {
        if (address == nullptr)
        {
            return;
        }
        unsigned char* start = static_cast<unsigned char*>(address) - kHeaderBytes;
        std::uint32_t number = ReadNumber(start);
        {
            Hold hold(m_Lock);
            if (number < static_cast<std::uint32_t>(m_Blocks.GetCount()) &&
                m_Blocks.ElementAt(number)->bytes == start)
            {
                m_FreeIndexes.PushBack(number);
                return;
            }
        }
        std::free(start);
    }

    int GetBlockCount() const { return m_Blocks.GetCount(); }
    int GetFreeCount() const { return m_FreeIndexes.GetCount(); }
    // The block number of an address handed out for a T; kHeapNumber for other memory.
    static std::uint32_t NumberOf(const void* address)
    {
        return ReadNumber(static_cast<const unsigned char*>(address) - kHeaderBytes);
    }

private:
    class Hold
    {
    public:
        explicit Hold(LightLock* lock) : m_Held(lock)
        {
            if (m_Held != nullptr)
            {
                m_Held->Lock();
            }
        }
        ~Hold()
        {
            if (m_Held != nullptr)
            {
                m_Held->Unlock();
            }
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        LightLock* m_Held;
    };

    static void WriteNumber(unsigned char* start, std::uint32_t number)
    {
        std::memcpy(start + kHeaderBytes - sizeof(number), &number, sizeof(number));
    }
    static std::uint32_t ReadNumber(const unsigned char* start)
    {
        std::uint32_t number = 0;
        std::memcpy(&number, start + kHeaderBytes - sizeof(number), sizeof(number));
        return number;
    }

    ArrayBuffer<Buf*, N, 1600> m_Blocks;
    ArrayBuffer<std::uint32_t, N, 1600> m_FreeIndexes;
    LightLock* m_Lock;
};
} // namespace OV
