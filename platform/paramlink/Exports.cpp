// The exports of the stand-in device-control library, with C linkage: the fourteen ZUDI_
// functions and the test hooks. Nothing throws across them.

#include "ovframework/Utilities/Storage/ParamValues.h"
#include "paramlink/ParamlinkTestHooks.h"
#include "paramlink/SimParamlink.h"
#include "paramlink/paramlink.h"

#include <string>
#include <vector>

// C linkage keeps the names unmangled, so they can be resolved by name; the attribute exports them
// even when the build hides symbols by default.
#define PARAMLINK_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

// Goes through Instance() each time, so a call made after ZUDI_ReleaseAll starts a new library
// with an empty log and no forced results.
sim::SimParamlink& Library()
{
    return sim::SimParamlink::Instance();
}

// Logs the call and answers a forced result when one is set.
bool Enter(const char* function, const std::string& arguments, int& result)
{
    sim::SimParamlink& library = Library();
    // Logged before the forced result is looked up, so forced calls appear in the log too.
    library.Log(std::string(function) + "(" + arguments + ")");
    return library.Forced(function, result);
}

// The ids of a descriptor list ([id, data] records) or of a range list ([first, count] records).
std::vector<int> IdsOf(const OV::Variant* list, bool ranges)
{
    std::vector<int> ids;
    if (list == nullptr)
    {
        return ids;
    }
    const int count = list->GetListCount();
    for (int i = 0; i < count; ++i)
    {
        OV::Variant record;
        OV::Variant first;
        OV::Variant second;
        if (list->GetListElement(i, record) != 0 || record.GetListElement(0, first) != 0)
        {
            // A record that cannot be read is left out and the rest of the list still counts.
            continue;
        }
        if (!ranges)
        {
            ids.push_back(first.GetInt32());
        }
        else if (record.GetListElement(1, second) == 0)
        {
            // Ids wrap as 32-bit numbers, as the callers number them.
            for (int k = 0; k < second.GetInt32() && k < 256; ++k)
            {
                // Adding as unsigned keeps the wrap defined: first 2147483647 with count 2 gives
                // 2147483647 and -2147483648. The loop stops at 256 ids per range, so a huge count
                // cannot blow up the list.
                ids.push_back(static_cast<int>(static_cast<unsigned>(first.GetInt32()) + static_cast<unsigned>(k)));
            }
        }
    }
    return ids;
}

// Ids 2 and 4 become "2,4"; an empty list becomes an empty text.
std::string IdsText(const std::vector<int>& ids)
{
    std::string text;
    for (int id : ids)
    {
        text += (text.empty() ? "" : ",") + std::to_string(id);
    }
    return text;
}

} // namespace

// With a forced result the list is left untouched.
PARAMLINK_EXPORT int ZUDI_FindDevices(const GUID*, UINT filterCount, OV::Variant* devices)
{
    int result = 0;
    if (Enter("FindDevices", std::to_string(filterCount), result))
    {
        return result;
    }
    return devices == nullptr ? -1 : Library().FindDevices(devices);
}

PARAMLINK_EXPORT int ZUDI_FindRemoteDevices(const GUID*, UINT filterCount, OV::Variant* devices, BYTE oneShot,
                                            INT_PTR value, INT a, INT b, INT c, INT d)
{
    int result = 0;
    if (Enter("FindRemoteDevices",
              std::to_string(filterCount) + "," + std::to_string(oneShot) + "," + std::to_string(value) + "," +
                  std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + "," + std::to_string(d),
              result))
    {
        // A forced success still fills the list, unlike in ZUDI_FindDevices, so the caller gets
        // the forced number together with the real devices.
        if (result >= 0 && devices != nullptr)
        {
            Library().FindRemoteDevices(devices);
        }
        return result;
    }
    return devices == nullptr ? -1 : Library().FindRemoteDevices(devices);
}

PARAMLINK_EXPORT int ZUDI_ConnectDevice(OV::Variant* id, ParamlinkValueCallback callback, void* context)
{
    int result = 0;
    if (Enter("ConnectDevice", "", result))
    {
        return result;
    }
    return Library().ConnectDevice(id, callback, context);
}

// Ranges are expanded before logging, so a range starting at 0 with count 3 is logged as "0,1,2".
// The values themselves come later through the subscriber's callback.
PARAMLINK_EXPORT int ZUDI_RequestParamRanges(OV::Variant* id, OV::Variant* ranges)
{
    const std::vector<int> ids = IdsOf(ranges, true);
    int result = 0;
    if (Enter("RequestParamRanges", IdsText(ids), result))
    {
        return result;
    }
    return Library().RequestValues(id, ids);
}

PARAMLINK_EXPORT int ZUDI_RequestParamValues(OV::Variant* id, OV::Variant* descriptors)
{
    const std::vector<int> ids = IdsOf(descriptors, false);
    int result = 0;
    if (Enter("RequestParamValues", IdsText(ids), result))
    {
        return result;
    }
    return Library().RequestValues(id, ids);
}

// Answers one fixed range, first id 0 and count 12, so ids 0 to 11. The device is not looked up,
// so an unknown one gets the same answer, and the negative ids are not announced.
PARAMLINK_EXPORT int ZUDI_GetParamRanges(OV::Variant*, OV::Variant*, OV::Variant* ranges)
{
    int result = 0;
    if (Enter("GetParamRanges", "", result))
    {
        return result;
    }
    if (ranges == nullptr)
    {
        return -1;
    }
    OV::Variant range[2];
    range[0].SetInt32(0);
    range[1].SetInt32(12);
    OV::Variant record;
    record.SetList(range, 2);
    ranges->SetList(&record, 1);
    return 0;
}

