/*
 * Serves a property set through which a client works with MIDI ports over a control filter. Kernel
 * streaming picks a handler from the table at the end after checking the request against its
 * minimum sizes. The handler goes through Handle, which finds the control filter of the request,
 * tests the device as far as the property needs it, and runs the body on the filter's MIDI session
 * under the request lock. The bodies only unpack and pack fields at fixed offsets; the session
 * does the work.
 */
#include "streamdriver/hardware/MidiClientProperties.h"

#include "streamdriver/hardware/ControlFilter.h"
#include "streamdriver/hardware/DeviceContext.h"
#include "streamdriver/hardware/MidiClientSession.h"
#include "streamdriver/hardware/UsbAudioDevice.h"

#include <cstring>

namespace
{

constexpr ULONG kPropertyBytes = sizeof(KSPROPERTY);
constexpr ULONG kIndexedPropertyBytes = sizeof(IndexedProperty);

// How much of the device a property needs. Releasing and closing use None, so that a client can
// clean up after the device has gone; port names need only a device, and the rest need a ready
// one.
enum class Check
{
    None,
    Present,
    Ready,
};

// Copies bytes, so the field need not be aligned. The offset is not checked here: the minimum
// sizes in the property table must cover each offset used.
template <typename T> T ReadAt(const void* data, ULONG offset)
{
    T value;
    std::memcpy(&value, static_cast<const UCHAR*>(data) + offset, sizeof value);
    return value;
}

template <typename T> void WriteAt(void* data, ULONG offset, T value)
{
    std::memcpy(static_cast<UCHAR*>(data) + offset, &value, sizeof value);
}

// A handle field: 8 bytes, or 4 from a 32-bit caller.
HANDLE ReadHandle(PIRP irp, const void* data, ULONG offset)
{
    if (ControlFilter::Is32BitCaller(irp))
    {
        return ControlFilter::WidenHandle(ReadAt<ULONG>(data, offset));
    }
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(ReadAt<ULONGLONG>(data, offset)));
}

// A pointer field: 8 bytes, or 4 from a 32-bit caller.
ULONGLONG ReadPointer(PIRP irp, const void* data, ULONG offset)
{
    // The field starts at the same offset for both kinds of caller and only its width differs, so
    // the fields behind it do not move.
    if (ControlFilter::Is32BitCaller(irp))
    {
        return ControlFilter::WidenPointer(ReadAt<ULONG>(data, offset));
    }
    return ReadAt<ULONGLONG>(data, offset);
}

// The prologue every handler of the set makes, then the body under the handle's request lock.
template <typename Body> NTSTATUS Handle(PIRP irp, Check check, Body&& body)
{
    ControlFilter* control = ControlFilter::FromIrp(irp);
    if (control == nullptr)
    {
        return STATUS_INVALID_PARAMETER_1;
    }
    if ((check == Check::Ready && control->GetReadyDevice() == nullptr) ||
        (check == Check::Present && control->GetDeviceContext()->GetDevice() == nullptr))
    {
        return STATUS_UNSUCCESSFUL;
    }
    // Held until the body returns, so requests on one control filter do not overlap in the
    // session.
    ControlFilter::RequestLock lock(*control);
    return body(control->GetMidiSession());
}

// A value of the session that a started device reports in the request's first four bytes.
template <typename Read> NTSTATUS GetReadyValue(PIRP irp, PVOID data, Read&& read)
{
    return Handle(irp, Check::Ready, [data, &read](MidiClientSession& session) {
        // The explicit ULONG fixes the write at four bytes whatever type read returns, in step
        // with the minimum of 4 in the table. After a failed check nothing is written.
        WriteAt<ULONG>(data, 0, read(session));
        return STATUS_SUCCESS;
    });
}

NTSTATUS GetOutPortCount(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return GetReadyValue(irp, data, [](MidiClientSession& session) { return session.CountHiddenOutputs(); });
}

NTSTATUS GetInPortCount(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return GetReadyValue(irp, data, [](MidiClientSession& session) { return session.CountHiddenInputs(); });
}

NTSTATUS SetEvent(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return Handle(irp, Check::Ready, [irp, data](MidiClientSession& session) {
        return session.SetEvent(ReadHandle(irp, data, 0));
    });
}

NTSTATUS ReleaseEvent(PIRP irp, PKSIDENTIFIER, PVOID)
{
    return Handle(irp, Check::None, [](MidiClientSession& session) {
        session.ReleaseEvent();
        return STATUS_SUCCESS;
    });
}

NTSTATUS OpenOut(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return Handle(irp, Check::Ready,
                  [data](MidiClientSession& session) { return session.OpenOut(ReadAt<ULONG>(data, 0)); });
}

NTSTATUS OpenIn(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return Handle(irp, Check::Ready,
                  [data](MidiClientSession& session) { return session.OpenIn(ReadAt<ULONG>(data, 0)); });
}

// Reports success whatever the session finds, since CloseOut gives no status back; CloseIn and
// CloseAll do likewise.
NTSTATUS CloseOut(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return Handle(irp, Check::None, [data](MidiClientSession& session) {
        session.CloseOut(ReadAt<ULONG>(data, 0));
        return STATUS_SUCCESS;
    });
}

NTSTATUS CloseIn(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return Handle(irp, Check::None, [data](MidiClientSession& session) {
        session.CloseIn(ReadAt<ULONG>(data, 0));
        return STATUS_SUCCESS;
    });
}

