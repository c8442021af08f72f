/*
 * Ties one KS device to the streaming engine: it owns the device object and the engine clients and
 * turns the engine's reports into filter factories and KS events. A format report leads to a
 * rebuild, directly at PASSIVE_LEVEL or through a work item, which reads the audio client's
 * format, hides stale factories and describes each endpoint again. The lists of open filters are
 * the shared state that loss signals, control events, format events and activity queries walk
 * under a spin lock. Initialize has to follow construction, because it creates the device, the
 * clients and the mutex the other methods use.
 */
#include "streamdriver/hardware/DeviceContext.h"

#include "streamdriver/hardware/AsioClientSession.h"
#include "streamdriver/hardware/AudioEngineClient.h"
#include "streamdriver/hardware/AudioFilter.h"
#include "streamdriver/hardware/AudioFilterFactory.h"
#include "streamdriver/hardware/AudioPin.h"
#include "streamdriver/hardware/ControlFilter.h"
#include "streamdriver/hardware/DeferredWorkItem.h"
#include "streamdriver/hardware/MidiEngineClient.h"
#include "streamdriver/hardware/MidiFilterFactory.h"
#include "streamdriver/hardware/PoolTags.h"
#include "streamdriver/hardware/ProductAudioDevice.h"
#include "streamdriver/hardware/QueuedSpinLockGuard.h"
#include "streamdriver/hardware/StreamEngine.h"
#include "streamdriver/hardware/UsbMidiPort.h"

#include <cstring>
#include <new>

namespace
{

// Size in characters, so the buffer it declares is 512 bytes long; the Cch and Cb string calls on
// that buffer need the one or the other.
constexpr SIZE_T kBasePathChars = 256;
constexpr ULONG kNtddiVista = 0x06000000;
// Priority boost that KeSetEvent gives to the threads it wakes.
constexpr ULONG kLossEventIncrement = 8;

// GUID text and display text of one pin; RegisterPinNames puts the GUID into a registry path as it
// stands, so the braces are part of the string.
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

// Stands in for both the lowest and the highest rate when the device reports no rate list.
constexpr ULONG kDefaultEndpointRate = 44100;
constexpr WCHAR kBrand[] = u"Orvane";

// Calls visit for each audio factory of the device and passes over those FromFactory does not
// recognise, since factories of other kinds hang on the same KS device. The callers hold the
// device mutex for the whole walk, because creating a factory changes the sibling chain being
// followed.
template <typename Visit> void ForEachAudioFactory(PKSDEVICE device, Visit&& visit)
{
    for (auto* factory = static_cast<PKSFILTERFACTORY>(KsGetFirstChild(device)); factory != nullptr;
         factory = static_cast<PKSFILTERFACTORY>(KsGetNextSibling(factory)))
    {
        AudioFilterFactory* record = AudioFilterFactory::FromFactory(factory);
        if (record != nullptr)
        {
            visit(*record);
        }
    }
}

// Builds a name of at most 31 characters plus terminator by trying shorter wordings until one
// fits. Channel 0 gives "1-2" and channel 8 gives "9-10". With "Stereo Out 1-2" the brand form has
// room for a product name of 9 characters, and without "Stereo" for one of 16.
void FormatPairName(WCHAR (&name)[32], PCWSTR product, bool input, ULONG channel)
{
    const int n = static_cast<int>(channel + 1);
    const int m = static_cast<int>(channel + 2);
    // Only an overflow moves on to the next wording; the || stops at the first attempt that fits,
    // whose text is then left in the buffer.
    if (RtlStringCbPrintfW(name, sizeof name,
                           input ? u"%ls %ls Stereo In %d-%d" : u"%ls %ls Stereo Out %d-%d", kBrand, product,
                           n, m) != STATUS_BUFFER_OVERFLOW ||
        RtlStringCbPrintfW(name, sizeof name, input ? u"%ls %ls In %d-%d" : u"%ls %ls Out %d-%d", kBrand,
                           product, n, m) != STATUS_BUFFER_OVERFLOW)
    {
        return;
    }
    // Last resort without the brand. If even this is too long, the call leaves a truncated but
    // terminated string, so the name stays usable.
    RtlStringCbPrintfW(name, sizeof name, input ? u"%ls In %d-%d" : u"%ls Out %d-%d", product, n, m);
}

// Same fallback for an endpoint that brings its own name: the brand is dropped on overflow, and a
// name that is still too long is cut at 31 characters.
void FormatEndpointName(WCHAR (&name)[32], PCWSTR product, PCWSTR endpoint)
{
    if (RtlStringCbPrintfW(name, sizeof name, u"%ls %ls %ls", kBrand, product, endpoint) ==
        STATUS_BUFFER_OVERFLOW)
    {
        RtlStringCbPrintfW(name, sizeof name, u"%ls %ls", product, endpoint);
    }
}

// Three wordings from long to short. For an output the first fits product names up to 7
// characters, the second up to 14, and the third drops the brand.
void FormatMultichannelName(WCHAR (&name)[32], PCWSTR product, bool input)
{
    if (RtlStringCbPrintfW(name, sizeof name,
                           input ? u"%ls %ls Multichannel In" : u"%ls %ls Multichannel Out", kBrand,
                           product) != STATUS_BUFFER_OVERFLOW ||
        RtlStringCbPrintfW(name, sizeof name, input ? u"%ls %ls Multi In" : u"%ls %ls Multi Out", kBrand,
                           product) != STATUS_BUFFER_OVERFLOW)
    {
        return;
    }
    RtlStringCbPrintfW(name, sizeof name, input ? u"%ls Multi In" : u"%ls Multi Out", product);
}

// Newest first; the first one the system offers is the answer.
const ULONG kProbedVersions[] = {0x06020000, 0x06010000, 0x06000100, 0x06000000, 0x05020000, 0x05010000};

} // namespace