// Each id is read on its own, and ids without a value are dropped, so the list can be shorter than
// the one asked for. An unknown device therefore gives an empty list and 0, not an error.
PARAMLINK_EXPORT int ZUDI_GetParamValues(OV::Variant* id, OV::Variant* descriptors, OV::Variant* values)
{
    const std::vector<int> ids = IdsOf(descriptors, false);
    int result = 0;
    if (Enter("GetParamValues", IdsText(ids), result))
    {
        return result;
    }
    if (values == nullptr)
    {
        return -1;
    }
    std::vector<OV::Variant> records;
    for (int paramId : ids)
    {
        OV::Variant value;
        if (Library().GetValue(id, paramId, &value) == 0)
        {
            records.emplace_back();
            OV::ParamValue::ToVariant(OV::ParamDescriptor(paramId), value, records.back());
        }
    }
    values->SetList(records.data(), static_cast<unsigned>(records.size()));
    return 0;
}

PARAMLINK_EXPORT int ZUDI_GetParamValue(OV::Variant* id, OV::ParamDescriptor* descriptor, OV::Variant* value)
{
    int result = 0;
    // A null descriptor is logged with empty arguments before the call answers -1.
    if (Enter("GetParamValue", descriptor == nullptr ? "" : std::to_string(descriptor->id), result))
    {
        return result;
    }
    return descriptor == nullptr ? -1 : Library().GetValue(id, descriptor->id, value);
}

PARAMLINK_EXPORT int ZUDI_SetParamValue(OV::Variant* id, OV::ParamDescriptor* descriptor, OV::Variant* value)
{
    int result = 0;
    if (Enter("SetParamValue", descriptor == nullptr ? "" : std::to_string(descriptor->id), result))
    {
        return result;
    }
    if (descriptor == nullptr || value == nullptr)
    {
        return -1;
    }
    // Borrowed bytes (type 12) are copied here, during the call.
    OV::Variant copy;
    unsigned size = 0;
    const void* data = value->GetData(&size);
    if (value->GetType() == OV::Variant::kData || value->GetType() == OV::Variant::kConstData)
    {
        copy.Set(OV::Variant::kOwnedData, data, size);
    }
    else
    {
        copy = *value;
    }
    return Library().SetValue(id, descriptor->id, copy);
}

// Records here hold the value first and the id second. They are applied one by one and nothing is
// rolled back.
PARAMLINK_EXPORT int ZUDI_SetParamValues(OV::Variant* id, OV::Variant* values)
{
    int result = 0;
    if (Enter("SetParamValues", "", result))
    {
        return result;
    }
    if (values == nullptr)
    {
        return -1;
    }
    const int count = values->GetListCount();
    int answer = 0;
    for (int i = 0; i < count; ++i)
    {
        OV::Variant record;
        OV::Variant value;
        OV::Variant paramId;
        if (values->GetListElement(i, record) != 0 || record.GetListElement(0, value) != 0 ||
            record.GetListElement(1, paramId) != 0)
        {
            // Stops at the first malformed record; the records before it have already been set.
            return -7;
        }
        const int one = Library().SetValue(id, paramId.GetInt32(), value);
        // Keeps the last failure while the remaining records are still tried: answers 0, -5, 0
        // give -5.
        answer = one < 0 ? one : answer;
    }
    return answer;
}

PARAMLINK_EXPORT int ZUDI_DisconnectDevice(OV::Variant* id)
{
    int result = 0;
    if (Enter("DisconnectDevice", "", result))
    {
        return result;
    }
    return Library().DisconnectDevice(id);
}

// The flag and the timeout are only logged; the answer describes the present moment and does not
// wait.
PARAMLINK_EXPORT int ZUDI_IsDeviceConnected(OV::Variant* id, BYTE flag, UINT timeoutMs)
{
    int result = 0;
    if (Enter("IsDeviceConnected", std::to_string(flag) + "," + std::to_string(timeoutMs), result))
    {
        return result;
    }
    return Library().IsDeviceConnected(id);
}

PARAMLINK_EXPORT int ZUDI_GetDeviceInfo(OV::Variant* id, DeviceInfo* info, BYTE flag)
{
    int result = 0;
    if (Enter("GetDeviceInfo", std::to_string(flag), result))
    {
        return result;
    }
    return Library().GetDeviceInfo(id, info);
}

// Calls the static function directly, since Library() would start an instance just to release it.
// The call is not logged.
PARAMLINK_EXPORT void ZUDI_ReleaseAll()
{
    sim::SimParamlink::ReleaseAll();
}

// The test functions skip Enter, so they neither appear in the log nor obey forced results.
PARAMLINK_EXPORT int ZUDI_Test_CallLog(char* buffer, unsigned size)
{
    return Library().CallLog(buffer, size);
}

PARAMLINK_EXPORT void ZUDI_Test_ClearLog()
{
    Library().ClearLog();
}

// The forced result is kept in the current instance and ends with it.
PARAMLINK_EXPORT void ZUDI_Test_ForceResult(const char* function, int result)
{
    Library().ForceResult(function, result);
}

PARAMLINK_EXPORT void ZUDI_Test_SetRemoteDevice(int reachable)
{
    Library().SetRemoteDevice(reachable != 0);
}

PARAMLINK_EXPORT void ZUDI_Test_Report(const void* list, unsigned bytes)
{
    Library().Report(list, bytes);
}
