/*
 * Answers synthesizer property requests for the MIDI filters from fixed values and the performance
 * counter. Two automation tables route the requests: the node table leads to capabilities, port
 * parameters, channel groups and the latency clock, the filter table to the master clock. Each
 * handler first checks that the request's filter has its context, and keeps no state between
 * calls.
 */
#include "streamdriver/hardware/MidiSynthProperties.h"

#include "streamdriver/hardware/MidiFilter.h"
#include "streamdriver/hardware/QpcToHundredNanoseconds.h"

#include <cstring>

namespace
{

// 4 ms in 100-ns units: 40000 x 100 ns.
constexpr LONGLONG kLatency100ns = 40000;
constexpr GUID kOutputSynthGuid = {
    0xD3F0CE1C, 0xFFFC, 0x11D1, {0x81, 0xB0, 0x00, 0x60, 0x08, 0x33, 0x16, 0xC1}};
constexpr GUID kInputSynthGuid = {
    0xD3F0CE1D, 0xFFFC, 0x11D1, {0x81, 0xB0, 0x00, 0x60, 0x08, 0x33, 0x16, 0xC1}};
constexpr WCHAR kOutputDescription[] = u"MIDI Out ";
constexpr WCHAR kInputDescription[] = u"MIDI In ";

// The request's filter must have its context.
bool HasFilterContext(PIRP irp)
{
    return MidiFilter::FromFilter(KsGetFilterFromIrp(irp)) != nullptr;
}

// The minimum sizes in each entry are what let the handlers cast the request and write the data
// without checking lengths themselves. Port parameters ask for a larger request than the others
// because the caller's SYNTH_PORTPARAMS follows the node property. A handler that reads or writes
// more must have its sizes raised here too.
const KSPROPERTY_ITEM kSynthItems[] = {
    {KSPROPERTY_SYNTH_CAPS, &MidiSynthProperties::GetCaps, sizeof(KSNODEPROPERTY), sizeof(SYNTHCAPS), nullptr,
     nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_SYNTH_PORTPARAMETERS, &MidiSynthProperties::GetPortParameters,
     sizeof(KSNODEPROPERTY) + sizeof(SYNTH_PORTPARAMS), sizeof(SYNTH_PORTPARAMS), nullptr, nullptr, 0,
     nullptr, nullptr, 0},
    {KSPROPERTY_SYNTH_CHANNELGROUPS, &MidiSynthProperties::ChannelGroups, sizeof(KSNODEPROPERTY),
     sizeof(ULONG), &MidiSynthProperties::ChannelGroups, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_SYNTH_LATENCYCLOCK, &MidiSynthProperties::GetLatencyClock, sizeof(KSNODEPROPERTY),
     sizeof(LONGLONG), nullptr, nullptr, 0, nullptr, nullptr, 0},
};
const KSPROPERTY_ITEM kClockItems[] = {
    {KSPROPERTY_SYNTH_MASTERCLOCK, &MidiSynthProperties::GetMasterClock, sizeof(KSNODEPROPERTY),
     sizeof(LONGLONG), &MidiSynthProperties::SetMasterClock, nullptr, 0, nullptr, nullptr, 0},
};
const KSPROPERTY_SET kSynthSets[] = {
    {&KSPROPSETID_Synth, sizeof kSynthItems / sizeof kSynthItems[0], kSynthItems, 0, nullptr}};
const KSPROPERTY_SET kClockSets[] = {
    {&KSPROPSETID_SynthClock, sizeof kClockItems / sizeof kClockItems[0], kClockItems, 0, nullptr}};

} // namespace

const KSAUTOMATION_TABLE MidiSynthProperties::NodeAutomationTable = {
    1, sizeof(KSPROPERTY_ITEM), kSynthSets, 0, 0, nullptr, 0, 0, nullptr};
const KSAUTOMATION_TABLE MidiSynthProperties::FilterAutomationTable = {
    1, sizeof(KSPROPERTY_ITEM), kClockSets, 0, 0, nullptr, 0, 0, nullptr};

