/*
 * Loads a small KS driver into a simulated machine and checks how the library under it behaves
 * across PnP, power, property, event and pin requests. Requests go in through handles opened by
 * interface path, or straight through sim::PnpManager and sim::KsClient. The driver's callbacks
 * record what happened in globals such as g_Log, g_Value and g_Consumed, which the tests then
 * compare. Because those globals are shared, the fixture resets them before it plugs the device,
 * and the Q6M test, which has no fixture, clears the log itself. A driver is unloaded after its
 * device is unplugged, and the machine shuts down last.
 */
#include "kernel/IoManager.h"
#include "ks/DeviceInterfaces.h"
#include "ks/KsClient.h"
#include "ks/KsFaults.h"
#include "ks/KsMachineClock.h"
#include "ks/KsObjectBag.h"
#include "ks/PnpManager.h"
#include "ks/ks.h"
#include "machine/BugCheck.h"
#include "machine/Machine.h"
#include "usb/UsbHostController.h"
#include "usb/q6m/Q6MDevice.h"
#include "win32/Win32Process.h"
#include "win32/windows.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

// A tiny AVStream driver: one filter with a value property, a word-size probe, an event that a
// SET raises, and a log of the device callbacks it saw.
const GUID kTestSet = {0x51d0c3a2, 0x77e4, 0x4c19, {0x8a, 0x60, 0x2b, 0x91, 0xe4, 0x0f, 0x6d, 0x13}};
const GUID kReference = {0x0b8e4f21, 0x5c3d, 0x4a97, {0xb2, 0x1e, 0x9d, 0x64, 0x07, 0xc8, 0x35, 0xfa}};
// The allocations and the free callbacks must use the same tag, since ExFreePoolWithTag checks it
// against the block's.
constexpr ULONG kTag = 0x544B7374; // "tsKT"

// The strings and their order are compared literally by the tests, so logging one more callback
// changes the expected sequences.
std::vector<std::string> g_Log;
ULONG g_Value = 0;
// Set by FilterCreate for filters of both factories, because both descriptors share
// kFilterDispatch. FilterClose leaves it as it is, so use it just while the filter opened last is
// still open.
PKSFILTER g_LastFilter = nullptr;

struct DeviceContext
{
    ULONG Magic;
};

void FreeContext(PVOID context)
{
    g_Log.push_back("free context");
    ExFreePoolWithTag(context, kTag);
}

// The context goes into the device's bag together with FreeContext, so the bag owns it.
// DeviceRemove must not free it: the bag can outlive the remove callback while a handle is open.
NTSTATUS DeviceAdd(PKSDEVICE device)
{
    g_Log.push_back("add");
    auto* context =
        static_cast<DeviceContext*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(DeviceContext), kTag));
    context->Magic = 0x5151;
    NTSTATUS status = KsAddItemToObjectBag(device->Bag, context, FreeContext);
    device->Context = context;
    return status;
}

// Declared ahead of its definition because DeviceStart needs the address, while the descriptor
// itself needs the dispatch tables further down.
extern const KSFILTER_DESCRIPTOR kDynamicFilter;
// Overwritten by each successful DeviceStart and not cleared on stop, so after a stop it may point
// to a factory that is gone until the next start.
PKSFILTERFACTORY g_Dynamic = nullptr;

void FreeFactoryRecord(PVOID record)
{
    g_Log.push_back("free factory record");
    ExFreePoolWithTag(record, kTag);
}

// Each start publishes a second filter from a factory that goes when the device stops.
NTSTATUS DeviceStart(PKSDEVICE device, PIRP, PCM_RESOURCE_LIST, PCM_RESOURCE_LIST)
{
    // A restart after a proper stop logs a plain "start", because Started is clear again by then.
    // "start again" would mean a second start with no stop between.
    g_Log.push_back(device->Started ? "start again" : "start");
    WCHAR reference[] = u"DYNAMIC";
    NTSTATUS status = KsCreateFilterFactory(device->FunctionalDeviceObject, &kDynamicFilter, reference,
                                            nullptr, KSCREATE_ITEM_FREEONSTOP, nullptr, nullptr, &g_Dynamic);
    if (!NT_SUCCESS(status))
    {
        return STATUS_SUCCESS;
    }
    // A new factory's interfaces start out disabled; without this call FilterPath would find
    // nothing for the dynamic categories.
    KsFilterFactorySetDeviceClassesState(g_Dynamic, TRUE);
    PVOID record = ExAllocatePoolWithTag(NonPagedPool, 16, kTag);
    // The device mutex guards the factory's bag, so the add has to sit between acquire and
    // release. The record has no use of its own: its free callback puts the moment the factory
    // dies into the log.
    KsAcquireDevice(device);
    KsAddItemToObjectBag(g_Dynamic->Bag, record, FreeFactoryRecord);
    KsReleaseDevice(device);
    return STATUS_SUCCESS;
}

// PowerDeviceD0 is 1 in the enumeration, since the unspecified state comes first, so subtracting
// it gives the number in the state's name: D3 is 4, and 4 - 1 logs as "D3".
void DeviceSetPower(PKSDEVICE, PIRP, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from)
{
    g_Log.push_back("power D" + std::to_string(from - PowerDeviceD0) + " to D" +
                    std::to_string(to - PowerDeviceD0));
}

void DeviceStop(PKSDEVICE, PIRP)
{
    g_Log.push_back("stop");
}
void DeviceRemove(PKSDEVICE, PIRP)
{
    g_Log.push_back("remove");
}
void DeviceSurprise(PKSDEVICE, PIRP)
{
    g_Log.push_back("surprise");
}

// Entries are matched by position, so each null keeps the later callbacks in their slots.
const KSDEVICE_DISPATCH kDeviceDispatch = {DeviceAdd,      DeviceStart, nullptr,        nullptr,      nullptr,
                                           DeviceStop,     nullptr,     nullptr,        DeviceRemove, nullptr,
                                           DeviceSurprise, nullptr,     DeviceSetPower, nullptr};

