#pragma once

// The ASIO driver's only road to the kernel driver: property requests on a handle of a device's
// control filter. DeviceHandle keeps the handle with a use count, so that a request running on one
// thread finishes while another thread closes the device; the handle is closed by whichever brings
// the count to 0. One wrapper per property the driver uses, all over one request template; the
// records whose layout depends on the caller's word size are built for the process's own.

#include "streamdriver/interface/ControlFilterInterface.h"
#include "win32/windows.h"

class DeviceHandle
{
public:
    DeviceHandle() = default;
    ~DeviceHandle();
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;

    // Closes a handle that is open, then opens path (read and write, no sharing, existing only);
    // false while a request still runs on the closed handle.
    // Only device-interface paths ("\\?\...") whose last component is the driver's interface GUID
    // are opened: the path comes from the registry.
    bool Open(const char* path);
    bool IsOpen() const;
    // Drops the open reference; answers the references left (requests still running).
    LONG Close();
    // IOCTL_KS_PROPERTY; false when not open, when the request fails, or when the handle was
    // closed while it ran.
    bool Ioctl(void* input, ULONG inputBytes, void* output, ULONG outputBytes, ULONG* returned);

private:
    bool Acquire();

    PVOID volatile m_Handle = INVALID_HANDLE_VALUE;
    LONG volatile m_UseCount = 0;      // the open reference and one per running request
    LONG volatile m_OpenReference = 0; // 1 while Open's reference is held
};

// Whether this process hands the kernel driver 32-bit pointers and handles.
bool IsNarrowProcess();

using ControlInterface::BufferSizesRecord;
using ControlInterface::ChannelRecord;
using ControlInterface::ClockSourcesRecord;
using ControlInterface::DeviceInfoRecord;
using ControlInterface::DeviceVersionRecord;
using ControlInterface::LatenciesRecord;
using ControlInterface::RateEntryRecord;
using ControlInterface::RateStatusRecord;

constexpr ULONG kDeviceChannels = ControlInterface::kMaxSessionChannels; // rows of a buffer record

// Device control.
bool QueryDeviceInfo(DeviceHandle& device, DeviceInfoRecord& info);
bool QueryDriverVersion(DeviceHandle& device, DeviceVersionRecord& version);
bool SendSampleRate(DeviceHandle& device, ULONG rate);
bool SendBufferSize(DeviceHandle& device, ULONG frames);
bool QueryBufferSize(DeviceHandle& device, ULONG& frames);
bool SendLossEvent(DeviceHandle& device, HANDLE event);
bool SendLossEventRelease(DeviceHandle& device);
bool QueryRateStatus(DeviceHandle& device, RateStatusRecord& status);
bool QueryRateEntry(DeviceHandle& device, ULONG index, RateEntryRecord& entry);

// ASIO client session.
bool QueryClockSources(DeviceHandle& device, ClockSourcesRecord& sources);
bool SendClockSource(DeviceHandle& device, ULONG index);
// rows: the device's channels in order, two halves each (null for an inactive channel).
bool SendInputBuffers(DeviceHandle& device, void* const (&rows)[kDeviceChannels][2], ULONG halfBytes);
bool SendOutputBuffers(DeviceHandle& device, void* const (&rows)[kDeviceChannels][2], ULONG halfBytes);
bool SendEvents(DeviceHandle& device, HANDLE half0, HANDLE half1);
bool SendEventsRelease(DeviceHandle& device);
bool SendInputBuffersRelease(DeviceHandle& device);
bool SendOutputBuffersRelease(DeviceHandle& device);
bool SendBufferDone(DeviceHandle& device, ULONG half);
bool SendStart(DeviceHandle& device);
bool SendStop(DeviceHandle& device);
bool QueryStatus(DeviceHandle& device, ULONG& flags);
bool QueryChannel(DeviceHandle& device, bool input, ULONG channel, ChannelRecord& record);
bool SendCanSampleRate(DeviceHandle& device, ULONG rate);
bool QueryLatencies(DeviceHandle& device, LatenciesRecord& latencies);
bool QueryBufferSizes(DeviceHandle& device, BufferSizesRecord& sizes);
