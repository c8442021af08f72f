/*
 * Declares the records that a minidriver and the library share. Constant descriptors point to
 * dispatch tables, automation tables and further descriptors, while the public object records
 * point back to the descriptor they were made from and carry a bag and a context. Arrays are
 * passed as a count beside a pointer, so the two must be changed together. Stream pointers and the
 * reference clock serve the data path of a running pin.
 */
#pragma once

// Kernel-streaming objects as a minidriver sees them: descriptors, dispatch and automation
// tables (const data of the driver), the public parts of device, filter factory, filter and
// pin, stream pointers and the reference clock interface.

#include "ks/KsGuids.h"
#include "ks/KsMedia.h"
#include "ks/KsRecords.h"

// Descriptors, dispatch tables and objects refer to each other in a circle, so the names are
// declared before any of them is defined.
struct KSDEVICE;
struct KSFILTERFACTORY;
struct KSFILTER;
struct KSPIN;
struct KSSTREAM_POINTER;
struct KSPROCESSPIN_INDEXENTRY;
struct KSFILTER_DESCRIPTOR;
struct KSPIN_DESCRIPTOR_EX;
struct KSAUTOMATION_TABLE;
using PKSDEVICE = KSDEVICE*;
using PKSFILTERFACTORY = KSFILTERFACTORY*;
using PKSFILTER = KSFILTER*;
using PKSPIN = KSPIN*;
using PKSSTREAM_POINTER = KSSTREAM_POINTER*;
using PKSPROCESSPIN_INDEXENTRY = KSPROCESSPIN_INDEXENTRY*;

// An object bag: items freed with their owner (see KsAddItemToObjectBag).
using KSOBJECT_BAG = PVOID;
// The kernel-streaming header at the start of a functional device object's extension.
using KSDEVICE_HEADER = PVOID;
using PFNKSFREE = void (*)(PVOID data);
using PSECURITY_DESCRIPTOR = PVOID;

// Values follow the order of the list, from 0 up to 7 for PowerActionWarmEject; inserting a name
// in the middle would renumber those after it.
enum POWER_ACTION
{
    PowerActionNone = 0,
    PowerActionReserved,
    PowerActionSleep,
    PowerActionHibernate,
    PowerActionShutdown,
    PowerActionShutdownReset,
    PowerActionShutdownOff,
    PowerActionWarmEject,
};

// Automation. Handlers run at PASSIVE_LEVEL with the captured identifier and data.
using PFNKSHANDLER = NTSTATUS (*)(PIRP irp, PKSIDENTIFIER request, PVOID data);

struct KSPROPERTY_ITEM
{
    ULONG PropertyId;
    PFNKSHANDLER GetPropertyHandler;
    ULONG MinProperty;
    ULONG MinData;
    PFNKSHANDLER SetPropertyHandler;
    const void* Values;
    ULONG RelationsCount;
    const KSPROPERTY* Relations;
    PFNKSHANDLER SupportHandler;
    ULONG SerializedSize;
};
using PKSPROPERTY_ITEM = KSPROPERTY_ITEM*;

// Set is a pointer to the GUID, so sets must be matched by comparing the GUID values and not the
// addresses.
struct KSPROPERTY_SET
{
    const GUID* Set;
    ULONG PropertiesCount;
    const KSPROPERTY_ITEM* PropertyItem;
    ULONG FastIoCount;
    const void* FastIoTable;
};
using PKSPROPERTY_SET = KSPROPERTY_SET*;

// Only pointers to the entry are needed here; ks/KsNode.h defines it.
struct KSEVENT_ENTRY;
using PKSEVENT_ENTRY = KSEVENT_ENTRY*;
using PFNKSADDEVENT = NTSTATUS (*)(PIRP irp, PKSEVENTDATA eventData, PKSEVENT_ENTRY eventEntry);
using PFNKSREMOVEEVENT = void (*)(PFILE_OBJECT fileObject, PKSEVENT_ENTRY eventEntry);

// The library keeps enabled events itself (add and remove handlers are not called); DataInput is
// the least input (the 64-bit KSEVENTDATA and what follows it).
struct KSEVENT_ITEM
{
    // Unique only within its set: KsNode::GenerateEvents compares both this id and the set's GUID
    // before it signals.
    ULONG EventId;
    ULONG DataInput;
    ULONG ExtraEntryData;
    PFNKSADDEVENT AddHandler;
    PFNKSREMOVEEVENT RemoveHandler;
    PFNKSHANDLER SupportHandler;
};
using PKSEVENT_ITEM = KSEVENT_ITEM*;