// Being noexcept, a null result makes the new expression skip the constructor and yield null, so
// the creator has to test the pointer. The zero fill also covers members that have no initializer
// of their own.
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
    // The tag has to be the one used in operator new.
    ExFreePoolWithTag(memory, kPoolTagDeviceContext);
}

DeviceContext::DeviceContext(PKSDEVICE device)
    : m_KsDevice(device),
      m_Binding(device->FunctionalDeviceObject, device->NextDeviceObject, kRemoveLockTagDevice)
{
}

// The clients go before the device because they refer to the engine and the MIDI port that are
// reached through it. Each pointer may be null after a partly failed Initialize.
DeviceContext::~DeviceContext()
{
    if (m_AudioClient != nullptr)
    {
        // The engine must forget the client before the memory goes, or a later report would be
        // delivered to a freed object.
        m_AudioClient->GetEngine()->SetClient(nullptr);
        delete m_AudioClient;
    }
    // This client was built with placement new in pool memory, so it needs an explicit destructor
    // call and a pool free with the tag of its allocation in place of delete.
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
    // A notification event stays signalled until it is cleared, so all waiters are released by the
    // last close.
    KeInitializeEvent(&m_AllFiltersClosed, NotificationEvent, FALSE);
    m_Binding.SetPnpState(PnpState::NotStarted);
    m_PreviousState = PnpState::NotStarted;

    // The same path for every instance: the per-device key below it is named by the USB ids.
    WCHAR basePath[kBasePathChars];
    RtlStringCchCopyW(basePath, kBasePathChars, u"\\Registry\\Machine\\");
    // The Cb calls take the buffer size in bytes, the Cch call before them takes it in characters;
    // mixing the two up would misstate the buffer by a factor of two.
    RtlStringCbCatW(basePath, sizeof basePath, u"Software\\Wow6432Node\\Quorith\\Audio\\Drivers");
    RtlStringCbCatW(basePath, sizeof basePath, u"\\");
    RtlStringCbCatW(basePath, sizeof basePath, u"{5e0a17b8-3c9d-4a62-8f1e-0d7b2c96a4e3}");

    // The binding is passed by address, so the device works with the same remove lock and PnP
    // state as this context, and the context has to outlive it.
    m_Device = new ProductAudioDevice(&m_Binding, basePath);
    if (m_Device != nullptr)
    {
        m_Device->SetEventSink(this);
        // Both clients are built from objects the stream manager hands out, which is why they
        // exist only if the device does. Either may still be missing on its own, so later code
        // tests each pointer separately.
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

// Takes an untyped pointer to fit the object bag's free callback; the cast back is what makes the
// destructor and the matching operator delete run.
void DeviceContext::Free(PVOID context)
{
    delete static_cast<DeviceContext*>(context);
}

bool DeviceContext::IsDeviceReady()
{
    return m_Device != nullptr && m_Device->IsStarted();
}

// Walks the probe list from newest to oldest and caches the first hit. 0xFFFFFFFF marks "not
// probed yet", and 0x05000000 is the answer when no listed version is available, so the sentinel
// never remains after a call.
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
    // Only one step of history is kept. Started to StopPending leaves Started to go back to, but a
    // further change to Stopped replaces it with StopPending.
    m_PreviousState = m_Binding.GetPnpState();
    m_Binding.SetPnpState(state);
}

void DeviceContext::RestorePreviousPnpState()
{
    // Writes the binding directly and not through SetPnpState, which would overwrite the previous
    // state; restoring twice therefore gives the same result.
    m_Binding.SetPnpState(m_PreviousState);
}

bool DeviceContext::AcquireRemoveLock()
{
    // Once removal has begun the acquisition fails and false is returned; the caller then holds
    // nothing and must not call ReleaseRemoveLock. Both calls use a null tag, since the tag of a
    // release has to match that of its acquisition.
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
        // The prefix has 17 characters and a braced GUID 38, so path and terminator take 56 of the
        // 64.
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

// Runs under the audio-filter lock, at DISPATCH_LEVEL, so nothing called from the loop may wait or
// touch pageable memory. The lock also keeps every listed filter, and the loss event it owns, in
// place during the walk.
void DeviceContext::SignalDeviceLoss()
{
    QueuedSpinLockGuard guard(m_AudioFilterLock);
    m_ControlFilters.ForEach([](PKSFILTER filter) {
        auto* control = static_cast<ControlFilter*>(filter->Context);
        // A filter can be listed without a context; it has neither a loss event nor sessions to
        // release.
        if (control == nullptr)
        {
            return;
        }
        if (control->GetLossEvent() != nullptr)
        {
            KeSetEvent(control->GetLossEvent(), kLossEventIncrement, FALSE);
        }
        // Nothing would complete what the clients have parked: release their threads.
        control->GetAsioSession().CompleteAllWaits();
        control->GetMidiSession().CompletePendingReads();
    });
}

void DeviceContext::GenerateControlEvent(const GUID& set)
{
    QueuedSpinLockGuard guard(m_AudioFilterLock);
    // The null callback means KS applies no further filtering: every enabled event with this set
    // and id 0 on the filter is raised.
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
            // The device is stopped while the old state still stands; PoweredDown is published
            // only after Stop has returned.
            m_Device->Stop(kStopPowerDown);
        }
        SetPnpState(PnpState::PoweredDown);
    }
    else
    {
        // The state goes first here: asynchronous paths skip their work unless the state is
        // Started, so work set off by Start would otherwise be dropped.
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
    // A power-up is requested while the state is PoweredDown, so this item runs regardless of
    // state; the rebuild and format items ask for Started instead.
    if (!NT_SUCCESS(DeferredWorkItem::Queue(&m_Binding, kPoolTagPowerWork, DeferredWorkItem::RunWhen::Always,
                                            &DeviceContext::PowerWorkItem, this, action)))
    {
        // No item will run to take the count down, so it is undone here.
        InterlockedDecrement(&m_PendingPowerChanges);
    }
}

// IRQL == PASSIVE_LEVEL; the work item releases the remove lock after this returns.
void DeviceContext::PowerWorkItem(PVOID context, ULONG action, ULONG)
{
    auto* self = static_cast<DeviceContext*>(context);
    self->ApplyPowerChange(action);
    // Lowered only after the change is complete, so a count of zero means no queued change is
    // still at work.
    InterlockedDecrement(&self->m_PendingPowerChanges);
}

// Takes no lock itself. The caller must already hold the lock that ListLock returns for the same
// kind, and any value other than Control and Audio selects the MIDI list, just as Midi alone
// selects the MIDI lock.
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
    // Counted before it is listed, and RemoveOpenFilter unlists before it lowers the count, so a
    // filter found in a list is always part of the count.
    InterlockedIncrement(&m_OpenFilterCount);
    KeClearEvent(&m_AllFiltersClosed);
    QueuedSpinLockGuard guard(*ListLock(kind));
    List(kind).Push(filter);
}

