#include "streamdriver/hardware/DeviceContext.h"

#include "streamdriver/hardware/AudioEngineClient.h"
#include "streamdriver/hardware/ControlFilter.h"
#include "streamdriver/hardware/DeferredWorkItem.h"
#include "streamdriver/hardware/MidiEngineClient.h"
#include "streamdriver/hardware/PoolTags.h"
#include "streamdriver/hardware/ProductAudioDevice.h"
#include "streamdriver/hardware/QueuedSpinLockGuard.h"
#include "streamdriver/hardware/StreamEngine.h"

#include <cstring>
#include <new>

namespace
{

constexpr SIZE_T kBasePathChars = 256;
constexpr ULONG kNtddiVista = 0x06000000;
constexpr ULONG kLossEventIncrement = 8;

struct PinName
{
    const WCHAR* Guid;
    const WCHAR* Name;
};

// The names behind the audio pins' name GUIDs.
const PinName kPinNames[] = {
    {u"{B4D09FE0-055C-4B73-9E15-2C8D30A7F6B4}", u"Multichannel"},
    {u"{B4D09FE1-055C-4B73-9E15-2C8D30A7F6B4}", u"Line 1/2"},
    {u"{B4D09FE2-055C-4B73-9E15-2C8D30A7F6B4}", u"Line 3/4"},
    {u"{B4D09FE3-055C-4B73-9E15-2C8D30A7F6B4}", u"Line 5/6"},
    {u"{B4D09FE4-055C-4B73-9E15-2C8D30A7F6B4}", u"Line 7/8"},
    {u"{B4D09FEC-055C-4B73-9E15-2C8D30A7F6B4}", u"Line 9/10"},
    {u"{B4D09FED-055C-4B73-9E15-2C8D30A7F6B4}", u"Line 11/12"},
    {u"{B4D09FEE-055C-4B73-9E15-2C8D30A7F6B4}", u"Line 13/14"},
    {u"{B4D09FEF-055C-4B73-9E15-2C8D30A7F6B4}", u"Line 15/16"},
    {u"{B4D09FF0-055C-4B73-9E15-2C8D30A7F6B4}", u"Line 01/02"},
    {u"{B4D09FF1-055C-4B73-9E15-2C8D30A7F6B4}", u"Line 03/04"},
    {u"{B4D09FF2-055C-4B73-9E15-2C8D30A7F6B4}", u"Line 05/06"},
    {u"{B4D09FF3-055C-4B73-9E15-2C8D30A7F6B4}", u"Line 07/08"},
    {u"{B4D09FF4-055C-4B73-9E15-2C8D30A7F6B4}", u"Line 09/10"},
    {u"{B4D09FE5-055C-4B73-9E15-2C8D30A7F6B4}", u"ADAT"},
    {u"{B4D09FE6-055C-4B73-9E15-2C8D30A7F6B4}", u"S/PDIF"},
    {u"{B4D09FE7-055C-4B73-9E15-2C8D30A7F6B4}", u"Monitor"},
    {u"{B4D09FE8-055C-4B73-9E15-2C8D30A7F6B4}", u"ADAT (1)"},
    {u"{B4D09FE9-055C-4B73-9E15-2C8D30A7F6B4}", u"ADAT (2)"},
    {u"{B4D09FEA-055C-4B73-9E15-2C8D30A7F6B4}", u"ADAT (3)"},
    {u"{B4D09FEB-055C-4B73-9E15-2C8D30A7F6B4}", u"ADAT (4)"},
    {u"{B4D09FEB-155C-4B73-9E15-2C8D30A7F6B4}", u"Output"},
    {u"{B4D09FEB-255C-4B73-9E15-2C8D30A7F6B4}", u"Input"},
    {u"{B4D09FE0-2550-4B73-9E15-2C8D30A7F6B4}", u"Reamp Out 1/2"},
    {u"{B4D09FE1-2550-4B73-9E15-2C8D30A7F6B4}", u"Main Out 1/2"},
    {u"{B4D09FE2-2550-4B73-9E15-2C8D30A7F6B4}", u"Guitar In"},
    {u"{B4D09FE3-2550-4B73-9E15-2C8D30A7F6B4}", u"Mic In"},
    {u"{B4D09FE4-2550-4B73-9E15-2C8D30A7F6B4}", u"Rig In"},
    {u"{B4D09FE5-2550-4B73-9E15-2C8D30A7F6B4}", u"Line In"},
};

// Newest first; the first one the system offers is the answer.
const ULONG kProbedVersions[] = {0x06020000, 0x06010000, 0x06000100, 0x06000000, 0x05020000, 0x05010000};

} // namespace

void* DeviceContext::operator new(SIZE_T bytes) noexcept
{
    void* memory = ExAllocatePoolWithTag(NonPagedPoolNx, bytes, kPoolTagDeviceContext);
    if (memory != nullptr)
    {
        std::memset(memory, 0, bytes);
    }
    return memory;
}