struct KSEVENT_SET
{
    const GUID* Set;
    ULONG EventsCount;
    const KSEVENT_ITEM* EventItem;
};
using PKSEVENT_SET = KSEVENT_SET*;

struct KSMETHOD_ITEM
{
    ULONG MethodId;
    PFNKSHANDLER MethodHandler;
    ULONG MinMethod;
    ULONG MinData;
    PFNKSHANDLER SupportHandler;
    ULONG Flags;
};

struct KSMETHOD_SET
{
    const GUID* Set;
    ULONG MethodsCount;
    const KSMETHOD_ITEM* MethodItem;
    ULONG FastIoCount;
    const void* FastIoTable;
};

// Each kind of set has its own count, item size and array. A table without sets of one kind can
// leave those three fields zero, as a count of 0 gives nothing to walk.
struct KSAUTOMATION_TABLE
{
    ULONG PropertySetsCount;
    ULONG PropertyItemSize; // sizeof(KSPROPERTY_ITEM), or 0 for that
    const KSPROPERTY_SET* PropertySets;
    ULONG MethodSetsCount;
    ULONG MethodItemSize;
    const KSMETHOD_SET* MethodSets;
    ULONG EventSetsCount;
    ULONG EventItemSize;
    const KSEVENT_SET* EventSets;
};
using PKSAUTOMATION_TABLE = KSAUTOMATION_TABLE*;

// Device.
struct KSDEVICE_DISPATCH
{
    NTSTATUS (*Add)(PKSDEVICE device);
    NTSTATUS (*Start)
    (PKSDEVICE device, PIRP irp, PCM_RESOURCE_LIST translatedResources,
     PCM_RESOURCE_LIST untranslatedResources);
    NTSTATUS (*PostStart)(PKSDEVICE device);
    NTSTATUS (*QueryStop)(PKSDEVICE device, PIRP irp);
    void (*CancelStop)(PKSDEVICE device, PIRP irp);
    void (*Stop)(PKSDEVICE device, PIRP irp);
    NTSTATUS (*QueryRemove)(PKSDEVICE device, PIRP irp);
    void (*CancelRemove)(PKSDEVICE device, PIRP irp);
    void (*Remove)(PKSDEVICE device, PIRP irp);
    NTSTATUS (*QueryCapabilities)(PKSDEVICE device, PIRP irp, PDEVICE_CAPABILITIES capabilities);
    void (*SurpriseRemoval)(PKSDEVICE device, PIRP irp);
    // The target state comes before the current one in both pairs. The two values of a pair have
    // the same type, so a swap compiles without complaint.
    NTSTATUS (*QueryPower)
    (PKSDEVICE device, PIRP irp, DEVICE_POWER_STATE deviceTo, DEVICE_POWER_STATE deviceFrom,
     SYSTEM_POWER_STATE systemTo, SYSTEM_POWER_STATE systemFrom, POWER_ACTION action);
    // Target first, then the current state, as in QueryPower.
    void (*SetPower)(PKSDEVICE device, PIRP irp, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from);
    NTSTATUS (*QueryInterface)(PKSDEVICE device, PIRP irp);
};
using PKSDEVICE_DISPATCH = KSDEVICE_DISPATCH*;

#define KSDEVICE_DESCRIPTOR_VERSION 0x100

struct KSDEVICE_DESCRIPTOR
{
    const KSDEVICE_DISPATCH* Dispatch;
    ULONG FilterDescriptorsCount;
    // An array of pointers to descriptors, unlike PinDescriptors in KSFILTER_DESCRIPTOR, which is
    // one block of records.
    const KSFILTER_DESCRIPTOR* const* FilterDescriptors;
    ULONG Version;
    ULONG Flags;
};
using PKSDEVICE_DESCRIPTOR = KSDEVICE_DESCRIPTOR*;

// Context and Bag are the minidriver's; KS keeps the rest up to date.
struct KSDEVICE
{
    const KSDEVICE_DESCRIPTOR* Descriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
    // Pins use this object for their work items and as the device of their file object, so it must
    // be set before a pin is created.
    PDEVICE_OBJECT FunctionalDeviceObject;
    PDEVICE_OBJECT PhysicalDeviceObject;
    PDEVICE_OBJECT NextDeviceObject;
    BOOLEAN Started;
    SYSTEM_POWER_STATE SystemPowerState;
    DEVICE_POWER_STATE DevicePowerState;
};

