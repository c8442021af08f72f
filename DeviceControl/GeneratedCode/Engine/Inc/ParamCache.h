#pragma once

// The last known value of each of the root module's parameters, by index (parameter id minus the
// root's first id). A descriptor with non-empty data addresses one keyed entry of a value that is
// itself a ParamValues list (a list key is a path, one key per nesting level). Called through the
// root module, under its lock; the cache's own light lock guards the slots for each whole
// operation, hook included, and is not re-entrant.

#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/ObjectBase/RefCountedObject.h"
#include "ovframework/System/LightLock.h"
#include "ovframework/Utilities/Storage/ParamValues.h"

#include <vector>

namespace OV
{

class LParamCache : public virtual LRefCountedObject
{
public:
    static RCPtr<LParamCache> Create(unsigned count);
    explicit LParamCache(unsigned count);

    // 0 changed, 1 unchanged, -1 failure (index out of range, invalid key: among them a path of
    // more than 16 levels). A keyed write into a slot that holds no entry list replaces it only
    // when it changes something.
    virtual int SetParamValue(const ParamDescriptor* descriptor, const Variant* value, bool notify);
    // 0 found, 1 key not found (out empty), -1 or a negative list result on failure.
    virtual int GetParamValue(const ParamDescriptor* descriptor, Variant* out);
    virtual void OnDefaultsFilled(int);
    virtual OVRESULT OnParamValueChanged(unsigned index, const Variant* value);

private:
    unsigned m_Count;
    std::vector<Variant> m_Values;
    LightLock m_Lock;
};

// Entry-list operations on ParamValues lists of [value, id, key] records.
namespace ParamValueList
{
// 0 and the value of the first record for (id, key); 1 and out empty when there is none.
int FindValue(const Variant& list, int id, const Variant& key, Variant& out);
// 1 when a record for (id, key) holds value already; otherwise replaces it in place or inserts it
// in (unsigned id, key) order, and answers 0.
int SetValueForKey(Variant& list, int id, const Variant& key, const Variant& value);
// Removes the last record for (id, key): 0; 1 when there is none.
int RemoveValueForKey(Variant& list, int id, const Variant& key);
// Empty, or a list of records that are 3-element lists with an int32 second element.
bool IsParamValueList(const Variant& value);
} // namespace ParamValueList

} // namespace OV
