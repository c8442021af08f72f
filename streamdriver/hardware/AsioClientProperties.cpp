/*
 * Answers the kernel streaming property requests of an ASIO client: the table at the end binds
 * property ids to get and set handlers, which receive the request's IRP, the property and its data
 * buffer. The handlers pass through Handle, which finds the control filter from the IRP, tests the
 * device, takes the request lock and gives the client session and device context to a lambda that
 * does the work. Data crosses as raw bytes at fixed offsets, so the offsets in the handlers and
 * the minimum sizes in the table must agree.
 */
#include "streamdriver/hardware/AsioClientProperties.h"

#include "streamdriver/hardware/AsioClientSession.h"
#include "streamdriver/hardware/AudioEngineClient.h"
#include "streamdriver/hardware/ControlFilter.h"
#include "streamdriver/hardware/DeviceContext.h"
#include "streamdriver/hardware/PerformanceCounterUnits.h"
#include "streamdriver/hardware/UsbAudioDevice.h"

#include <cstring>

const GUID KSPROPSETID_AsioClient = {
    0x7a2c91e4, 0xd058, 0x4b3a, {0x9f, 0x61, 0xc3, 0xe8, 0xb2, 0x5d, 0x0a, 0x74}};

namespace
{

constexpr ULONG kPropertyBytes = sizeof(KSPROPERTY);
constexpr ULONG kIndexedPropertyBytes = sizeof(IndexedProperty);
// Two 64-bit handles. A 32-bit caller's two handles fill just the first 8 bytes.
constexpr ULONG kEventRecordBytes = 16;
constexpr ULONG kChannelNameBytes = 128;
// 32 characters of two bytes take 64 of the 128 name bytes, so even a name cut at this limit is
// followed by zeros.
constexpr ULONG kChannelNameChars = 32;
constexpr ULONGLONG kNanosecondsPerSecond = 1000000000;

// How much of the device must exist before a handler's body runs. With None the body may get a
// null context and must test it; Present guarantees a context with a device; Ready asks the
// control filter for a ready device.
enum class Check
{
    None,
    Present,
    Ready,
};

// KS property data travels in the output buffer for sets as well as gets, so this is the length of
// the data in both directions.
ULONG DataLength(PIRP irp)
{
    return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
}

PFILE_OBJECT FileOf(PIRP irp)
{
    return IoGetCurrentIrpStackLocation(irp)->FileObject;
}

// Copies bytes rather than casting the pointer, so the offset need not be aligned for T. Nothing
// is checked against the buffer's length here: the caller relies on the table's minimum size or on
// a test of its own.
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

// The prologue every handler of the set makes, then the body under the handle's request lock.
template <typename Body> NTSTATUS Handle(PIRP irp, Check check, Body&& body)
{
    ControlFilter* control = ControlFilter::FromIrp(irp);
    if (control == nullptr)
    {
        return STATUS_INVALID_PARAMETER_1;
    }
    DeviceContext* context = control->GetDeviceContext();
    if ((check == Check::Ready && control->GetReadyDevice() == nullptr) ||
        (check == Check::Present && (context == nullptr || context->GetDevice() == nullptr)))
    {
        return STATUS_UNSUCCESSFUL;
    }
    // Held until the body has returned, so the requests of one control filter run their bodies one
    // at a time.
    ControlFilter::RequestLock lock(*control);
    // Done under the lock and ahead of the body, so the handler works on a session to which a
    // noted rate has already been applied.
    control->GetAsioSession().ApplyNotedRate();
    return body(control->GetAsioSession(), context);
}

NTSTATUS GetClockSources(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return Handle(irp, Check::Present, [data](AsioClientSession&, DeviceContext* context) {
        context->GetDevice()->GetClockSourceInfo(static_cast<ClockSourceList*>(data));
        return STATUS_SUCCESS;
    });
}

NTSTATUS SetClockSources(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return Handle(irp, Check::Present, [data](AsioClientSession&, DeviceContext* context) {
        // The choice is the ULONG at byte 4; the first four bytes are not looked at. The table
        // asks for a whole ClockSourceList on a set too, so the read stays inside the data.
        return context->GetDevice()->SetClockSource(ReadAt<ULONG>(data, 4));
    });
}

// Needs no device, so a client can ask at any time; the answer is exactly 1 or 0.
NTSTATUS GetIsRunning(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return Handle(irp, Check::None, [data](AsioClientSession& session, DeviceContext*) {
        WriteAt<ULONG>(data, 0, session.IsRunning() ? 1 : 0);
        return STATUS_SUCCESS;
    });
}

// Serves as both get and set of its id, and fails either one once the prologue has passed.
NTSTATUS Unused(PIRP irp, PKSIDENTIFIER, PVOID)
{
    return Handle(irp, Check::None, [](AsioClientSession&, DeviceContext*) { return STATUS_UNSUCCESSFUL; });
}

// The record in the 64-bit form; a 64-bit caller's record that stops short is refused.
NTSTATUS ReadBufferRecord(PIRP irp, const void* data, AsioBufferRecord* record)
{
    // A 32-bit caller's pointers are four bytes wide, two per channel, so half h of channel c lies
    // at 4 * (2c + h): the second half of channel 3 is at 28. The length needs no test here,
    // because the table's minimum is already the size of this form.
    if (ControlFilter::Is32BitCaller(irp))
    {
        for (ULONG c = 0; c < kAsioMaxChannels; ++c)
        {
            for (ULONG h = 0; h < 2; ++h)
            {
                record->Buffers[c][h] = ControlFilter::WidenPointer(ReadAt<ULONG>(data, 4 * (2 * c + h)));
            }
        }
        // Follows the pointers: 160 bytes hold 40 of them, two halves for 20 channels. The 64-bit
        // form doubles this to 320, so a change of the channel limit moves both offsets.
        record->HalfBytes = ReadAt<ULONG>(data, 160);
        return STATUS_SUCCESS;
    }
    // One table item serves both forms and its minimum is the smaller 32-bit size, so the larger
    // form has to be checked before anything is read from it.
    if (DataLength(irp) < kAsioBufferRecordBytes64)
    {
        return STATUS_BUFFER_TOO_SMALL;
    }
    for (ULONG c = 0; c < kAsioMaxChannels; ++c)
    {
        for (ULONG h = 0; h < 2; ++h)
        {
            record->Buffers[c][h] = ReadAt<ULONGLONG>(data, 8 * (2 * c + h));
        }
    }
    record->HalfBytes = ReadAt<ULONG>(data, 320);
    return STATUS_SUCCESS;
}

// Shared by both directions. The record is brought to the 64-bit form first, so the session never
// sees which kind of caller sent it.
NTSTATUS MapBuffers(PIRP irp, const void* data, AsioClientSession::Direction direction)
{
    return Handle(irp, Check::Ready, [irp, data, direction](AsioClientSession& session, DeviceContext*) {
        AsioBufferRecord record = {};
        const NTSTATUS status = ReadBufferRecord(irp, data, &record);
        // Returning here leaves the session's client file and buffers as they were.
        if (!NT_SUCCESS(status))
        {
            return status;
        }
        // Set before the mapping, so the session already knows the file object of the handle that
        // the buffers come from.
        session.SetClientFile(FileOf(irp));
        return session.MapBuffers(direction, record, irp->RequestorMode);
    });
}

NTSTATUS SetInputBuffers(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return MapBuffers(irp, data, AsioClientSession::Direction::Input);
}

NTSTATUS SetOutputBuffers(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return MapBuffers(irp, data, AsioClientSession::Direction::Output);
}

NTSTATUS SetEvents(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return Handle(irp, Check::Ready, [irp, data](AsioClientSession& session, DeviceContext*) {
        HANDLE events[2];
        // The handles lie at 0 and 4 in the 32-bit form and at 0 and 8 in the 64-bit form. The
        // table's minimum of 16 bytes holds for both, so a 32-bit caller must pass 16 although 8
        // are read.
        if (ControlFilter::Is32BitCaller(irp))
        {
            events[0] = ControlFilter::WidenHandle(ReadAt<ULONG>(data, 0));
            events[1] = ControlFilter::WidenHandle(ReadAt<ULONG>(data, 4));
        }
        else
        {
            events[0] = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(ReadAt<ULONGLONG>(data, 0)));
            events[1] = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(ReadAt<ULONGLONG>(data, 8)));
        }
        session.SetClientFile(FileOf(irp));
        // RequestorMode says whether the request came from user or kernel mode; it goes along with
        // the raw handles, which mean nothing without their origin.
        return session.SetEvents(events[0], events[1], irp->RequestorMode);
    });
}

