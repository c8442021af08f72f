/*
 * Answers the get and set requests of the device-control property set made on an open control
 * filter. A request enters through the item table at the end, which names the handler and the
 * smallest property and data sizes it may assume. The handler passes a lambda to a wrapper that
 * finds the filter, and for most properties the device, and returns the failure status itself when
 * either is absent. Set handlers that change a session or the device hold the filter's RequestLock
 * while they do so. A sample-rate change also reaches the sessions of other open filters, which
 * take it up in their own later buffer-size requests.
 */
#include "streamdriver/hardware/DeviceControlProperties.h"

#include "streamdriver/hardware/AudioEngineClient.h"
#include "streamdriver/hardware/ControlFilter.h"
#include "streamdriver/hardware/DeviceContext.h"
#include "streamdriver/hardware/MixerMatrix.h"
#include "streamdriver/hardware/UsbAudioDevice.h"

#include <cstring>

namespace
{

// Copies bytes rather than dereferencing, so the request data needs no ULONG alignment. Four
// readable bytes are the caller's duty; the minimum data size in the item table provides them.
ULONG ReadU32(const void* data)
{
    ULONG value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

// Byte copy for the same alignment reason as ReadU32; the target must have room for four bytes.
void WriteU32(void* data, ULONG value)
{
    std::memcpy(data, &value, sizeof value);
}

// The rates a format record lists, bounded by what a record can hold.
ULONG ListedRates(const AudioFormatRecord& format)
{
    // A null list counts as empty whatever RateCount says, so callers that stay below the returned
    // count never index a null pointer.
    if (format.Rates == nullptr)
    {
        return 0;
    }
    return format.RateCount < kMaxSampleRates ? format.RateCount : kMaxSampleRates;
}

// The index of the rate in the record's list, or kMaxSampleRates when it is not listed.
ULONG FindRate(const AudioFormatRecord& format, ULONG rate)
{
    // Since the count never exceeds kMaxSampleRates, that value cannot be a real index, and
    // callers test for a hit with index < kMaxSampleRates. With duplicate rates the first one
    // wins.
    const ULONG count = ListedRates(format);
    for (ULONG index = 0; index < count; ++index)
    {
        if (format.Rates[index] == rate)
        {
            return index;
        }
    }
    return kMaxSampleRates;
}

// Entries beyond the set's channels stay as they are (zero).
void CopyChannelTypes(const AudioChannelSet& set, ULONG (&types)[kDeviceInfoMaxChannels])
{
    if (set.ChannelTypes == nullptr)
    {
        return;
    }
    // Both limits are needed: a set of 40 channels fills only the 36 entries of the record,
    // although GetInfo still reports 40 as the channel count.
    for (ULONG i = 0; i < set.ChannelCount && i < kDeviceInfoMaxChannels; ++i)
    {
        types[i] = set.ChannelTypes[i];
    }
}

// The device check "present": the device object exists, started or not.
UsbAudioDevice* PresentDevice(const ControlFilter& control)
{
    return control.GetDeviceContext()->GetDevice();
}

// The result may be null even when a device exists, so the handlers test it separately from the
// device.
AudioEngineClient* PresentEngineClient(const ControlFilter& control)
{
    return control.GetDeviceContext()->GetAudioClient();
}

// Runs body(control) for a request made on a control filter, else answers STATUS_INVALID_PARAMETER_1.
template <typename Body> NTSTATUS WithControl(PIRP irp, Body&& body)
{
    ControlFilter* control = ControlFilter::FromIrp(irp);
    if (control == nullptr)
    {
        return STATUS_INVALID_PARAMETER_1;
    }
    return body(*control);
}

// Runs body(control, device) for a device that exists, started or not, else answers STATUS_UNSUCCESSFUL.
template <typename Body> NTSTATUS WithPresentDevice(PIRP irp, Body&& body)
{
    // Capturing body by reference is enough because WithControl calls the lambda before it
    // returns; nothing keeps it for later.
    return WithControl(irp, [&body](ControlFilter& control) {
        UsbAudioDevice* device = PresentDevice(control);
        return device == nullptr ? STATUS_UNSUCCESSFUL : body(control, *device);
    });
}

// Runs body(control, device) for a started device, else answers STATUS_UNSUCCESSFUL.
template <typename Body> NTSTATUS WithReadyDevice(PIRP irp, Body&& body)
{
    return WithControl(irp, [&body](ControlFilter& control) {
        // Stricter than PresentDevice: a device object that exists but is not started gives null
        // here, and the body does not run.
        UsbAudioDevice* device = control.GetReadyDevice();
        return device == nullptr ? STATUS_UNSUCCESSFUL : body(control, *device);
    });
}

// A flag that reads 0 with success while the device is not started.
template <typename Read> NTSTATUS ReadyFlag(PIRP irp, PVOID data, Read&& read)
{
    return WithControl(irp, [data, &read](ControlFilter& control) {
        UsbAudioDevice* device = control.GetReadyDevice();
        // The data is written on both paths, so a successful answer never leaves old buffer
        // contents in place; read runs only with a ready device.
        WriteU32(data, device == nullptr ? 0 : read(*device));
        return STATUS_SUCCESS;
    });
}

// Builds the whole record on the stack from one format snapshot and copies it out at the end, so
// channel counts and channel types come from the same format.
NTSTATUS GetInfo(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return WithPresentDevice(irp, [data](ControlFilter&, UsbAudioDevice& device) {
        AudioFormatRecord format;
        device.GetAudioFormat(&format);
        // The zero fill matters beyond tidiness: it ends the product name, marks unused channel
        // types and keeps stack contents out of the copied record.
        DeviceInfoRecord record = {};
        record.InputChannels = format.Inputs.ChannelCount;
        record.OutputChannels = format.Outputs.ChannelCount;
        record.ProductId = device.GetProductId();
        record.One = 1;
        record.InfoValue = device.GetDeviceInfoValue();
        // A null name is accepted and leaves the field an empty string.
        if (PCSTR name = device.GetProductNameA(); name != nullptr)
        {
            // The record's zero fill terminates a name cut to the field.
            for (ULONG i = 0; i + 1 < kDeviceInfoNameBytes && name[i] != '\0'; ++i)
            {
                // The last index written is 30, so a 40-character name is cut to 31 characters and
                // byte 31 stays zero.
                record.ProductName[i] = name[i];
            }
        }
        CopyChannelTypes(format.Inputs, record.InputTypes);
        CopyChannelTypes(format.Outputs, record.OutputTypes);
        record.InfoExtra = device.GetDeviceInfoExtra();
        std::memcpy(data, &record, sizeof record);
        return STATUS_SUCCESS;
    });
}

NTSTATUS GetVersion(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return WithReadyDevice(irp, [data](ControlFilter&, UsbAudioDevice& device) {
        // The driver's part is its component id's version: major.minor.0.revision.
        DeviceVersionRecord record = {};
        // The high 16 bits are the major number and the low 16 bits the minor: 0x00020005 gives 2
        // and 5. DriverSub and DriverReserved keep their zeros.
        record.DriverMajor = DriverComponentId.Version >> 16;
        record.DriverMinor = DriverComponentId.Version & 0xFFFF;
        record.DriverBuild = DriverComponentId.Revision;
        device.GetFirmwareVersion(&record.FirmwareMajor, &record.FirmwareMinor, &record.FirmwareSub,
                                  &record.FirmwareReserved);
        // Must follow GetFirmwareVersion, which receives this field's address and may have written
        // to it.
        record.FirmwareReserved = 0;
        std::memcpy(data, &record, sizeof record);
        return STATUS_SUCCESS;
    });
}

// Ignores the data and changes nothing; the only condition for success is that the request came in
// on a control filter.
NTSTATUS SetClientFlag(PIRP irp, PKSIDENTIFIER, PVOID)
{
    return ControlFilter::FromIrp(irp) == nullptr ? STATUS_INVALID_PARAMETER_1 : STATUS_SUCCESS;
}

// Answers for a device that is present but not started, whereas SetSampleRate needs a ready one.
NTSTATUS GetSampleRate(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return WithPresentDevice(irp, [data](ControlFilter&, UsbAudioDevice& device) {
        WriteU32(data, device.GetCurrentSampleRate());
        return STATUS_SUCCESS;
    });
}

// Looks the rate up in the engine client's format, has the device confirm it, then sets it by
// index. Each failed step leaves the status at STATUS_UNSUCCESSFUL and falls through to the event
// at the end.
NTSTATUS SetSampleRate(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return WithControl(irp, [data](ControlFilter& control) {
        // Taken before the lookups and held to the end, since this filter's session is changed
        // both before and after the rate is set.
        ControlFilter::RequestLock lock(control);
        DeviceContext* context = control.GetDeviceContext();
        UsbAudioDevice* device = control.GetReadyDevice();
        AudioEngineClient* client = PresentEngineClient(control);
        if (device == nullptr || client == nullptr)
        {
            return STATUS_UNSUCCESSFUL;
        }
        const ULONG rate = ReadU32(data);
        AudioFormatRecord format;
        client->GetFormat(&format);
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        const ULONG index = FindRate(format, rate);
        if (index < kMaxSampleRates)
        {
            // The session learns of a listed rate before the device is asked, so the note stays
            // even if the device refuses the rate or another one is applied.
            control.GetAsioSession().NoteSampleRate(rate);
            if (device->IsSampleRateSupported(rate))
            {
                // An index means something only within the list it was found in, so the id of that
                // format goes along with it.
                ULONG formatId = format.FormatId;
                const ULONG applied = client->SetSampleRateIndex(&formatId, index);
                // Success is judged by the rate that comes back, not by the call having been made:
                // asking for 48000 and getting 44100 is a failure, and no open filter is told.
                if (applied == rate)
                {
                    status = STATUS_SUCCESS;
                    // Another handle's session is not this request's to change: its own requests
                    // change and free what the check reads, under a lock this walk may not take.
                    auto note = [&control, applied](ControlFilter& open) {
                        // Only this filter's RequestLock is held, so only its session takes the
                        // new rate at once; the others are merely marked.
                        if (&open == &control)
                        {
                            open.GetAsioSession().NoteSampleRate(applied);
                        }
                        else
                        {
                            open.GetAsioSession().NoteSampleRateLater();
                        }
                    };
                    ControlFilter::ForEachOpen(context->GetKsDevice(), note);
                }
            }
        }
        // Raised for refused and unlisted rates as well as for applied ones; only the early return
        // for an absent device or client skips it.
        context->GenerateControlEvent(KSPROPSETID_DeviceControl);
        return status;
    });
}

// Works without a device, because the size comes from the filter's session alone.
NTSTATUS GetBufferSize(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return WithControl(irp, [data](ControlFilter& control) {
        ControlFilter::RequestLock lock(control);
        // A rate set through another handle may so far only be marked in this session. It has to
        // be applied before the size is read, which is why a get request takes the lock.
        control.GetAsioSession().ApplyNotedRate();
        WriteU32(data, control.GetAsioSession().GetReportedBufferSize());
        return STATUS_SUCCESS;
    });
}

NTSTATUS SetBufferSize(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return WithControl(irp, [data](ControlFilter& control) {
        ControlFilter::RequestLock lock(control);
        // Same order as in GetBufferSize: the pending rate goes in first, so the session handles
        // the new size with that rate already applied.
        control.GetAsioSession().ApplyNotedRate();
        return control.GetAsioSession().SetBufferSize(ReadU32(data));
    });
}

NTSTATUS SetLossEvent(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return WithControl(irp, [irp, data](ControlFilter& control) {
        HANDLE handle;
        // The record is 8 bytes for both kinds of caller, but a 32-bit caller's handle occupies
        // only the first 4; the other 4 are not read.
        if (ControlFilter::Is32BitCaller(irp))
        {
            handle = ControlFilter::WidenHandle(ReadU32(data));
        }
        else
        {
            ULONGLONG value;
            std::memcpy(&value, data, sizeof value);
            handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(value));
        }
        // Decoding the handle touches only the request, so the lock is needed only from here on.
        // The request's file object is passed along with the handle.
        ControlFilter::RequestLock lock(control);
        return control.TakeLossEvent(handle, IoGetCurrentIrpStackLocation(irp)->FileObject);
    });
}

// Looks at no device, so a caller can give the event back after the device has gone. The data is
// ignored.
NTSTATUS SetLossEventRelease(PIRP irp, PKSIDENTIFIER, PVOID)
{
    return WithControl(irp, [](ControlFilter& control) {
        ControlFilter::RequestLock lock(control);
        control.ReleaseLossEvent();
        return STATUS_SUCCESS;
    });
}

// Depends on the engine client only; whether the device is started is not checked here.
NTSTATUS GetStreaming(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return WithControl(irp, [data](ControlFilter& control) {
        AudioEngineClient* client = PresentEngineClient(control);
        if (client == nullptr)
        {
            return STATUS_UNSUCCESSFUL;
        }
        WriteU32(data, client->IsStreaming() ? 1 : 0);
        return STATUS_SUCCESS;
    });
}

NTSTATUS GetClockStatus(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return WithPresentDevice(irp, [data](ControlFilter&, UsbAudioDevice& device) {
        const ULONG status = device.UpdateClockStatus();
        // Only 1 and 2 pass through and everything else becomes 0, so a status of 3 would be
        // reported as 0. The condition groups as (status == 1 || status == 2) ? status : 0.
        WriteU32(data, status == 1 || status == 2 ? status : 0);
        return STATUS_SUCCESS;
    });
}

NTSTATUS SetOption11(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return WithReadyDevice(irp, [data](ControlFilter& control, UsbAudioDevice& device) {
        ControlFilter::RequestLock lock(control);
        // The four data bytes are two 16-bit fields, a switch and a value. On a little-endian
        // machine the ULONG 0x00050001 arrives as switch 1 and value 5.
        USHORT fields[2];
        std::memcpy(fields, data, sizeof fields);
        device.SetLegacyValue(fields[0] != 0, fields[1]);
        return STATUS_SUCCESS;
    });
}

NTSTATUS GetClockSource(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return WithReadyDevice(irp, [data](ControlFilter&, UsbAudioDevice& device) {
        ClockSourceState state = {};
        const NTSTATUS status = device.GetClockSourceState(&state);
        // Copied whatever the status; on failure the caller's buffer gets the zeros of the initial
        // state unless the device filled some of it.
        std::memcpy(data, &state, sizeof state);
        return status;
    });
}

NTSTATUS SetClockSource(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return WithReadyDevice(irp, [data](ControlFilter& control, UsbAudioDevice& device) {
        ControlFilter::RequestLock lock(control);
        ClockSourceState requested;
        std::memcpy(&requested, data, sizeof requested);
        ClockSourceState current = {};
        const NTSTATUS status = device.GetClockSourceState(&current);
        // Reserved0 must match the device's current state before the source is changed. When only
        // that comparison fails, status is still the successful one from the read, so the request
        // ends without a change and without an error.
        if (!NT_SUCCESS(status) || current.Reserved0 != requested.Reserved0)
        {
            return status;
        }
        return device.SetClockSource(requested.SelectedSource);
    });
}

NTSTATUS GetClockSourceId(PIRP irp, PKSIDENTIFIER property, PVOID data)
{
    return WithReadyDevice(irp, [property, data](ControlFilter&, UsbAudioDevice& device) {
        // Reading past the plain KSPROPERTY header is allowed because the table entry demands
        // kIndexed bytes of property input.
        IndexedProperty request;
        std::memcpy(&request, property, sizeof request);
        GUID guid = {};
        const NTSTATUS status = device.GetClockSourceGuid(request.Index, &guid);
        std::memcpy(data, &guid, sizeof guid);
        return status;
    });
}

// Reports which listed rate is current and whether the choice is locked to one rate. The indexes
// refer to the format named by FormatId, and GetRateEntry turns an index into a rate.
NTSTATUS GetRateStatus(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return WithReadyDevice(irp, [data](ControlFilter& control, UsbAudioDevice& device) {
        AudioEngineClient* client = PresentEngineClient(control);
        if (client == nullptr)
        {
            return STATUS_UNSUCCESSFUL;
        }
        RateStatusRecord record = {0, 0, 0, kNoLockedRate};
        AudioFormatRecord format;
        ULONG current = 0;
        for (;;)
        {
            device.GetAudioFormat(&format);
            // Leaves the loop at once when the format has no rates: there is no index to match,
            // and the record goes out with a count of 0 and kNoLockedRate.
            if (format.RateCount == 0)
            {
                std::memcpy(data, &record, sizeof record);
                return STATUS_SUCCESS;
            }
            // The format may change between the two reads; only a matching pair is reported.
            current = device.GetSampleRateIndex(&record.FormatId);
            if (record.FormatId == format.FormatId)
            {
                break;
            }
        }
        record.RateCount = format.RateCount;
        // While streaming, the rate in use is the locked one; otherwise the search below may still
        // find one.
        record.LockedRateIndex = client->IsStreaming() ? current : kNoLockedRate;
        const ULONG count = ListedRates(format);
        // When several rates are listed but the device supports exactly one, that one counts as
        // locked: of 44100, 48000 and 96000 with only 48000 supported, the index is 1. A list with
        // a single rate is not treated as locked.
        if (record.LockedRateIndex == kNoLockedRate && count >= 2)
        {
            ULONG accepted = 0;
            ULONG acceptedIndex = 0;
            for (ULONG index = 0; index < count; ++index)
            {
                if (device.IsSampleRateSupported(format.Rates[index]))
                {
                    ++accepted;
                    acceptedIndex = index;
                }
            }
            if (accepted == 1)
            {
                record.LockedRateIndex = acceptedIndex;
            }
        }
        record.CurrentRateIndex = current;
        // A requested rate takes precedence over the device's own index if it is listed and
        // supported: with the device at index 0 and RequestedSampleRate at index 2, 2 is reported.
        // LockedRateIndex is not affected.
        const ULONG requested = FindRate(format, RequestedSampleRate);
        if (requested < kMaxSampleRates && device.IsSampleRateSupported(RequestedSampleRate))
        {
            record.CurrentRateIndex = requested;
        }
        std::memcpy(data, &record, sizeof record);
        return STATUS_SUCCESS;
    });
}

NTSTATUS GetRateEntry(PIRP irp, PKSIDENTIFIER property, PVOID data)
{
    return WithReadyDevice(irp, [property, data](ControlFilter&, UsbAudioDevice& device) {
        IndexedProperty request;
        std::memcpy(&request, property, sizeof request);
        AudioFormatRecord format;
        device.GetAudioFormat(&format);
        // ListedRates also covers a null list and an oversized RateCount, so this one test guards
        // the array access below.
        if (request.Index >= ListedRates(format))
        {
            return STATUS_UNSUCCESSFUL;
        }
        // The format id lets the caller notice that the format changed since it read the rate
        // status.
        const RateEntryRecord record = {format.FormatId, request.Index, format.Rates[request.Index]};
        std::memcpy(data, &record, sizeof record);
        return STATUS_SUCCESS;
    });
}

NTSTATUS SetOption16(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return WithReadyDevice(irp, [data](ControlFilter& control, UsbAudioDevice& device) {
        ControlFilter::RequestLock lock(control);
        return device.SetExternalSampleRate(ReadU32(data));
    });
}

NTSTATUS GetFlag17(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return ReadyFlag(irp, data, [](UsbAudioDevice& device) { return device.IsDataFormatLocked() ? 1u : 0u; });
}

NTSTATUS GetFlag18(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return ReadyFlag(irp, data, [](UsbAudioDevice& device) { return device.IsHighSpeed() ? 1u : 0u; });
}

NTSTATUS GetBlock19(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return WithReadyDevice(irp, [data](ControlFilter&, UsbAudioDevice& device) {
        // Cleared first, so a failed or partial read leaves zeros instead of earlier buffer
        // contents. The table's minimum data size equals this length.
        std::memset(data, 0, UsbAudioDevice::kReservedBlockBytes);
        return device.GetReservedBlock(data);
    });
}

NTSTATUS GetOption20(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return ReadyFlag(irp, data, [](UsbAudioDevice& device) {
        // Starts at 0 in case the device leaves it unwritten. Unlike the two flags above, the full
        // ULONG is returned, not just 0 or 1.
        ULONG value = 0;
        device.GetLegacyValue(&value);
        return value;
    });
}

// The record's window is checked by the device against its 64 x 64 matrix before any row is touched.
NTSTATUS GetMixer(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return WithReadyDevice(irp, [data](ControlFilter&, UsbAudioDevice& device) {
        // Works in place: the caller's buffer supplies the window and receives the values, so it
        // must not be cleared beforehand as the peak buffers are.
        return device.GetMixerValues(static_cast<MixerRecord*>(data));
    });
}

NTSTATUS SetMixer(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return WithReadyDevice(irp, [data](ControlFilter& control, UsbAudioDevice& device) {
        ControlFilter::RequestLock lock(control);
        return device.SetMixerValues(static_cast<const MixerRecord*>(data));
    });
}

NTSTATUS GetInputPeaks(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return WithReadyDevice(irp, [data](ControlFilter&, UsbAudioDevice& device) {
        // The 256 bytes are room for 64 ULONG values; entries the device does not fill read as 0.
        std::memset(data, 0, kPeakRecordBytes);
        return device.ReadInputPeaks(static_cast<PULONG>(data));
    });
}

NTSTATUS GetOutputPeaks(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return WithReadyDevice(irp, [data](ControlFilter&, UsbAudioDevice& device) {
        std::memset(data, 0, kPeakRecordBytes);
        return device.ReadOutputPeaks(static_cast<PULONG>(data));
    });
}

NTSTATUS GetEngineOption(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return WithReadyDevice(irp, [data](ControlFilter&, UsbAudioDevice& device) {
        UCHAR value = 0;
        const NTSTATUS status = device.GetKeepStreaming(&value);
        // Widens the device's one-byte value to a ULONG of 0 or 1, written even when the call
        // failed; the status tells the two cases apart.
        WriteU32(data, value != 0 ? 1 : 0);
        return status;
    });
}

NTSTATUS SetEngineOption(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return WithReadyDevice(irp, [data](ControlFilter& control, UsbAudioDevice& device) {
        ControlFilter::RequestLock lock(control);
        // Compared with zero rather than narrowed to a byte: 256 counts as on, while its low byte
        // alone would be 0.
        return device.SetKeepStreaming(ReadU32(data) != 0 ? 1 : 0);
    });
}

constexpr ULONG kProperty = sizeof(KSPROPERTY);
constexpr ULONG kIndexed = sizeof(IndexedProperty);

// Fills the fields in the declaration order of KSPROPERTY_ITEM. A null get or set handler means
// that direction is not supported, and minData applies to both directions.
constexpr KSPROPERTY_ITEM Item(ULONG id, PFNKSHANDLER get, ULONG minProperty, ULONG minData, PFNKSHANDLER set)
{
    return {id, get, minProperty, minData, set, nullptr, 0, nullptr, nullptr, 0};
}

} // namespace