void DeviceContext::operator delete(void* memory)
{
    ExFreePoolWithTag(memory, kPoolTagDeviceContext);
}

DeviceContext::DeviceContext(PKSDEVICE device)
    : m_KsDevice(device),
      m_Binding(device->FunctionalDeviceObject, device->NextDeviceObject, kRemoveLockTagDevice)
{
}

DeviceContext::~DeviceContext()
{
    if (m_AudioClient != nullptr)
    {
        m_AudioClient->GetEngine()->SetClient(nullptr);
        delete m_AudioClient;
    }
    if (m_MidiClient != nullptr)
    {
        // The client's destructor detaches it from the port.
        m_MidiClient->~MidiEngineClient();
        ExFreePoolWithTag(m_MidiClient, kPoolTagDeviceContext);
    }
    delete m_Device;
}

void DeviceContext::Initialize()
{
    KeInitializeEvent(&m_AllFiltersClosed, NotificationEvent, FALSE);
    m_Binding.SetPnpState(PnpState::NotStarted);
    m_PreviousState = PnpState::NotStarted;

    // The same path for every instance: the per-device key below it is named by the USB ids.
    WCHAR basePath[kBasePathChars];
    RtlStringCchCopyW(basePath, kBasePathChars, u"\\Registry\\Machine\\");
    RtlStringCbCatW(basePath, sizeof basePath, u"Software\\Wow6432Node\\Quorith\\Audio\\Drivers");
    RtlStringCbCatW(basePath, sizeof basePath, u"\\");
    RtlStringCbCatW(basePath, sizeof basePath, u"{5e0a17b8-3c9d-4a62-8f1e-0d7b2c96a4e3}");

    m_Device = new ProductAudioDevice(&m_Binding, basePath);
    if (m_Device != nullptr)
    {
        m_Device->SetEventSink(this);
        UsbStreamManager* manager = m_Device->GetStreamManager();
        m_AudioClient = new AudioEngineClient(manager->GetStreamEngine(), this);
        PVOID memory = ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(MidiEngineClient), kPoolTagDeviceContext);
        if (memory != nullptr)
        {
            m_MidiClient = new (memory) MidiEngineClient(manager->GetMidiPort());
        }
    }
    KeInitializeSpinLock(&m_AudioFilterLock);
    KeInitializeSpinLock(&m_MidiFilterLock);
    KeInitializeMutex(&m_PowerMutex, 0);
    if (GetOsVersion() >= kNtddiVista)
    {
        RegisterPinNames();
    }
}

void DeviceContext::Free(PVOID context)
{
    delete static_cast<DeviceContext*>(context);
}

bool DeviceContext::IsDeviceReady()
{
    return m_Device != nullptr && m_Device->IsStarted();
}

ULONG DeviceContext::GetOsVersion()
{
    if (m_OsVersion == 0xFFFFFFFF)
    {
        ULONG version = 0x05000000;
        for (ULONG candidate : kProbedVersions)
        {
            if (RtlIsNtDdiVersionAvailable(candidate))
            {
                version = candidate;
                break;
            }
        }
        m_OsVersion = version;
    }
    return m_OsVersion;
}

void DeviceContext::SetPnpState(PnpState state)
{
    m_PreviousState = m_Binding.GetPnpState();
    m_Binding.SetPnpState(state);
}

void DeviceContext::RestorePreviousPnpState()
{
    m_Binding.SetPnpState(m_PreviousState);
}

bool DeviceContext::AcquireRemoveLock()
{
    return IoAcquireRemoveLock(m_Binding.GetRemoveLock(), nullptr) == STATUS_SUCCESS;
}

void DeviceContext::ReleaseRemoveLock()
{
    IoReleaseRemoveLock(m_Binding.GetRemoveLock(), nullptr);
}

// IRQL == PASSIVE_LEVEL.
NTSTATUS DeviceContext::RegisterPinNames()
{
    for (const PinName& pin : kPinNames)
    {
        WCHAR path[64];
        RtlStringCchCopyW(path, 64, u"\\MediaCategories\\");
        RtlStringCchCatW(path, 64, pin.Guid);
        SIZE_T nameChars = 0;
        RtlStringCchLengthW(pin.Name, 64, &nameChars);
        RtlWriteRegistryValue(RTL_REGISTRY_CONTROL, path, u"Name", REG_SZ, const_cast<WCHAR*>(pin.Name),
                              static_cast<ULONG>((nameChars + 1) * sizeof(WCHAR)));
        ULONG display = 0;
        RtlWriteRegistryValue(RTL_REGISTRY_CONTROL, path, u"Display", REG_DWORD, &display, sizeof display);
    }
    return STATUS_SUCCESS;
}

void DeviceContext::SignalDeviceLoss()
{
    QueuedSpinLockGuard guard(m_AudioFilterLock);
    m_ControlFilters.ForEach([](PKSFILTER filter) {
        auto* control = static_cast<ControlFilter*>(filter->Context);
        if (control != nullptr && control->GetLossEvent() != nullptr)
        {
            KeSetEvent(control->GetLossEvent(), kLossEventIncrement, FALSE);
        }
    });
}