void DeviceContext::RemoveOpenFilter(FilterKind kind, PKSFILTER filter)
{
    KLOCK_QUEUE_HANDLE lockHandle;
    KeAcquireInStackQueuedSpinLock(ListLock(kind), &lockHandle);
    // The filter leaves the list first and the event is set last: a thread woken by the event no
    // longer finds this filter in any walk.
    List(kind).Remove(filter);
    KeReleaseInStackQueuedSpinLock(&lockHandle);
    if (InterlockedDecrement(&m_OpenFilterCount) <= 0)
    {
        KeSetEvent(&m_AllFiltersClosed, IO_NO_INCREMENT, FALSE);
    }
}

// Failures to create single factories are not reported to the caller; the result is STATUS_SUCCESS
// in every case.
NTSTATUS DeviceContext::CreateFilterFactories()
{
    BuildAudioFilterFactories();
    CreateMidiFilterFactories();
    return STATUS_SUCCESS;
}

void DeviceContext::BuildAudioFilterFactories()
{
    // The rebuild waits for the device mutex, which is impossible at raised IRQL, so it is carried
    // to a work item there.
    if (KeGetCurrentIrql() > PASSIVE_LEVEL)
    {
        // Set before queueing, because the item may run at once and clear the flag; setting it
        // afterwards would leave it on with nothing queued.
        m_RebuildQueued = 1;
        if (!NT_SUCCESS(DeferredWorkItem::Queue(&m_Binding, kPoolTagFilterWork,
                                                DeferredWorkItem::RunWhen::Started,
                                                &DeviceContext::RebuildFiltersWorkItem, this)))
        {
            m_RebuildQueued = 0;
        }
        return;
    }
    RebuildAudioFilterFactories();
}