NTSTATUS ReleaseEvents(PIRP irp, PKSIDENTIFIER, PVOID)
{
    return Handle(irp, Check::Ready, [irp](AsioClientSession& session, DeviceContext*) {
        session.SetClientFile(FileOf(irp));
        session.ReleaseEvents();
        return STATUS_SUCCESS;
    });
}

// Undoes one direction alone, leaving the output buffers to their own property. Unmapping reports
// no status, so the request succeeds once the prologue has passed.
NTSTATUS ReleaseInputBuffers(PIRP irp, PKSIDENTIFIER, PVOID)
{
    return Handle(irp, Check::Ready, [](AsioClientSession& session, DeviceContext*) {
        session.UnmapBuffers(AsioClientSession::Direction::Input);
        return STATUS_SUCCESS;
    });
}

NTSTATUS ReleaseOutputBuffers(PIRP irp, PKSIDENTIFIER, PVOID)
{
    return Handle(irp, Check::Ready, [](AsioClientSession& session, DeviceContext*) {
        session.UnmapBuffers(AsioClientSession::Direction::Output);
        return STATUS_SUCCESS;
    });
}

// The session's status becomes the result of the request, as it does for start and stop below.
NTSTATUS SetBufferDone(PIRP irp, PKSIDENTIFIER, PVOID)
{
    return Handle(irp, Check::Ready,
                  [](AsioClientSession& session, DeviceContext*) { return session.BufferDone(); });
}

