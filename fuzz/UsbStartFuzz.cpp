// The driver's USB start path on a device whose configuration descriptor comes from the input:
// descriptor reads, SELECT_CONFIGURATION with the interface list built from it, the pipes and
// their isochronous buffers, the clock entities, a rate write and isochronous streaming for a few
// milliseconds, then the stop. The first byte picks the variant and the form of the rest: the
// Q6M's own descriptor patched at (offset, value) pairs, or the bytes as they are. Nothing may
// crash, read out of bounds, hang, leak pool memory or keep a remove lock held.

#include "kernel/Kernel.h"
#include "kernel/Pool.h"
#include "machine/Machine.h"
#include "streamdriver/hardware/UsbDeviceIo.h"
#include "streamdriver/hardware/UsbDeviceIoOwner.h"
#include "usb/UsbHostController.h"
#include "usb/q6m/Q6MDevice.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

// The Q6M answering configuration reads with the fuzzed bytes.
class FuzzedDevice final : public sim::UsbDevice
{
public:
    FuzzedDevice(sim::Q6MDevice& inner, std::vector<BYTE> configuration)
        : m_Inner(inner), m_Configuration(std::move(configuration))
    {
    }

    void Attach(sim::UsbPort* port) override { m_Inner.Attach(port); }
    bool IsHighSpeed() const override { return m_Inner.IsHighSpeed(); }
    const USB_DEVICE_DESCRIPTOR& DeviceDescriptor() const override { return m_Inner.DeviceDescriptor(); }
    const BYTE* ConfigurationDescriptor(ULONG& bytes) const override
    {
        bytes = static_cast<ULONG>(m_Configuration.size());
        return m_Configuration.data();
    }
    sim::UsbHandshake Control(const sim::UsbSetupPacket& setup, BYTE* data, ULONG& bytes) override
    {
        if (setup.bmRequestType == 0x80 && setup.bRequest == USB_REQUEST_GET_DESCRIPTOR &&
            static_cast<UCHAR>(setup.wValue >> 8) == USB_CONFIGURATION_DESCRIPTOR_TYPE)
        {
            bytes = std::min<ULONG>(static_cast<ULONG>(m_Configuration.size()), setup.wLength);
            if (bytes != 0)
            {
                std::memcpy(data, m_Configuration.data(), bytes);
            }
            return sim::UsbHandshake::Ack;
        }
        return m_Inner.Control(setup, data, bytes);
    }
    sim::UsbHandshake IsoOut(UCHAR endpoint, ULONG frame, const sim::UsbIsoPackets& packets) override
    {
        return m_Inner.IsoOut(endpoint, frame, packets);
    }
    sim::UsbHandshake IsoIn(UCHAR endpoint, ULONG frame, sim::UsbIsoPackets& packets) override
    {
        return m_Inner.IsoIn(endpoint, frame, packets);
    }
    sim::UsbHandshake BulkOut(UCHAR endpoint, const BYTE* data, ULONG bytes) override
    {
        return m_Inner.BulkOut(endpoint, data, bytes);
    }
    sim::UsbHandshake BulkIn(UCHAR endpoint, BYTE* data, ULONG capacity, ULONG& bytes) override
    {
        return m_Inner.BulkIn(endpoint, data, capacity, bytes);
    }

private:
    sim::Q6MDevice& m_Inner;
    std::vector<BYTE> m_Configuration;
};

// The transport's owner for the whole process: one remove lock, so that an input allocates nothing
// that outlives it (libFuzzer then has no cause to rerun it for leaks), and the lower device of
// the input at hand. Every hold on the lock must be released by the end of an input.
class ProcessOwner final : public UsbDeviceIoOwner
{
public:
    ProcessOwner() { IoInitializeRemoveLockEx(&m_RemoveLock, 0x7a7a7546, 0, 0, sizeof(IO_REMOVE_LOCK)); }
    void SetLowerDevice(PDEVICE_OBJECT lower) { m_Lower = lower; }
    PDEVICE_OBJECT GetLowerDevice() override { return m_Lower; }
    PIO_REMOVE_LOCK GetRemoveLock() override { return &m_RemoveLock; }
    bool Idle() const { return m_RemoveLock.IoCount == 1 && m_RemoveLock.Record->Holds == 0; }

private:
    PDEVICE_OBJECT m_Lower = nullptr;
    IO_REMOVE_LOCK m_RemoveLock;
};