void DeviceContext::RebuildFiltersWorkItem(PVOID context, ULONG, ULONG)
{
    static_cast<DeviceContext*>(context)->RebuildAudioFilterFactories();
}

// Pin 1 of every open filter of the factory is its S/PDIF pin. Under the device mutex.
void DeviceContext::GiveSpdifPinsOffset(AudioFilterFactory& factory, ULONG offset)
{
    // The device mutex held by the caller is taken before this spin lock. Filters of other
    // factories are passed over by comparing the KS parent.
    QueuedSpinLockGuard guard(m_AudioFilterLock);
    m_AudioFilters.ForEach([&factory, offset](PKSFILTER filter) {
        AudioFilter* audioFilter = AudioFilter::FromFilter(filter);
        if (audioFilter == nullptr || KsGetParent(filter) != factory.GetKsFactory())
        {
            return;
        }
        // Streams that are already open have to move along with the factory, or they would go on
        // using the channels of the old format.
        audioFilter->ForEachPin([offset](PKSPIN pin) {
            AudioPin* audioPin = AudioPin::FromPin(pin);
            if (audioPin != nullptr && pin->Id == 1 && !audioPin->IsCapture())
            {
                audioPin->SetFirstChannel(offset);
            }
        });
    });
}

// IRQL == PASSIVE_LEVEL. Takes the device mutex; never called with the stream manager's mutex
// held (see UsbAudioDevice::SetAudioFormat), and calls nothing under it that takes that mutex.
void DeviceContext::RebuildAudioFilterFactories()
{
    // Without the device or the audio client there is no format to read; the flag is cleared so
    // that the rebuild does not appear pending.
    if (m_Device == nullptr || m_AudioClient == nullptr)
    {
        m_RebuildQueued = 0;
        return;
    }
    AudioFormatRecord record;
    m_AudioClient->GetFormat(&record);
    // The index is valid only if it lies inside the block table. Any other value means the format
    // has no output block to follow, and then all audio factories are hidden.
    if (record.OutputBlockIndex < record.Outputs.Blocks.Count && record.Outputs.Blocks.Blocks != nullptr)
    {
        // An S/PDIF output stays published across formats and follows its block's channels.
        const ULONG offset = record.Outputs.Blocks.Blocks[record.OutputBlockIndex].FirstChannel;
        KsAcquireDevice(m_KsDevice);
        ForEachAudioFactory(m_KsDevice, [this, offset](AudioFilterFactory& factory) {
            const AudioEndpointDescription& description = factory.GetDescription();
            if (description.ChannelType == kEndpointChannelSpdif && description.Input == 0)
            {
                // Moves a factory only when needed. If the block's first channel changes from 8 to
                // 4, the factory and its open S/PDIF pins both get 4; if it is still 8, neither is
                // touched.
                if (description.FirstChannel != offset)
                {
                    factory.SetFirstChannel(offset);
                    GiveSpdifPinsOffset(factory, offset);
                }
            }
            else
            {
                // Hidden and not deleted, so EnableFilterFactories can find it again if the new
                // format still has the same endpoint.
                factory.SetEnabled(false);
            }
        });
        // Released before the endpoints are described, as EnableFilterFactories takes the device
        // mutex for each endpoint itself.
        KsReleaseDevice(m_KsDevice);
        m_RebuildQueued = 0;
    }
    else
    {
        DisableFilterFactories();
    }

    ULONG totalOutputs = 0;
    ULONG totalInputs = 0;
    m_Device->GetAudioChannelCounts(&totalOutputs, &totalInputs);
    ULONG rateCount = 0;
    const ULONG* rates = nullptr;
    m_Device->GetSampleRateList(&rateCount, &rates);
    ULONG lowest = kDefaultEndpointRate;
    ULONG highest = kDefaultEndpointRate;
    if (rateCount != 0 && rates != nullptr)
    {
        // Relies on the list being in ascending order: 44100, 48000, 96000 gives the range 44100
        // to 96000.
        lowest = rates[0];
        highest = rates[rateCount - 1];
    }
    DescribeEndpoints(false, record.Outputs, totalOutputs, lowest, highest);
    DescribeEndpoints(true, record.Inputs, totalInputs, lowest, highest);
    m_RebuildQueued = 0;
    // Control clients are told last, when the factories already match the new format.
    GenerateControlEvent(KSPROPSETID_DeviceControl);
}

