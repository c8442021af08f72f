// What the ASIO driver reads back from the kernel driver and Paramlink: channel names, clock-source
// records with any count, channel counts, and value lists said to report a device's arrival.

#include "asio/common/asio/ReadBack.h"
#include "ovframework/Utilities/Storage/Variant.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Uses the first input byte to pick one of four readers and feeds it the remaining bytes as if
// they came from the driver. Three cases trap when a result breaks a rule: an unterminated name, a
// clock index outside the count, or accepted channel counts beyond the limits.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
    {
        return 0;
    }
    const std::uint8_t kind = data[0] % 4;
    ++data;
    --size;
    switch (kind)
    {
    case 0: {
        ControlInterface::ChannelRecord record = {};
        // Short input leaves the rest of the record zero; longer input is cut at its size.
        std::memcpy(&record, data, size < sizeof record ? size : sizeof record);
        char name[32];
        NarrowChannelName(record.Name, sizeof record.Name / sizeof record.Name[0], name);
        if (std::memchr(name, 0, sizeof name) == nullptr)
        {
            __builtin_trap();
        }
        break;
    }
    case 1: {
        ControlInterface::ClockSourcesRecord record = {};
        std::memcpy(&record, data, size < sizeof record ? size : sizeof record);
        ASIOClockSource clocks[5] = {};
        LONG current = -1;
        // Ranges from 0 to 5, so the room claimed never exceeds the five entries of clocks.
        const LONG room = size > 0 ? data[0] % 6 : 0;
        const ULONG count = CopyClockSources(record, clocks, room, current);
        if (count > ControlInterface::kMaxClockSources || current >= static_cast<LONG>(count))
        {
            __builtin_trap();
        }
        for (const ASIOClockSource& clock : clocks)
        {
            if (std::memchr(clock.name, 0, sizeof clock.name) == nullptr)
            {
                __builtin_trap();
            }
        }
        break;
    }
    case 2: {
        ULONG counts[4] = {};
        std::memcpy(counts, data, size < sizeof counts ? size : sizeof counts);
        // Accepting 20 channels at offset 60 is fine, at offset 61 it traps. Counts above 20 are
        // caught first, so the sums cannot wrap.
        if (AcceptChannelCounts(counts[0], counts[1], counts[2] % 81, counts[3] % 81, 80) &&
            (counts[0] > 20 || counts[1] > 20 || counts[0] + counts[2] % 81 > 80 ||
             counts[1] + counts[3] % 81 > 80))
        {
            __builtin_trap();
        }
        break;
    }
    default: {
        OV::Variant values;
        values.Set(OV::Variant::kList, data, static_cast<unsigned>(size));
        // The answer is ignored; this case only exercises the parsing.
        ReportsDevicePresent(values);
        break;
    }
    }
    return 0;
}
