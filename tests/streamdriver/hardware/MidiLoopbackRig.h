#pragma once

// The driver's MIDI path on the simulated Q6M in MIDI loop-back, sixteen ports (every cable),
// wired one of two ways:
// - Manager: a device object with sixteen MIDI ports whose stream manager runs the 1 ms cycle and
//   the MIDI-in delivery, as the driver does;
// - StandIn: the transport, MIDI port, output cycle and engine client wired by a stand-in of the
//   stream manager's MIDI side (periodic DPC, send budget, output horizon, MIDI-in offset), which
//   proves the codec, queue and cycle path apart from the manager.
// Every port has one output stream and two input streams: one whose owner takes the bytes at once
// and one that leaves them queued and is read every millisecond. The device answers MIDI IN reads
// with raw test transfers first, when there are any.

#include "UsbDeviceIoRig.h"
#include "kernel/IoManager.h"
#include "machine/Registry.h"
#include "streamdriver/hardware/DeviceBinding.h"
#include "streamdriver/hardware/MidiEngineClient.h"
#include "streamdriver/hardware/MidiManagerLink.h"
#include "streamdriver/hardware/MidiOutCycle.h"
#include "streamdriver/hardware/MidiStream.h"
#include "streamdriver/hardware/MidiStreamSinks.h"
#include "streamdriver/hardware/UsbAudioDevice.h"
#include "streamdriver/hardware/UsbMidiPacket.h"
#include "streamdriver/hardware/UsbMidiPort.h"
#include "streamdriver/hardware/UsbStreamManager.h"
#include "tests/support/MachineFixture.h"

#include <algorithm>
#include <deque>

namespace midiloop
{

using Bytes = std::vector<UCHAR>;

// The stream manager's MIDI constants, in 100-ns units.
constexpr LONGLONG kCyclePeriod = 10000;
constexpr LONGLONG kOutHorizon = 20000;
constexpr LONGLONG kInTimeOffset = 20000;
constexpr ULONG kPacketBudget = 8;
// The performance counter's frequency is no multiple of 10 MHz: a stamp read from it may lag the
// machine's clock by this much.
constexpr LONGLONG kCounterSlack = 4;

constexpr ULONG kPorts = 16;
constexpr ULONG kFormatId = 3;
// Hidden from kernel streaming in both directions.
constexpr ULONG kHiddenPorts[2] = {5, 15};

inline constexpr WCHAR kBasePath[] = u"\\Registry\\Machine\\Software\\Quorith\\Audio\\MidiLoopback";

enum class Wiring
{
    Manager,
    StandIn,
};

inline const char* WiringName(Wiring wiring)
{
    return wiring == Wiring::Manager ? "Manager" : "StandIn";
}

inline void PrintTo(Wiring wiring, std::ostream* os)
{
    *os << WiringName(wiring);
}

// The Q6M; MIDI IN reads answer the raw transfers queued here first, byte for byte.
class RawMidiInDevice final : public sim::UsbDevice
{
public:
    explicit RawMidiInDevice(sim::Q6MDevice& inner) : m_Inner(inner) {}

    void QueueRawIn(Bytes transfer)
    {
        m_Raw.push_back(std::move(transfer));
        if (m_Port != nullptr)
        {
            m_Port->InDataReady(sim::kQ6MMidiInEndpoint);
        }
    }
    // MIDI IN transfers the device completed, with or without data.
    ULONG InTransfers() const { return m_InTransfers; }