NTSTATUS SetStart(PIRP irp, PKSIDENTIFIER, PVOID)
{
    return Handle(irp, Check::Ready, [](AsioClientSession& session, DeviceContext*) { return session.Start(); });
}

NTSTATUS SetStop(PIRP irp, PKSIDENTIFIER, PVOID)
{
    return Handle(irp, Check::Ready, [](AsioClientSession& session, DeviceContext*) { return session.Stop(); });
}

NTSTATUS GetStatus(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return Handle(irp, Check::Ready, [data](AsioClientSession& session, DeviceContext*) {
        WriteAt<ULONG>(data, 0, session.TakeStatusFlags());
        return STATUS_SUCCESS;
    });
}

NTSTATUS GetWait(PIRP irp, PKSIDENTIFIER, PVOID)
{
    // The session gets the IRP itself rather than the data pointer, and whatever status it returns
    // goes back unchanged. SetWaitComplete is the counterpart that has the session complete the
    // wait.
    return Handle(irp, Check::Ready,
                  [irp](AsioClientSession& session, DeviceContext*) { return session.QueueWait(irp); });
}

NTSTATUS SetWaitComplete(PIRP irp, PKSIDENTIFIER, PVOID)
{
    return Handle(irp, Check::Ready, [](AsioClientSession& session, DeviceContext*) {
        session.CompleteWait();
        return STATUS_SUCCESS;
    });
}

NTSTATUS GetPosition(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return Handle(irp, Check::Ready, [data](AsioClientSession& session, DeviceContext*) {
        // The position fills bytes 0 to 7 and the time, in nanoseconds, bytes 8 to 15. The clock
        // is read directly after the position so that the two belong together as closely as
        // possible.
        WriteAt<ULONGLONG>(data, 0, session.GetPosition());
        WriteAt<ULONGLONG>(data, 8, PerformanceCounterIn(kNanosecondsPerSecond));
        return STATUS_SUCCESS;
    });
}