ProcessOwner& Owner()
{
    static auto* owner = new ProcessOwner;
    return *owner;
}

void FillOutput(PVOID, LONG, ULONG, ULONG, PVOID*, ULONG, bool, LONG, ULONG) {}
void OutputDone(PVOID, LONG, ULONG, ULONG, PVOID) {}
void InputData(PVOID, LONG, ULONG, ULONG, PUCHAR, ULONG, ULONG, LONG) {}
void StreamError(PVOID) {}

// The simulated device, as it comes out of its constructor, for each of the four variants. Its
// delay line and tables are far larger than what the driver allocates: building them per input
// cost most of the input's time. A copy of the pristine one per input gives every input the same
// fresh device while the device's buffers are reused.
sim::Q6MDevice& FreshDevice(uint8_t variant)
{
    struct Variant
    {
        explicit Variant(const sim::Q6MSettings& settings) : Pristine(settings), Working(Pristine) {}
        const sim::Q6MDevice Pristine;
        sim::Q6MDevice Working;
    };
    static Variant* variants[4] = {};
    Variant*& slot = variants[variant & 3];
    if (slot == nullptr)
    {
        sim::Q6MSettings settings;
        settings.ExplicitFeedback = (variant & 1) != 0;
        settings.HighSpeed = (variant & 2) == 0;
        settings.OutSinkFrames = 64;
        settings.MidiSinkBytes = 64;
        slot = new Variant(settings);
    }
    slot->Working = slot->Pristine;
    return slot->Working;
}

void Run(const uint8_t* data, size_t size)
{
    sim::Q6MDevice& q6m = FreshDevice(data[0]);
    std::vector<BYTE> configuration;
    if ((data[0] & 4) != 0)
    {
        configuration.assign(data + 1, data + size);
    }
    else
    {
        ULONG bytes = 0;
        const BYTE* own = q6m.ConfigurationDescriptor(bytes);
        configuration.assign(own, own + bytes);
        for (size_t i = 1; i + 2 < size; i += 3)
        {
            const size_t offset = (static_cast<size_t>(data[i]) | static_cast<size_t>(data[i + 1]) << 8) % bytes;
            configuration[offset] = data[i + 2];
        }
    }
    FuzzedDevice device(q6m, std::move(configuration));
    // One host controller for the process (its request table is large); each input plugs its
    // device into it and pulls it out again.
    static auto* host = new sim::UsbHostController;
    PDEVICE_OBJECT pdo = host->Plug(device);
    {
        Owner().SetLowerDevice(pdo);
        UsbDeviceIo io(&Owner());
        InterfaceProfile profile = {};
        profile.Reserved[1] = 24;
        profile.AlternateSettings[1] = 1;
        profile.AlternateSettings[2] = 1;
        profile.AudioEnabled = 1;
        if (NT_SUCCESS(io.Start(profile)))
        {
            io.SetClockFrequency(48000);
            io.SetOutputCallbacks(&FillOutput, &OutputDone, nullptr);
            io.SetInputCallback(&InputData, nullptr);
            io.SetStreamErrorCallback(&StreamError, nullptr);
            if (NT_SUCCESS(io.BuildIsoTransfers()))
            {
                sim::Machine::Current().RunForMs(4);
            }
            io.StopIsoStreaming();
            (void)io.StartPipes();
            (void)io.StopPipes();
        }
        io.Stop();
        sim::Machine::Current().RunForMs(1);
    }
    host->Unplug();
    // Whatever the device's loss still completes runs now, before its device object goes.
    sim::Machine::Current().RunForMs(1);
    IoDeleteDevice(pdo);
}

} // namespace

// Each input builds and frees megabytes of pool memory: with the sanitizer's default quarantine of
// 256 MB every input lands on fresh pages, which costs more than the input itself. 16 MB still
// outlasts a whole input, so a use after free within one is still caught.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 4096)
    {
        return 0;
    }
    if (!sim::Machine::IsRunning())
    {
        sim::Machine::Boot();
    }
    // Exactly the input's bytes, so that a read beyond them is caught.
    std::vector<uint8_t> copy(data, data + size);
    Run(copy.data(), copy.size());
    if (sim::CurrentKernel().GetPool().LiveBlocks() != 0 || !Owner().Idle())
    {
        std::abort();
    }
    return 0;
}
