// Requests of the control filter's four private property sets from user mode, in both word sizes,
// through the real dispatch: the whole driver is loaded through DriverEntry and started on the
// simulated Q6M once, and each input opens a handle, sends up to 16 requests whose property record
// and data come from the input, closes the handle and lets the device settle; every 256 inputs the
// device is removed and the pool must be back to what the driver holds without it. Pointers in the
// records reach a registered user arena when a word carries the tag 0xA55A in its top 16 bits;
// every other pointer is refused as the user address space is strict. WAIT and READ, which park
// by design, are left out. Nothing may crash, bug-check, read out of bounds or leak pool memory.

#include "kernel/IoManager.h"
#include "kernel/Kernel.h"
#include "kernel/Pool.h"
#include "kernel/UserMemory.h"
#include "ks/DeviceInterfaces.h"
#include "ks/PnpManager.h"
#include "machine/Machine.h"
#include "machine/Scheduler.h"
#include "streamdriver/hardware/AsioClientProperties.h"
#include "streamdriver/hardware/ControlFilter.h"
#include "streamdriver/hardware/DeviceControlProperties.h"
#include "streamdriver/hardware/DeviceRequestProperties.h"
#include "streamdriver/hardware/Driver.h"
#include "streamdriver/hardware/MidiClientProperties.h"
#include "usb/UsbHostController.h"
#include "usb/q6m/Q6MDevice.h"
#include "win32/windows.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <vector>

