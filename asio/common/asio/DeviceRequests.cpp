/*
 * Turns each driver operation into one synchronous property request. A wrapper picks the set, id
 * and record, Request builds the header and checks the answer, and DeviceHandle::Ioctl makes the
 * call while holding a reference on the handle. Open must succeed first; without an open reference
 * or a running request to join, calls return false without reaching the driver. Pointers and
 * handles pass through Narrowed, which checks that they fit the word size chosen by
 * IsNarrowProcess. A false result does not say which step failed.
 */
#include "asio/common/asio/DeviceRequests.h"

#include <cstring>
#include <string_view>

namespace
{

using namespace ControlInterface;

constexpr DWORD kIoctlKsProperty = 0x2F0003;
constexpr ULONG kGet = 1;
constexpr ULONG kSet = 2;
constexpr GUID kDeviceControl = KSPROPSETID_DeviceControl;
constexpr GUID kAsioClient = KSPROPSETID_AsioClient;
constexpr std::string_view kInterfaceGuidText = "{5e0a17b8-3c9d-4a62-8f1e-0d7b2c96a4e3}";

// The one request path. A get's record is cleared first and must come back whole: a short answer
// would leave the caller reading what the kernel driver never wrote.
template <typename Record>
bool Request(DeviceHandle& device, const GUID& set, ULONG id, ULONG flags, Record& record,
             const ULONG* index = nullptr)
{
    IndexedProperty header = {{{{set, id, flags}}}, index == nullptr ? 0 : *index, 0};
    if (flags == kGet)
    {
        std::memset(&record, 0, sizeof record);
    }
    ULONG returned = 0;
    // The header's length, not the index value, tells the two kinds apart: index 0 still sends the
    // 32-byte header, a null index the 24-byte one.
    const ULONG headerBytes = index == nullptr ? sizeof(KSPROPERTY) : sizeof(IndexedProperty);
    if (!device.Ioctl(&header, headerBytes, &record, sizeof record, &returned))
    {
        return false;
    }
    // A set is judged by the call alone; its returned byte count does not matter.
    return flags != kGet || returned == sizeof record;
}

bool SendOne(DeviceHandle& device, const GUID& set, ULONG id)
{
    ULONG one = 1;
    return Request(device, set, id, kSet, one);
}

bool SendValue(DeviceHandle& device, const GUID& set, ULONG id, ULONG value)
{
    return Request(device, set, id, kSet, value);
}

// Converts and compares the round trip: 0x100001000 cut to 32 bits is 0x1000, which differs, so
// the answer is false. Null passes as 0. out is written even on failure.
template <typename Pointer> bool Narrowed(const void* pointer, Pointer& out)
{
    const auto value = reinterpret_cast<ULONG_PTR>(pointer);
    out = static_cast<Pointer>(value);
    return static_cast<ULONG_PTR>(out) == value;
}

// A pointer a 32-bit process could not have handed over is refused, never cut.
template <unsigned Bits>
bool SendBuffers(DeviceHandle& device, ULONG id, void* const (&rows)[kDeviceChannels][2], ULONG halfBytes)
{
    BufferRecordT<Bits> record = {};
    for (ULONG row = 0; row < kDeviceChannels; ++row)
    {
        for (ULONG half = 0; half < 2; ++half)
        {
            if (!Narrowed(rows[row][half], record.Buffers[row][half]))
            {
                return false;
            }
        }
    }
    record.HalfBytes = halfBytes;
    return Request(device, kAsioClient, id, kSet, record);
}

// Calls without template arguments land here, since Bits cannot be deduced; the explicit <32> and
// <64> reach the template instead of calling this overload again.
bool SendBuffers(DeviceHandle& device, ULONG id, void* const (&rows)[kDeviceChannels][2], ULONG halfBytes)
{
    return IsNarrowProcess() ? SendBuffers<32>(device, id, rows, halfBytes)
                             : SendBuffers<64>(device, id, rows, halfBytes);
}

// Handles a 32-bit process gives stand in the first 32-bit fields.
template <typename Record> bool SendEventPair(DeviceHandle& device, HANDLE half0, HANDLE half1)
{
    Record record = {};
    return Narrowed(half0, record.Handles[0]) && Narrowed(half1, record.Handles[1]) &&
           Request(device, kAsioClient, KSPROPERTY_ASIOCLIENT_EVENTS, kSet, record);
}

template <typename Word> bool SendLoss(DeviceHandle& device, HANDLE event)
{
    LossEventRecord record = {};
    Word handle = 0;
    if (!Narrowed(event, handle))
    {
        return false;
    }
    // The handle fills the first 4 or 8 bytes and the rest stays zero, so on little-endian Windows
    // a 32-bit handle 0x1A4 also reads as 0x1A4 from the 64-bit field.
    std::memcpy(&record, &handle, sizeof handle);
    return Request(device, kDeviceControl, KSPROPERTY_DEVICECONTROL_LOSS_EVENT, kSet, record);
}

bool IsDeviceInterfacePath(std::string_view path)
{
    // The GUID text has 38 characters, so a path of 42 or fewer has nothing between the prefix and
    // the GUID and is refused.
    if (path.size() <= 4 + kInterfaceGuidText.size() || path.substr(0, 4) != "\\\\?\\")
    {
        return false;
    }
    // The prefix guarantees a backslash to find. The GUID must be the whole last component: one
    // that merely ends a longer component, as after a '#', fails the length check.
    const std::string_view last = path.substr(path.find_last_of('\\') + 1);
    if (last.size() != kInterfaceGuidText.size())
    {
        return false;
    }
    for (std::size_t i = 0; i < last.size(); ++i)
    {
        const char a = last[i], b = kInterfaceGuidText[i];
        // Only the path's letters are folded, 'E' to 'e' for example, so kInterfaceGuidText must
        // stay lower case.
        if (a != b && !(a >= 'A' && a <= 'F' && a - 'A' + 'a' == b))
        {
            return false;
        }
    }
    return true;
}

} // namespace

