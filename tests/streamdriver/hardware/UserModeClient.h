#pragma once

// User-mode clients of the control filter for the fault tests: an ASIO host that maps its halves,
// streams and answers each half event, and requests sent from threads of their own so that a test
// can see them park in the driver and come back.

#include "streamdriver/hardware/AsioClientProperties.h"
#include "streamdriver/hardware/AsioClientSession.h"
#include "streamdriver/hardware/MidiClientProperties.h"
#include "streamdriver/hardware/MidiClientSession.h"
#include "tests/streamdriver/hardware/DriverFixture.h"
#include "usb/q6m/Q6MSettings.h"

#include <cstring>
#include <vector>

namespace drivertest
{

// A MIDI format whose one port per direction is hidden from kernel streaming, so that MIDI-client
// sessions can open it (the device's default format hides none).
inline const WCHAR* const kHiddenPortNames[] = {u"Hidden Port"};
inline constexpr LONG kHiddenPortMap[] = {-1};
inline constexpr ULONG kHiddenPortRates[] = {0};
inline constexpr MidiFormat kHiddenPortFormat = {1, 1, kHiddenPortNames, kHiddenPortMap, 1, kHiddenPortNames,
                                                 kHiddenPortMap, kHiddenPortRates};

// An ASIO host on one control handle: maps every channel's two halves, holds two auto-reset half
// events, and answers each half event with BUFFER_DONE. It records the longest stretch of machine
// time without a half event while it expected one (the silence a fault costs).
class AsioHost
{
public:
    AsioHost(ControlHandle& handle, ULONG halfFrames) : m_Handle(handle), m_Frames(halfFrames)
    {
        for (auto* side : {&m_Inputs, &m_Outputs})
        {
            for (auto& channel : *side)
            {
                for (auto& half : channel)
                {
                    half.assign(halfFrames, 0);
                }
            }
        }
    }
    ~AsioHost()
    {
        for (HANDLE event : m_Events)
        {
            if (event != nullptr)
            {
                CloseHandle(event);
            }
        }
    }
    AsioHost(const AsioHost&) = delete;
    AsioHost& operator=(const AsioHost&) = delete;

    NTSTATUS Set(ULONG id, void* data, ULONG bytes)
    {
        return m_Handle.Property(KSPROPSETID_AsioClient, id, KSPROPERTY_TYPE_SET, data, bytes);
    }
    NTSTATUS Set(ULONG id)
    {
        ULONG unused = 0;
        return Set(id, &unused, sizeof unused);
    }
    ULONG Get(ULONG id)
    {
        ULONG value = 0;
        return NT_SUCCESS(m_Handle.Get(KSPROPSETID_AsioClient, id, value)) ? value : 0xFFFFFFFF;
    }

    // Buffers of both directions and the two events; success when all three were taken.
    NTSTATUS Setup()
    {
        NTSTATUS status = Map(KSPROPERTY_ASIOCLIENT_INPUT_BUFFERS, m_Inputs, sim::kQ6MInChannels);
        if (NT_SUCCESS(status))
        {
            status = Map(KSPROPERTY_ASIOCLIENT_OUTPUT_BUFFERS, m_Outputs, sim::kQ6MOutChannels);
        }
        if (!NT_SUCCESS(status))
        {
            return status;
        }
        for (HANDLE& event : m_Events)
        {
            event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        }
        UCHAR record[16] = {};
        std::memcpy(record, &m_Events[0], 8);
        std::memcpy(record + 8, &m_Events[1], 8);
        return Set(KSPROPERTY_ASIOCLIENT_EVENTS, record, sizeof record);
    }

    NTSTATUS Start(ULONGLONG nowMs)
    {
        const NTSTATUS status = Set(KSPROPERTY_ASIOCLIENT_START);
        m_LastEventMs = nowMs;
        m_Running = NT_SUCCESS(status);
        return status;
    }