// Describes one channel as a 128-byte name followed by a four-byte group number, 132 bytes in all.
NTSTATUS GetChannel(PIRP irp, const KSIDENTIFIER* request, PVOID data, bool input)
{
    return Handle(irp, Check::Present, [request, data, input](AsioClientSession&, DeviceContext* context) {
        // The cast holds because the table demands kIndexedPropertyBytes for the two channel
        // items, so the index is present behind the plain property.
        const ULONG index = reinterpret_cast<const IndexedProperty*>(request)->Index;
        AudioFormatRecord format;
        context->GetDevice()->GetAudioFormat(&format);
        const AudioChannelSet& channels = input ? format.Inputs : format.Outputs;
        // The index counts from zero: with 8 channels, 0 to 7 pass and 8 is refused. This also
        // guards the name and type arrays below.
        if (index >= channels.ChannelCount)
        {
            return STATUS_UNSUCCESSFUL;
        }
        auto* name = static_cast<UCHAR*>(data);
        // Clears the whole field first, so a short or missing name ends in zeros and no old buffer
        // contents go back to the client.
        std::memset(name, 0, kChannelNameBytes);
        const WCHAR* source = channels.ChannelNames != nullptr ? channels.ChannelNames[index] : nullptr;
        for (ULONG i = 0; source != nullptr && i < kChannelNameChars && source[i] != 0; ++i)
        {
            WriteAt<WCHAR>(name, i * sizeof(WCHAR), source[i]);
        }
        // The group is the number of type changes on the way to the channel. For types A A B B A,
        // channel 1 is in group 0, channel 3 in group 1 and channel 4 in group 2: a type that
        // comes back later starts a new group. Without types, all channels are in group 0.
        ULONG group = 0;
        for (ULONG k = 1; k <= index && channels.ChannelTypes != nullptr; ++k)
        {
            group += channels.ChannelTypes[k] != channels.ChannelTypes[k - 1] ? 1 : 0;
        }
        WriteAt<ULONG>(data, kChannelNameBytes, group);
        return STATUS_SUCCESS;
    });
}

NTSTATUS GetInputChannel(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    return GetChannel(irp, request, data, true);
}

NTSTATUS GetOutputChannel(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    return GetChannel(irp, request, data, false);
}

// A question put as a set: the rate comes in through the data and the answer is the status alone,
// with nothing written back.
NTSTATUS SetCanSampleRate(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return Handle(irp, Check::Present, [data](AsioClientSession& session, DeviceContext* context) {
        // Present covers the device but not the audio client, so that is tested here; without one
        // the answer is the same as for a rate that cannot be used.
        if (context->GetAudioClient() == nullptr)
        {
            return STATUS_UNSUCCESSFUL;
        }
        return session.CanUseSampleRate(ReadAt<ULONG>(data, 0)) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    });
}

NTSTATUS GetLatencies(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return Handle(irp, Check::None, [data](AsioClientSession& session, DeviceContext* context) {
        ULONG input = 0;
        ULONG output = 0;
        NTSTATUS status = STATUS_SUCCESS;
        // Check::None lets a request through with no context or device, so both are tested here.
        // Without them the client gets two zero latencies and success.
        if (context != nullptr && context->GetDevice() != nullptr)
        {
            status = context->GetDevice()->GetLatencies(RequestedSampleRate, session.GetReportedBufferSize(),
                                                        &input, &output);
        }
        // Written even when the device returned a failure, so the data holds defined values
        // whatever the status.
        WriteAt<ULONG>(data, 0, input);
        WriteAt<ULONG>(data, 4, output);
        return status;
    });
}

NTSTATUS GetBufferSizes(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return Handle(irp, Check::Ready, [data](AsioClientSession&, DeviceContext* context) {
        UsbAudioDevice* device = context->GetDevice();
        AudioFormatRecord format;
        device->GetAudioFormat(&format);
        ULONG formatId = 0;
        // The format id is an output the call asks for; just the returned index is used here.
        const ULONG rateIndex = device->GetSampleRateIndex(&formatId);
        // The order is minimum, maximum, preferred and granularity, four bytes each, matching the
        // table's 16. They stay zero, still with success, when the format lists no rates.
        ULONG sizes[4] = {};
        if (format.RateCount != 0)
        {
            // An index past the rate list, or a missing list of minimums, gives a minimum of 0
            // instead of a read outside the array.
            sizes[0] = rateIndex < format.RateCount && format.MinimumBlockSizes != nullptr
                           ? format.MinimumBlockSizes[rateIndex]
                           : 0;
            sizes[1] = format.MaximumBufferFrames;
            sizes[2] = DefaultBufferSize;
            sizes[3] = device->GetBufferGranularity(rateIndex);
        }
        std::memcpy(data, sizes, sizeof sizes);
        return STATUS_SUCCESS;
    });
}

} // namespace