void DeviceContext::GenerateControlEvent(const GUID& set)
{
    QueuedSpinLockGuard guard(m_AudioFilterLock);
    m_ControlFilters.ForEach(
        [&set](PKSFILTER filter) { KsGenerateEvents(filter, &set, 0, 0, nullptr, nullptr, nullptr); });
}

// IRQL == PASSIVE_LEVEL.
void DeviceContext::ApplyPowerChange(ULONG action)
{
    KeWaitForSingleObject(&m_PowerMutex, Executive, KernelMode, FALSE, nullptr);
    if (action == kPowerDown)
    {
        if (m_Device != nullptr)
        {
            m_Device->Stop(kStopPowerDown);
        }
        SetPnpState(PnpState::PoweredDown);
    }
    else
    {
        SetPnpState(PnpState::Started);
        if (m_Device != nullptr)
        {
            m_Device->RefreshCallbackDelay(0);
            m_Device->Start();
        }
    }
    KeReleaseMutex(&m_PowerMutex, FALSE);
}

void DeviceContext::QueuePowerChange(ULONG action)
{
    // Counted before queueing: the item may run before Queue returns.
    InterlockedIncrement(&m_PendingPowerChanges);
    if (!NT_SUCCESS(DeferredWorkItem::Queue(&m_Binding, kPoolTagPowerWork, DeferredWorkItem::RunWhen::Always,
                                            &DeviceContext::PowerWorkItem, this, action)))
    {
        InterlockedDecrement(&m_PendingPowerChanges);
    }
}

// IRQL == PASSIVE_LEVEL; the work item releases the remove lock after this returns.
void DeviceContext::PowerWorkItem(PVOID context, ULONG action, ULONG)
{
    auto* self = static_cast<DeviceContext*>(context);
    self->ApplyPowerChange(action);
    InterlockedDecrement(&self->m_PendingPowerChanges);
}

FilterList& DeviceContext::List(FilterKind kind)
{
    switch (kind)
    {
    case FilterKind::Control:
        return m_ControlFilters;
    case FilterKind::Audio:
        return m_AudioFilters;
    default:
        return m_MidiFilters;
    }
}

void DeviceContext::AddOpenFilter(FilterKind kind, PKSFILTER filter)
{
    InterlockedIncrement(&m_OpenFilterCount);
    KeClearEvent(&m_AllFiltersClosed);
    QueuedSpinLockGuard guard(*ListLock(kind));
    List(kind).Push(filter);
}

void DeviceContext::RemoveOpenFilter(FilterKind kind, PKSFILTER filter)
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(ListLock(kind), &lockHandle);
    List(kind).Remove(filter);
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    if (InterlockedDecrement(&m_OpenFilterCount) <= 0)
    {
        KeSetEvent(&m_AllFiltersClosed, IO_NO_INCREMENT, FALSE);
    }
}

// The audio and MIDI filters publish their factories here once they exist; until then the
// device offers only its control filter.
NTSTATUS DeviceContext::CreateFilterFactories()
{
    BuildAudioFilterFactories();
    return STATUS_SUCCESS;
}

// The end of every rebuild tells the control clients; the audio factories join here.
void DeviceContext::BuildAudioFilterFactories()
{
    m_RebuildQueued = 0;
    GenerateControlEvent(KSPROPSETID_DeviceControl);
}

void DeviceContext::OnClockStateChanged(const ClockSourceState&, ULONG, ULONG)
{
    GenerateControlEvent(KSPROPSETID_DeviceControl);
}

void DeviceContext::OnFormatChanged()
{
    BuildAudioFilterFactories();
}

void DeviceContext::OnExternalRateChanged()
{
    GenerateControlEvent(KSPROPSETID_DeviceControl);
}

void DeviceContext::OnStarted()
{
    GenerateControlEvent(KSPROPSETID_DeviceRequest);
}

void DeviceContext::OnDeviceChanged()
{
    GenerateControlEvent(KSPROPSETID_DeviceControl);
}

void DeviceContext::OnStreamingChanged(ULONG reason)
{
    GenerateControlEvent(KSPROPSETID_DeviceControl);
    const ULONG rate = RequestedSampleRate;
    if (reason != kStreamingStopped || m_RenderRateApplied || rate == 0 || m_AudioClient == nullptr)
    {
        return;
    }
    // The device returns to the rate the last control client asked for.
    AudioFormatRecord record;
    m_AudioClient->GetFormat(&record);
    const ULONG count = record.Rates == nullptr ? 0 : record.RateCount;
    for (ULONG index = 0; index < count && index < kMaxSampleRates; ++index)
    {
        if (record.Rates[index] == rate)
        {
            ULONG formatId = record.FormatId;
            m_AudioClient->SetSampleRateIndex(&formatId, index);
            return;
        }
    }
}

void DeviceContext::OnSampleRateChanged(ULONG, ULONG) {}