    // Answers the half events set since the last look; nowMs is the machine time in ms. A BUFFER_DONE
    // refused for pending status flags is followed by a STATUS read (as a host does), which clears
    // them; the flags seen are kept.
    void Service(ULONGLONG nowMs)
    {
        bool any = false;
        for (int round = 0; round < 2; ++round)
        {
            if (WaitForSingleObject(m_Events[m_Next], 0) != WAIT_OBJECT_0)
            {
                break;
            }
            any = true;
            ++Halves;
            m_Next ^= 1;
            if (!NT_SUCCESS(Set(KSPROPERTY_ASIOCLIENT_BUFFER_DONE)))
            {
                FlagsSeen |= Get(KSPROPERTY_ASIOCLIENT_STATUS);
            }
        }
        // Out of order (a restart begins with half 0 again): follow the driver.
        if (!any && WaitForSingleObject(m_Events[m_Next ^ 1], 0) == WAIT_OBJECT_0)
        {
            any = true;
            ++Halves;
            if (!NT_SUCCESS(Set(KSPROPERTY_ASIOCLIENT_BUFFER_DONE)))
            {
                FlagsSeen |= Get(KSPROPERTY_ASIOCLIENT_STATUS);
            }
        }
        if (any)
        {
            m_LastEventMs = nowMs;
        }
        else if (m_Running && nowMs - m_LastEventMs > LongestSilenceMs)
        {
            LongestSilenceMs = nowMs - m_LastEventMs;
        }
    }
    // Forgets the silence measured so far (from nowMs on).
    void ResetSilence(ULONGLONG nowMs)
    {
        m_LastEventMs = nowMs;
        LongestSilenceMs = 0;
    }
    ULONGLONG SilenceSince(ULONGLONG nowMs) const { return nowMs - m_LastEventMs; }
    // The half events, for a test that serves them itself.
    const HANDLE* Events() const { return m_Events; }
    // One half of an input channel's buffer, as the driver fills it.
    const std::vector<LONG>& Input(ULONG channel, ULONG half) const { return m_Inputs[channel][half]; }

    ULONGLONG Halves = 0;
    ULONGLONG LongestSilenceMs = 0;
    ULONG FlagsSeen = 0;

private:
    NTSTATUS Map(ULONG id, std::vector<LONG> (&buffers)[kAsioMaxChannels][2], ULONG channels)
    {
        std::vector<UCHAR> record(kAsioBufferRecordBytes64, 0);
        for (ULONG c = 0; c < channels; ++c)
        {
            for (ULONG h = 0; h < 2; ++h)
            {
                const auto pointer = reinterpret_cast<ULONGLONG>(buffers[c][h].data());
                std::memcpy(record.data() + 8 * (2 * c + h), &pointer, 8);
            }
        }
        const ULONG halfBytes = m_Frames * 4;
        std::memcpy(record.data() + 320, &halfBytes, 4);
        return Set(id, record.data(), static_cast<ULONG>(record.size()));
    }

    ControlHandle& m_Handle;
    ULONG m_Frames;
    std::vector<LONG> m_Inputs[kAsioMaxChannels][2];
    std::vector<LONG> m_Outputs[kAsioMaxChannels][2];
    HANDLE m_Events[2] = {};
    ULONG m_Next = 1;
    ULONGLONG m_LastEventMs = 0;
    bool m_Running = false;
};

// One request sent from a thread of its own: an ASIO WAIT, or a MIDI READ on slot 0.
class ParkedRequest
{
public:
    enum class Kind
    {
        AsioWait,
        MidiRead,
    };

    ParkedRequest(ControlHandle& handle, Kind kind) : m_Handle(handle), m_Kind(kind)
    {
        m_Thread = CreateThread(nullptr, 0, &ParkedRequest::Run, this, 0, nullptr);
    }
    // The thread must have come back before the request goes (a test that failed leaves it parked:
    // the machine's shutdown ends it).
    ~ParkedRequest() { CloseHandle(m_Thread); }
    ParkedRequest(const ParkedRequest&) = delete;
    ParkedRequest& operator=(const ParkedRequest&) = delete;

    bool Done() const { return m_Done; }
    NTSTATUS Status() const { return m_Status; }

private:
    static DWORD WINAPI Run(LPVOID context)
    {
        auto* self = static_cast<ParkedRequest*>(context);
        self->m_Status = self->Send();
        self->m_Done = true;
        return 0;
    }

    NTSTATUS Send()
    {
        if (m_Kind == Kind::AsioWait)
        {
            UCHAR data[24] = {};
            return m_Handle.Property(KSPROPSETID_AsioClient, KSPROPERTY_ASIOCLIENT_WAIT, KSPROPERTY_TYPE_GET, data,
                                     sizeof data);
        }
        UCHAR property[kMidiReadPropertyBytes] = {};
        const KSPROPERTY head = {{{KSPROPSETID_MidiClient, KSPROPERTY_MIDICLIENT_READ, KSPROPERTY_TYPE_GET}}};
        std::memcpy(property, &head, sizeof head);
        const ULONG slot = 0;
        std::memcpy(property + 24, &slot, 4);
        const auto buffer = reinterpret_cast<ULONGLONG>(m_Buffer);
        std::memcpy(property + 32, &buffer, 8);
        const ULONG size = sizeof m_Buffer;
        std::memcpy(property + 40, &size, 4);
        MidiReadResult result = {};
        return m_Handle.SendProperty(property, sizeof property, &result, sizeof result);
    }

    ControlHandle& m_Handle;
    Kind m_Kind;
    UCHAR m_Buffer[64] = {};
    volatile bool m_Done = false;
    NTSTATUS m_Status = STATUS_PENDING;
    HANDLE m_Thread = nullptr;
};

} // namespace drivertest