// The fields used are the id, the get handler, the minimum sizes of property and data, and the set
// handler; a null handler means that direction is not supported. KS refuses buffers below these
// minimums before it calls a handler, which is what lets the handlers read and write at fixed
// offsets unchecked, so a changed layout must change its size here too. Plain commands such as
// start and stop still ask for 4 bytes of data, though their handlers ignore them.
const KSPROPERTY_ITEM AsioClientPropertyItems[kAsioClientPropertyCount] = {
    {KSPROPERTY_ASIOCLIENT_CLOCK_SOURCES, GetClockSources, kPropertyBytes, sizeof(ClockSourceList),
     SetClockSources, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_ASIOCLIENT_IS_RUNNING, GetIsRunning, kPropertyBytes, 4, nullptr, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_ASIOCLIENT_UNUSED_2, Unused, kPropertyBytes, 4, Unused, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_ASIOCLIENT_INPUT_BUFFERS, nullptr, kPropertyBytes, kAsioBufferRecordBytes32, SetInputBuffers,
     nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_ASIOCLIENT_OUTPUT_BUFFERS, nullptr, kPropertyBytes, kAsioBufferRecordBytes32, SetOutputBuffers,
     nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_ASIOCLIENT_EVENTS, nullptr, kPropertyBytes, kEventRecordBytes, SetEvents, nullptr, 0, nullptr,
     nullptr, 0},
    {KSPROPERTY_ASIOCLIENT_EVENTS_RELEASE, nullptr, kPropertyBytes, 4, ReleaseEvents, nullptr, 0, nullptr, nullptr,
     0},
    {KSPROPERTY_ASIOCLIENT_INPUT_BUFFERS_RELEASE, nullptr, kPropertyBytes, 4, ReleaseInputBuffers, nullptr, 0,
     nullptr, nullptr, 0},
    {KSPROPERTY_ASIOCLIENT_OUTPUT_BUFFERS_RELEASE, nullptr, kPropertyBytes, 4, ReleaseOutputBuffers, nullptr, 0,
     nullptr, nullptr, 0},
    {KSPROPERTY_ASIOCLIENT_BUFFER_DONE, nullptr, kPropertyBytes, 4, SetBufferDone, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_ASIOCLIENT_START, nullptr, kPropertyBytes, 4, SetStart, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_ASIOCLIENT_STOP, nullptr, kPropertyBytes, 4, SetStop, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_ASIOCLIENT_STATUS, GetStatus, kPropertyBytes, 4, nullptr, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_ASIOCLIENT_WAIT, GetWait, kPropertyBytes, 24, nullptr, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_ASIOCLIENT_WAIT_COMPLETE, nullptr, kPropertyBytes, 4, SetWaitComplete, nullptr, 0, nullptr, nullptr,
     0},
    {KSPROPERTY_ASIOCLIENT_POSITION, GetPosition, kPropertyBytes, 16, nullptr, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_ASIOCLIENT_INPUT_CHANNEL, GetInputChannel, kIndexedPropertyBytes, kChannelNameBytes + 4, nullptr,
     nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_ASIOCLIENT_OUTPUT_CHANNEL, GetOutputChannel, kIndexedPropertyBytes, kChannelNameBytes + 4, nullptr,
     nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_ASIOCLIENT_CAN_SAMPLE_RATE, nullptr, kPropertyBytes, 4, SetCanSampleRate, nullptr, 0, nullptr,
     nullptr, 0},
    {KSPROPERTY_ASIOCLIENT_LATENCIES, GetLatencies, kPropertyBytes, 8, nullptr, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_ASIOCLIENT_BUFFER_SIZES, GetBufferSizes, kPropertyBytes, 16, nullptr, nullptr, 0, nullptr, nullptr,
     0},
};