NTSTATUS CloseAll(PIRP irp, PKSIDENTIFIER, PVOID)
{
    return Handle(irp, Check::None, [](MidiClientSession& session) {
        session.CloseAll();
        return STATUS_SUCCESS;
    });
}

NTSTATUS GetOutOpenMask(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return GetReadyValue(irp, data, [](MidiClientSession& session) { return session.GetOutOpenMask(); });
}

NTSTATUS GetInOpenMask(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return GetReadyValue(irp, data, [](MidiClientSession& session) { return session.GetInOpenMask(); });
}

NTSTATUS GetInPending(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return GetReadyValue(irp, data, [](MidiClientSession& session) { return session.GetInPendingMask(); });
}

NTSTATUS GetRead(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    return Handle(irp, Check::Ready, [irp, request, data](MidiClientSession& session) {
        // These fields follow the 24-byte KSPROPERTY: the slot at 24, the buffer pointer at 32 to
        // keep it 8-byte aligned, and the size at 40. The request must therefore hold at least 44
        // bytes.
        const ULONG slot = ReadAt<ULONG>(request, 24);
        const ULONGLONG buffer = ReadPointer(irp, request, 32);
        const ULONG size = ReadAt<ULONG>(request, 40);
        MidiReadResult result = {};
        const NTSTATUS status = session.Read(irp, slot, buffer, size, &result);
        // A pending request may be completed at any moment, so its data buffer is no longer
        // touched here. Otherwise the result is copied on failure too, starting out zeroed. It
        // lives on this stack, so the session must not keep its address.
        if (status != STATUS_PENDING)
        {
            std::memcpy(data, &result, sizeof result);
        }
        return status;
    });
}

NTSTATUS SetWrite(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return Handle(irp, Check::Ready, [irp, data](MidiClientSession& session) {
        // Here the fields lie in the data, not in the request: 4 bytes at 0, the pointer at 8 and
        // the size at 16, which takes at least 20 bytes.
        return session.Write(irp, ReadAt<ULONG>(data, 0), ReadPointer(irp, data, 8), ReadAt<ULONG>(data, 16));
    });
}

NTSTATUS GetPortName(PIRP irp, const KSIDENTIFIER* request, PVOID data, bool input)
{
    return Handle(irp, Check::Present, [request, data, input](MidiClientSession& session) {
        // The cast relies on the table asking for kIndexedPropertyBytes in both name entries, so
        // that Index lies within the request.
        return session.GetPortName(input, reinterpret_cast<const IndexedProperty*>(request)->Index, data);
    });
}

NTSTATUS GetOutPortName(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    return GetPortName(irp, request, data, false);
}

NTSTATUS GetInPortName(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    return GetPortName(irp, request, data, true);
}

} // namespace

// Each entry gives the id, the get handler, the least request and data sizes, then the set
// handler. One handler is null in each, so a property can be either read or written. The sizes are
// what keeps the fixed offsets above within the buffers, so a handler that reads further needs a
// larger minimum here.
const KSPROPERTY_ITEM MidiClientPropertyItems[kMidiClientPropertyCount] = {
    {KSPROPERTY_MIDICLIENT_OUT_PORT_COUNT, GetOutPortCount, kPropertyBytes, 4, nullptr, nullptr, 0, nullptr, nullptr,
     0},
    {KSPROPERTY_MIDICLIENT_IN_PORT_COUNT, GetInPortCount, kPropertyBytes, 4, nullptr, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_MIDICLIENT_EVENT, nullptr, kPropertyBytes, kMidiEventRecordBytes, SetEvent, nullptr, 0, nullptr,
     nullptr, 0},
    {KSPROPERTY_MIDICLIENT_EVENT_RELEASE, nullptr, kPropertyBytes, 4, ReleaseEvent, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_MIDICLIENT_OPEN_OUT, nullptr, kPropertyBytes, 4, OpenOut, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_MIDICLIENT_OPEN_IN, nullptr, kPropertyBytes, 4, OpenIn, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_MIDICLIENT_CLOSE_OUT, nullptr, kPropertyBytes, 4, CloseOut, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_MIDICLIENT_CLOSE_IN, nullptr, kPropertyBytes, 4, CloseIn, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_MIDICLIENT_CLOSE_ALL, nullptr, kPropertyBytes, 4, CloseAll, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_MIDICLIENT_OUT_OPEN_MASK, GetOutOpenMask, kPropertyBytes, 4, nullptr, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_MIDICLIENT_IN_OPEN_MASK, GetInOpenMask, kPropertyBytes, 4, nullptr, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_MIDICLIENT_IN_PENDING, GetInPending, kPropertyBytes, 4, nullptr, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_MIDICLIENT_READ, GetRead, kMidiReadPropertyBytes, kMidiReadResultBytes, nullptr, nullptr, 0, nullptr,
     nullptr, 0},
    {KSPROPERTY_MIDICLIENT_WRITE, nullptr, kPropertyBytes, kMidiWriteRecordBytes, SetWrite, nullptr, 0, nullptr,
     nullptr, 0},
    {KSPROPERTY_MIDICLIENT_OUT_PORT_NAME, GetOutPortName, kIndexedPropertyBytes, kMidiPortNameRecordBytes, nullptr,
     nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_MIDICLIENT_IN_PORT_NAME, GetInPortName, kIndexedPropertyBytes, kMidiPortNameRecordBytes, nullptr,
     nullptr, 0, nullptr, nullptr, 0},
};