// Filters.
struct KSFILTER_DISPATCH
{
    NTSTATUS (*Create)(PKSFILTER filter, PIRP irp);
    NTSTATUS (*Close)(PKSFILTER filter, PIRP irp);
    NTSTATUS (*Process)(PKSFILTER filter, PKSPROCESSPIN_INDEXENTRY index);
    NTSTATUS (*Reset)(PKSFILTER filter);
};
using PKSFILTER_DISPATCH = KSFILTER_DISPATCH*;

struct KSNODE_DESCRIPTOR
{
    const KSAUTOMATION_TABLE* AutomationTable;
    const GUID* Type;
    const GUID* Name;
};
using PKSNODE_DESCRIPTOR = KSNODE_DESCRIPTOR*;

// As a ULONG this is 0xFFFFFFFF, so it cannot collide with a real node index. It stands for the
// filter itself at either end of a connection.
#define KSFILTER_NODE (static_cast<ULONG>(-1))

// Each end is a node and a pin on that node. Where the node is KSFILTER_NODE, the pin number is
// that of a pin of the filter.
struct KSTOPOLOGY_CONNECTION
{
    ULONG FromNode;
    ULONG FromNodePin;
    ULONG ToNode;
    ULONG ToNodePin;
};
using PKSTOPOLOGY_CONNECTION = KSTOPOLOGY_CONNECTION*;

#define KSFILTER_DESCRIPTOR_VERSION (static_cast<ULONG>(-1))

struct KSFILTER_DESCRIPTOR
{
    ULONG Version;
    ULONG Flags;
    const KSFILTER_DISPATCH* Dispatch;
    const KSAUTOMATION_TABLE* AutomationTable;
    const GUID* ReferenceGuid;
    // Pin ids run from 0 to one less than this; KsPin::Create refuses others with
    // STATUS_INVALID_PARAMETER.
    ULONG PinDescriptorsCount;
    // Distance in bytes from one pin descriptor to the next, where 0 means
    // sizeof(KSPIN_DESCRIPTOR_EX). A driver can thus append fields of its own to each record, so
    // index the array by this stride and not with plain subscripts.
    ULONG PinDescriptorSize;
    const KSPIN_DESCRIPTOR_EX* PinDescriptors;
    ULONG CategoriesCount;
    const GUID* Categories;
    ULONG NodeDescriptorsCount;
    ULONG NodeDescriptorSize;
    const KSNODE_DESCRIPTOR* NodeDescriptors;
    ULONG ConnectionsCount;
    const KSTOPOLOGY_CONNECTION* Connections;
    const KSCOMPONENTID* ComponentId;
};
using PKSFILTER_DESCRIPTOR = KSFILTER_DESCRIPTOR*;

struct KSFILTERFACTORY
{
    const KSFILTER_DESCRIPTOR* FilterDescriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
};

struct KSFILTER
{
    const KSFILTER_DESCRIPTOR* Descriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
};

// Pins.
struct KSCLOCK_DISPATCH;
// Incomplete types at this point: the pin dispatch can carry pointers to them, but code that reads
// their members needs the full definitions.
struct KSALLOCATOR_DISPATCH;

// For pins the whole table may be null, and so may Create, Close, Process, SetDataFormat and
// SetDeviceState; KsPin tests each before the call. A pin without Process is never processed by
// KsPin itself.
struct KSPIN_DISPATCH
{
    NTSTATUS (*Create)(PKSPIN pin, PIRP irp);
    NTSTATUS (*Close)(PKSPIN pin, PIRP irp);
    NTSTATUS (*Process)(PKSPIN pin);
    void (*Reset)(PKSPIN pin);
    // On creation KsPin calls this before Create, with a null old format and null attribute lists,
    // so a handler must accept null there.
    NTSTATUS (*SetDataFormat)
    (PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributeList, const KSDATARANGE* dataRange,
     const KSATTRIBUTE_LIST* attributeRange);
    // Called for one step at a time, with the new state first. From KSSTATE_STOP to KSSTATE_RUN
    // the handler sees three calls, for acquire, pause and run. A failure stops the walk at the
    // last state reached.
    NTSTATUS (*SetDeviceState)(PKSPIN pin, KSSTATE toState, KSSTATE fromState);
    NTSTATUS (*Connect)(PKSPIN pin);
    void (*Disconnect)(PKSPIN pin);
    const KSCLOCK_DISPATCH* Clock;
    const KSALLOCATOR_DISPATCH* Allocator;
};
using PKSPIN_DISPATCH = KSPIN_DISPATCH*;