// Walks one direction of the format and enables a factory per endpoint, then one spanning all
// channels if there are more than two. Without named endpoints the channels are taken in pairs:
// four line channels followed by two S/PDIF channels give endpoints at 0, 2 and 4, then a
// multichannel endpoint with 6 channels. One description is reused throughout, so each field that
// differs between endpoints has to be set again.
void DeviceContext::DescribeEndpoints(bool input, const AudioChannelSet& set, ULONG totalChannels,
                                      ULONG lowestRate, ULONG highestRate)
{
    const PCWSTR product = m_Device->GetProductNameW();
    const ULONG count = set.ChannelCount;
    const ULONG named = set.EndpointCount;
    AudioEndpointDescription description = {};
    description.OsVersion = GetOsVersion();
    description.ChannelType = kEndpointChannelNone;
    description.Input = input ? 1 : 0;
    description.LowestRate = lowestRate;
    description.HighestRate = highestRate;
    description.Enable = 1;
    // Such a device gets no multichannel endpoint, so its first output carries the speaker flag.
    // With more than two outputs the multichannel output carries it instead; with 2 of 8 channels
    // in use, none does.
    const bool smallDevice = count <= 2 && totalChannels <= 2;
    ULONG pair = 0;
    // The channel count bounds the walk in both modes; with named endpoints it also ends when the
    // endpoint tables are used up.
    for (ULONG channel = 0, endpoint = 0; channel < count && (named == 0 || endpoint < named);)
    {
        const ChannelTypeCode type = set.ChannelTypes != nullptr ? set.ChannelTypes[channel] : 0;
        const bool line = type == kChannelTypeLine;
        const bool spdif = type == kChannelTypeSpdifCoaxial || type == kChannelTypeSpdifOptical;
        description.FirstChannel = channel;
        description.Speaker = 0;
        if (line)
        {
            description.ChannelType = kEndpointChannelLine;
        }
        else if (spdif)
        {
            description.ChannelType = kEndpointChannelSpdif;
        }
        if (named != 0)
        {
            description.ChannelCount = set.EndpointChannelCounts[endpoint];
            FormatEndpointName(description.Name, product, set.EndpointNames[endpoint]);
            description.PinName = set.EndpointPinNames[endpoint];
            description.Speaker = !input && endpoint == 0 && smallDevice ? 1 : 0;
        }
        else
        {
            description.ChannelCount = 2;
            FormatPairName(description.Name, product, input, channel);
            if (line)
            {
                // Pairs are numbered among line channels only, so an S/PDIF pair in between does
                // not shift the names. The flag comes from the device's total and not from this
                // format's count: a total of 12 gives true, 10 gives false.
                description.PinName = GetLinePairPinName(pair, totalChannels > 10);
                description.Speaker = !input && pair == 0 && smallDevice ? 1 : 0;
                ++pair;
            }
            else if (spdif)
            {
                description.PinName = &kPinNameSpdif;
            }
        }
        description.SpdifOutput = !input && spdif ? 1 : 0;
        EnableFilterFactories(description);
        // Advances by the endpoint's own width, which is 2 for unnamed pairs and the table's value
        // for named ones.
        channel += description.ChannelCount;
        if (named != 0)
        {
            ++endpoint;
        }
    }
    // With one or two channels a multichannel endpoint would only repeat the one already
    // described.
    if (count <= 2)
    {
        return;
    }
    FormatMultichannelName(description.Name, product, input);
    description.FirstChannel = 0;
    description.ChannelCount = count;
    description.PinName = &kPinNameMultichannel;
    description.Speaker = input ? 0 : 1;
    description.SpdifOutput = 0;
    description.ChannelType = kEndpointChannelNone;
    // Merges the channel types into one. Line alone stays Line and S/PDIF alone stays Spdif; once
    // both have been met the result is Mixed and cannot change back, because neither branch
    // accepts Mixed as its own kind. Four line channels followed by two S/PDIF channels thus end
    // as Mixed.
    for (ULONG channel = 1; channel < count && set.ChannelTypes != nullptr; ++channel)
    {
        const ChannelTypeCode type = set.ChannelTypes[channel];
        if (type == kChannelTypeLine)
        {
            description.ChannelType = description.ChannelType == kEndpointChannelNone ||
                                              description.ChannelType == kEndpointChannelLine
                                          ? kEndpointChannelLine
                                          : kEndpointChannelMixed;
        }
        else if (type == kChannelTypeSpdifCoaxial || type == kChannelTypeSpdifOptical)
        {
            description.ChannelType = description.ChannelType == kEndpointChannelNone ||
                                              description.ChannelType == kEndpointChannelSpdif
                                          ? kEndpointChannelSpdif
                                          : kEndpointChannelMixed;
            // One S/PDIF channel among the outputs is enough to mark the whole multichannel
            // endpoint.
            description.SpdifOutput = input ? 0 : 1;
        }
    }
    EnableFilterFactories(description);
}