namespace
{

constexpr size_t kArenaBytes = 1 << 17;
constexpr ULONG kPointerTag = 0xA55A;

struct SetInfo
{
    const GUID* Set;
    ULONG Count;
};

struct Rig
{
    sim::UsbHostController* Host = nullptr;
    sim::Q6MDevice* Q6M = nullptr;
    PDEVICE_OBJECT Pdo = nullptr;
    PDRIVER_OBJECT Driver = nullptr;
    std::u16string Path;
    UCHAR* Arena = nullptr;
    // Pool blocks of the loaded driver without a device: what a removal must come back to.
    ULONG Baseline = 0;
    ULONG Inputs = 0;
};

// Adds and starts the device; aborts when it does not start.
void StartDevice(Rig& rig)
{
    rig.Pdo = rig.Host->Plug(*rig.Q6M);
    if (!NT_SUCCESS(sim::PnpManager::AddDevice(rig.Driver, rig.Pdo)) ||
        !NT_SUCCESS(sim::PnpManager::Send(rig.Pdo, IRP_MN_START_DEVICE)))
    {
        std::abort();
    }
    const std::vector<std::u16string> paths = sim::DeviceInterfaces::Paths(KSCATEGORY_TOPOLOGY);
    if (paths.size() != 1)
    {
        std::abort();
    }
    rig.Path = paths.front();
}

Rig& TheRig()
{
    static Rig rig;
    if (rig.Host != nullptr)
    {
        return rig;
    }
    sim::Machine::Boot();
    rig.Host = new sim::UsbHostController();
    sim::Q6MSettings settings;
    settings.OutSinkFrames = 64;
    rig.Q6M = new sim::Q6MDevice(settings);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    rig.Driver = sim::CurrentIo().LoadDriver(u"Q6M", DriverEntry, &status);
    if (rig.Driver == nullptr)
    {
        std::abort();
    }
    rig.Baseline = static_cast<ULONG>(sim::CurrentKernel().GetPool().LiveBlocks());
    StartDevice(rig);
    void* arena = mmap(nullptr, kArenaBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (arena == MAP_FAILED)
    {
        std::abort();
    }
    rig.Arena = static_cast<UCHAR*>(arena);
    sim::CurrentKernel().GetUserMemory().SetStrict(true);
    sim::CurrentKernel().GetUserMemory().Register(rig.Arena, kArenaBytes, true);
    sim::Machine::Current().RunForMs(10);
    return rig;
}

// Tagged words become pointers into the arena, in the caller's word size.
void PlacePointers(std::vector<UCHAR>& bytes, bool caller32Bit, UCHAR* arena)
{
    const size_t word = caller32Bit ? 4 : 8;
    for (size_t at = 0; at + word <= bytes.size(); at += word)
    {
        ULONGLONG value = 0;
        std::memcpy(&value, bytes.data() + at, word);
        const ULONG top = static_cast<ULONG>(value >> (word * 8 - 16)) & 0xFFFF;
        if (top != kPointerTag)
        {
            continue;
        }
        const auto target = reinterpret_cast<ULONGLONG>(arena) + (value & 0xFFFF) * 2;
        std::memcpy(bytes.data() + at, &target, word);
    }
}

bool Parks(const GUID& set, ULONG id, ULONG flags)
{
    return (flags & KSPROPERTY_TYPE_GET) != 0 && ((set == KSPROPSETID_AsioClient && id == KSPROPERTY_ASIOCLIENT_WAIT) ||
                                                  (set == KSPROPSETID_MidiClient && id == KSPROPERTY_MIDICLIENT_READ));
}

// The device keeps what it allocated once (rings, formats) until it goes: every 256 inputs it is
// removed, and the pool must be back where it was before the device came, before it is added again.
void Check(Rig& rig, bool streamed)
{
    sim::Machine& machine = sim::Machine::Current();
    if (machine.GetScheduler().TakeBugCheck())
    {
        std::abort();
    }
    // Streams stop 100 ms after their last client at the earliest; the MIDI cycle within 1 ms.
    machine.RunForMs(streamed ? 200 : 3);
    if (++rig.Inputs % 256 != 0)
    {
        return;
    }
    sim::PnpManager::Remove(rig.Pdo);
    rig.Host->Unplug();
    machine.RunForMs(1000);
    if (sim::CurrentKernel().GetPool().LiveBlocks() != rig.Baseline)
    {
        std::fprintf(stderr, "pool left after removal: %s\n", sim::CurrentKernel().GetPool().Outstanding().c_str());
        std::abort();
    }
    StartDevice(rig);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const SetInfo sets[] = {{&KSPROPSETID_DeviceControl, kDeviceControlPropertyCount},
                                   {&KSPROPSETID_AsioClient, kAsioClientPropertyCount},
                                   {&KSPROPSETID_DeviceRequest, kDeviceRequestPropertyCount},
                                   {&KSPROPSETID_MidiClient, kMidiClientPropertyCount}};
    if (size < 1)
    {
        return 0;
    }
    Rig& rig = TheRig();
    const bool caller32Bit = (data[0] & 1) != 0;
    HANDLE file = nullptr;
    if (!NT_SUCCESS(sim::CurrentIo().OpenFile(rig.Path, GENERIC_READ | GENERIC_WRITE, caller32Bit, &file)))
    {
        std::abort();
    }
    bool streamed = false;
    size_t at = 1;
    for (int request = 0; request < 16 && at + 5 <= size; ++request)
    {
        const UCHAR head = data[at];
        const SetInfo& set = sets[head & 3];
        const ULONG flags = (head & 4) != 0 ? KSPROPERTY_TYPE_GET : (head & 8) != 0 ? KSPROPERTY_TYPE_SET
                                                                                     : KSPROPERTY_TYPE_BASICSUPPORT;
        const ULONG id = data[at + 1] % (set.Count + 1);
        static const ULONG propertyLengths[] = {24, 32, 48, 96, 16, 40};
        const ULONG propertyLength = propertyLengths[data[at + 2] % 6];
        const ULONG dataLength = (static_cast<ULONG>(data[at + 3]) | static_cast<ULONG>(data[at + 4]) << 8) % 4200;
        at += 5;
        if (Parks(*set.Set, id, flags))
        {
            continue;
        }
        std::vector<UCHAR> property(propertyLength, 0);
        const KSPROPERTY identifier = {{{*set.Set, id, flags}}};
        std::memcpy(property.data(), &identifier, propertyLength < sizeof identifier ? propertyLength : sizeof identifier);
        for (size_t i = sizeof identifier; i < propertyLength && at < size; ++i)
        {
            property[i] = data[at++];
        }
        std::vector<UCHAR> payload(dataLength, 0);
        for (size_t i = 0; i < dataLength && at < size; ++i)
        {
            payload[i] = data[at++];
        }
        PlacePointers(property, caller32Bit, rig.Arena);
        PlacePointers(payload, caller32Bit, rig.Arena);
        streamed = streamed || (*set.Set == KSPROPSETID_AsioClient && id == KSPROPERTY_ASIOCLIENT_START) ||
                   *set.Set == KSPROPSETID_MidiClient || *set.Set == KSPROPSETID_DeviceControl;
        ULONG returned = 0;
        const NTSTATUS status =
            sim::CurrentIo().DeviceControl(file, IOCTL_KS_PROPERTY, property.data(), propertyLength,
                                           payload.empty() ? nullptr : payload.data(), dataLength, &returned);
        // A size query (STATUS_BUFFER_OVERFLOW) answers the size it needs; data never exceeds the buffer.
        if (NT_SUCCESS(status) && returned > dataLength)
        {
            std::abort();
        }
        sim::Machine::Current().RunForMs(1);
    }
    CloseHandle(file);
    Check(rig, streamed);
    return 0;
}
