/*
 * Answers property and event requests sent to a filter or pin. A property request is checked,
 * copied into a Capture and matched against the automation table that TableFor picks; its handler
 * then runs on the copies, or BuiltIn gets a chance to answer when no entry matches. The capture
 * waits in a map keyed by IRP, so that CompleteProperty can finish the request right after the
 * handler or, for a pending one, later. Event requests keep no such state: the table entry or
 * event handle is read, the node enables or disables the event, and the IRP is completed at once.
 */
#include "ks/KsAutomation.h"

#include "ks/KsFilter.h"
#include "ks/KsPin.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace sim
{

namespace
{

// What the library captured for a property request until it completes.
struct Capture
{
    // The whole request, including bytes past the identifier; the handler's property argument
    // points into this buffer.
    std::vector<unsigned char> Property;
    // At least 8 bytes and never shorter than UserLength, so a copy of up to UserLength bytes
    // stays inside it.
    std::vector<unsigned char> Data;
    // The caller's own buffer, written only when a GET copies its data back. It may be null when
    // UserLength is 0.
    PVOID UserData;
    ULONG UserLength;
    bool Get;
};

// Guards Captures(). It is held just for the map access and not while a handler runs, because
// CompleteProperty takes it again and std::mutex is not recursive.
std::mutex g_CaptureLock;
std::unordered_map<PIRP, Capture>& Captures()
{
    static std::unordered_map<PIRP, Capture> captures;
    return captures;
}

// Steps through a table by the stride its owner declares, since entries may be larger than Item.
// With a stride of 80, index 2 lies 160 bytes in. Widening to SIZE_T first keeps the product from
// wrapping at 32 bits on a 64-bit build.
template <class Item> const Item* ItemAt(const Item* items, ULONG stride, ULONG index)
{
    return reinterpret_cast<const Item*>(reinterpret_cast<const unsigned char*>(items) +
                                         SIZE_T(stride) * index);
}

const KSPROPERTY_ITEM* FindProperty(const KSAUTOMATION_TABLE* table, const KSIDENTIFIER& request,
                                    bool& setFound)
{
    if (table == nullptr)
    {
        return nullptr;
    }
    // An item size of 0 means that the entries have the library's own layout.
    ULONG stride = table->PropertyItemSize != 0 ? table->PropertyItemSize : sizeof(KSPROPERTY_ITEM);
    for (ULONG s = 0; s < table->PropertySetsCount; ++s)
    {
        const KSPROPERTY_SET& set = table->PropertySets[s];
        if (set.Set == nullptr || !(*set.Set == request.Set))
        {
            continue;
        }
        // A matching set without the id does not end the search: a later set with the same GUID is
        // still looked at, and the first item that matches wins.
        setFound = true;
        for (ULONG i = 0; i < set.PropertiesCount; ++i)
        {
            const KSPROPERTY_ITEM* item = ItemAt(set.PropertyItem, stride, i);
            if (item->PropertyId == request.Id)
            {
                return item;
            }
        }
    }
    return nullptr;
}

// Same walk as FindProperty, over the event sets: null set GUIDs are skipped and the first
// matching id wins.
const KSEVENT_ITEM* FindEvent(const KSAUTOMATION_TABLE* table, const KSIDENTIFIER& request)
{
    if (table == nullptr)
    {
        return nullptr;
    }
    ULONG stride = table->EventItemSize != 0 ? table->EventItemSize : sizeof(KSEVENT_ITEM);
    for (ULONG s = 0; s < table->EventSetsCount; ++s)
    {
        const KSEVENT_SET& set = table->EventSets[s];
        if (set.Set == nullptr || !(*set.Set == request.Set))
        {
            continue;
        }
        for (ULONG i = 0; i < set.EventsCount; ++i)
        {
            const KSEVENT_ITEM* item = ItemAt(set.EventItem, stride, i);
            if (item->EventId == request.Id)
            {
                return item;
            }
        }
    }
    return nullptr;
}

// Completes the IRP and hands back the same status, so the dispatch routine returns what the IRP
// carries. The IRP must not be touched after this call.
NTSTATUS Finish(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Properties the library answers itself when the minidriver's tables do not list them.
bool BuiltIn(KsNode& node, const KSIDENTIFIER& request, bool get, Capture& capture, NTSTATUS& status,
             ULONG_PTR& information)
{
    if (node.Kind() == KsKind::Pin && request.Set == KSPROPSETID_Connection &&
        request.Id == KSPROPERTY_CONNECTION_STATE)
    {
        auto& pin = static_cast<KsPin&>(node);
        // Checked before the direction is looked at, because GET and SET both copy a whole
        // KSSTATE.
        if (capture.UserLength < sizeof(KSSTATE))
        {
            status = STATUS_BUFFER_TOO_SMALL;
            information = sizeof(KSSTATE);
            return true;
        }
        KSSTATE state;
        if (get)
        {
            state = pin.Object().DeviceState;
            std::memcpy(capture.Data.data(), &state, sizeof state);
            information = sizeof state;
            status = STATUS_SUCCESS;
            return true;
        }
        std::memcpy(&state, capture.Data.data(), sizeof state);
        // The value comes straight from the caller's bytes, so it can be any integer. KSSTATE_RUN
        // is 3: a 2 passes on to SetState, a 4 is refused here.
        if (state < KSSTATE_STOP || state > KSSTATE_RUN)
        {
            status = STATUS_INVALID_PARAMETER;
            return true;
        }
        // The state change runs with the filter's control mutex held; the GET above reads the
        // state without it.
        pin.Filter().AcquireControl();
        status = pin.SetState(state);
        pin.Filter().ReleaseControl();
        return true;
    }
    if (node.Kind() == KsKind::Filter && get && request.Set == KSPROPSETID_General &&
        request.Id == KSPROPERTY_GENERAL_COMPONENTID)
    {
        const KSCOMPONENTID* id = static_cast<KsFilter&>(node).Object().Descriptor->ComponentId;
        // Without a component id the request counts as not handled, and Property ends it with
        // STATUS_NOT_FOUND.
        if (id == nullptr)
        {
            return false;
        }
        if (capture.UserLength == 0)
        {
            status = STATUS_BUFFER_OVERFLOW;
        }
        else if (capture.UserLength < sizeof(KSCOMPONENTID))
        {
            status = STATUS_BUFFER_TOO_SMALL;
        }
        else
        {
            std::memcpy(capture.Data.data(), id, sizeof *id);
            status = STATUS_SUCCESS;
        }
        // Set for the failures too: Property passes it on unchanged, so a caller with an empty or
        // short buffer learns the size it needs.
        information = sizeof(KSCOMPONENTID);
        return true;
    }
    return false;
}

} // namespace

// A pin uses its own descriptor's table. A filter uses its own table too, unless the topology flag
// is set; then the node id in the request picks the table of one node. A null result makes the
// lookup fail as not found.
const KSAUTOMATION_TABLE* KsAutomation::TableFor(KsNode& node, const KSIDENTIFIER& request, const void* raw,
                                                 ULONG length)
{
    if (node.Kind() == KsKind::Pin)
    {
        return static_cast<KsPin&>(node).Object().Descriptor->AutomationTable;
    }
    const KSFILTER_DESCRIPTOR* descriptor = static_cast<KsFilter&>(node).Object().Descriptor;
    if ((request.Flags & KSPROPERTY_TYPE_TOPOLOGY) == 0)
    {
        return descriptor->AutomationTable;
    }
    // Keeps the read of NodeId below inside the request: a bare 24-byte KSPROPERTY with the
    // topology flag ends here.
    if (length < sizeof(KSNODEPROPERTY))
    {
        return nullptr;
    }
    // The node id lies beyond the identifier: read it from the whole request.
    ULONG nodeId = 0;
    std::memcpy(&nodeId, static_cast<const unsigned char*>(raw) + offsetof(KSNODEPROPERTY, NodeId),
                sizeof nodeId);
    // Ids are indexes into the node descriptors: with a count of 3, ids 0 to 2 are valid.
    if (nodeId >= descriptor->NodeDescriptorsCount)
    {
        return nullptr;
    }
    ULONG stride =
        descriptor->NodeDescriptorSize != 0 ? descriptor->NodeDescriptorSize : sizeof(KSNODE_DESCRIPTOR);
    return ItemAt(descriptor->NodeDescriptors, stride, nodeId)->AutomationTable;
}

// Validates the request, finds its item and runs the handler on the captured copies. Each path
// completes the IRP once, except when the handler answers STATUS_PENDING; then CompleteProperty
// has to be called for it later.
NTSTATUS KsAutomation::Property(PIRP irp, KsNode& node)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    const void* input = stack->Parameters.DeviceIoControl.Type3InputBuffer;
    if (inLength < sizeof(KSPROPERTY) || input == nullptr || (outLength != 0 && irp->UserBuffer == nullptr))
    {
        return Finish(irp, STATUS_INVALID_PARAMETER, 0);
    }
    // The handler works on copies: the caller's buffers may change under it.
    Capture capture;
    capture.Property.assign(static_cast<const unsigned char*>(input),
                            static_cast<const unsigned char*>(input) + inLength);
    // Zero-filled and at least 8 bytes, so the handler gets a real buffer even for an empty one.
    // With outLength 4, the caller's 4 bytes are followed by 4 zeros.
    capture.Data.assign(std::max<ULONG>(outLength, 8), 0);
    if (outLength != 0)
    {
        std::memcpy(capture.Data.data(), irp->UserBuffer, outLength);
    }
    capture.UserData = irp->UserBuffer;
    capture.UserLength = outLength;
    KSIDENTIFIER request;
    std::memcpy(&request, capture.Property.data(), sizeof request);
    // Apart from the topology flag, Flags must be exactly GET or exactly SET; both together, or
    // any further flag, are refused.
    ULONG direction = request.Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
    if (direction != KSPROPERTY_TYPE_GET && direction != KSPROPERTY_TYPE_SET)
    {
        return Finish(irp, STATUS_NOT_SUPPORTED, 0);
    }
    capture.Get = direction == KSPROPERTY_TYPE_GET;

    bool setFound = false;
    const KSPROPERTY_ITEM* item =
        FindProperty(TableFor(node, request, capture.Property.data(), inLength), request, setFound);
    if (item == nullptr)
    {
        NTSTATUS status = STATUS_NOT_FOUND;
        ULONG_PTR information = 0;
        if (BuiltIn(node, request, capture.Get, capture, status, information))
        {
            // Only a successful GET writes to the caller's buffer. On failure nothing is copied,
            // and Information carries the size BuiltIn reported.
            ULONG_PTR copied =
                NT_SUCCESS(status) && capture.Get ? std::min<ULONG_PTR>(information, outLength) : 0;
            std::memcpy(capture.UserData, capture.Data.data(), copied);
            return Finish(irp, status, NT_SUCCESS(status) ? copied : information);
        }
        return Finish(irp, STATUS_NOT_FOUND, 0);
    }
    // A listed item without a handler for this direction fails here; BuiltIn is not asked.
    PFNKSHANDLER handler = capture.Get ? item->GetPropertyHandler : item->SetPropertyHandler;
    if (handler == nullptr)
    {
        return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
    if (inLength < std::max<ULONG>(item->MinProperty, sizeof(KSPROPERTY)))
    {
        return Finish(irp, STATUS_INVALID_PARAMETER, 0);
    }
    // Handlers can count on MinData bytes. With MinData 12, a GET with 0 bytes ends in
    // STATUS_BUFFER_OVERFLOW, while a GET with 8 or a SET with 0 ends in STATUS_BUFFER_TOO_SMALL;
    // Information is 12 each time.
    if (outLength < item->MinData)
    {
        // An empty buffer asks for the size.
        return outLength == 0 && capture.Get ? Finish(irp, STATUS_BUFFER_OVERFLOW, item->MinData)
                                             : Finish(irp, STATUS_BUFFER_TOO_SMALL, item->MinData);
    }

    irp->AssociatedIrp.SystemBuffer = nullptr;
    // Default transfer size of a GET whose handler does not set Information itself.
    irp->IoStatus.Information = capture.Get ? item->MinData : 0;
    PIRP key = irp;
    auto* property = reinterpret_cast<PKSIDENTIFIER>(capture.Property.data());
    PVOID data = nullptr;
    {
        // The capture must be in the map before the handler runs, since a pending request may be
        // completed before the handler has returned. The pointers are taken from the stored entry,
        // as the local capture is empty after the move.
        std::lock_guard<std::mutex> guard(g_CaptureLock);
        Capture& kept = Captures()[key] = std::move(capture);
        property = reinterpret_cast<PKSIDENTIFIER>(kept.Property.data());
        data = kept.Data.data();
    }
    irp->AssociatedIrp.SystemBuffer = data;
    NTSTATUS status = handler(irp, property, data);
    // The IRP may already be completed by now, so it is not touched again.
    if (status == STATUS_PENDING)
    {
        return STATUS_PENDING;
    }
    irp->IoStatus.Status = status;
    CompleteProperty(irp);
    return status;
}

// Takes the capture out of the map under the lock, so that of two calls for one IRP only the first
// finds it. Copying and completion then run without the lock. The final status must already be in
// IoStatus.Status.
bool KsAutomation::CompleteProperty(PIRP irp)
{
    Capture capture;
    {
        std::lock_guard<std::mutex> guard(g_CaptureLock);
        auto it = Captures().find(irp);
        if (it == Captures().end())
        {
            return false;
        }
        capture = std::move(it->second);
        Captures().erase(it);
    }
    NTSTATUS status = irp->IoStatus.Status;
    if (capture.Get && (NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW))
    {
        // Limits the copy to the caller's buffer: for Information 24 and a 16-byte buffer, 16
        // bytes are copied and 16 is reported.
        ULONG_PTR copied = std::min<ULONG_PTR>(irp->IoStatus.Information, capture.UserLength);
        std::memcpy(capture.UserData, capture.Data.data(), copied);
        irp->IoStatus.Information = copied;
    }
    else if (!capture.Get || NT_ERROR(status))
    {
        // A SET reports no bytes, whatever its handler left in Information.
        irp->IoStatus.Information = 0;
    }
    irp->AssociatedIrp.SystemBuffer = nullptr;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return true;
}

namespace
{

// The caller's KSEVENTDATA in the 64-bit form; a 32-bit caller's handle is sign-extended.
bool ReadEventData(PIRP irp, const void* buffer, ULONG length, KSEVENTDATA& data, ULONG& wideLength)
{
    data = {};
    if (IoIs32bitProcess(irp))
    {
        if (length < sizeof(KSEVENTDATA32))
        {
            return false;
        }
        KSEVENTDATA32 narrow;
        std::memcpy(&narrow, buffer, sizeof narrow);
        data.NotificationType = narrow.NotificationType;
        data.EventHandle.Event =
            reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(static_cast<LONG>(narrow.Event)));
        // Keeps the count of bytes after the structure: 4 extra bytes behind a KSEVENTDATA32 give
        // sizeof(KSEVENTDATA) + 4. EnableEvent can then compare one length for both kinds of
        // caller.
        wideLength = length - sizeof(KSEVENTDATA32) + sizeof(KSEVENTDATA);
        return true;
    }
    if (length < sizeof(KSEVENTDATA))
    {
        return false;
    }
    std::memcpy(&data, buffer, sizeof data);
    wideLength = length;
    return true;
}

} // namespace

// The identifier arrives as input and the KSEVENTDATA in the user buffer. That buffer must hold
// the item's DataInput bytes and at least a whole KSEVENTDATA. The node gets the converted copy
// and decides the final status.
NTSTATUS KsAutomation::EnableEvent(PIRP irp, KsNode& node)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    const void* input = stack->Parameters.DeviceIoControl.Type3InputBuffer;
    if (inLength < sizeof(KSEVENT) || input == nullptr || irp->UserBuffer == nullptr)
    {
        return Finish(irp, STATUS_INVALID_PARAMETER, 0);
    }
    KSIDENTIFIER request;
    std::memcpy(&request, input, sizeof request);
    const KSEVENT_ITEM* item = FindEvent(TableFor(node, request, input, inLength), request);
    if (item == nullptr)
    {
        return Finish(irp, STATUS_NOT_FOUND, 0);
    }
    KSEVENTDATA data;
    ULONG wideLength = 0;
    if (!ReadEventData(irp, irp->UserBuffer, outLength, data, wideLength) ||
        wideLength < std::max<ULONG>(item->DataInput, sizeof(KSEVENTDATA)))
    {
        return Finish(irp, STATUS_BUFFER_TOO_SMALL, 0);
    }
    NTSTATUS status = node.EnableEvent(*item, request.Set, data, stack->FileObject, irp->RequestorMode);
    return Finish(irp, status, 0);
}

NTSTATUS KsAutomation::DisableEvent(PIRP irp, KsNode& node)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const void* input = stack->Parameters.DeviceIoControl.Type3InputBuffer;
    // Empty input names no single event: the node gets a null handle and true, where a request for
    // one event passes its handle and false.
    if (inLength == 0)
    {
        node.DisableEvents(stack->FileObject, nullptr, true);
        return Finish(irp, STATUS_SUCCESS, 0);
    }
    KSEVENTDATA data;
    ULONG wideLength = 0;
    // Here the KSEVENTDATA is the input, not the user buffer as in EnableEvent.
    if (input == nullptr || !ReadEventData(irp, input, inLength, data, wideLength))
    {
        return Finish(irp, STATUS_INVALID_PARAMETER, 0);
    }
    node.DisableEvents(stack->FileObject, data.EventHandle.Event, false);
    return Finish(irp, STATUS_SUCCESS, 0);
}

} // namespace sim