namespace
{

// The text up to its terminator: the buffer is reused from endpoint to endpoint, so what follows
// the terminator is left over from a longer name.
bool SameName(const WCHAR* own, const WCHAR* other)
{
    for (ULONG i = 0; i < kEndpointNameChars; ++i)
    {
        if (own[i] != other[i])
        {
            return false;
        }
        if (own[i] == 0)
        {
            return true;
        }
    }
    // Both buffers are full and equal without a terminator, which also counts as the same name.
    return true;
}

// By value: a format's tables may hold their own copies of the same name GUIDs.
bool SamePinName(const GUID* own, const GUID* other)
{
    return own == other || (own != nullptr && other != nullptr && *own == *other);
}

} // namespace

void DeviceContext::EnableFilterFactories(const AudioEndpointDescription& description)
{
    // Held from the search to the creation, so no other thread can enable the match or add a
    // factory in between.
    KsAcquireDevice(m_KsDevice);
    AudioFilterFactory* match = nullptr;
    ForEachAudioFactory(m_KsDevice, [&description, &match](AudioFilterFactory& factory) {
        const AudioEndpointDescription& own = factory.GetDescription();
        // Only disabled factories qualify, so two equal descriptions in one pass get separate
        // factories; the first match wins. Channel position, channel count and rates are not
        // compared: an endpoint that merely moved from channel 4 to 8 still finds its old factory.
        if (match == nullptr && !factory.IsEnabled() && own.ChannelType == description.ChannelType &&
            own.Speaker == description.Speaker && own.Input == description.Input &&
            own.SpdifOutput == description.SpdifOutput && SamePinName(own.PinName, description.PinName) &&
            SameName(own.Name, description.Name))
        {
            match = &factory;
        }
    });
    if (match != nullptr)
    {
        // The new description has to be in place before the factory becomes visible again, or a
        // client could open it with the channels of the former format.
        match->Retarget(description);
        match->SetEnabled(true);
    }
    else
    {
        AudioFilterFactory::Create(m_KsDevice, description);
    }
    KsReleaseDevice(m_KsDevice);
}

void DeviceContext::DisableFilterFactories()
{
    KsAcquireDevice(m_KsDevice);
    ForEachAudioFactory(m_KsDevice, [](AudioFilterFactory& factory) { factory.SetEnabled(false); });
    KsReleaseDevice(m_KsDevice);
}

