/*
 * Puts a second element type over slots that the base class owns, adding no storage of its own.
 * Calls common to both views forward to Base, iterators and pointer steps forward to the
 * IArray<RCPtr<T>> side, and element access goes to Slots() directly. The using-declarations keep
 * inherited overloads visible that a same-named member here would otherwise hide.
 */
#pragma once

// A reference array that offers, besides the const view of its base, the IArray<RCPtr<T>>
// view of the same slots. Calls that both views offer with the same arguments are
// answered once for both; pick a view (AsRCPtrs) where overloads would be ambiguous.

#include "ovframework/Utilities/Storage/ConstRCPtrArray.h"

namespace OV
{
template <class T, size_t Init, size_t Grow>
class RCPtrArray : public ConstRCPtrArray<T, Init, Grow>, public IArray<RCPtr<T>>
{
    using Base = ConstRCPtrArray<T, Init, Grow>;

public:
    using Iterator = ArrayIterator<RCPtr<T>>;

    explicit RCPtrArray(unsigned count = 0, unsigned capacity = 0) : Base(count, capacity) {}

    // Both functions return this same array, so a change made through one view shows in the other,
    // and the reference lasts only as long as the array.
    IArray<RCPtr<T>>& AsRCPtrs() { return *this; }
    IArray<ConstRCPtr<T>>& AsConstRCPtrs() { return *this; }

    // The Base:: qualifier switches off virtual dispatch; without it the function would call
    // itself without end.
    int GetCount() const override { return Base::GetCount(); }
    int GetMaxCount() const override { return Base::GetMaxCount(); }

    // These hide the iterators of the const view, which stay reachable through AsConstRCPtrs().
    Iterator Begin() const { return IArray<RCPtr<T>>::Begin(); }
    Iterator End() const { return IArray<RCPtr<T>>::End(); }
    Iterator RBegin() const { return IArray<RCPtr<T>>::RBegin(); }
    Iterator REnd() const { return IArray<RCPtr<T>>::REnd(); }

    RCPtr<T>& ElementAt(unsigned index) override { return this->Slots()[this->CheckIndex(index)]; }
    const RCPtr<T>& ElementAt(unsigned index) const override
    {
        return this->Slots()[this->CheckIndex(index)];
    }

    int Swap(unsigned first, unsigned second) override { return Base::Swap(first, second); }

    using Base::InsertAt;
    int InsertAt(unsigned index, const RCPtr<T>& value) override
    {
        return this->InsertReference(index, value);
    }

    using Base::RemoveItem;
    // The index is tested before TakeSlot runs, so an index equal to the count throws with out and
    // the slots untouched. On an empty array index 0 throws too.
    int RemoveItem(unsigned index, RCPtr<T>& out) override
    {
        if (index >= this->Count())
        {
            ThrowException<std::out_of_range>(Base::NameOf("OV::RCPtrArray") + "::RemoveItem",
                                              "utilities\\Storage/RCPtrArray", 175);
        }
        return this->TakeSlot(index, out);
    }

    using Base::PushBack;
    // Appending is insertion at the count: with three elements the new one goes to index 3.
    int PushBack(const RCPtr<T>& value) override
    {
        return InsertAt(static_cast<unsigned>(GetCount()), value);
    }

    using Base::PopBack;
    int PopBack(RCPtr<T>& out) override { return Base::PopBack(out); }

    int SetCount(unsigned count) override { return Base::SetCount(count); }
    int InsertEmpty(unsigned index, unsigned count) override { return Base::InsertEmpty(index, count); }
    int RemoveRange(unsigned index, unsigned count) override { return Base::RemoveRange(index, count); }
    int Clear() override { return Base::Clear(); }
    int RemoveAt(unsigned index) { return Base::RemoveRange(index, 1); }
    using Base::IndexOf;
    using IArray<RCPtr<T>>::IndexOf;

    // An empty array gives null even when it has capacity, so test the result or the count before
    // using the pointer.
    const RCPtr<T>* GetData() const override { return this->Count() > 0 ? this->Slots() : nullptr; }
    RCPtr<T>* GetData() override { return this->Count() > 0 ? this->Slots() : nullptr; }

    RCPtr<T>* FirstPtr() const override { return IArray<RCPtr<T>>::FirstPtr(); }
    RCPtr<T>* EndPtr() const override { return IArray<RCPtr<T>>::EndPtr(); }
    RCPtr<T>* LastPtr() const override { return IArray<RCPtr<T>>::LastPtr(); }
    RCPtr<T>* BeforeFirstPtr() const override { return IArray<RCPtr<T>>::BeforeFirstPtr(); }

    using Base::Advance;
    RCPtr<T>* Advance(RCPtr<T>* position, int n) const override
    {
        return IArray<RCPtr<T>>::Advance(position, n);
    }
    using Base::ValueAt;
    using IArray<RCPtr<T>>::ValueAt;
    using Base::AppendFrom;
    using IArray<RCPtr<T>>::AppendFrom;
    using Base::AppendAll;
    using IArray<RCPtr<T>>::AppendAll;
    using Base::AssignFrom;
    using IArray<RCPtr<T>>::AssignFrom;
};
} // namespace OV