// Each minimum size must cover what its handlers read or write without checking. Keep the number
// of entries equal to kDeviceControlPropertyCount: a missing one would compile as a zeroed item
// with id 0, the id of the info property.
const KSPROPERTY_ITEM DeviceControlPropertyItems[kDeviceControlPropertyCount] = {
    Item(KSPROPERTY_DEVICECONTROL_INFO, GetInfo, kProperty, sizeof(DeviceInfoRecord), nullptr),
    Item(KSPROPERTY_DEVICECONTROL_VERSION, GetVersion, kProperty, sizeof(DeviceVersionRecord), nullptr),
    Item(KSPROPERTY_DEVICECONTROL_STREAMING, GetStreaming, kProperty, sizeof(ULONG), nullptr),
    Item(KSPROPERTY_DEVICECONTROL_OPTION_11, nullptr, kProperty, sizeof(ULONG), SetOption11),
    Item(KSPROPERTY_DEVICECONTROL_CLOCK_STATUS, GetClockStatus, kProperty, sizeof(ULONG), nullptr),
    Item(KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, GetSampleRate, kProperty, sizeof(ULONG), SetSampleRate),
    Item(KSPROPERTY_DEVICECONTROL_BUFFER_SIZE, GetBufferSize, kProperty, sizeof(ULONG), SetBufferSize),
    Item(KSPROPERTY_DEVICECONTROL_LOSS_EVENT, nullptr, kProperty, kLossEventRecordBytes, SetLossEvent),
    Item(KSPROPERTY_DEVICECONTROL_LOSS_EVENT_RELEASE, nullptr, kProperty, sizeof(ULONG), SetLossEventRelease),
    Item(KSPROPERTY_DEVICECONTROL_CLIENT_FLAG, nullptr, kProperty, sizeof(ULONG), SetClientFlag),
    Item(KSPROPERTY_DEVICECONTROL_CLOCK_SOURCE, GetClockSource, kProperty, sizeof(ClockSourceState),
         SetClockSource),
    Item(KSPROPERTY_DEVICECONTROL_CLOCK_SOURCE_ID, GetClockSourceId, kIndexed, sizeof(GUID), nullptr),
    Item(KSPROPERTY_DEVICECONTROL_RATE_STATUS, GetRateStatus, kProperty, sizeof(RateStatusRecord), nullptr),
    Item(KSPROPERTY_DEVICECONTROL_RATE_ENTRY, GetRateEntry, kIndexed, sizeof(RateEntryRecord), nullptr),
    Item(KSPROPERTY_DEVICECONTROL_OPTION_16, nullptr, kProperty, sizeof(ULONG), SetOption16),
    Item(KSPROPERTY_DEVICECONTROL_FLAG_17, GetFlag17, kProperty, sizeof(ULONG), nullptr),
    Item(KSPROPERTY_DEVICECONTROL_FLAG_18, GetFlag18, kProperty, sizeof(ULONG), nullptr),
    Item(KSPROPERTY_DEVICECONTROL_BLOCK_19, GetBlock19, kProperty, UsbAudioDevice::kReservedBlockBytes,
         nullptr),
    Item(KSPROPERTY_DEVICECONTROL_OPTION_20, GetOption20, kProperty, sizeof(ULONG), nullptr),
    Item(KSPROPERTY_DEVICECONTROL_MIXER, GetMixer, kProperty, sizeof(MixerRecord), SetMixer),
    Item(KSPROPERTY_DEVICECONTROL_INPUT_PEAKS, GetInputPeaks, kProperty, kPeakRecordBytes, nullptr),
    Item(KSPROPERTY_DEVICECONTROL_OUTPUT_PEAKS, GetOutputPeaks, kProperty, kPeakRecordBytes, nullptr),
    Item(KSPROPERTY_DEVICECONTROL_ENGINE_OPTION, GetEngineOption, kProperty, sizeof(ULONG), SetEngineOption),
};
