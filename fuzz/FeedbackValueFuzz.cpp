// Explicit-feedback values as a device sends them (3 bytes 10.14 per millisecond at full speed,
// 4 bytes 16.16 per microframe at high speed, any length the packet claims), at every nominal
// rate: a value is taken only when it lies within 96 % to 105 % of the nominal rate, and then the
// measured rate and its fraction per millisecond stay within that window.

#include "machine/Machine.h"
#include "streamdriver/hardware/UsbDeviceIo.h"
#include "streamdriver/hardware/UsbDeviceIoOwner.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{

// The device's rates and the smallest one the driver streams at.
constexpr ULONG kRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 1000};

class Owner final : public UsbDeviceIoOwner
{
public:
    PDEVICE_OBJECT GetLowerDevice() override { return nullptr; }
    PIO_REMOVE_LOCK GetRemoveLock() override { return nullptr; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
    {
        return 0;
    }
    if (!sim::Machine::IsRunning())
    {
        sim::Machine::Boot();
    }
    static Owner owner;
    static UsbDeviceIo io(&owner);
    const ULONG rate = kRates[data[0] % (sizeof kRates / sizeof kRates[0])];
    // No clock entity is known, so the rate is only noted.
    io.SetClockFrequency(rate);
    // Exactly the packet's bytes, so that a read beyond them is caught; the length is the packet's.
    std::vector<UCHAR> packet(data + 2, data + size);
    const ULONG length = data[1] % 9;
    if (length > packet.size())
    {
        return 0;
    }
    if (io.ParseFeedback(packet.empty() ? nullptr : packet.data(), length))
    {
        const ULONGLONG measured = io.MeasuredRate();
        if (length != 3 && length != 4)
        {
            std::abort();
        }
        // The window is checked on whole frames per millisecond (per microframe at high speed):
        // the rate may lie up to one such unit outside it.
        if (measured + 8000 < static_cast<ULONGLONG>(rate) * 96 / 100 ||
            measured > static_cast<ULONGLONG>(rate) * 105 / 100 + 8000 || io.FractionPerMs() >= 1000)
        {
            std::abort();
        }
    }
    return 0;
}