// Leaves IoStatus.Information alone, so the library reports the item's minimum data size: a caller
// with a 16-byte buffer still gets 4 back. Items 0 and 5 share this handler and differ in the
// property size they demand.
NTSTATUS GetValue(PIRP, PKSIDENTIFIER, PVOID data)
{
    *static_cast<ULONG*>(data) = g_Value;
    return STATUS_SUCCESS;
}

// Stores the value before raising event 0, so a client woken by the event already reads the new
// one. The event is raised on the filter the request came through, and on each set, even when the
// value is unchanged.
NTSTATUS SetValue(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    g_Value = *static_cast<ULONG*>(data);
    KsGenerateEvents(KsGetFilterFromIrp(irp), &kTestSet, 0, 0, nullptr, nullptr, nullptr);
    return STATUS_SUCCESS;
}

// Answers the caller's word size in 4 of its 8 bytes.
NTSTATUS GetWordSize(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    *static_cast<ULONG*>(data) = IoIs32bitProcess(irp) ? 32 : 64;
    // Overrides the length the library would report otherwise, which is the item's minimum of 8.
    irp->IoStatus.Information = sizeof(ULONG);
    return STATUS_SUCCESS;
}

// Requests parked by Wait until Wake or a cancel takes them off. SetUp initialises the list and
// its lock anew for each test.
LIST_ENTRY g_Waiters;
KSPIN_LOCK g_WaitersLock;

// The IRP is marked pending before it is queued, because from then on another thread may complete
// or cancel it; it must not be touched after that. With no cancel routine given, the library
// supplies its own, which ends a cancelled request with STATUS_CANCELLED.
NTSTATUS Wait(PIRP irp, PKSIDENTIFIER, PVOID)
{
    IoMarkIrpPending(irp);
    KsAddIrpToCancelableQueue(&g_Waiters, &g_WaitersLock, irp, KsListEntryTail, nullptr);
    return STATUS_PENDING;
}

// Completes the oldest waiter: Wait adds at the tail and this takes from the head. It runs as the
// set handler of item 3, and with an empty queue the set fails. The eight bytes written fit
// because item 2 demands a data buffer of at least sizeof(ULONGLONG).
NTSTATUS Wake(PIRP, PKSIDENTIFIER, PVOID)
{
    PIRP waiter = KsRemoveIrpFromCancelableQueue(&g_Waiters, &g_WaitersLock, KsListEntryHead,
                                                 KsAcquireAndRemoveOnlySingleItem);
    if (waiter == nullptr)
    {
        return STATUS_UNSUCCESSFUL;
    }
    *static_cast<ULONGLONG*>(waiter->AssociatedIrp.SystemBuffer) = 0xCAFE;
    // Status and length must be in place before the completion call, after which the IRP no longer
    // belongs to the driver.
    waiter->IoStatus.Status = STATUS_SUCCESS;
    waiter->IoStatus.Information = sizeof(ULONGLONG);
    KsCompletePendingRequest(waiter);
    return STATUS_SUCCESS;
}

// Each row gives the id, the get handler, the minimum property size, the minimum data size and the
// set handler. Items are found by the id field and not by position, so the rows need no order, and
// id 4 is simply absent. A null handler makes that direction invalid for the item.
const KSPROPERTY_ITEM kItems[] = {
    {2, Wait, sizeof(KSPROPERTY), sizeof(ULONGLONG), nullptr, nullptr, 0, nullptr, nullptr, 0},
    {3, nullptr, sizeof(KSPROPERTY), sizeof(ULONG), Wake, nullptr, 0, nullptr, nullptr, 0},
    {0, GetValue, sizeof(KSPROPERTY), sizeof(ULONG), SetValue, nullptr, 0, nullptr, nullptr, 0},
    {1, GetWordSize, sizeof(KSPROPERTY), 8, nullptr, nullptr, 0, nullptr, nullptr, 0},
    {5, GetValue, sizeof(KSP_PIN), sizeof(ULONG), nullptr, nullptr, 0, nullptr, nullptr, 0},
};
// The 5 is the number of rows in kItems and has to change with it.
const KSPROPERTY_SET kPropertySets[] = {{&kTestSet, 5, kItems, 0, nullptr}};
const KSEVENT_ITEM kEventItems[] = {{0, sizeof(KSEVENTDATA), 0, nullptr, nullptr, nullptr}};
const KSEVENT_SET kEventSets[] = {{&kTestSet, 1, kEventItems}};
const KSAUTOMATION_TABLE kAutomation = {1, sizeof(KSPROPERTY_ITEM), kPropertySets, 0, 0, nullptr,
                                        1, sizeof(KSEVENT_ITEM),    kEventSets};

NTSTATUS FilterCreate(PKSFILTER filter, PIRP)
{
    g_LastFilter = filter;
    g_Log.push_back("filter create");
    return STATUS_SUCCESS;
}

NTSTATUS FilterClose(PKSFILTER, PIRP)
{
    g_Log.push_back("filter close");
    return STATUS_SUCCESS;
}

const KSFILTER_DISPATCH kFilterDispatch = {FilterCreate, FilterClose, nullptr, nullptr};

// Pin 0 takes frames in and consumes each at once; pin 1 fills frames and keeps a clone on each
// until the test lets it go.
ULONG g_Consumed = 0;
// Sticky: one processing call below DISPATCH_LEVEL turns it false for the rest of the test. It
// also stays true if nothing was processed, so check it together with g_Consumed.
bool g_ProcessedAtDispatch = true;