    void Attach(sim::UsbPort* port) override
    {
        m_Port = port;
        m_Inner.Attach(port);
    }
    bool IsHighSpeed() const override { return m_Inner.IsHighSpeed(); }
    const USB_DEVICE_DESCRIPTOR& DeviceDescriptor() const override { return m_Inner.DeviceDescriptor(); }
    const BYTE* ConfigurationDescriptor(ULONG& bytes) const override
    {
        return m_Inner.ConfigurationDescriptor(bytes);
    }
    sim::UsbHandshake Control(const sim::UsbSetupPacket& setup, BYTE* data, ULONG& bytes) override
    {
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
        if (endpoint != sim::kQ6MMidiInEndpoint || m_Raw.empty())
        {
            const sim::UsbHandshake answer = m_Inner.BulkIn(endpoint, data, capacity, bytes);
            m_InTransfers += endpoint == sim::kQ6MMidiInEndpoint && answer == sim::UsbHandshake::Ack ? 1 : 0;
            return answer;
        }
        const Bytes& transfer = m_Raw.front();
        bytes = std::min<ULONG>(static_cast<ULONG>(transfer.size()), capacity);
        std::copy(transfer.begin(), transfer.begin() + bytes, data);
        m_Raw.pop_front();
        ++m_InTransfers;
        return sim::UsbHandshake::Ack;
    }

private:
    sim::Q6MDevice& m_Inner;
    sim::UsbPort* m_Port = nullptr;
    std::deque<Bytes> m_Raw;
    ULONG m_InTransfers = 0;
};

// A device object with a MIDI port per cable.
class LoopbackAudioDevice final : public UsbAudioDevice
{
public:
    LoopbackAudioDevice(DeviceBinding* binding, PCWSTR basePath)
        : UsbAudioDevice(binding, basePath), m_Manager(this, binding, GetBasePath())
    {
    }

    NTSTATUS GetMidiPortCounts(PULONG outputPorts, PULONG inputPorts) override
    {
        *outputPorts = kPorts;
        *inputPorts = kPorts;
        return STATUS_SUCCESS;
    }
    PCWSTR GetHardwareId() override { return u"USB\\VID_3A51&PID_0106"; }
    UsbStreamManager* GetStreamManager() const override { return &m_Manager; }
    UsbStreamManager* GetStreamManager() override { return &m_Manager; }

private:
    mutable UsbStreamManager m_Manager;
};

// One received MIDI byte with the time stamp it came with.
struct StampedByte
{
    UCHAR Byte;
    LONGLONG TimeStamp;
};

struct TakingInSink final : MidiInStreamSink
{
    LONG OnMidiData(MidiInStream*, LONGLONG timeStamp, const UCHAR* bytes, ULONG count, bool) override
    {
        for (ULONG i = 0; i < count; ++i)
        {
            Received.push_back({bytes[i], timeStamp});
        }
        return 0;
    }
    void OnWake(MidiInStream*) override {}
    void OnFormatChanged(MidiInStream*, ULONG) override {}

    std::vector<StampedByte> Received;
};

// Leaves every event on the stream's queue; the rig reads it.
struct QueueingInSink final : MidiInStreamSink
{
    LONG OnMidiData(MidiInStream*, LONGLONG, const UCHAR*, ULONG, bool) override { return 1; }
    void OnWake(MidiInStream*) override {}
    void OnFormatChanged(MidiInStream*, ULONG) override {}

    std::vector<StampedByte> Received;
};

struct CountingOutSink final : MidiOutStreamSink
{
    void OnSendComplete(MidiOutStream*, const UCHAR* buffer) override { Completed.push_back(buffer); }
    void OnFormatChanged(MidiOutStream*, ULONG) override {}

    std::vector<const UCHAR*> Completed;
};

class MidiLoopbackRig : public sim::MachineFixture, public MidiManagerLink
{
protected:
    void SetUp() override
    {
        MachineFixture::SetUp();
        m_Host = std::make_unique<sim::UsbHostController>();
        KeInitializeTimer(&m_CycleTimer);
        KeInitializeDpc(&m_CycleDpc, &MidiLoopbackRig::CycleDpc, this);
        for (ULONG i = 0; i < kPorts; ++i)
        {
            m_Map[i] = static_cast<LONG>(i);
        }
        for (ULONG hidden : kHiddenPorts)
        {
            m_Map[hidden] = -1;
        }
        m_Format.FormatId = kFormatId;
        m_Format.InputPortCount = kPorts;
        m_Format.InputPortMap = m_Map;
        m_Format.OutputPortCount = kPorts;
        m_Format.OutputPortMap = m_Map;
        m_Format.OutputByteRates = m_Rates;
    }

