/*
 * Checks and converts device answers before other code relies on them. Counts, text and clock
 * records are clamped to fixed limits or to the caller's array, and a value list is searched for
 * one boolean. The functions share no state, so they can be called in any order.
 */
#include "asio/common/asio/ReadBack.h"

#include "ovframework/Utilities/Storage/ParamValues.h"

#include <cstring>

namespace
{

constexpr int kDevicePresent = -2;
// A value list longer than this is not one Paramlink sends.
constexpr int kMaxValueRecords = 4096;

} // namespace

bool AcceptChannelCounts(ULONG inputs, ULONG outputs, ULONG totalInputs, ULONG totalOutputs, ULONG maxTotal)
{
    const ULONG limit = ControlInterface::kMaxSessionChannels;
    // Both totals are compared with maxTotal before the subtractions, which therefore cannot wrap
    // below zero. With maxTotal 32 and totalInputs 30, four more inputs fail because 4 > 2.
    return (inputs != 0 || outputs != 0) && inputs <= limit && outputs <= limit && totalInputs <= maxTotal &&
           totalOutputs <= maxTotal && inputs <= maxTotal - totalInputs && outputs <= maxTotal - totalOutputs;
}

void NarrowChannelName(const WCHAR* name, ULONG units, char (&out)[32])
{
    std::memset(out, 0, sizeof out);
    // The loop stops at 31 characters, so the last zero from memset stays as the terminator.
    for (ULONG i = 0; i < units && i < sizeof out - 1 && name[i] != 0; ++i)
    {
        out[i] = static_cast<char>(name[i] & 0xFF);
    }
}

ULONG CopyClockSources(const ControlInterface::ClockSourcesRecord& record, ASIOClockSource* clocks, LONG room,
                       LONG& current)
{
    const ULONG count =
        record.Count < ControlInterface::kMaxClockSources ? record.Count : ControlInterface::kMaxClockSources;
    for (ULONG i = 0; i < count; ++i)
    {
        const ControlInterface::ClockSourceEntry& source = record.Sources[i];
        if (source.IsCurrent != 0)
        {
            current = static_cast<LONG>(i);
        }
        // Skipping the copy instead of leaving the loop keeps the search for the current source
        // going. With room 2 and three sources, two are written, yet current can become 2 and the
        // answer is 3. If no source is marked, current keeps the caller's value.
        if (clocks == nullptr || static_cast<LONG>(i) >= room)
        {
            continue;
        }
        ASIOClockSource& clock = clocks[i];
        clock.index = source.Index;
        clock.associatedChannel = source.AssociatedChannel;
        clock.associatedGroup = source.AssociatedGroup;
        clock.isCurrentSource = source.IsCurrent;
        std::size_t n = 0;
        while (n < sizeof source.Name && n < sizeof clock.name - 1 && source.Name[n] != '\0')
        {
            clock.name[n] = source.Name[n];
            ++n;
        }
        clock.name[n] = '\0';
    }
    return count;
}

bool ReportsDevicePresent(const OV::Variant& values)
{
    OV::ParamValues list;
    static_cast<OV::Variant&>(list) = values;
    const int count = list.GetListCount();
    for (int i = 0; i < count && i < kMaxValueRecords; ++i)
    {
        OV::Variant value;
        OV::Variant data;
        int id = 0;
        if (list.GetParamValue(i, value, id, data) == 0 && id == kDevicePresent &&
            value.GetType() == OV::Variant::kBool && value.GetBool())
        {
            return true;
        }
    }
    return false;
}
