#include "DeviceControl/GeneratedCode/Engine/Inc/ParamCache.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/PanelStack.h"
#include "tests/support/VariantValues.h"

#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace
{

using OV::ParamDescriptor;
using OV::Variant;

// Records every change hook call with its arguments.
class CountingCache : public OV::LParamCache
{
public:
    CountingCache() : LParamCache(12) {}
    OV::OVRESULT OnParamValueChanged(unsigned index, const Variant* value) override
    {
        ++changes;
        lastIndex = index;
        lastValue = value != nullptr ? *value : Variant();
        return E_NOTIMPL;
    }
    int changes = 0;
    unsigned lastIndex = 0;
    Variant lastValue;
};

using sim::Int;
using sim::Double;

ParamDescriptor Keyed(int index, const Variant& key)
{
    ParamDescriptor d(index);
    d.data = key;
    return d;
}

// The keys of the records of a ParamValues list, in order.
std::vector<int> Keys(const Variant& list)
{
    std::vector<int> keys;
    OV::ParamValues values;
    static_cast<Variant&>(values) = list;
    for (int i = 0; i < list.GetListCount(); ++i)
    {
        Variant value;
        Variant key;
        int id = -1;
        values.GetParamValue(i, value, id, key);
        keys.push_back(key.GetInt32());
    }
    return keys;
}

// A key of one element nested depth lists deep around the int32 leaf, written straight as its
// records: nesting it with SetList would copy every level.
Variant NestedKey(int depth, int leaf)
{
    std::vector<std::uint32_t> words;
    for (int level = depth - 1; level >= 1; --level)
    {
        words.insert(words.end(), {16 + 12 * static_cast<std::uint32_t>(level), 1, Variant::kList});
    }
    words.insert(words.end(), {16, 1, Variant::kInt32, static_cast<std::uint32_t>(leaf)});
    Variant key;
    key.Set(Variant::kList, words.data(), static_cast<unsigned>(words.size() * sizeof(std::uint32_t)));
    return key;
}

// A flat key of count levels.
Variant PathOf(int count)
{
    std::vector<Variant> levels;
    for (int i = 0; i < count; ++i)
    {
        levels.push_back(Int(i));
    }
    return sim::List(levels);
}

using ParamCacheTest = sim::MachineFixture;

TEST_F(ParamCacheTest, WholeValueChangesOnceAndNotifiesOnce)
{
    OV::RCPtr<CountingCache> cache(new CountingCache);
    const ParamDescriptor rate(4);
    const Variant old = Double(44100.0);
    const Variant next = Double(48000.0);
    EXPECT_EQ(cache->SetParamValue(&rate, &old, false), 0);
    EXPECT_EQ(cache->changes, 0);
    EXPECT_EQ(cache->SetParamValue(&rate, &next, true), 0);
    EXPECT_EQ(cache->changes, 1);
    EXPECT_EQ(cache->lastIndex, 4u);
    EXPECT_EQ(cache->lastValue, next);
    EXPECT_EQ(cache->SetParamValue(&rate, &next, true), 1);
    EXPECT_EQ(cache->changes, 1);
    Variant out;
    EXPECT_EQ(cache->GetParamValue(&rate, &out), 0);
    EXPECT_EQ(out, next);
    for (int index : {12, -1})
    {
        const ParamDescriptor outside(index);
        EXPECT_EQ(cache->SetParamValue(&outside, &next, true), -1);
        EXPECT_EQ(cache->GetParamValue(&outside, &out), -1);
        EXPECT_EQ(out.GetType(), Variant::kEmpty);
    }
}

TEST_F(ParamCacheTest, KeyedEntriesAreInsertedInOrderReplacedAndRemoved)
{
    OV::RCPtr<CountingCache> cache(new CountingCache);
    const Variant v = Int(11);
    const ParamDescriptor key3 = Keyed(7, Int(3));
    EXPECT_EQ(cache->SetParamValue(&key3, &v, true), 0);
    Variant slot;
    const ParamDescriptor whole(7);
    cache->GetParamValue(&whole, &slot);
    EXPECT_EQ(Keys(slot), std::vector<int>{3});
    EXPECT_EQ(cache->SetParamValue(&key3, &v, true), 1);

    // The hook gets the slot's whole new list, and only when told to notify.
    EXPECT_EQ(cache->changes, 1);
    EXPECT_EQ(cache->lastIndex, 7u);
    EXPECT_EQ(Keys(cache->lastValue), std::vector<int>{3});
    for (int key : {5, 2, 9})
    {
        const ParamDescriptor d = Keyed(7, Int(key));
        EXPECT_EQ(cache->SetParamValue(&d, &v, key != 2), 0);
    }
    cache->GetParamValue(&whole, &slot);
    EXPECT_EQ(Keys(slot), (std::vector<int>{2, 3, 5, 9}));
    EXPECT_EQ(cache->changes, 3) << "a keyed write told not to notify did";
    EXPECT_EQ(cache->lastValue, slot);

    Variant out;
    const ParamDescriptor missing = Keyed(7, Int(4));
    EXPECT_EQ(cache->GetParamValue(&missing, &out), 1);
    EXPECT_EQ(out.GetType(), Variant::kEmpty);
    EXPECT_EQ(cache->GetParamValue(&key3, &out), 0);
    EXPECT_EQ(out, v);

    const Variant empty;
    for (int key : {2, 3, 5, 9})
    {
        const ParamDescriptor d = Keyed(7, Int(key));
        EXPECT_EQ(cache->SetParamValue(&d, &empty, true), 0);
    }
    cache->GetParamValue(&whole, &slot);
    EXPECT_EQ(slot.GetType(), Variant::kList);
    EXPECT_EQ(slot.GetListCount(), 0);
    EXPECT_EQ(cache->SetParamValue(&key3, &empty, true), 1);
}

TEST_F(ParamCacheTest, KeyPathCreatesEveryLevel)
{
    OV::RCPtr<CountingCache> cache(new CountingCache);
    Variant parts[2] = {Int(1), Int(2)};
    Variant path;
    path.SetList(parts, 2);
    const Variant v = Double(0.5);
    const ParamDescriptor deep = Keyed(3, path);
    EXPECT_EQ(cache->SetParamValue(&deep, &v, true), 0);
    Variant out;
    EXPECT_EQ(cache->GetParamValue(&deep, &out), 0);
    EXPECT_EQ(out, v);
    Variant outer;
    const ParamDescriptor level1 = Keyed(3, Int(1));
    ASSERT_EQ(cache->GetParamValue(&level1, &outer), 0);
    EXPECT_EQ(Keys(outer), std::vector<int>{2});

    const ParamDescriptor longest = Keyed(4, PathOf(16));
    EXPECT_EQ(cache->SetParamValue(&longest, &v, true), 0);
    EXPECT_EQ(cache->GetParamValue(&longest, &out), 0);
    EXPECT_EQ(out, v);
}

// Two keys a device sends nested thousands of lists deep, that differ only at the innermost
// element, written through the cache on a thread with the panel's stack: they are held in key
// order and read back. Comparing them recursed once per level, copying the rest of both keys each
// time, and overflowed the stack.
TEST_F(ParamCacheTest, KeysNestedThousandsDeepAreOrderedOnThePanelsStack)
{
    constexpr int kDepth = 4000;
    ASSERT_EQ(NestedKey(3, 5), sim::List({sim::List({sim::List({Int(5)})})}));
    OV::RCPtr<CountingCache> cache(new CountingCache);
    // As the device sends them: [value, id, key] records, the second one sorting first.
    Variant sent[2];
    OV::ParamValue::ToVariant(Keyed(7, NestedKey(kDepth, 2)), Int(20), sent[0]);
    OV::ParamValue::ToVariant(Keyed(7, NestedKey(kDepth, 1)), Int(10), sent[1]);
    OV::ParamValues records;
    records.SetList(sent, 2);
    std::vector<int> writes;
    std::vector<int> reads;
    sim::OnPanelStack([&] {
        for (int i = 0; i < records.GetListCount(); ++i)
        {
            Variant value;
            ParamDescriptor descriptor;
            records.GetParamValue(i, value, descriptor.id, descriptor.data);
            writes.push_back(cache->SetParamValue(&descriptor, &value, true));
            Variant out;
            reads.push_back(cache->GetParamValue(&descriptor, &out) == 0 && out == value ? 0 : -1);
        }
    });
    EXPECT_EQ(writes, (std::vector<int>{0, 0}));
    EXPECT_EQ(reads, (std::vector<int>{0, 0}));
    OV::ParamValues slot;
    const ParamDescriptor whole(7);
    cache->GetParamValue(&whole, &slot);
    ASSERT_EQ(slot.GetListCount(), 2);
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        Variant value;
        ParamDescriptor entry;
        EXPECT_EQ(slot.GetParamValue(i, value, entry.id, entry.data), 0);
        EXPECT_EQ(value, Int(10 * (i + 1)));
        // A list key is a path: its one element is the entry's key.
        EXPECT_EQ(entry.data, NestedKey(kDepth - 1, i + 1));
    }
}