    void TearDown() override
    {
        if (m_Client != nullptr)
        {
            for (ULONG i = 0; i < kPorts; ++i)
            {
                if (m_Out[i] != nullptr)
                {
                    m_Client->RemoveOutStream(m_Out[i]);
                }
                for (MidiInStream* stream : {m_Taking[i], m_Queueing[i]})
                {
                    if (stream != nullptr)
                    {
                        m_Client->RemoveInStream(stream);
                    }
                }
            }
        }
        m_Client.reset();
        if (m_Device != nullptr)
        {
            m_Device->Stop(kStopPnp);
            RunUntilIdle();
            delete m_Device;
            m_Host->Unplug();
            RunUntilIdle();
            IoAcquireRemoveLock(m_Binding->GetRemoveLock(), this);
            IoReleaseRemoveLockAndWait(m_Binding->GetRemoveLock(), this);
            IoDeleteDevice(m_Fdo);
            sim::CurrentIo().UnloadDriver(m_Driver, false);
        }
        StopStandIn();
        m_OwnPort.reset();
        m_OwnCycle.reset();
        if (m_OwnIo != nullptr)
        {
            m_OwnIo->Stop();
        }
        m_OwnIo.reset();
        m_Host.reset();
        m_Raw.reset();
        m_Q6M.reset();
        m_Owner.reset();
        MachineFixture::TearDown();
    }

    // Plugs the Q6M (MIDI loop-back on every cable), starts the USB side with the sixteen-port MIDI
    // format and opens one output and two active input streams per port, which starts MIDI.
    void Start(Wiring wiring, bool highSpeed = true)
    {
        m_Wiring = wiring;
        sim::Q6MSettings settings;
        settings.HighSpeed = highSpeed;
        m_Q6M = std::make_unique<sim::Q6MDevice>(settings);
        m_Raw = std::make_unique<RawMidiInDevice>(*m_Q6M);
        PDEVICE_OBJECT pdo = m_Host->Plug(*m_Raw);
        if (wiring == Wiring::Manager)
        {
            m_Driver = sim::CurrentIo().LoadDriver(u"midiloopback", nullptr);
            ASSERT_EQ(STATUS_SUCCESS,
                      IoCreateDevice(m_Driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &m_Fdo));
            m_Binding = std::make_unique<DeviceBinding>(m_Fdo, pdo, 0x4F4C4D44);
            m_Binding->SetPnpState(PnpState::Started);
            sim::RegistryKeyPtr key;
            TheMachine().GetRegistry().Create(nullptr, kBasePath, sim::RegistryView::Native, true, key);
            m_Device = new LoopbackAudioDevice(m_Binding.get(), kBasePath);
            ASSERT_NE(nullptr, m_Device);
            m_Device->RefreshCallbackDelay(0);
            ASSERT_EQ(STATUS_SUCCESS, m_Device->SetMidiFormat(m_Format));
            ASSERT_EQ(STATUS_SUCCESS, m_Device->Start());
            m_Io = m_Device->GetStreamManager()->GetDeviceIo();
            m_Port = m_Device->GetStreamManager()->GetMidiPort();
        }
        else
        {
            m_Owner = std::make_unique<usbio::TestOwner>(pdo);
            m_OwnIo = std::make_unique<UsbDeviceIo>(m_Owner.get());
            ASSERT_EQ(STATUS_SUCCESS, m_OwnIo->Start(usbio::StreamingProfile()));
            m_OwnCycle = std::make_unique<MidiOutCycle>();
            ASSERT_EQ(STATUS_SUCCESS, m_OwnCycle->SetFormat(m_Format));
            m_OwnPort = std::make_unique<UsbMidiPort>();
            ASSERT_EQ(STATUS_SUCCESS, m_OwnPort->Initialize(this, kPorts, m_Format));
            m_Io = m_OwnIo.get();
            m_Port = m_OwnPort.get();
        }
        m_EventsPerPacket = m_Io->IsHighSpeed() ? 128 : 16;
        m_Client = std::make_unique<MidiEngineClient>(m_Port);
        for (ULONG i = 0; i < kPorts; ++i)
        {
            m_Out[i] = m_Client->AddOutStream(&m_OutSinks[i], i);
            m_Taking[i] = m_Client->AddInStream(&m_TakingSinks[i], i);
            m_Queueing[i] = m_Client->AddInStream(&m_QueueingSinks[i], i);
            ASSERT_TRUE(m_Out[i] != nullptr && m_Taking[i] != nullptr && m_Queueing[i] != nullptr);
            m_Client->SetInStreamActive(m_Taking[i], true);
            m_Client->SetInStreamActive(m_Queueing[i], true);
        }
        ASSERT_TRUE(MidiRunning());
    }