// Pairs output and input ports whose map entries are equal. With outputs {0, 1} and inputs {1, 2},
// output 0 stands alone, output 1 joins input 0 in one factory, and input 1 stands alone. Ports
// with a negative entry get none.
void DeviceContext::CreateMidiFilterFactories()
{
    MidiFormat format = {};
    if (m_MidiClient == nullptr || m_MidiClient->GetPort() == nullptr ||
        !NT_SUCCESS(m_MidiClient->GetPort()->GetFormat(&format)))
    {
        return;
    }
    // A missing map counts as zero ports, so the loops and lookups below never follow a null
    // pointer.
    const ULONG outputs = format.OutputPortMap == nullptr ? 0 : format.OutputPortCount;
    const ULONG inputs = format.InputPortMap == nullptr ? 0 : format.InputPortCount;
    auto inputWith = [&format, inputs](LONG entry) {
        for (ULONG q = 0; q < inputs; ++q)
        {
            if (format.InputPortMap[q] == entry)
            {
                return q;
            }
        }
        return MidiFilterFactory::kNoPort;
    };
    auto outputWith = [&format, outputs](LONG entry) {
        for (ULONG p = 0; p < outputs; ++p)
        {
            if (format.OutputPortMap[p] == entry)
            {
                return p;
            }
        }
        return MidiFilterFactory::kNoPort;
    };
    for (ULONG p = 0; p < outputs; ++p)
    {
        const LONG entry = format.OutputPortMap[p];
        if (entry >= 0)
        {
            const ULONG q = inputWith(entry);
            MidiFilterFactory::Create(this,
                                      q == MidiFilterFactory::kNoPort ? MidiFilterFactory::kKindOutput
                                                                      : MidiFilterFactory::kKindBoth,
                                      q, p);
        }
    }
    for (ULONG q = 0; q < inputs; ++q)
    {
        const LONG entry = format.InputPortMap[q];
        // An input whose entry also occurs among the outputs was already covered by the first
        // loop, so it is left out here.
        if (entry >= 0 && outputWith(entry) == MidiFilterFactory::kNoPort)
        {
            MidiFilterFactory::Create(this, MidiFilterFactory::kKindInput, q, MidiFilterFactory::kNoPort);
        }
    }
}

void DeviceContext::RaiseFormatChange(PKSFILTER excluded)
{
    // The whole factory is excluded, not just the one filter. A null filter gives a null factory,
    // which equals no open filter's parent, so all of them get the event.
    PKSFILTERFACTORY factory =
        excluded == nullptr ? nullptr : static_cast<PKSFILTERFACTORY>(KsGetParent(excluded));
    if (KeGetCurrentIrql() > PASSIVE_LEVEL)
    {
        // The factory is only compared, never followed, when the item runs.
        const auto bits = reinterpret_cast<ULONG_PTR>(factory);
        // Work item arguments are 32 bits wide, so the pointer travels as two halves:
        // 0xFFFFA00112345678 becomes low 0x12345678 and high 0xFFFFA001. It is widened to 64 bits
        // before the shift, because shifting a 32-bit pointer value by 32 would be undefined.
        DeferredWorkItem::Queue(&m_Binding, kPoolTagFilterWork, DeferredWorkItem::RunWhen::Started,
                                &DeviceContext::FormatChangeWorkItem, this, static_cast<ULONG>(bits),
                                static_cast<ULONG>(static_cast<ULONGLONG>(bits) >> 32));
        return;
    }
    RaiseFormatChangeNow(factory);
}

void DeviceContext::FormatChangeWorkItem(PVOID context, ULONG low, ULONG high)
{
    // Puts the halves together again; high is widened first so that its bits survive the shift.
    const auto bits = static_cast<ULONG_PTR>(static_cast<ULONGLONG>(high) << 32 | low);
    static_cast<DeviceContext*>(context)->RaiseFormatChangeNow(reinterpret_cast<PKSFILTERFACTORY>(bits));
}

void DeviceContext::RaiseFormatChangeNow(PKSFILTERFACTORY excluded)
{
    QueuedSpinLockGuard guard(m_AudioFilterLock);
    m_AudioFilters.ForEach([excluded](PKSFILTER filter) {
        if (KsGetParent(filter) != excluded)
        {
            KsGenerateEvents(filter, &KSEVENTSETID_PinCapsChange, KSEVENT_PINCAPS_FORMATCHANGE, 0, nullptr,
                             nullptr, nullptr);
        }
    });
}

