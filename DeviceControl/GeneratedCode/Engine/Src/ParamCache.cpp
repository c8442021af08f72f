#include "DeviceControl/GeneratedCode/Engine/Inc/ParamCache.h"

#include <cstdint>

namespace OV
{

namespace
{

struct Record
{
    Variant Value;
    int Id = -1;
    Variant Key;
};

// Calls visit with each record of a list as a list of that one record, in one walk over their
// lengths as the list reader walks them: a record whose length cannot be followed is the last
// one and keeps the bytes that remain. Reading records by index would walk the list from its
// start for every record. False as soon as visit answers false.
template <class Visit> bool EachRecord(const Variant& list, Visit visit)
{
    unsigned size = 0;
    const auto* bytes = static_cast<const unsigned char*>(list.GetData(&size));
    ParamValues single;
    for (std::uint32_t offset = 0, length = 0; Variant::StepRecord(bytes, size, offset, length);
         offset += length)
    {
        single.Set(Variant::kList, bytes + offset, length);
        if (!visit(single))
        {
            return false;
        }
    }
    return true;
}

// The records of a list; a negative decoding result when one does not decode.
int Decode(const Variant& list, std::vector<Record>& records)
{
    records.clear();
    if (list.GetType() != Variant::kList)
    {
        return 0;
    }
    int result = 0;
    EachRecord(list, [&](const ParamValues& single) {
        Record record;
        result = single.GetParamValue(0, record.Value, record.Id, record.Key);
        if (result < 0)
        {
            return false;
        }
        records.push_back(record);
        return true;
    });
    return result;
}

void Encode(const std::vector<Record>& records, Variant& list)
{
    std::vector<Variant> items(records.size());
    for (size_t i = 0; i < records.size(); ++i)
    {
        ParamDescriptor descriptor(records[i].Id);
        descriptor.data = records[i].Key;
        ParamValue::ToVariant(descriptor, records[i].Value, items[i]);
    }
    list.SetList(items.data(), static_cast<unsigned>(items.size()));
}

bool SortsBefore(const Record& record, int id, const Variant& key)
{
    if (static_cast<unsigned>(record.Id) != static_cast<unsigned>(id))
    {
        return static_cast<unsigned>(record.Id) < static_cast<unsigned>(id);
    }
    return record.Key < key;
}

// Far more levels than any parameter's entries nest.
constexpr int kMaxKeyPathLength = 16;

bool IsInvalidKeyPart(const Variant& part)
{
    const int type = part.GetType();
    // A key holding a NaN equals nothing, itself included: it could never be found again, and
    // every write would add another entry.
    return type == Variant::kEmpty || type == Variant::kData || type == Variant::kConstData || !(part == part);
}

// The key path of a non-empty key; false when the key is invalid.
bool KeyPath(const Variant& key, std::vector<Variant>& path)
{
    path.clear();
    if (key.GetType() != Variant::kList)
    {
        if (IsInvalidKeyPart(key))
        {
            return false;
        }
        path.push_back(key);
        return true;
    }
    const int count = key.GetListCount();
    // Every level of a write is rebuilt from a copy of the one above it, so a path of n levels
    // costs n copies of the value; a device's path of thousands of levels would take gigabytes.
    if (count > kMaxKeyPathLength)
    {
        return false;
    }
    for (int i = 0; i < count; ++i)
    {
        Variant part;
        key.GetListElement(i, part);
        if (IsInvalidKeyPart(part))
        {
            return false;
        }
        path.push_back(part);
    }
    return !path.empty();
}

} // namespace

namespace ParamValueList
{

int FindValue(const Variant& list, int id, const Variant& key, Variant& out)
{
    std::vector<Record> records;
    const int result = Decode(list, records);
    if (result < 0)
    {
        return result;
    }
    for (const Record& record : records)
    {
        if (record.Id == id && record.Key == key)
        {
            out = record.Value;
            return 0;
        }
    }
    out.Clear();
    return 1;
}

int SetValueForKey(Variant& list, int id, const Variant& key, const Variant& value)
{
    std::vector<Record> records;
    const int result = Decode(list, records);
    if (result < 0)
    {
        return result;
    }
    for (Record& record : records)
    {
        if (record.Id == id && record.Key == key)
        {
            if (record.Value == value)
            {
                return 1;
            }
            record.Value = value;
            Encode(records, list);
            return 0;
        }
    }
    size_t at = 0;
    while (at < records.size() && SortsBefore(records[at], id, key))
    {
        ++at;
    }
    Record inserted;
    inserted.Value = value;
    inserted.Id = id;
    inserted.Key = key;
    records.insert(records.begin() + static_cast<std::ptrdiff_t>(at), inserted);
    Encode(records, list);
    return 0;
}

int RemoveValueForKey(Variant& list, int id, const Variant& key)
{
    std::vector<Record> records;
    const int result = Decode(list, records);
    if (result < 0)
    {
        return result;
    }
    for (size_t i = records.size(); i-- > 0;)
    {
        if (records[i].Id == id && records[i].Key == key)
        {
            records.erase(records.begin() + static_cast<std::ptrdiff_t>(i));
            Encode(records, list);
            return 0;
        }
    }
    return 1;
}

bool IsParamValueList(const Variant& value)
{
    if (value.GetType() == Variant::kEmpty)
    {
        return true;
    }
    if (value.GetType() != Variant::kList)
    {
        return false;
    }
    return EachRecord(value, [](const ParamValues& single) {
        Variant record;
        Variant id;
        return single.GetListElement(0, record) == 0 && record.GetType() == Variant::kList &&
               record.GetListCount() == 3 && record.GetListElement(1, id) == 0 && id.GetType() == Variant::kInt32;
    });
}

} // namespace ParamValueList

RCPtr<LParamCache> LParamCache::Create(unsigned count)
{
    return RCPtr<LParamCache>(new LParamCache(count));
}

LParamCache::LParamCache(unsigned count) : m_Count(count), m_Values(count)
{
}

int LParamCache::GetParamValue(const ParamDescriptor* descriptor, Variant* out)
{
    out->Clear();
    const auto index = static_cast<unsigned>(descriptor->id);
    if (index >= m_Count)
    {
        return -1;
    }
    LightLockGuard hold(&m_Lock);
    if (descriptor->data.GetType() == Variant::kEmpty)
    {
        *out = m_Values[index];
        return 0;
    }
    std::vector<Variant> path;
    if (!ParamValueList::IsParamValueList(m_Values[index]) || !KeyPath(descriptor->data, path))
    {
        return -1;
    }
    Variant level = m_Values[index];
    for (size_t k = 0; k + 1 < path.size(); ++k)
    {
        Variant next;
        const int result = ParamValueList::FindValue(level, descriptor->id, path[k], next);
        if (result < 0)
        {
            return result;
        }
        level = next;
    }
    return ParamValueList::FindValue(level, descriptor->id, path.back(), *out);
}

int LParamCache::SetParamValue(const ParamDescriptor* descriptor, const Variant* value, bool notify)
{
    const auto index = static_cast<unsigned>(descriptor->id);
    if (index >= m_Count)
    {
        return -1;
    }
    LightLockGuard hold(&m_Lock);
    Variant& slot = m_Values[index];
    if (descriptor->data.GetType() == Variant::kEmpty)
    {
        if (slot == *value)
        {
            return 1;
        }
        slot = *value;
        if (notify)
        {
            OnParamValueChanged(index, value);
        }
        return 0;
    }
    std::vector<Variant> path;
    if (!KeyPath(descriptor->data, path))
    {
        return -1;
    }
    // Levels are rebuilt on copies; the slot takes the result only when the whole write succeeds,
    // so a write that fails or changes nothing leaves a whole value (one that is no entry list) in
    // place. A successful one replaces it.
    std::vector<Variant> levels(path.size());
    if (ParamValueList::IsParamValueList(slot))
    {
        levels[0] = slot;
    }
    for (size_t k = 1; k < path.size(); ++k)
    {
        if (ParamValueList::FindValue(levels[k - 1], descriptor->id, path[k - 1], levels[k]) < 0)
        {
            return -1;
        }
    }
    const size_t last = path.size() - 1;
    const int e = value->GetType() != Variant::kEmpty
                      ? ParamValueList::SetValueForKey(levels[last], descriptor->id, path[last], *value)
                      : ParamValueList::RemoveValueForKey(levels[last], descriptor->id, path[last]);
    if (e != 0)
    {
        return e == 1 ? 1 : -1;
    }
    for (size_t k = last; k-- > 0;)
    {
        if (ParamValueList::SetValueForKey(levels[k], descriptor->id, path[k], levels[k + 1]) < 0)
        {
            return -1;
        }
    }
    slot = levels[0];
    if (notify)
    {
        OnParamValueChanged(index, &slot);
    }
    return 0;
}

void LParamCache::OnDefaultsFilled(int)
{
}

OVRESULT LParamCache::OnParamValueChanged(unsigned, const Variant*)
{
    return E_NOTIMPL;
}

} // namespace OV