// Does not wait for running requests: they still touch the count and the handle afterwards, so the
// object must outlive them.
DeviceHandle::~DeviceHandle()
{
    Close();
}

bool DeviceHandle::Open(const char* path)
{
    // The old handle is given up before the new path is checked, so a failed Open leaves the
    // device closed.
    Close();
    // A request still running on a closed handle owns it until it ends, and the last one out gives
    // it back: opening before that would overwrite its count and leak the exclusive handle.
    if (m_UseCount != 0 || m_Handle != INVALID_HANDLE_VALUE)
    {
        return false;
    }
    if (path == nullptr || !IsDeviceInterfacePath(path))
    {
        return false;
    }
    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
    {
        return false;
    }
    // The order matters: Acquire succeeds once the count is positive, so the handle must be in
    // place by then, and Close may drop the open reference once it is set, so the count must
    // already include it.
    InterlockedExchangePointer(&m_Handle, handle);
    InterlockedExchange(&m_UseCount, 1);
    InterlockedExchange(&m_OpenReference, 1);
    return true;
}

bool DeviceHandle::IsOpen() const
{
    // Stays true after Close while a request is still running, because the handle is kept until
    // the last reference goes.
    return m_Handle != INVALID_HANDLE_VALUE;
}

LONG DeviceHandle::Close()
{
    // Only the open reference is dropped, once: a second Close never takes a running request's.
    if (InterlockedExchange(&m_OpenReference, 0) == 0)
    {
        return m_UseCount;
    }
    // With one request running the count goes from 2 to 1: Close answers 1 and leaves the handle
    // to that request. With none it goes from 1 to 0 and the handle is closed here.
    const LONG left = InterlockedDecrement(&m_UseCount);
    if (left == 0)
    {
        CloseHandle(InterlockedExchangePointer(&m_Handle, INVALID_HANDLE_VALUE));
    }
    return left;
}

