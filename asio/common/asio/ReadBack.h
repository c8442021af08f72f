#pragma once

// What the driver takes from outside, bounded before use: names, counts and records the kernel
// driver answers, and the lists and device information Paramlink hands over. Pure functions, so
// that the fuzz target reaches them without a device.

#include "asio/asio.h"
#include "streamdriver/interface/ControlFilterInterface.h"

namespace OV
{
class Variant;
}

// The channel counts of one device that the buffer records and the channel maps can carry:
// false for none at all, more than kMaxSessionChannels in a direction, or totals past maxTotal.
bool AcceptChannelCounts(ULONG inputs, ULONG outputs, ULONG totalInputs, ULONG totalOutputs, ULONG maxTotal);

// A device's UTF-16 channel name (units long at most, NUL-terminated or not) as the 8-bit text hosts
// show: the low byte of each character (the Latin-1 range comes through), at most 31 of them.
void NarrowChannelName(const WCHAR* name, ULONG units, char (&out)[32]);

// Copies the device's clock sources into at most room entries of the host's array; answers how
// many the record holds (never more than it has room for) and the index of the current one.
ULONG CopyClockSources(const ControlInterface::ClockSourcesRecord& record, ASIOClockSource* clocks, LONG room,
                       LONG& current);

// Whether a value list from Paramlink says the device is present (parameter -2 true).
bool ReportsDevicePresent(const OV::Variant& values);
