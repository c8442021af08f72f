// One OUT and one IN ring of ten 1 ms isochronous URBs on the simulated Q6M at 44.1 kHz.
// "sim_s_per_cpu_s" is simulated seconds per second of process CPU time, "sim_s_per_wall_s" per wall
// second; "vs_timed_event" is the CPU time per simulated second divided by that of a bare 1 ms timed
// event on the same machine, measured in the same run.

#include "machine/Machine.h"
#include "machine/Scheduler.h"
#include "usb/UsbHostController.h"
#include "usb/q6m/Q6MDevice.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace
{

// Keeps two rings of isochronous URBs running on the simulated device and measures what the
// machine spends on them. The benchmark selects the configuration and both streaming interfaces,
// then submits each slot once; from there the completion routine rebuilds and resubmits the slot
// that finished, so the rings feed themselves during the timed runs. The slots share one running
// flag, and clearing it lets the rings drain before their IRPs are freed.
constexpr ULONG kRing = 10;
constexpr ULONG kPackets = 8;
constexpr LONGLONG kChunkMs = 10000;

// Stops completion here so that the IRP stays allocated for SendSync, which still reads its status
// and then frees it.
NTSTATUS Ignore(PDEVICE_OBJECT, PIRP, PVOID)
{
    return STATUS_MORE_PROCESSING_REQUIRED;
}

struct Slot
{
    PIRP Irp;
    // ULONGLONG elements keep the URB laid over them aligned to eight bytes.
    std::vector<ULONGLONG> Urb;
    std::vector<BYTE> Buffer;
    bool In;
    USBD_PIPE_HANDLE Pipe;
    ULONG MaxPacket;
    // Thousandths of a frame carried from one build of this slot to the next, below 1000 between
    // builds.
    ULONG Fraction;
    PDEVICE_OBJECT Pdo;
    bool* Running;
};

// IoReuseIrp resets the IRP, so the stack location and completion routine are filled in again for
// each submission. The routine is asked for on success, error and cancel, so the outcome is
// handled there and not from IoCallDriver's return value.
void Submit(Slot& s, PIO_COMPLETION_ROUTINE routine, PVOID context)
{
    IoReuseIrp(s.Irp, STATUS_NOT_SUPPORTED);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(s.Irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = s.Urb.data();
    IoSetCompletionRoutine(s.Irp, routine, context, TRUE, TRUE, TRUE);
    IoCallDriver(s.Pdo, s.Irp);
}

void BuildIso(Slot& s, ULONG frame)
{
    auto& iso = reinterpret_cast<URB*>(s.Urb.data())->UrbIsochronousTransfer;
    std::memset(&iso, 0, sizeof(_URB_ISOCH_TRANSFER) + kPackets * sizeof(USBD_ISO_PACKET_DESCRIPTOR));
    iso.Hdr.Length = sizeof(_URB_ISOCH_TRANSFER) + kPackets * sizeof(USBD_ISO_PACKET_DESCRIPTOR);
    iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    iso.PipeHandle = s.Pipe;
    iso.TransferFlags = s.In ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0;
    iso.TransferBuffer = s.Buffer.data();
    iso.StartFrame = frame;
    iso.NumberOfPackets = kPackets;
    // Ten builds of one slot add up to 1000: nine give 44 frames, the tenth gives 45 and leaves 0,
    // so 441 frames in all.
    s.Fraction += 100; // 44.1 kHz: 44 frames, 45 every tenth millisecond
    const ULONG frames = 44 + (s.Fraction >= 1000 ? 1 : 0);
    s.Fraction %= 1000;
    ULONG offset = 0;
    for (ULONG i = 0; i < kPackets; ++i)
    {
        // Differences of the rounded-down running total lose no frame: 44 frames over 8 packets
        // become 5, 6, 5, 6, 5, 6, 5, 6. An IN packet reserves the maximum size instead, as what
        // will arrive is not known yet.
        const ULONG bytes =
            s.In ? s.MaxPacket
                 : ((i + 1) * frames / kPackets - i * frames / kPackets) * sim::kQ6MOutFrameBytes;
        iso.IsoPacket[i].Offset = offset;
        iso.IsoPacket[i].Length = s.In ? 0 : bytes;
        offset += bytes;
    }
    iso.TransferBufferLength = offset;
}

// A slot leaves its ring when the flag is cleared or its URB failed. In either case the IRP stays
// with the slot, which is what allows it to be reused here and freed by the benchmark.
NTSTATUS Resubmit(PDEVICE_OBJECT, PIRP, PVOID context)
{
    auto* s = static_cast<Slot*>(context);
    const auto& iso = reinterpret_cast<URB*>(s->Urb.data())->UrbIsochronousTransfer;
    if (*s->Running && NT_SUCCESS(s->Irp->IoStatus.Status))
    {
        // The direction's other nine URBs cover the frames between, so frame 104 is followed by
        // 114. The sum is taken before BuildIso clears the URB that iso refers to.
        BuildIso(*s, iso.StartFrame + kRing);
        Submit(*s, &Resubmit, s);
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends a URB and lets the machine run until it completed.
NTSTATUS SendSync(PDEVICE_OBJECT pdo, URB* urb)
{
    PIRP irp = IoAllocateIrp(pdo->StackSize, FALSE);
    Slot s = {irp, {}, {}, false, nullptr, 0, 0, pdo, nullptr};
    IoReuseIrp(irp, STATUS_NOT_SUPPORTED);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine(irp, &Ignore, nullptr, TRUE, TRUE, TRUE);
    IoCallDriver(pdo, irp);
    sim::Machine::Current().RunUntilIdle();
    const NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
}

USBD_PIPE_HANDLE SelectStreaming(PDEVICE_OBJECT pdo, USBD_CONFIGURATION_HANDLE configuration, UCHAR number)
{
    std::vector<ULONGLONG> storage(16);
    auto* urb = reinterpret_cast<URB*>(storage.data());
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
    urb->UrbHeader.Length = offsetof(_URB_SELECT_INTERFACE, Interface) + UsbdInterfaceInformationSize(1);
    urb->UrbSelectInterface.ConfigurationHandle = configuration;
    urb->UrbSelectInterface.Interface.Length = UsbdInterfaceInformationSize(1);
    urb->UrbSelectInterface.Interface.InterfaceNumber = number;
    urb->UrbSelectInterface.Interface.AlternateSetting = 1;
    SendSync(pdo, urb);
    return urb->UrbSelectInterface.Interface.Pipes[0].PipeHandle;
}

void OnTick(sim::TimedEvent* event)
{
    auto* ticks = static_cast<ULONGLONG*>(event->Context);
    ++*ticks;
    sim::Scheduler& scheduler = sim::Machine::Current().GetScheduler();
    scheduler.Schedule(*event, scheduler.Now() + sim::kTicksPerMs);
}

double CpuSeconds()
{
    timespec now = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// CPU seconds for kChunkMs of virtual time with only a 1 ms timed event due.
double TimedEventSeconds()
{
    ULONGLONG ticks = 0;
    sim::TimedEvent tick = {};
    tick.Callback = &OnTick;
    tick.Context = &ticks;
    sim::Scheduler& scheduler = sim::Machine::Current().GetScheduler();
    scheduler.Schedule(tick, scheduler.Now() + sim::kTicksPerMs);
    const double start = CpuSeconds();
    sim::Machine::Current().RunForMs(kChunkMs);
    const double seconds = CpuSeconds() - start;
    // OnTick schedules the event again each time it fires, so one is still pending after the run.
    // It has to be withdrawn before tick and ticks, both locals, go out of scope.
    scheduler.Cancel(tick);
    return seconds;
}

void BM_Q6MStreaming(benchmark::State& state)
{
    sim::Machine::Boot();
    {
        sim::Q6MSettings settings;
        sim::Q6MDevice device(settings);
        sim::UsbHostController host;
        PDEVICE_OBJECT pdo = host.Plug(device);

        auto* descriptor = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(
            const_cast<BYTE*>(device.Descriptors().Configuration().data()));
        // Four entries are filled; the fifth stays zero and ends the list for
        // USBD_CreateConfigurationRequestEx.
        USBD_INTERFACE_LIST_ENTRY list[5] = {};
        for (UCHAR i = 0; i < 4; ++i)
        {
            list[i].InterfaceDescriptor =
                USBD_ParseConfigurationDescriptorEx(descriptor, descriptor, i, 0, -1, -1, -1);
        }
        PURB select = USBD_CreateConfigurationRequestEx(descriptor, list);
        SendSync(pdo, select);
        // Copied out before the request that holds it is freed.
        const USBD_CONFIGURATION_HANDLE configuration = select->UrbSelectConfiguration.ConfigurationHandle;
        ExFreePool(select);
        const USBD_PIPE_HANDLE out = SelectStreaming(pdo, configuration, sim::kQ6MOutInterface);
        const USBD_PIPE_HANDLE in = SelectStreaming(pdo, configuration, sim::kQ6MInInterface);

        bool running = true;
        std::vector<Slot> slots;
        // Each submitted IRP carries the address of its slot as completion context, so the vector
        // must not reallocate while slots are added.
        slots.reserve(2 * kRing);
        // Starts a few frames ahead of the current one. If that is 100, each direction's ten URBs
        // take frames 104 to 113.
        const ULONG first = host.CurrentFrame() + 4;
        for (ULONG i = 0; i < 2 * kRing; ++i)
        {
            const bool isIn = i >= kRing;
            const ULONG maxPacket =
                isIn ? device.Descriptors().InMaxPacket() : device.Descriptors().OutMaxPacket();
            slots.push_back({IoAllocateIrp(pdo->StackSize, FALSE),
                             std::vector<ULONGLONG>((sizeof(_URB_ISOCH_TRANSFER) + kPackets * 12) / 8 + 1),
                             std::vector<BYTE>(kPackets * maxPacket), isIn, isIn ? in : out, maxPacket, 0,
                             pdo, &running});
            BuildIso(slots.back(), first + i % kRing);
            Submit(slots.back(), &Resubmit, &slots.back());
        }
        double seconds = 0;
        double wallSeconds = 0;
        for (auto _ : state)
        {
            const double cpu = CpuSeconds();
            const auto wall = std::chrono::steady_clock::now();
            sim::Machine::Current().RunForMs(kChunkMs);
            seconds += CpuSeconds() - cpu;
            wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
        }
        running = false;
        // With the flag cleared, completions no longer resubmit. Running for twice the ring's
        // length lets the pending URBs finish, so that no IRP is freed while in flight.
        sim::Machine::Current().RunForMs(2 * kRing);
        for (Slot& s : slots)
        {
            IoFreeIrp(s.Irp);
        }
        const double simulated = static_cast<double>(state.iterations()) * kChunkMs / 1000.0;
        state.counters["sim_s_per_cpu_s"] = simulated / seconds;
        state.counters["sim_s_per_wall_s"] = simulated / wallSeconds;
        // Both sides are CPU seconds for one chunk of kChunkMs. The event is timed only now, after
        // the rings have drained, so their work does not count in the divisor.
        state.counters["vs_timed_event"] = seconds / state.iterations() / TimedEventSeconds();
    }
    sim::Machine::Shutdown();
}
BENCHMARK(BM_Q6MStreaming)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