// A request only joins a handle that still holds its open reference, so it never uses a handle
// that a finished Close gave back.
bool DeviceHandle::Acquire()
{
    LONG count = m_UseCount;
    while (count > 0)
    {
        // A plain increment could raise 0 to 1 and revive a closed handle; the exchange succeeds
        // only if the count is still the positive value just read, else the loop retries with the
        // newer one.
        const LONG seen = InterlockedCompareExchange(&m_UseCount, count + 1, count);
        if (seen == count)
        {
            return true;
        }
        count = seen;
    }
    return false;
}

bool DeviceHandle::Ioctl(void* input, ULONG inputBytes, void* output, ULONG outputBytes, ULONG* returned)
{
    if (!Acquire())
    {
        return false;
    }
    DWORD bytes = 0;
    const BOOL done =
        DeviceIoControl(m_Handle, kIoctlKsProperty, input, inputBytes, output, outputBytes, &bytes, nullptr);
    if (returned != nullptr)
    {
        *returned = bytes;
    }
    // The last reference gone means the device was closed while the request ran.
    const bool closedMeanwhile = InterlockedDecrement(&m_UseCount) == 0;
    if (closedMeanwhile)
    {
        // The result is false even if the driver completed the request, so callers cannot take
        // false as proof that nothing happened.
        CloseHandle(InterlockedExchangePointer(&m_Handle, INVALID_HANDLE_VALUE));
        return false;
    }
    return done != FALSE;
}

bool IsNarrowProcess()
{
    if (sizeof(void*) == 4)
    {
        return true;
    }
    // Pointers are 8 bytes wide here, yet the process may still be reported as WOW64; this is the
    // case in which Narrowed can refuse a value. A failed query counts as not narrow.
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) != FALSE && wow64 != FALSE;
}

bool QueryDeviceInfo(DeviceHandle& device, DeviceInfoRecord& info)
{
    return Request(device, kDeviceControl, KSPROPERTY_DEVICECONTROL_INFO, kGet, info);
}

bool QueryDriverVersion(DeviceHandle& device, DeviceVersionRecord& version)
{
    return Request(device, kDeviceControl, KSPROPERTY_DEVICECONTROL_VERSION, kGet, version);
}

bool SendSampleRate(DeviceHandle& device, ULONG rate)
{
    return SendValue(device, kDeviceControl, KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, rate);
}

bool SendBufferSize(DeviceHandle& device, ULONG frames)
{
    return SendValue(device, kDeviceControl, KSPROPERTY_DEVICECONTROL_BUFFER_SIZE, frames);
}

// Reads the property that SendBufferSize writes. Request clears frames first, so the caller's
// earlier value is lost even when the query fails.
bool QueryBufferSize(DeviceHandle& device, ULONG& frames)
{
    return Request(device, kDeviceControl, KSPROPERTY_DEVICECONTROL_BUFFER_SIZE, kGet, frames);
}

bool SendLossEvent(DeviceHandle& device, HANDLE event)
{
    return IsNarrowProcess() ? SendLoss<ULONG>(device, event) : SendLoss<ULONGLONG>(device, event);
}

bool SendLossEventRelease(DeviceHandle& device)
{
    return SendOne(device, kDeviceControl, KSPROPERTY_DEVICECONTROL_LOSS_EVENT_RELEASE);
}

bool QueryRateStatus(DeviceHandle& device, RateStatusRecord& status)
{
    return Request(device, kDeviceControl, KSPROPERTY_DEVICECONTROL_RATE_STATUS, kGet, status);
}

// index is passed by address so that entry 0 is also sent with the indexed header.
bool QueryRateEntry(DeviceHandle& device, ULONG index, RateEntryRecord& entry)
{
    return Request(device, kDeviceControl, KSPROPERTY_DEVICECONTROL_RATE_ENTRY, kGet, entry, &index);
}