NTSTATUS MidiSynthProperties::GetCaps(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    if (!HasFilterContext(irp))
    {
        return STATUS_INVALID_PARAMETER_1;
    }
    auto* caps = static_cast<PSYNTHCAPS>(data);
    std::memset(caps, 0, sizeof *caps);
    // Node 0 is the output synthesizer; any other node id is answered as the input one.
    const bool output = reinterpret_cast<PKSNODEPROPERTY>(request)->NodeId == 0;
    caps->Guid = output ? kOutputSynthGuid : kInputSynthGuid;
    const WCHAR* text = output ? kOutputDescription : kInputDescription;
    // The array sizes include the terminating zero, so the copied text is terminated; the rest of
    // the description stays zero from the memset above.
    const SIZE_T bytes = (output ? sizeof kOutputDescription : sizeof kInputDescription);
    std::memcpy(caps->Description, text, bytes);
    caps->Flags = SYNTH_PC_EXTERNAL;
    caps->MemorySize = 0;
    caps->MaxChannelGroups = 1;
    caps->MaxVoices = 0xFFFFFFFF;
    caps->MaxAudioChannels = 0xFFFFFFFF;
    caps->EffectFlags = 0;
    return STATUS_SUCCESS;
}

// Takes the wanted parameters from behind the node property and returns the ones in effect. Only
// the channel group count is supported, so the other valid bits are cleared. A request for 16
// groups comes back as 1 with STATUS_NOT_ALL_ASSIGNED, which is a success code, so the corrected
// block still counts as a result. If the channel group bit is not set, the count is returned as it
// came, with STATUS_SUCCESS.
NTSTATUS MidiSynthProperties::GetPortParameters(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    if (!HasFilterContext(irp))
    {
        return STATUS_INVALID_PARAMETER_1;
    }
    SYNTH_PORTPARAMS params;
    std::memcpy(&params, reinterpret_cast<const UCHAR*>(request) + sizeof(KSNODEPROPERTY), sizeof params);
    params.ValidParams &= SYNTH_PORTPARAMS_CHANNELGROUPS;
    NTSTATUS status = STATUS_SUCCESS;
    if (params.ValidParams != 0 && params.ChannelGroups != 1)
    {
        params.ChannelGroups = 1;
        status = STATUS_NOT_ALL_ASSIGNED;
    }
    std::memcpy(data, &params, sizeof params);
    return status;
}

// Registered for both get and set: either way the data ends up as 1, the only count the device
// has.
NTSTATUS MidiSynthProperties::ChannelGroups(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    if (!HasFilterContext(irp))
    {
        return STATUS_INVALID_PARAMETER_1;
    }
    const ULONG groups = 1;
    std::memcpy(data, &groups, sizeof groups);
    return STATUS_SUCCESS;
}

// Runs 4 ms ahead of the master clock: if that reads 1000000, this returns 1040000.
NTSTATUS MidiSynthProperties::GetLatencyClock(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    if (!HasFilterContext(irp))
    {
        return STATUS_INVALID_PARAMETER_1;
    }
    const LONGLONG time = QpcToHundredNanoseconds() + kLatency100ns;
    std::memcpy(data, &time, sizeof time);
    return STATUS_SUCCESS;
}

NTSTATUS MidiSynthProperties::GetMasterClock(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    if (!HasFilterContext(irp))
    {
        return STATUS_INVALID_PARAMETER_1;
    }
    const LONGLONG time = QpcToHundredNanoseconds();
    std::memcpy(data, &time, sizeof time);
    return STATUS_SUCCESS;
}

// Accepts the request without reading the value; GetMasterClock goes on reporting the performance
// counter's time.
NTSTATUS MidiSynthProperties::SetMasterClock(PIRP irp, PKSIDENTIFIER, PVOID)
{
    return HasFilterContext(irp) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER_1;
}