    bool MidiRunning()
    {
        return m_Wiring == Wiring::Manager
                   ? m_Device->GetStreamManager()->GetMidiState() == UsbStreamManager::kMidiRunning
                   : m_StandInState == 3;
    }

    // The stand-in's MIDI switch, at PASSIVE_LEVEL.
    bool IsMidiStarted() override { return m_StandInState == 2 || m_StandInState == 3; }
    void SetMidiFormat(const MidiFormat& format) override { m_OwnCycle->SetFormat(format); }
    void SetMidiState(ULONG) override
    {
        EXPECT_EQ(PASSIVE_LEVEL, KeGetCurrentIrql());
        if (m_StandInState == 0 || m_StandInState == 1)
        {
            m_StandInState = 2;
            LARGE_INTEGER due;
            due.QuadPart = -kCyclePeriod;
            KeSetTimerEx(&m_CycleTimer, due, 1, &m_CycleDpc);
            m_OwnCycle->ZeroLevels();
            m_OwnIo->SetMidiInCallback(&MidiLoopbackRig::OnStandInMidiIn, this);
            if (!m_OwnIo->PipesStarted())
            {
                EXPECT_EQ(STATUS_SUCCESS, m_OwnIo->StartPipes());
            }
            m_StandInState = 3;
        }
    }

    void StopStandIn()
    {
        if (m_StandInState == 1)
        {
            return;
        }
        m_StandInState = 0;
        KeCancelTimer(&m_CycleTimer);
        KeFlushQueuedDpcs();
        m_OwnIo->StopPipes();
        m_StandInState = 1;
    }

    // The performance counter in 100-ns units, as the manager reads it.
    static LONGLONG CounterNow()
    {
        LARGE_INTEGER frequency;
        const LONGLONG counter = KeQueryPerformanceCounter(&frequency).QuadPart;
        return counter / frequency.QuadPart * 10000000 +
               counter % frequency.QuadPart * 10000000 / frequency.QuadPart;
    }

    static void CycleDpc(PKDPC, PVOID context, PVOID, PVOID)
    {
        auto* self = static_cast<MidiLoopbackRig*>(context);
        if (self->m_StandInState != 3)
        {
            return;
        }
        const LONG pending = self->MidiOutPipe()->PendingOut;
        const ULONG budget = pending >= static_cast<LONG>(kPacketBudget) ? 0 : kPacketBudget - pending;
        self->m_StandInFailures +=
            self->m_OwnCycle->Run(CounterNow() + kOutHorizon, budget, self->m_Port, self->m_Io) != 0;
    }

    static void OnStandInMidiIn(PVOID context, ULONG, const UCHAR* data, ULONG length)
    {
        auto* self = static_cast<MidiLoopbackRig*>(context);
        if (self->m_StandInState == 3)
        {
            self->m_StandInFailures += DeliverUsbMidiPackets(self->m_Client.get(), kFormatId,
                                                             CounterNow() - kInTimeOffset, data, length) != 0;
        }
    }

    // MIDI still runs and nothing on its way failed.
    void ExpectMidiHealthy()
    {
        EXPECT_TRUE(MidiRunning());
        EXPECT_EQ(0u, m_StandInFailures);
    }

    // The last MIDI OUT pipe, which carries the cycle's packets.
    PipeRecord* MidiOutPipe()
    {
        PipeRecord* midiOut = nullptr;
        PipeRecord* pipe = nullptr;
        ULONG index = 0;
        while (m_Io->NextPipe(&pipe, &index))
        {
            if (pipe->Info.Midi && pipe->Info.DirectionOut)
            {
                midiOut = pipe;
            }
        }
        return midiOut;
    }

