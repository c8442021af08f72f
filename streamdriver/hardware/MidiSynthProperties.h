#pragma once

// The synthesizer properties of the MIDI filters: the synthesizer set on each synthesizer node,
// the synthesizer clock set on the filter. The device is an external port with one channel group.

#include "ks/ks.h"

class MidiSynthProperties
{
public:
    // The synthesizer nodes' automation table and the MIDI filter's.
    static const KSAUTOMATION_TABLE NodeAutomationTable;
    static const KSAUTOMATION_TABLE FilterAutomationTable;

    // Handlers; each needs the request's filter and its context (STATUS_INVALID_PARAMETER_1).
    static NTSTATUS GetCaps(PIRP irp, PKSIDENTIFIER request, PVOID data);
    static NTSTATUS GetPortParameters(PIRP irp, PKSIDENTIFIER request, PVOID data);
    static NTSTATUS ChannelGroups(PIRP irp, PKSIDENTIFIER request, PVOID data);
    static NTSTATUS GetLatencyClock(PIRP irp, PKSIDENTIFIER request, PVOID data);
    static NTSTATUS GetMasterClock(PIRP irp, PKSIDENTIFIER request, PVOID data);
    static NTSTATUS SetMasterClock(PIRP irp, PKSIDENTIFIER request, PVOID data);
};