void DeviceContext::OnStreamActivityChanged(bool started, PKSPIN pin)
{
    if (m_AudioClient == nullptr)
    {
        return;
    }
    AudioFormatRecord record;
    m_AudioClient->GetFormat(&record);
    // Matters only at the edges: the first stream to start (count 1) fixes the rate and the last
    // to stop (count 0) frees it. The client must therefore have updated its count before this
    // call. With a single rate there is no choice to gain or lose.
    if (record.RateCount <= 1 || m_AudioClient->GetActiveStreamCount() != (started ? 1 : 0))
    {
        return;
    }
    // The filter that caused the change is left out together with its factory; the others are told
    // to ask for their formats again.
    RaiseFormatChange(pin == nullptr ? nullptr : KsPinGetParentFilter(pin));
}

bool DeviceContext::IsAnyAsioSessionRunning()
{
    bool running = false;
    QueuedSpinLockGuard guard(m_AudioFilterLock);
    m_ControlFilters.ForEach([&running](PKSFILTER filter) {
        auto* control = static_cast<ControlFilter*>(filter->Context);
        running = running || (control != nullptr && control->GetAsioSession().IsRunning());
    });
    return running;
}

bool DeviceContext::IsAnyPinStreaming()
{
    bool streaming = false;
    QueuedSpinLockGuard guard(m_AudioFilterLock);
    // The pins are read under the audio-filter lock, which keeps their filter listed. Once one
    // active stream is found, the remaining filters are skipped.
    m_AudioFilters.ForEach([&streaming](PKSFILTER filter) {
        AudioFilter* audioFilter = AudioFilter::FromFilter(filter);
        if (audioFilter != nullptr && !streaming)
        {
            audioFilter->ForEachPin([&streaming](PKSPIN pin) {
                AudioPin* audioPin = AudioPin::FromPin(pin);
                streaming = streaming || (audioPin != nullptr && audioPin->IsStreamActive());
            });
        }
    });
    return streaming;
}

bool DeviceContext::IsAnyClientActive()
{
    // Each query takes and releases the audio-filter lock by itself, so the answer is a snapshot,
    // and the caller must not hold that lock, since a spin lock cannot be taken twice by one
    // thread.
    return IsAnyAsioSessionRunning() || IsAnyPinStreaming() ||
           (m_Device != nullptr && m_Device->IsExternalClockSelected());
}

void DeviceContext::OnClockStateChanged(const ClockSourceState&, ULONG, ULONG)
{
    GenerateControlEvent(KSPROPSETID_DeviceControl);
}

void DeviceContext::OnFormatChanged()
{
    // Goes through the variant that checks the IRQL, so the report may arrive at DISPATCH_LEVEL.
    BuildAudioFilterFactories();
}

void DeviceContext::OnExternalRateChanged()
{
    GenerateControlEvent(KSPROPSETID_DeviceControl);
}

void DeviceContext::OnStarted()
{
    // Uses a different event set from the other reports, so clients can tell a start from a change
    // of settings.
    GenerateControlEvent(KSPROPSETID_DeviceRequest);
}

void DeviceContext::OnDeviceChanged()
{
    GenerateControlEvent(KSPROPSETID_DeviceControl);
}

void DeviceContext::OnStreamingChanged(ULONG reason)
{
    GenerateControlEvent(KSPROPSETID_DeviceControl);
    // Copied once so that the zero test and the search see the same value even if a client changes
    // the request meanwhile.
    const ULONG rate = RequestedSampleRate;
    // The rate is touched only after streaming has stopped, when no render pin has its own rate
    // applied and a client has actually asked for one; zero means no request.
    if (reason != kStreamingStopped || m_RenderRateApplied || rate == 0 || m_AudioClient == nullptr)
    {
        return;
    }
    // The device returns to the rate the last control client asked for.
    AudioFormatRecord record;
    m_AudioClient->GetFormat(&record);
    const ULONG count = record.Rates == nullptr ? 0 : record.RateCount;
    // Translates the rate into its index in the current format: with 44100, 48000, 96000 a request
    // for 48000 selects index 1. A rate the format does not list leaves the device as it is.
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

// Nothing in this class caches the current rate, so there is nothing to update; OnStreamingChanged
// reads the format afresh.
void DeviceContext::OnSampleRateChanged(ULONG, ULONG) {}