    // Runs the machine a millisecond at a time, reading the queued input streams after each.
    void RunMs(ULONG ms)
    {
        for (ULONG i = 0; i < ms; ++i)
        {
            RunForMs(1);
            ReadQueues();
        }
    }

    void ReadQueues()
    {
        for (ULONG port = 0; port < kPorts; ++port)
        {
            UCHAR buffer[5];
            LONGLONG timeStamp;
            bool complete;
            for (;;)
            {
                const LONG read = m_Queueing[port]->Read(&timeStamp, buffer, sizeof(buffer), &complete);
                if (read <= 0)
                {
                    break;
                }
                for (LONG i = 0; i < read; ++i)
                {
                    m_QueueingSinks[port].Received.push_back({buffer[i], timeStamp});
                }
            }
        }
    }

    // Sends `bytes` on the port's output stream; the buffer lives until the test ends.
    LONG Send(ULONG port, LONGLONG timeStamp, Bytes bytes)
    {
        m_Buffers.push_back(std::make_unique<Bytes>(std::move(bytes)));
        const Bytes& buffer = *m_Buffers.back();
        const LONG result = m_Out[port]->Send(timeStamp, buffer.data(), static_cast<ULONG>(buffer.size()));
        if (result == 1)
        {
            m_Held[port].push_back(buffer.data());
        }
        return result;
    }

    // Every buffer that a send kept was given back exactly once, and no other.
    void ExpectBuffersReturned(ULONG port)
    {
        std::vector<const UCHAR*> completed = m_OutSinks[port].Completed;
        std::vector<const UCHAR*> held = m_Held[port];
        std::sort(completed.begin(), completed.end());
        std::sort(held.begin(), held.end());
        EXPECT_EQ(held, completed) << "port " << port;
    }

    static Bytes Plain(const std::vector<StampedByte>& received)
    {
        Bytes bytes;
        for (const StampedByte& b : received)
        {
            bytes.push_back(b.Byte);
        }
        return bytes;
    }

    void ClearReceived()
    {
        for (ULONG i = 0; i < kPorts; ++i)
        {
            m_TakingSinks[i].Received.clear();
            m_QueueingSinks[i].Received.clear();
        }
    }

    sim::Q6MDevice& Q6M() { return *m_Q6M; }

    Wiring m_Wiring = Wiring::Manager;
    std::unique_ptr<sim::UsbHostController> m_Host;
    std::unique_ptr<sim::Q6MDevice> m_Q6M;
    std::unique_ptr<RawMidiInDevice> m_Raw;
    MidiFormat m_Format = {};
    LONG m_Map[kPorts] = {};
    ULONG m_Rates[kPorts] = {};
    ULONG m_EventsPerPacket = 0;
    UsbDeviceIo* m_Io = nullptr;
    UsbMidiPort* m_Port = nullptr;
    std::unique_ptr<MidiEngineClient> m_Client;

    // Manager wiring.
    PDRIVER_OBJECT m_Driver = nullptr;
    PDEVICE_OBJECT m_Fdo = nullptr;
    std::unique_ptr<DeviceBinding> m_Binding;
    LoopbackAudioDevice* m_Device = nullptr;

    // Stand-in wiring.
    std::unique_ptr<usbio::TestOwner> m_Owner;
    std::unique_ptr<UsbDeviceIo> m_OwnIo;
    std::unique_ptr<MidiOutCycle> m_OwnCycle;
    std::unique_ptr<UsbMidiPort> m_OwnPort;
    KTIMER m_CycleTimer;
    KDPC m_CycleDpc;
    volatile ULONG m_StandInState = 1;
    ULONG m_StandInFailures = 0;

    MidiOutStream* m_Out[kPorts] = {};
    MidiInStream* m_Taking[kPorts] = {};
    MidiInStream* m_Queueing[kPorts] = {};
    CountingOutSink m_OutSinks[kPorts];
    TakingInSink m_TakingSinks[kPorts];
    QueueingInSink m_QueueingSinks[kPorts];
    std::vector<std::unique_ptr<Bytes>> m_Buffers;
    std::vector<const UCHAR*> m_Held[kPorts];
};

} // namespace midiloop