bool QueryClockSources(DeviceHandle& device, ClockSourcesRecord& sources)
{
    return Request(device, kAsioClient, KSPROPERTY_ASIOCLIENT_CLOCK_SOURCES, kGet, sources);
}

bool SendClockSource(DeviceHandle& device, ULONG index)
{
    ClockSourcesRecord record = {};
    // Offset 4 is just past Count, the Index of the first entry; the whole record is sent, with
    // Count and all other fields zero.
    std::memcpy(reinterpret_cast<UCHAR*>(&record) + 4, &index, sizeof index);
    return Request(device, kAsioClient, KSPROPERTY_ASIOCLIENT_CLOCK_SOURCES, kSet, record);
}

bool SendInputBuffers(DeviceHandle& device, void* const (&rows)[kDeviceChannels][2], ULONG halfBytes)
{
    return SendBuffers(device, KSPROPERTY_ASIOCLIENT_INPUT_BUFFERS, rows, halfBytes);
}

bool SendOutputBuffers(DeviceHandle& device, void* const (&rows)[kDeviceChannels][2], ULONG halfBytes)
{
    return SendBuffers(device, KSPROPERTY_ASIOCLIENT_OUTPUT_BUFFERS, rows, halfBytes);
}

bool SendEvents(DeviceHandle& device, HANDLE half0, HANDLE half1)
{
    return IsNarrowProcess() ? SendEventPair<EventsRecord32>(device, half0, half1)
                             : SendEventPair<EventsRecord>(device, half0, half1);
}

bool SendEventsRelease(DeviceHandle& device)
{
    return SendOne(device, kAsioClient, KSPROPERTY_ASIOCLIENT_EVENTS_RELEASE);
}

bool SendInputBuffersRelease(DeviceHandle& device)
{
    return SendOne(device, kAsioClient, KSPROPERTY_ASIOCLIENT_INPUT_BUFFERS_RELEASE);
}

bool SendOutputBuffersRelease(DeviceHandle& device)
{
    return SendOne(device, kAsioClient, KSPROPERTY_ASIOCLIENT_OUTPUT_BUFFERS_RELEASE);
}

bool SendBufferDone(DeviceHandle& device, ULONG half)
{
    return SendValue(device, kAsioClient, KSPROPERTY_ASIOCLIENT_BUFFER_DONE, half);
}

bool SendStart(DeviceHandle& device)
{
    return SendOne(device, kAsioClient, KSPROPERTY_ASIOCLIENT_START);
}

bool SendStop(DeviceHandle& device)
{
    return SendOne(device, kAsioClient, KSPROPERTY_ASIOCLIENT_STOP);
}

bool QueryStatus(DeviceHandle& device, ULONG& flags)
{
    return Request(device, kAsioClient, KSPROPERTY_ASIOCLIENT_STATUS, kGet, flags);
}

bool QueryChannel(DeviceHandle& device, bool input, ULONG channel, ChannelRecord& record)
{
    return Request(device, kAsioClient,
                   input ? KSPROPERTY_ASIOCLIENT_INPUT_CHANNEL : KSPROPERTY_ASIOCLIENT_OUTPUT_CHANNEL, kGet,
                   record, &channel);
}

// The driver's answer is the success of the set itself, so false can mean a refused rate as well
// as a closed device.
bool SendCanSampleRate(DeviceHandle& device, ULONG rate)
{
    return SendValue(device, kAsioClient, KSPROPERTY_ASIOCLIENT_CAN_SAMPLE_RATE, rate);
}

bool QueryLatencies(DeviceHandle& device, LatenciesRecord& latencies)
{
    return Request(device, kAsioClient, KSPROPERTY_ASIOCLIENT_LATENCIES, kGet, latencies);
}

bool QueryBufferSizes(DeviceHandle& device, BufferSizesRecord& sizes)
{
    return Request(device, kAsioClient, KSPROPERTY_ASIOCLIENT_BUFFER_SIZES, kGet, sizes);
}