// Consumes the queue frame by frame through the locked leading edge. Advancing by everything that
// remains finishes a frame and moves to the next one; STATUS_DEVICE_NOT_READY means there is no
// next frame, which ends the loop.
NTSTATUS RenderProcess(PKSPIN pin)
{
    g_ProcessedAtDispatch = g_ProcessedAtDispatch && KeGetCurrentIrql() == DISPATCH_LEVEL;
    for (PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
         edge != nullptr; edge = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED))
    {
        // Read before the advance, which uses up what remains. Frames with 40 and 48 bytes of data
        // bring the total to 88.
        g_Consumed += edge->OffsetIn.Remaining;
        if (KsStreamPointerAdvanceOffsets(edge, edge->OffsetIn.Remaining, 0, FALSE) ==
            STATUS_DEVICE_NOT_READY)
        {
            break;
        }
    }
    return STATUS_SUCCESS;
}

// Fills each queued frame and leaves a clone on it, so the frame cannot complete when the leading
// edge moves on. The clone has to be made before the advance, while the edge still points at the
// frame.
NTSTATUS CaptureProcess(PKSPIN pin)
{
    for (PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
         edge != nullptr; edge = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED))
    {
        PKSSTREAM_POINTER clone = nullptr;
        if (!NT_SUCCESS(KsStreamPointerClone(edge, nullptr, 8, &clone)))
        {
            break;
        }
        // Has to come before the advance too, because that moves Data and Remaining past the bytes
        // just filled.
        std::memset(edge->OffsetOut.Data, 0xAB, edge->OffsetOut.Remaining);
        if (KsStreamPointerAdvanceOffsets(edge, 0, edge->OffsetOut.Remaining, FALSE) ==
            STATUS_DEVICE_NOT_READY)
        {
            break;
        }
    }
    return STATUS_SUCCESS;
}

const KSPIN_DISPATCH kRenderDispatch = {nullptr, nullptr, RenderProcess, nullptr, nullptr,
                                        nullptr, nullptr, nullptr,       nullptr, nullptr};
const KSPIN_DISPATCH kCaptureDispatch = {nullptr, nullptr, CaptureProcess, nullptr, nullptr,
                                         nullptr, nullptr, nullptr,        nullptr, nullptr};
// Not const, because SetUp fills it in. It serves both as the data range the pins offer and as the
// format the tests connect with, since KSDATARANGE and KSDATAFORMAT are the same type.
KSDATARANGE g_Range = {};
const PKSDATARANGE kRanges[] = {&g_Range};
// A pin's id is its index here: 0 renders, 1 captures. Both process at DISPATCH_LEVEL and allow
// one instance at a time. The render pin processes in the run state only; the capture pin is not
// started by arriving frames and waits for KsPinAttemptProcessing.
const KSPIN_DESCRIPTOR_EX kPins[] = {
    {&kRenderDispatch,
     nullptr,
     {0, nullptr, 0, nullptr, 1, kRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, nullptr, nullptr, 0,
      nullptr},
     KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING | KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY,
     1,
     0,
     nullptr,
     nullptr},
    {&kCaptureDispatch,
     nullptr,
     {0, nullptr, 0, nullptr, 1, kRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK, nullptr, nullptr, 0,
      nullptr},
     KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING | KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING,
     1,
     0,
     nullptr,
     nullptr},
};
const GUID kCategories[] = {KSCATEGORY_TOPOLOGY};
// The pin count of 2 and the category count of 1 must follow kPins and kCategories.
const KSFILTER_DESCRIPTOR kFilter = {KSFILTER_DESCRIPTOR_VERSION,
                                     0,
                                     &kFilterDispatch,
                                     &kAutomation,
                                     &kReference,
                                     2,
                                     sizeof(KSPIN_DESCRIPTOR_EX),
                                     kPins,
                                     1,
                                     kCategories,
                                     0,
                                     0,
                                     nullptr,
                                     0,
                                     nullptr,
                                     nullptr};
// Kept apart from kCategories on purpose of lookup: FilterPath gives a path only when a category
// has exactly one interface, so a category shared by both filters would come back empty.
const GUID kDynamicCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};
const KSFILTER_DESCRIPTOR kDynamicFilter = {KSFILTER_DESCRIPTOR_VERSION,
                                            0,
                                            &kFilterDispatch,
                                            nullptr,
                                            nullptr,
                                            0,
                                            sizeof(KSPIN_DESCRIPTOR_EX),
                                            nullptr,
                                            2,
                                            kDynamicCategories,
                                            0,
                                            0,
                                            nullptr,
                                            0,
                                            nullptr,
                                            nullptr};
const KSFILTER_DESCRIPTOR* const kFilters[] = {&kFilter};
// Lists just the fixed filter; DeviceStart creates the dynamic one at run time.
const KSDEVICE_DESCRIPTOR kDevice = {&kDeviceDispatch, 1, kFilters, KSDEVICE_DESCRIPTOR_VERSION, 0};

NTSTATUS TestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    return KsInitializeDriver(driver, registryPath, &kDevice);
}