struct KSPIN_DESCRIPTOR
{
    // With a count of 0 KsPin::Create uses a zeroed interface, otherwise the first entry; mediums
    // work the same way.
    ULONG InterfacesCount;
    const KSPIN_INTERFACE* Interfaces;
    ULONG MediumsCount;
    const KSPIN_MEDIUM* Mediums;
    ULONG DataRangesCount;
    // An array of pointers, because a range may be followed by format-specific data and so the
    // ranges can differ in size. Order matters: KsPin::Create takes the first range that matches.
    const PKSDATARANGE* DataRanges;
    KSPIN_DATAFLOW DataFlow;
    KSPIN_COMMUNICATION Communication;
    const GUID* Category;
    const GUID* Name;
    ULONG ConstrainedDataRangesCount;
    const PKSDATARANGE* ConstrainedDataRanges;
};

// Writes the format that both ranges allow into data; a size query (bufferSize 0) answers
// STATUS_BUFFER_OVERFLOW with the size, a short buffer STATUS_BUFFER_TOO_SMALL.
using PFNKSINTERSECTHANDLEREX = NTSTATUS (*)(PVOID context, PIRP irp, PKSP_PIN pin,
                                             PKSDATARANGE callerDataRange, PKSDATARANGE descriptorDataRange,
                                             ULONG bufferSize, PVOID data, PULONG dataSize);

// Single bits, to be combined with OR. This one makes KsPin raise to DISPATCH_LEVEL around Process
// and use a DPC for asynchronous requests; without it, requests that cannot run at once go to a
// work item.
#define KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING 0x00000001
#define KSPIN_FLAG_CRITICAL_PROCESSING 0x00000002
#define KSPIN_FLAG_HYPERCRITICAL_PROCESSING 0x00000004
#define KSPIN_FLAG_ASYNCHRONOUS_PROCESSING 0x00000008
// Stops both the arrival of a frame and a state change from starting Process; the pin then runs
// only when processing is requested explicitly.
#define KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING 0x00000010
#define KSPIN_FLAG_INITIATE_PROCESSING_ON_EVERY_ARRIVAL 0x00000020
#define KSPIN_FLAG_FRAMES_NOT_REQUIRED_FOR_PROCESSING 0x00000040
// Narrows processing to KSSTATE_RUN. Without it a pin also processes in KSSTATE_PAUSE.
#define KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY 0x00010000

struct KSPIN_DESCRIPTOR_EX
{
    const KSPIN_DISPATCH* Dispatch;
    const KSAUTOMATION_TABLE* AutomationTable;
    KSPIN_DESCRIPTOR PinDescriptor;
    ULONG Flags;
    // Upper limit of open instances for this pin id; 0 means that no pin can be opened.
    ULONG InstancesPossible;
    ULONG InstancesNecessary;
    const KSALLOCATOR_FRAMING_EX* AllocatorFraming;
    PFNKSINTERSECTHANDLEREX IntersectHandler;
};
using PKSPIN_DESCRIPTOR_EX = KSPIN_DESCRIPTOR_EX*;

// Context and Bag are the minidriver's; ConnectionFormat is the format the pin was created or
// last set with (in the pin's bag).
struct KSPIN
{
    const KSPIN_DESCRIPTOR_EX* Descriptor;
    // Opaque to the minidriver; KsPin stores the address of its KsObjectBag here.
    KSOBJECT_BAG Bag;
    PVOID Context;
    ULONG Id;
    KSPIN_COMMUNICATION Communication;
    BOOLEAN ConnectionIsExternal;
    KSPIN_INTERFACE ConnectionInterface;
    KSPIN_MEDIUM ConnectionMedium;
    KSPRIORITY ConnectionPriority;
    // Points into memory that the pin owns, so it must not be used after the pin is closed.
    PKSDATAFORMAT ConnectionFormat;
    PKSMULTIPLE_ITEM AttributeList;
    ULONG StreamHeaderSize;
    KSPIN_DATAFLOW DataFlow;
    // The state the device has reached. During a change it trails ClientState, which takes the
    // requested state at once and falls back to the reached one if a step fails.
    KSSTATE DeviceState;
    KSRESET ResetState;
    KSSTATE ClientState;
};

