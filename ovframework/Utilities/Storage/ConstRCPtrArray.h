#pragma once

// Array of references to counted objects: every non-null slot owns one reference. Slots are
// one pointer wide and are moved as bytes; a zeroed slot is an empty reference. The
// buffer's granularity is Init slots and its slack Grow slots.

#include "ovframework/ObjectBase/Exception.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/ObjectBase/TypeName.h"
#include "ovframework/ObjectBase/WorkCounter.h"
#include "ovframework/Utilities/Storage/Buffer.h"
#include "ovframework/Utilities/Storage/IArray.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace OV
{
template <class T, size_t Init, size_t Grow> class ConstRCPtrArray : public IArray<ConstRCPtr<T>>
{
    static_assert(sizeof(RCPtr<T>) == sizeof(T*), "a slot is one pointer");

protected:
    using Slot = RCPtr<T>;
    using Storage = BufferT<sizeof(Slot) * Init, sizeof(Slot) * Grow, 8, Slot*, &GetSystemAllocator>;

public:
    // The buffer is preallocated to capacity slots when count < capacity; all slots null.
    explicit ConstRCPtrArray(unsigned count = 0, unsigned capacity = 0)
        : m_Buffer(static_cast<size_t>(count) * sizeof(Slot), static_cast<size_t>(capacity) * sizeof(Slot),
                   true)
    {
    }
    ConstRCPtrArray(const ConstRCPtrArray&) = delete;
    ConstRCPtrArray& operator=(const ConstRCPtrArray&) = delete;

    ~ConstRCPtrArray() override { SetCount(0); }

    int GetCount() const override { return static_cast<int>(m_Buffer.GetSize() / sizeof(Slot)); }

    ConstRCPtr<T>& ElementAt(unsigned index) override { return Slots()[CheckIndex(index)]; }
    const ConstRCPtr<T>& ElementAt(unsigned index) const override { return Slots()[CheckIndex(index)]; }

    // Both views test the indices; the exchange moves the two pointers without counting.
    int Swap(unsigned first, unsigned second) override
    {
        if (first >= Count() || second >= Count())
        {
            return E_INVALIDARG;
        }
        T* held = Slots()[first].Detach();
        Slots()[first].Attach(Slots()[second].Detach());
        Slots()[second].Attach(held);
        return 0;
    }

    int InsertAt(unsigned index, const ConstRCPtr<T>& value) override
    {
        return InsertReference(index, value);
    }

    int RemoveItem(unsigned index, ConstRCPtr<T>& out) override
    {
        if (index >= Count())
        {
            ThrowException<std::out_of_range>(NameOf("OV::ConstRCPtrArray") + "::RemoveItem",
                                              "utilities\\Storage/ConstRCPtrArray", 217);
        }
        return TakeSlot(index, out);
    }

    int PopBack(ConstRCPtr<T>& out) override
    {
        out = nullptr;
        if (Count() == 0)
        {
            return E_FAIL;
        }
        return TakeSlot(Count() - 1, out);
    }

    int SetCount(unsigned count) override
    {
        unsigned old = Count();
        if (count < old)
        {
            return RemoveRange(count, old - count);
        }
        if (count > old)
        {
            m_Buffer.Resize(static_cast<size_t>(count) * sizeof(Slot));
            std::memset(static_cast<void*>(Slots() + old), 0, (count - old) * sizeof(Slot));
        }
        return GetCount();
    }

    int InsertEmpty(unsigned index, unsigned count) override
    {
        unsigned old = Count();
        if (count == 0)
        {
            return static_cast<int>(old);
        }
        if (index > old)
        {
            return E_INVALIDARG;
        }
        if (index == old)
        {
            return SetCount(old + count);
        }
        m_Buffer.Resize(static_cast<size_t>(old + count) * sizeof(Slot));
        NoteMoved(old - index);
        std::memmove(static_cast<void*>(Slots() + index + count), static_cast<void*>(Slots() + index),
                     (old - index) * sizeof(Slot));
        std::memset(static_cast<void*>(Slots() + index), 0, count * sizeof(Slot));
        return GetCount();
    }

    // The removed references leave the array in one move of the tail and are released after,
    // in order: a destructor that looks at the array sees it without the removed entries.
    int RemoveRange(unsigned index, unsigned count) override
    {
        unsigned old = Count();
        if (count == 0)
        {
            return static_cast<int>(old);
        }
        if (index > old || count > old - index)
        {
            return E_INVALIDARG;
        }
        // Short ranges (single removals among them) are held on the stack.
        constexpr unsigned kHeldInPlace = 16;
        Slot few[kHeldInPlace];
        std::unique_ptr<Slot[]> many;
        Slot* taken = few;
        if (count > kHeldInPlace)
        {
            many.reset(new Slot[count]);
            taken = many.get();
        }
        for (unsigned i = 0; i < count; ++i)
        {
            taken[i].Attach(Slots()[index + i].Detach());
        }
        NoteMoved(old - index - count);
        std::memmove(static_cast<void*>(Slots() + index), static_cast<void*>(Slots() + index + count),
                     (old - index - count) * sizeof(Slot));
        std::memset(static_cast<void*>(Slots() + old - count), 0, count * sizeof(Slot));
        m_Buffer.Resize(static_cast<size_t>(old - count) * sizeof(Slot));
        for (unsigned i = 0; i < count; ++i)
        {
            taken[i] = nullptr;
        }
        return GetCount();
    }

    const ConstRCPtr<T>* GetData() const override { return Count() > 0 ? Slots() : nullptr; }
    ConstRCPtr<T>* GetData() override { return Count() > 0 ? Slots() : nullptr; }

    size_t GetCapacityBytes() const { return m_Buffer.GetCapacity(); }

    // Slots that inserts and removals have moved, in every array of this type so far: a statistic
    // that shows how the cost of changing an array grows with its length.
    static std::uint64_t GetSlotsMoved() { return SlotsMoved().Get(); }

protected:
    unsigned Count() const { return static_cast<unsigned>(GetCount()); }
    Slot* Slots() const { return m_Buffer.GetTypedData(); }

    unsigned CheckIndex(unsigned index) const
    {
        if (index >= Count())
        {
            ThrowException<std::out_of_range>(NameOf("OV::ConstRCPtrArray") + "::ElementAt",
                                              "utilities\\Storage/ConstRCPtrArray", 120);
        }
        return index;
    }

    static std::string NameOf(const char* templateName)
    {
        return std::string(templateName) + "<" + TypeName<T>() + "," + std::to_string(Init) + "," +
               std::to_string(Grow) + ">";
    }

    int InsertReference(unsigned index, const ConstRCPtr<T>& value)
    {
        // Hold the object first: value may be a slot of this array, which the insert moves.
        Slot held(value.GetMutable());
        int result = InsertEmpty(index, 1);
        if (result < 0)
        {
            return result;
        }
        Slots()[index] = std::move(held);
        return static_cast<int>(index);
    }

    // out drops its old target and takes the slot's reference; later slots move down and
    // the buffer shrinks by one slot. Answers the new count.
    int TakeSlot(unsigned index, ConstRCPtr<T>& out)
    {
        T* taken = Slots()[index].Detach();
        unsigned old = Count();
        NoteMoved(old - index - 1);
        std::memmove(static_cast<void*>(Slots() + index), static_cast<void*>(Slots() + index + 1),
                     (old - index - 1) * sizeof(Slot));
        std::memset(static_cast<void*>(Slots() + old - 1), 0, sizeof(Slot));
        m_Buffer.Resize(static_cast<size_t>(old - 1) * sizeof(Slot));
        out.Attach(taken);
        return GetCount();
    }

    Storage m_Buffer;

private:
    static WorkCounter& SlotsMoved()
    {
        static WorkCounter moved;
        return moved;
    }
    static void NoteMoved(unsigned slots) { SlotsMoved().Add(slots); }
};
} // namespace OV