// Keys that name nothing, and slots that hold no entry list.
TEST_F(ParamCacheTest, InvalidKeysAndSlotsFail)
{
    OV::RCPtr<CountingCache> cache(new CountingCache);
    const Variant v = Int(1);
    const ParamDescriptor whole(2);
    cache->SetParamValue(&whole, &v, false);
    Variant out;
    const ParamDescriptor keyed = Keyed(2, Int(1));
    EXPECT_EQ(cache->GetParamValue(&keyed, &out), -1);

    Variant emptyList;
    emptyList.SetList(static_cast<const Variant*>(nullptr), 0);
    Variant borrowed;
    const unsigned char bytes[4] = {};
    borrowed.SetDataPointer(bytes, sizeof bytes);
    Variant withEmpty[2] = {Int(1), Variant()};
    Variant badPath;
    badPath.SetList(withEmpty, 2);
    // NaN keys: never found again, so each write would add an entry the cache cannot give back.
    Variant nan = Double(std::numeric_limits<double>::quiet_NaN());
    Variant withNan[2] = {Int(1), nan};
    Variant nanPath;
    nanPath.SetList(withNan, 2);
    // Each level of a path is a copy of the value: a device's path of thousands took gigabytes.
    Variant longPath = PathOf(17);
    for (const Variant* key : {&emptyList, &borrowed, &badPath, &nan, &nanPath, &longPath})
    {
        const ParamDescriptor d = Keyed(5, *key);
        EXPECT_EQ(cache->SetParamValue(&d, &v, true), -1);
        EXPECT_EQ(cache->GetParamValue(&d, &out), -1);
    }
    EXPECT_EQ(cache->changes, 0);
    // A write that fails, or removes an entry that is not there, leaves a whole value in place.
    for (const Variant* key : {&emptyList, &badPath, &nanPath, &longPath})
    {
        const ParamDescriptor d = Keyed(2, *key);
        EXPECT_EQ(cache->SetParamValue(&d, &v, true), -1);
    }
    const Variant none;
    EXPECT_EQ(cache->SetParamValue(&keyed, &none, true), 1);
    cache->GetParamValue(&whole, &out);
    EXPECT_EQ(out, v);
    EXPECT_EQ(cache->changes, 0);
    // A keyed write replaces a slot that holds no entry list.
    EXPECT_EQ(cache->SetParamValue(&keyed, &v, true), 0);
    cache->GetParamValue(&whole, &out);
    EXPECT_EQ(Keys(out), std::vector<int>{1});
}