// The bus below: a physical device object that accepts every PnP and power request.
NTSTATUS BusDispatch(PDEVICE_OBJECT, PIRP irp)
{
    // Fetched before completion, as the stack location must not be read once the IRP is completed.
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = STATUS_SUCCESS;
    if (stack->MajorFunction == IRP_MJ_PNP && stack->MinorFunction == IRP_MN_QUERY_CAPABILITIES)
    {
        // The removal test reads this bit back, which shows that the query travelled down through
        // the KS driver to the bus.
        stack->Parameters.DeviceCapabilities.Capabilities->Removable = 1;
    }
    // The result goes into the IRP before completion, and the return value comes from the local
    // copy because the IRP may be gone afterwards.
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Gives each test a freshly booted machine with the KS driver started on top of a bare bus device.
// FilterPath, Open and Property are public and static so that a plain TEST can use them without
// the fixture.
class KsDeviceTest : public ::testing::Test
{
protected:
    // The machine has to be booted before any kernel call, and the globals and g_Range must be
    // ready before Plug, which runs the driver's add and start callbacks.
    void SetUp() override
    {
        sim::Machine::Boot();
        g_Log.clear();
        g_Value = 0;
        g_Consumed = 0;
        InitializeListHead(&g_Waiters);
        KeInitializeSpinLock(&g_WaitersLock);
        g_ProcessedAtDispatch = true;
        g_Range.FormatSize = sizeof(KSDATARANGE);
        g_Range.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
        g_Range.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        g_Range.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
        // The bus has no driver entry, so its PnP and power handlers are put into the dispatch
        // table by hand.
        m_Bus = sim::CurrentIo().LoadDriver(u"TestBus", nullptr);
        m_Bus->MajorFunction[IRP_MJ_PNP] = BusDispatch;
        m_Bus->MajorFunction[IRP_MJ_POWER] = BusDispatch;
        ASSERT_EQ(IoCreateDevice(m_Bus, 0, nullptr, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &m_Pdo),
                  STATUS_SUCCESS);
        // Whoever creates a device outside driver entry must clear this flag itself; Windows
        // refuses to attach another device on top while it is set.
        m_Pdo->Flags &= ~DO_DEVICE_INITIALIZING;
        // Starts as a failure so that a load that reports nothing cannot pass the check below.
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        m_Driver = sim::CurrentIo().LoadDriver(u"KsTest", TestDriverEntry, &status);
        ASSERT_EQ(status, STATUS_SUCCESS);
        ASSERT_EQ(sim::PnpManager::Plug(m_Driver, m_Pdo), STATUS_SUCCESS);
    }

    // Every test ends with the device gone and the driver unloaded under the verifier's checks.
    void TearDown() override
    {
        if (!m_Removed)
        {
            sim::PnpManager::Unplug(m_Pdo);
        }
        if (m_Driver != nullptr)
        {
            sim::CurrentIo().UnloadDriver(m_Driver, true);
        }
        sim::Machine::Shutdown();
    }

public:
    // Returns a path only when the category has exactly one; none and several both give an empty
    // string. Tests use the empty result to see that a stopped or removed device has hidden its
    // interface.
    static std::u16string FilterPath(const GUID& category = KSCATEGORY_TOPOLOGY)
    {
        std::vector<std::u16string> paths = sim::DeviceInterfaces::Paths(category);
        return paths.size() == 1 ? paths.front() : std::u16string();
    }

    // The path is a temporary that lives until the end of the full expression, so its buffer stays
    // valid throughout the CreateFileW call.
    static HANDLE Open(const GUID& category = KSCATEGORY_TOPOLOGY)
    {
        return CreateFileW(reinterpret_cast<LPCWSTR>(FilterPath(category).c_str()),
                           GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }

    // Builds a full KSP_PIN and lets propertyLength decide how much of it is sent: 24 bytes cover
    // the plain KSPROPERTY, 32 include the pin fields, and 23 cut the identifier short. The length
    // must not exceed sizeof(KSP_PIN). Returns the raw NTSTATUS, which DeviceIoControl would turn
    // into a BOOL.
    static NTSTATUS Property(HANDLE file, ULONG id, ULONG flags, void* data, ULONG dataLength,
                             ULONG* returned, ULONG propertyLength = sizeof(KSPROPERTY),
                             const GUID& set = kTestSet)
    {
        KSP_PIN property = {};
        property.Property.Set = set;
        property.Property.Id = id;
        property.Property.Flags = flags;
        return sim::CurrentIo().DeviceControl(file, IOCTL_KS_PROPERTY, &property, propertyLength, data,
                                              dataLength, returned);
    }

protected:
    PDRIVER_OBJECT m_Bus = nullptr;
    PDEVICE_OBJECT m_Pdo = nullptr;
    PDRIVER_OBJECT m_Driver = nullptr;
    bool m_Removed = false;
};

TEST_F(KsDeviceTest, PropertyRoundTripsInBothWordSizesThroughTheInterfacePath)
{
    ASSERT_FALSE(FilterPath().empty());
    for (unsigned bits : {64u, 32u})
    {
        SCOPED_TRACE(bits);
        sim::Win32Process::Current().SetWordSizeBits(bits);
        HANDLE file = Open();
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        // Differs per pass, 0x1274 for 64 bits and 0x1254 for 32, so the second read cannot
        // succeed on a value left by the first.
        ULONG value = 0x1234 + bits;
        DWORD returned = 0;
        KSPROPERTY set = {{{kTestSet, 0, KSPROPERTY_TYPE_SET}}};
        ASSERT_TRUE(DeviceIoControl(file, IOCTL_KS_PROPERTY, &set, sizeof set, &value, sizeof value,
                                    &returned, nullptr));
        ULONG read = 0;
        KSPROPERTY get = {{{kTestSet, 0, KSPROPERTY_TYPE_GET}}};
        ASSERT_TRUE(DeviceIoControl(file, IOCTL_KS_PROPERTY, &get, sizeof get, &read, sizeof read, &returned,
                                    nullptr));
        EXPECT_EQ(read, value);
        EXPECT_EQ(returned, sizeof(ULONG));
        // Eight bytes, the minimum that item 1 demands, although its handler fills just the first
        // four.
        ULONG word[2] = {};
        ULONG got = 0;
        EXPECT_EQ(Property(file, 1, KSPROPERTY_TYPE_GET, word, sizeof word, &got), STATUS_SUCCESS);
        EXPECT_EQ(word[0], bits);
        EXPECT_EQ(got, sizeof(ULONG)); // the handler's length, not the item's minimum
        EXPECT_TRUE(CloseHandle(file));
    }
    sim::Win32Process::Current().SetWordSizeBits(64);
}

TEST_F(KsDeviceTest, LibraryEnforcesItemSizesDirectionsAndIds)
{
    HANDLE file = Open();
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const GUID unknownSet = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
    struct Case
    {
        const char* name;
        ULONG id;
        ULONG flags;
        ULONG dataLength;
        ULONG propertyLength;
        const GUID* set;
        NTSTATUS status;
        ULONG returned;
    };
    // 24 is sizeof(KSPROPERTY), a 16-byte GUID plus id and flags; 32 is sizeof(KSP_PIN), which
    // item 5 requires. A data length of 0 asks for the needed size and gets 4 back with
    // STATUS_BUFFER_OVERFLOW.
    const Case cases[] = {
        {"get", 0, KSPROPERTY_TYPE_GET, 4, 24, &kTestSet, STATUS_SUCCESS, 4},
        {"get larger buffer returns the minimum", 0, KSPROPERTY_TYPE_GET, 16, 24, &kTestSet, STATUS_SUCCESS,
         4},
        {"size query", 0, KSPROPERTY_TYPE_GET, 0, 24, &kTestSet, STATUS_BUFFER_OVERFLOW, 4},
        {"data one short", 0, KSPROPERTY_TYPE_GET, 3, 24, &kTestSet, STATUS_BUFFER_TOO_SMALL, 0},
        {"set data short", 0, KSPROPERTY_TYPE_SET, 3, 24, &kTestSet, STATUS_BUFFER_TOO_SMALL, 0},
        {"property shorter than the item's minimum", 5, KSPROPERTY_TYPE_GET, 4, 24, &kTestSet,
         STATUS_INVALID_PARAMETER, 0},
        {"32-byte property", 5, KSPROPERTY_TYPE_GET, 4, 32, &kTestSet, STATUS_SUCCESS, 4},
        {"shorter than an identifier", 0, KSPROPERTY_TYPE_GET, 4, 23, &kTestSet, STATUS_INVALID_PARAMETER, 0},
        {"unknown id", 9, KSPROPERTY_TYPE_GET, 4, 24, &kTestSet, STATUS_NOT_FOUND, 0},
        {"unknown set", 0, KSPROPERTY_TYPE_GET, 4, 24, &unknownSet, STATUS_NOT_FOUND, 0},
        {"direction without handler", 1, KSPROPERTY_TYPE_SET, 8, 24, &kTestSet, STATUS_INVALID_DEVICE_REQUEST,
         0},
        {"neither get nor set", 0, 0, 4, 24, &kTestSet, STATUS_NOT_SUPPORTED, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        unsigned char data[16] = {};
        // A value that no case expects, so a length that was not written shows up.
        ULONG returned = 0xFFFF;
        NTSTATUS status = Property(file, c.id, c.flags, c.dataLength != 0 ? data : nullptr, c.dataLength,
                                   &returned, c.propertyLength, *c.set);
        EXPECT_EQ(status, c.status);
        // STATUS_BUFFER_OVERFLOW is a warning, so NT_SUCCESS is false for it, yet it carries a
        // length. For the error cases the returned column is not compared.
        if (NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW)
        {
            EXPECT_EQ(returned, c.returned);
        }
    }
    CloseHandle(file);
}

TEST_F(KsDeviceTest, GeneratedEventReachesTheClientsEventInBothWordSizes)
{
    for (unsigned bits : {64u, 32u})
    {
        SCOPED_TRACE(bits);
        sim::Win32Process::Current().SetWordSizeBits(bits);
        HANDLE file = Open();
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        // Auto-reset, so the successful wait further down also clears it, and the timeout after
        // the disable proves that no new signal came.
        HANDLE enabled = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        HANDLE other = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        KSEVENT event = {{{kTestSet, 0, KSEVENT_TYPE_ENABLE}}};
        KSEVENTDATA wide = {};
        KSEVENTDATA32 narrow = {};
        void* data = &wide;
        ULONG length = sizeof wide;
        if (bits == 32)
        {
            narrow.NotificationType = KSEVENTF_EVENT_HANDLE;
            // The 32-bit layout has room for a 32-bit handle. Nothing is lost, as Windows handles
            // carry no more than 32 significant bits.
            narrow.Event = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(enabled));
            data = &narrow;
            length = sizeof narrow;
        }
        else
        {
            wide.NotificationType = KSEVENTF_EVENT_HANDLE;
            wide.EventHandle.Event = enabled;
        }
        ULONG returned = 0;
        ASSERT_EQ(sim::CurrentIo().DeviceControl(file, IOCTL_KS_ENABLE_EVENT, &event, sizeof event, data,
                                                 length, &returned),
                  STATUS_SUCCESS);
        // Enabling alone must not signal; the set that follows does it through SetValue.
        EXPECT_EQ(WaitForSingleObject(enabled, 0), WAIT_TIMEOUT);
        ULONG value = 7;
        ASSERT_EQ(Property(file, 0, KSPROPERTY_TYPE_SET, &value, sizeof value, &returned), STATUS_SUCCESS);
        EXPECT_EQ(WaitForSingleObject(enabled, 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_TIMEOUT);
        // The event is disabled by passing the same data that enabled it, this time as the input
        // buffer.
        ASSERT_EQ(
            sim::CurrentIo().DeviceControl(file, IOCTL_KS_DISABLE_EVENT, data, length, nullptr, 0, &returned),
            STATUS_SUCCESS);
        ASSERT_EQ(Property(file, 0, KSPROPERTY_TYPE_SET, &value, sizeof value, &returned), STATUS_SUCCESS);
        EXPECT_EQ(WaitForSingleObject(enabled, 0), WAIT_TIMEOUT);
        CloseHandle(enabled);
        CloseHandle(other);
        CloseHandle(file);
    }
    sim::Win32Process::Current().SetWordSizeBits(64);
}

// Follows one handle across a stop, a restart and an unplug. The handle belongs to the fixed
// filter, so the dynamic factory is freed at each stop, while "filter close" and "free context"
// wait until after "remove".
TEST_F(KsDeviceTest, StopSurpriseRemovalAndRemovalLeaveNothingBehind)
{
    HANDLE file = Open();
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(sim::PnpManager::Send(m_Pdo, IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(sim::PnpManager::Send(m_Pdo, IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
    EXPECT_TRUE(FilterPath().empty()); // interfaces hidden while stopped
    EXPECT_EQ(sim::PnpManager::Send(m_Pdo, IRP_MN_START_DEVICE), STATUS_SUCCESS);
    EXPECT_FALSE(FilterPath().empty());
    DEVICE_CAPABILITIES capabilities;
    EXPECT_EQ(sim::PnpManager::QueryCapabilities(m_Pdo, capabilities), STATUS_SUCCESS);
    EXPECT_EQ(capabilities.Removable, 1u);
    sim::PnpManager::Unplug(m_Pdo);
    // Tells TearDown not to unplug the device again.
    m_Removed = true;
    EXPECT_TRUE(FilterPath().empty());
    // The device and its context live until the last handle closes.
    EXPECT_EQ(g_Log.back(), "remove");
    CloseHandle(file);
    // Two starts make two dynamic factories, hence two "free factory record" entries. Unplugging a
    // started device logs surprise, then stop, then remove.
    const std::vector<std::string> expected = {
        "add",      "start", "filter create",       "stop",   "free factory record", "start",
        "surprise", "stop",  "free factory record", "remove", "filter close",        "free context"};
    EXPECT_EQ(g_Log, expected);
}

// Shared with a thread running WaitOnFilter. It lives on the test's stack, so the thread must have
// ended before the test reads the results or returns.
struct Waiter
{
    HANDLE File;
    ULONGLONG Data;
    NTSTATUS Status;
    ULONG Returned;
};

// Blocks inside DeviceControl, because Wait leaves the request pending, until the request is woken
// or cancelled.
DWORD WINAPI WaitOnFilter(LPVOID parameter)
{
    auto* waiter = static_cast<Waiter*>(parameter);
    KSPROPERTY property = {{{kTestSet, 2, KSPROPERTY_TYPE_GET}}};
    waiter->Status =
        sim::CurrentIo().DeviceControl(waiter->File, IOCTL_KS_PROPERTY, &property, sizeof property,
                                       &waiter->Data, sizeof waiter->Data, &waiter->Returned);
    return 0;
}

TEST_F(KsDeviceTest, PendingPropertyCompletesWithItsDataOrIsCancelled)
{
    HANDLE file = Open();
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    Waiter first{file, 0, STATUS_PENDING, 0};
    Waiter second{file, 0, STATUS_PENDING, 0};
    HANDLE threads[2] = {CreateThread(nullptr, 0, WaitOnFilter, &first, 0, nullptr),
                         CreateThread(nullptr, 0, WaitOnFilter, &second, 0, nullptr)};
    // Lets both threads run until they are blocked in the queue. The checks below rely on the
    // first thread having queued first.
    sim::Machine::Current().RunUntilIdle();
    ASSERT_FALSE(IsListEmpty(&g_Waiters));
    ULONG value = 0;
    ULONG returned = 0;
    // Setting item 3 runs Wake, which takes the head of the queue, the first thread's request.
    ASSERT_EQ(Property(file, 3, KSPROPERTY_TYPE_SET, &value, sizeof value, &returned), STATUS_SUCCESS);
    ASSERT_EQ(WaitForSingleObject(threads[0], INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(first.Status, STATUS_SUCCESS);
    EXPECT_EQ(first.Data, 0xCAFEu);
    EXPECT_EQ(first.Returned, sizeof(ULONGLONG));

    // Gets from the list link back to the IRP that holds it. This needs a non-empty queue: in an
    // empty one Flink points at the list head and the result would be no IRP at all.
    PIRP queued = CONTAINING_RECORD(g_Waiters.Flink, IRP, Tail.Overlay.ListEntry);
    // True means that a cancel routine was installed and has been called, so the queued request
    // really was cancellable.
    EXPECT_TRUE(IoCancelIrp(queued));
    ASSERT_EQ(WaitForSingleObject(threads[1], INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(second.Status, STATUS_CANCELLED);
    EXPECT_TRUE(IsListEmpty(&g_Waiters));
    CloseHandle(threads[0]);
    CloseHandle(threads[1]);
    CloseHandle(file);
}

TEST_F(KsDeviceTest, FreeOnStopFactoryOutlivesStopWhileItsFilterIsOpen)
{
    ASSERT_NE(g_Dynamic, nullptr);
    EXPECT_FALSE(FilterPath(KSCATEGORY_RENDER).empty()); // one interface per category
    std::vector<PVOID> factories;
    // The factories are the device's children, the one from kDevice first and the one made by
    // DeviceStart after it.
    for (PVOID f = KsGetFirstChild(KsGetDevice(g_Dynamic)); f != nullptr; f = KsGetNextSibling(f))
    {
        factories.push_back(f);
    }
    ASSERT_EQ(factories.size(), 2u);
    EXPECT_EQ(factories[1], g_Dynamic);

    PUNICODE_STRING link = KsFilterFactoryGetSymbolicLink(g_Dynamic);
    ASSERT_NE(link, nullptr);
    // Length counts bytes, so it is halved to get characters; the explicit size also avoids
    // relying on a terminator.
    EXPECT_TRUE(
        sim::DeviceInterfaces::IsEnabled(std::u16string_view(link->Buffer, link->Length / sizeof(WCHAR))));

    HANDLE file = Open(KSCATEGORY_AUDIO);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(KsGetParent(g_LastFilter), g_Dynamic);
    EXPECT_EQ(sim::PnpManager::Send(m_Pdo, IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
    EXPECT_TRUE(FilterPath(KSCATEGORY_AUDIO).empty());
    // The stop has hidden the interface, but the open filter keeps its factory and the factory's
    // bag alive. Closing the handle then releases both.
    EXPECT_EQ(std::count(g_Log.begin(), g_Log.end(), "free factory record"), 0);
    CloseHandle(file);
    EXPECT_EQ(g_Log.back(), "free factory record");

    // The device has to be running again before its power state changes. This start also replaces
    // g_Dynamic, whose factory was freed by the close.
    EXPECT_EQ(sim::PnpManager::Send(m_Pdo, IRP_MN_START_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(sim::PnpManager::SetPower(m_Pdo, PowerDeviceD3), STATUS_SUCCESS);
    EXPECT_EQ(sim::PnpManager::SetPower(m_Pdo, PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_EQ(g_Log[g_Log.size() - 2], "power D0 to D3");
    EXPECT_EQ(g_Log.back(), "power D3 to D0");
}

using KsPinTest = KsDeviceTest;

// The name that opens a pin relative to its filter: the pin string, the connection, the format.
std::u16string PinName(ULONG pinId, const KSDATAFORMAT& format)
{
    // The connection and format follow the prefix as raw bytes packed two to a character. They
    // contain zeros, so the name is built with an explicit length and must not be handled as a
    // terminated string.
    std::u16string name = KSSTRING_Pin u"\\";
    KSPIN_CONNECT connect = {};
    connect.PinId = pinId;
    std::vector<unsigned char> bytes(sizeof connect + sizeof format);
    std::memcpy(bytes.data(), &connect, sizeof connect);
    std::memcpy(bytes.data() + sizeof connect, &format, sizeof format);
    name.append(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
    return name;
}

TEST_F(KsPinTest, UserModePinRunsAndWritesFramesThroughItsHandle)
{
    HANDLE filter = Open();
    ASSERT_NE(filter, INVALID_HANDLE_VALUE);
    KSDATAFORMAT format = g_Range;
    HANDLE pin = nullptr;
    ASSERT_EQ(sim::CurrentIo().OpenFile(PinName(0, format), GENERIC_WRITE, false, &pin, filter),
              STATUS_SUCCESS);
    HANDLE second = nullptr;
    EXPECT_EQ(sim::CurrentIo().OpenFile(PinName(0, format), GENERIC_WRITE, false, &second, filter),
              STATUS_INSUFFICIENT_RESOURCES); // one instance possible
    // Uses pin 1, whose single instance is still free, so the failure comes from the MIDI subtype
    // and not from the instance limit.
    KSDATAFORMAT other = format;
    other.SubFormat = KSDATAFORMAT_SUBTYPE_MIDI;
    EXPECT_EQ(sim::CurrentIo().OpenFile(PinName(1, other), GENERIC_READ, false, &second, filter),
              STATUS_NO_MATCH);

    // Without the run state the frames would just wait, as the render pin processes in that state
    // only.
    KSSTATE state = KSSTATE_RUN;
    ULONG returned = 0;
    ASSERT_EQ(Property(pin, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET, &state, sizeof state, &returned,
                       sizeof(KSPROPERTY), KSPROPSETID_Connection),
              STATUS_SUCCESS);
    unsigned char audio[2][96] = {};
    KSSTREAM_HEADER headers[2] = {};
    for (int i = 0; i < 2; ++i)
    {
        headers[i].Size = sizeof(KSSTREAM_HEADER);
        headers[i].Data = audio[i];
        headers[i].FrameExtent = sizeof audio[i];
        // Gives 40 and 48, both below the 96-byte extent, so a total of 88 shows that the pin
        // consumed the data used and not the buffer size.
        headers[i].DataUsed = 40 + 8 * i;
    }
    // A write passes its stream headers as the output buffer and has no input buffer.
    EXPECT_EQ(sim::CurrentIo().DeviceControl(pin, IOCTL_KS_WRITE_STREAM, nullptr, 0, headers, sizeof headers,
                                             &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(g_Consumed, 88u);
    EXPECT_TRUE(g_ProcessedAtDispatch);
    EXPECT_TRUE(CloseHandle(pin));
    EXPECT_TRUE(CloseHandle(filter));
}

struct Completion
{
    int Frame;
    ULONG DataUsed;
    NTSTATUS Status;
};
// SetUp does not clear this, so a test that uses it has to.
std::vector<Completion> g_Completions;

// The context pointer carries the frame number itself, not an address.
void OnFrameDone(void* context, const KSSTREAM_HEADER& header, NTSTATUS status)
{
    g_Completions.push_back(
        {static_cast<int>(reinterpret_cast<ULONG_PTR>(context)), header.DataUsed, status});
}

TEST_F(KsPinTest, FramesCompleteInOrderOnceNoCloneHoldsThem)
{
    g_Completions.clear();
    HANDLE file = Open();
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    PKSPIN pin = nullptr;
    ASSERT_EQ(sim::KsClient::CreatePin(g_LastFilter, 1, g_Range, &pin), STATUS_SUCCESS);
    EXPECT_EQ(KsPinGetParentFilter(pin), g_LastFilter);
    EXPECT_EQ(KsGetDevice(pin), KsGetDevice(g_LastFilter));
    PIKSREFERENCECLOCK clock = nullptr;
    // No clock has been set yet, and the library reports that as a failure instead of handing out
    // a null clock.
    EXPECT_EQ(KsPinGetReferenceClockInterface(pin, &clock), STATUS_DEVICE_NOT_READY);
    auto* machineClock = new sim::KsMachineClock;
    sim::KsClient::SetClock(pin, machineClock);
    machineClock->Release(); // the pin keeps it
    // This hands out a reference of its own, which the Release after the time check gives back.
    ASSERT_EQ(KsPinGetReferenceClockInterface(pin, &clock), STATUS_SUCCESS);
    sim::Machine::Current().RunForMs(3);
    EXPECT_EQ(clock->GetTime(), static_cast<LONGLONG>(KeQueryInterruptTime()));
    clock->Release();
    ASSERT_EQ(sim::KsClient::SetState(pin, KSSTATE_RUN), STATUS_SUCCESS);
    unsigned char buffers[3][32] = {};
    for (int i = 0; i < 3; ++i)
    {
        KSSTREAM_HEADER header = {};
        header.Data = buffers[i];
        header.FrameExtent = sizeof buffers[i];
        EXPECT_EQ(sim::KsClient::SubmitFrame(pin, header, OnFrameDone, reinterpret_cast<void*>(ULONG_PTR(i))),
                  STATUS_PENDING);
    }
    EXPECT_EQ(buffers[0][0], 0); // capture processing waits to be asked
    KsPinAttemptProcessing(pin, FALSE);
    // The last byte of the last frame: one processing call went through all three frames.
    EXPECT_EQ(buffers[2][31], 0xAB);
    EXPECT_EQ(KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED), nullptr);
    EXPECT_TRUE(g_Completions.empty()); // every frame still held by its clone

    KIRQL old;
    // The clone walk and the deletes run at DISPATCH_LEVEL, so nothing they call may block.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    PKSSTREAM_POINTER first = KsPinGetFirstCloneStreamPointer(pin);
    ASSERT_NE(first, nullptr);
    PKSSTREAM_POINTER second = KsStreamPointerGetNextClone(first);
    ASSERT_NE(second, nullptr);
    KsStreamPointerDelete(second);
    EXPECT_TRUE(g_Completions.empty()); // frame 1 waits for frame 0
    // The status must be set before the delete that lets the frame go. It applies to frame 0
    // alone; frame 1, released by the same delete, completes with success.
    KsStreamPointerSetStatusCode(first, STATUS_DEVICE_NOT_CONNECTED);
    KsStreamPointerDelete(first);
    KeLowerIrql(old);
    ASSERT_EQ(g_Completions.size(), 2u);
    EXPECT_EQ(g_Completions[0].Frame, 0);
    EXPECT_EQ(g_Completions[0].Status, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(g_Completions[1].Frame, 1);
    EXPECT_EQ(g_Completions[1].DataUsed, 32u);
    EXPECT_EQ(g_Completions[1].Status, STATUS_SUCCESS);

    sim::KsClient::ClosePin(pin); // the last frame's clone goes with the stop
    ASSERT_EQ(g_Completions.size(), 3u);
    EXPECT_EQ(g_Completions[2].Status, STATUS_CANCELLED);
    CloseHandle(file);
}

// Runs the same driver on a device object supplied by the USB host controller instead of the
// fixture's bus. It has no fixture, so it boots and shuts down the machine itself, and the inner
// block destroys the host and the device before the shutdown.
TEST(KsQ6M, DriverRunsOnTheSimulatedDeviceUntilItIsUnplugged)
{
    sim::Machine::Boot();
    g_Log.clear();
    {
        sim::UsbHostController host;
        sim::Q6MDevice q6m;
        PDEVICE_OBJECT pdo = host.Plug(q6m);
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        PDRIVER_OBJECT driver = sim::CurrentIo().LoadDriver(u"KsTest", TestDriverEntry, &status);
        ASSERT_EQ(status, STATUS_SUCCESS);
        ASSERT_EQ(sim::PnpManager::Plug(driver, pdo), STATUS_SUCCESS);
        std::u16string path = KsDeviceTest::FilterPath();
        EXPECT_NE(path.find(u"USB#VID_"), std::u16string::npos); // named after the device's hardware id
        HANDLE file = KsDeviceTest::Open();
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        HANDLE loss = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        KSEVENT event = {{{kTestSet, 0, KSEVENT_TYPE_ENABLE}}};
        KSEVENTDATA data = {};
        data.NotificationType = KSEVENTF_EVENT_HANDLE;
        data.EventHandle.Event = loss;
        ULONG returned = 0;
        ASSERT_EQ(sim::CurrentIo().DeviceControl(file, IOCTL_KS_ENABLE_EVENT, &event, sizeof event, &data,
                                                 sizeof data, &returned),
                  STATUS_SUCCESS);
        ULONG value = 3;
        EXPECT_EQ(KsDeviceTest::Property(file, 0, KSPROPERTY_TYPE_SET, &value, sizeof value, &returned),
                  STATUS_SUCCESS);
        EXPECT_EQ(WaitForSingleObject(loss, 0), WAIT_OBJECT_0);

        // The device first leaves the bus, then PnP removes its stack. The file is still open
        // then, so the context is freed at CloseHandle, which has to come before the driver is
        // unloaded.
        host.Unplug();
        sim::PnpManager::Unplug(pdo);
        EXPECT_TRUE(KsDeviceTest::FilterPath().empty());
        CloseHandle(file);
        CloseHandle(loss);
        sim::CurrentIo().UnloadDriver(driver, true);
        EXPECT_EQ(g_Log.back(), "free context");
    }
    sim::Machine::Shutdown();
}

TEST(KsObjectBag, FreesNewestFirstAndFailsWhenTold)
{
    std::vector<int> freed;
    // The bag takes a plain function pointer, so the lambda cannot capture anything; a static
    // pointer lets it reach the local vector.
    static std::vector<int>* order;
    order = &freed;
    static int items[3] = {1, 2, 3};
    {
        sim::KsObjectBag bag;
        for (int& item : items)
        {
            ASSERT_EQ(bag.Add(&item, [](PVOID p) { order->push_back(*static_cast<int*>(p)); }),
                      STATUS_SUCCESS);
        }
        // Makes exactly one add fail; the next one succeeds again.
        sim::KsFaults::FailBagAdds(1);
        EXPECT_EQ(bag.Add(&items[0], nullptr), STATUS_INSUFFICIENT_RESOURCES);
        // The same item may be added twice. This entry's callback records nothing, so 1 appears
        // once in the result.
        EXPECT_EQ(bag.Add(&items[0], [](PVOID) {}), STATUS_SUCCESS);
        bag.FreeAll();
        EXPECT_FALSE(bag.Contains(&items[1]));
    }
    // Checked after the bag is destroyed, so it also shows that the destructor frees nothing a
    // second time after FreeAll.
    EXPECT_EQ(freed, (std::vector<int>{3, 2, 1}));
}

} // namespace