// Stream pointers: a position in a pin's queue of client frames. OffsetIn covers the bytes a
// frame carries in (DataUsed), OffsetOut the room it has (FrameExtent); advancing OffsetOut
// counts the bytes written into the frame's DataUsed.
struct KSSTREAM_POINTER_OFFSET
{
    union {
        PUCHAR Data;
        PVOID Alignment;
    };
    ULONG Count;
    ULONG Remaining;
};
using PKSSTREAM_POINTER_OFFSET = KSSTREAM_POINTER_OFFSET*;

struct KSSTREAM_POINTER
{
    PVOID Context;
    PKSPIN Pin;
    PKSSTREAM_HEADER StreamHeader;
    // Points at OffsetIn or OffsetOut of this same record, depending on the data flow. A plain
    // copy of the record would still point into the source, so KsPin::Clone sets it again.
    PKSSTREAM_POINTER_OFFSET Offset;
    KSSTREAM_POINTER_OFFSET OffsetIn;
    KSSTREAM_POINTER_OFFSET OffsetOut;
};

// KsPin::LeadingEdge sets the lock when asked for LOCKED, but asking for UNLOCKED does not clear a
// lock already held.
enum KSSTREAM_POINTER_STATE
{
    KSSTREAM_POINTER_STATE_UNLOCKED = 0,
    KSSTREAM_POINTER_STATE_LOCKED = 1,
};

using PFNKSSTREAMPOINTER = void (*)(PKSSTREAM_POINTER streamPointer);

// A pin's reference clock, in 100-ns units.
struct IKsReferenceClock
{
    virtual ULONG AddRef() = 0;
    // KsPin calls this once in its destructor for the clock it holds, so a pin must own one
    // reference to its clock.
    virtual ULONG Release() = 0;
    virtual LONGLONG GetTime() = 0;
    virtual LONGLONG GetPhysicalTime() = 0;
    virtual LONGLONG GetCorrelatedTime(PLONGLONG systemTime) = 0;
    virtual LONGLONG GetCorrelatedPhysicalTime(PLONGLONG systemTime) = 0;
    virtual NTSTATUS GetResolution(PVOID resolution) = 0;
    virtual NTSTATUS GetState(PKSSTATE state) = 0;

protected:
    // Protected and not virtual, so nobody can delete a clock through the interface; its lifetime
    // goes through AddRef and Release.
    ~IKsReferenceClock() = default;
};
using PIKSREFERENCECLOCK = IKsReferenceClock*;

// Cancelable IRP queues.
enum KSLIST_ENTRY_LOCATION
{
    KsListEntryTail = 0,
    KsListEntryHead = 1,
};

// Bit 0 asks for removal and bit 1 for the single-item form, so 3 is both together (1 | 2).
enum KSIRP_REMOVAL_OPERATION
{
    KsAcquireOnly = 0,
    KsAcquireAndRemove = 1,
    KsAcquireOnlySingleItem = 2,
    KsAcquireAndRemoveOnlySingleItem = 3,
};

#define KSCREATE_ITEM_SECURITYCHANGED 0x00000001
#define KSCREATE_ITEM_WILDCARD 0x00000002
#define KSCREATE_ITEM_NOPARAMETERS 0x00000004
#define KSCREATE_ITEM_FREEONSTOP 0x00000008

using PFNKSFILTERFACTORYPOWER = void (*)(PKSFILTERFACTORY filterFactory, DEVICE_POWER_STATE state);
using PFNKSGENERATEEVENTCALLBACK = BOOLEAN (*)(PVOID context, PKSEVENT_ENTRY eventEntry);

// Standard property and event ids.
#define KSPROPERTY_GENERAL_COMPONENTID 0
// Ids count within their own property set and repeat between sets: this one and
// KSPROPERTY_GENERAL_COMPONENTID are both 0. An id means nothing without the set's GUID.
#define KSPROPERTY_CONNECTION_STATE 0
#define KSPROPERTY_PIN_DATAINTERSECTION 6
#define KSPROPERTY_PIN_PROPOSEDATAFORMAT 19
#define KSPROPERTY_AUDIO_POSITION 14
#define KSPROPERTY_SYNTH_CAPS 2
#define KSPROPERTY_SYNTH_PORTPARAMETERS 3
#define KSPROPERTY_SYNTH_CHANNELGROUPS 4
#define KSPROPERTY_SYNTH_LATENCYCLOCK 6
#define KSPROPERTY_SYNTH_MASTERCLOCK 0
#define KSEVENT_PINCAPS_FORMATCHANGE 0