// Entry lists whose last record is not an entry: a slot holding one is no entry list, so keyed
// reads fail; a nested level holding one does not decode, so reads answer the list result and
// writes fail, leaving the slot as it was.
TEST_F(ParamCacheTest, ListsEndingInABrokenRecordAreRefused)
{
    std::vector<Variant> good;
    for (int key = 0; key < 30; ++key)
    {
        good.push_back(sim::List({Int(key), Int(3), Int(key)}));
    }
    struct Case
    {
        const char* what;
        Variant last;
        bool truncate;
        int nestedRead;
    };
    const Case cases[] = {
        {"two elements", sim::List({Int(1), Int(3)}), false, -7},
        {"not a list", Int(5), false, -7},
        {"cut short", sim::List({Int(1), Int(3), Int(99)}), true, -7},
        // A nested level reads such a record with the id it converts to.
        {"id not an int32", sim::List({Int(1), Double(3.0), Int(99)}), false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<Variant> records = good;
        records.push_back(c.last);
        Variant broken = sim::List(records);
        if (c.truncate)
        {
            unsigned size = 0;
            const auto* bytes = static_cast<const unsigned char*>(broken.GetData(&size));
            const std::vector<unsigned char> cut(bytes, bytes + size - 3);
            broken.Set(Variant::kList, cut.data(), static_cast<unsigned>(cut.size()));
        }
        OV::RCPtr<CountingCache> cache(new CountingCache);
        const ParamDescriptor whole(3);
        const Variant v = Int(7);
        Variant out;

        cache->SetParamValue(&whole, &broken, false);
        const ParamDescriptor first = Keyed(3, Int(0));
        EXPECT_EQ(cache->GetParamValue(&first, &out), -1);

        const Variant nested = sim::List({sim::List({broken, Int(3), Int(1)})});
        cache->SetParamValue(&whole, &nested, false);
        const ParamDescriptor inner = Keyed(3, sim::List({Int(1), Int(99)}));
        EXPECT_EQ(cache->GetParamValue(&inner, &out), c.nestedRead);
        if (c.nestedRead < 0)
        {
            EXPECT_EQ(cache->SetParamValue(&inner, &v, true), -1);
            cache->GetParamValue(&whole, &out);
            EXPECT_EQ(out, nested);
        }
        else
        {
            EXPECT_EQ(out, Int(1));
        }
        EXPECT_EQ(cache->changes, 0);
    }
}

} // namespace
