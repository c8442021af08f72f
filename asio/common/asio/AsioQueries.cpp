// The driver queries of AsioInstance: initialisation, names, channels, latencies, sizes, rates,
// clock sources, the sample position, the control panel and the optional selectors.

#include "asio/common/asio/AsioInstance.h"
#include "asio/common/asio/ReadBack.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace
{

// The driver name and the control panel path are both read from values under this key, through
// OpenDriversKey and ReadDriversValue.
constexpr char kDriversKey[] = "Software\\Quorith\\Audio\\Drivers\\{5e0a17b8-3c9d-4a62-8f1e-0d7b2c96a4e3}";
constexpr char kNoHardware[] = "No hardware was found.";
constexpr char kPanelWindowClass[] = "{5e0a17b8-3c9d-4a62-8f1e-0d7b2c96a4e3}_ControlPanel";
// With the NUL this makes the 32 bytes a host takes. The " ASIO" suffix needs 5 of the 31
// characters, so a registry name of up to 26 keeps its suffix whole.
constexpr ULONG kDriverNameChars = 31;
constexpr int kRateReadTries = 8;

// Kept for the process once found.
std::mutex g_CacheLock;
// Both caches are shared by every instance in the process and are touched only under g_CacheLock.
// An empty string means "not found yet", so a failed lookup is tried again on the next call.
char g_DriverName[kDriverNameChars + 1] = {};
char g_PanelPath[kPathBytes + 1] = {};

// A REG_SZ value of the drivers' key (32-bit view) read whole and terminated; too long fails.
bool ReadDriversValue(HKEY key, const char* name, char* buffer, DWORD bytes)
{
    DWORD type = 0;
    // One byte is held back for the terminator, because the registry may hand back a string stored
    // without its NUL. A value that needs more than bytes - 1 makes the query fail instead of
    // being cut.
    DWORD size = bytes - 1;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
    {
        return false;
    }
    buffer[size] = '\0';
    return true;
}

// Asks for the 32-bit view explicitly, so 32-bit and 64-bit hosts read the same values. Returns
// null on failure; otherwise the caller closes the key.
HKEY OpenDriversKey()
{
    HKEY key = nullptr;
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDriversKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) ==
                   ERROR_SUCCESS
               ? key
               : nullptr;
}

// "SoftwarePath" + "\" + "ControlPanelApp", at most 260 bytes with the NUL; the program must be a
// plain file name in an absolute folder.
bool ReadPanelPath(char* path)
{
    HKEY key = OpenDriversKey();
    if (key == nullptr)
    {
        return false;
    }
    // The zero fill matters: the lengths below are taken before the read result is looked at, and
    // the last byte, which ReadDriversValue leaves for the terminator, keeps strlen inside the
    // buffer even after a failed read.
    char folder[kPathBytes] = {};
    char program[kPathBytes] = {};
    const bool read = ReadDriversValue(key, "SoftwarePath", folder, sizeof folder) &&
                      ReadDriversValue(key, "ControlPanelApp", program, sizeof program);
    RegCloseKey(key);
    const std::size_t folderBytes = std::strlen(folder);
    const std::size_t programBytes = std::strlen(program);
    // The folder must start like "C:\", so a drive-relative "C:Tools" is refused, and a separator,
    // colon or quote in the program name is refused too. The sum counts the joining backslash and
    // the NUL: a folder of 200 bytes with a program of 58 gives exactly 260 and fits, while 59
    // does not.
    if (!read || folderBytes < 3 || folder[1] != ':' || folder[2] != '\\' || programBytes == 0 ||
        std::strpbrk(program, "\\/:\"") != nullptr || folderBytes + 1 + programBytes + 1 > kPathBytes)
    {
        return false;
    }
    // The length was checked above; the result only guards an encoding error.
    return std::snprintf(path, kPathBytes, "%s\\%s", folder, program) >= 0;
}

} // namespace

// A second init changes nothing of the session the host has set up: hosts call it once, and one
// that calls it again must not find its stream silenced. After a device loss nothing is there to
// initialise: the host creates the driver anew.
ASIOBool AsioInstance::init(void*)
{
    SectionGuard guard(m_StreamLock);
    // The driving slot is checked as well as the flag, because m_Initialised stays set when the
    // loss thread closes the devices.
    if (m_Initialised && DrivingSlot() != nullptr)
    {
        return ASIOTrue;
    }
    // The text is set before the check so that a failed init leaves its reason for
    // getErrorMessage; success clears it again below.
    std::snprintf(m_ErrorText, sizeof m_ErrorText, "%s", kNoHardware);
    if (m_DevicesFound == 0 || DrivingSlot() == nullptr)
    {
        return ASIOFalse;
    }
    m_Running = false;
    m_TimeInfoMode = false;
    m_BufferSize = static_cast<LONG>(m_PreferredBufferSize);
    m_ErrorText[0] = '\0';
    // Set after the rest of the session state, since the loss thread reads this flag without
    // taking m_StreamLock.
    m_Initialised = true;
    return ASIOTrue;
}

void AsioInstance::getDriverName(char* name)
{
    std::lock_guard<std::mutex> guard(g_CacheLock);
    if (g_DriverName[0] == '\0')
    {
        HKEY key = OpenDriversKey();
        char value[kPathBytes] = {};
        if (key != nullptr)
        {
            if (ReadDriversValue(key, "DriverName", value, sizeof value))
            {
                // Hosts take 32 bytes: a longer name is cut there, suffix and all.
                const int length = std::snprintf(g_DriverName, sizeof g_DriverName, "%s ASIO", value);
                static_cast<void>(length);
            }
            RegCloseKey(key);
        }
    }
    // A null name still fills the cache. Otherwise all 32 bytes are copied, whatever the length of
    // the name, so the host's buffer must hold that many.
    if (name != nullptr)
    {
        std::memcpy(name, g_DriverName, sizeof g_DriverName);
    }
}

// Answers for the driving device alone; 0 stands for both "no device" and "query failed".
LONG AsioInstance::getDriverVersion()
{
    DeviceSlot* driving = DrivingSlot();
    DeviceVersionRecord version = {};
    return driving != nullptr && QueryDriverVersion(driving->Handle, version)
               ? static_cast<LONG>(version.Fields[3])
               : 0;
}

// Copies the whole 128-byte text, not just up to its NUL, so the caller's buffer must be at least
// that large.
void AsioInstance::getErrorMessage(char* string)
{
    if (string != nullptr)
    {
        std::memcpy(string, m_ErrorText, sizeof m_ErrorText);
    }
}

// The totals run over all devices, and either pointer may be null.
ASIOError AsioInstance::getChannels(LONG* numInputChannels, LONG* numOutputChannels)
{
    if (numInputChannels != nullptr)
    {
        *numInputChannels = static_cast<LONG>(m_TotalInputs);
    }
    if (numOutputChannels != nullptr)
    {
        *numOutputChannels = static_cast<LONG>(m_TotalOutputs);
    }
    return ASE_OK;
}

// The driving device's figures stand for all devices. Each value is written only when the query
// succeeds and its pointer is not null.
ASIOError AsioInstance::getLatencies(LONG* inputLatency, LONG* outputLatency)
{
    DeviceSlot* driving = DrivingSlot();
    if (driving == nullptr)
    {
        return ASE_HWMalfunction;
    }
    LatenciesRecord latencies = {};
    if (QueryLatencies(driving->Handle, latencies))
    {
        if (inputLatency != nullptr)
        {
            *inputLatency = static_cast<LONG>(latencies.Input);
        }
        if (outputLatency != nullptr)
        {
            *outputLatency = static_cast<LONG>(latencies.Output);
        }
    }
    return ASE_OK;
}

ASIOError AsioInstance::getBufferSize(LONG* minSize, LONG* maxSize, LONG* preferredSize, LONG* granularity)
{
    DeviceSlot* driving = DrivingSlot();
    if (driving == nullptr)
    {
        return ASE_HWMalfunction;
    }
    BufferSizesRecord sizes = {};
    if (QueryBufferSizes(driving->Handle, sizes))
    {
        const std::pair<LONG*, ULONG> fields[] = {{minSize, sizes.Minimum},
                                                  {maxSize, sizes.Maximum},
                                                  {preferredSize, sizes.Preferred},
                                                  {granularity, sizes.Granularity}};
        // Each result is optional: a null pointer skips its own field and the others are still
        // written.
        for (const auto& [out, value] : fields)
        {
            if (out != nullptr)
            {
                *out = static_cast<LONG>(value);
            }
        }
    }
    return ASE_OK;
}

// A rate counts as possible only if every opened device accepts it; the first refusal decides, and
// with no opened device the answer is ASE_NoClock.
ASIOError AsioInstance::canSampleRate(ASIOSampleRate sampleRate)
{
    bool anyOpened = false;
    for (ULONG i = 0; i < m_SlotCount; ++i)
    {
        if (m_Slots[i].Opened == 0)
        {
            continue;
        }
        anyOpened = true;
        // The range test comes before the cast, which is undefined for a double outside ULONG.
        // Written as a negated "in range", it also refuses NaN, for which both comparisons are
        // false. Fractions are dropped: 44100.7 is asked as 44100.
        if (!(sampleRate >= 0 && sampleRate < 4294967296.0) ||
            !SendCanSampleRate(m_Slots[i].Handle, static_cast<ULONG>(sampleRate)))
        {
            return ASE_NoClock;
        }
    }
    return anyOpened ? ASE_OK : ASE_NoClock;
}

// The status names the current entry of a rate list; the entry is read until its list is the one
// the status spoke of, a bounded number of times (the list changes only with the device's format).
ASIOError AsioInstance::getSampleRate(ASIOSampleRate* sampleRate)
{
    DeviceSlot* driving = DrivingSlot();
    if (driving == nullptr)
    {
        return ASE_HWMalfunction;
    }
    for (int attempt = 0; attempt < kRateReadTries; ++attempt)
    {
        RateStatusRecord status = {};
        RateEntryRecord entry = {};
        if (!QueryRateStatus(driving->Handle, status) ||
            !QueryRateEntry(driving->Handle, status.CurrentRateIndex, entry))
        {
            return ASE_NoClock;
        }
        // Status and entry come from two separate requests, so the list can change in between. If
        // the status names index 3 of list 7 and the entry comes back from list 8, the rate
        // belongs to another list and both are read again. A failed request ends the loop at once.
        if (entry.FormatId == status.FormatId)
        {
            if (sampleRate != nullptr)
            {
                *sampleRate = static_cast<double>(entry.Rate);
            }
            return ASE_OK;
        }
    }
    return ASE_NoClock;
}

ASIOError AsioInstance::setSampleRate(ASIOSampleRate sampleRate)
{
    // All opened devices are asked before anything is stopped, so a rate one of them refuses
    // leaves a running stream untouched.
    if (canSampleRate(sampleRate) != ASE_OK)
    {
        return ASE_NoClock;
    }
    DeviceSlot* driving = DrivingSlot();
    if (driving == nullptr)
    {
        return ASE_HWMalfunction;
    }
    // Only the kernel driver is stopped here, not the stream through stop(): the switch thread,
    // the buffers and m_Running stay as they are, which is why m_Running can tell below whether to
    // start again.
    SendStop(driving->Handle);
    ASIOError result = ASE_NoClock;
    for (ULONG i = 0; i < m_SlotCount; ++i)
    {
        if (m_Slots[i].Opened == 0)
        {
            continue;
        }
        if (!SendSampleRate(m_Slots[i].Handle, static_cast<ULONG>(sampleRate)))
        {
            result = ASE_NoClock;
            break;
        }
        result = ASE_OK;
    }
    if (m_Running)
    {
        SendStart(driving->Handle);
    }
    // The devices run at whole rates: the host is told the one they were set to.
    const double applied = static_cast<double>(static_cast<ULONG>(sampleRate));
    m_SampleRate = applied;
    // The rate is stored before its change bit, so a thread that sees the bit and then reads the
    // rate finds the new one.
    m_TimeInfoRate = applied;
    m_TimeInfoChanges |= kSampleRateChanged;
    // One copy of the pointer serves the check and the call, as m_Callbacks can change on another
    // thread. The host is called on its own thread, before setSampleRate returns.
    ASIOCallbacks* callbacks = m_Callbacks;
    if (callbacks != nullptr && callbacks->sampleRateDidChange != nullptr)
    {
        callbacks->sampleRateDidChange(applied);
    }
    return result;
}

// The device's count is bounded by its record, and every name ends within its 32 bytes.
ASIOError AsioInstance::getClockSources(ASIOClockSource* clocks, LONG* numSources)
{
    DeviceSlot* driving = DrivingSlot();
    if (driving == nullptr || !QueryClockSources(driving->Handle, m_Clocks))
    {
        m_ClockCount = 0;
        if (clocks != nullptr && numSources != nullptr && *numSources > 0)
        {
            // Without a clock list the host gets one placeholder entry, marked current and tied to
            // no channel or group by the two -1 values.
            clocks[0] = {0, -1, -1, ASIOTrue, {}};
            std::snprintf(clocks[0].name, sizeof clocks[0].name, "See Control Panel");
        }
        if (numSources != nullptr)
        {
            *numSources = 1;
        }
        return ASE_OK;
    }
    // numSources carries the host's capacity in and the count out; a null pointer or a capacity
    // that is not positive gives no room.
    const LONG room = numSources != nullptr && *numSources > 0 ? *numSources : 0;
    m_ClockCount = CopyClockSources(m_Clocks, clocks, room, m_CurrentClock);
    if (numSources != nullptr)
    {
        *numSources = static_cast<LONG>(m_ClockCount);
    }
    return ASE_OK;
}

ASIOError AsioInstance::setClockSource(LONG reference)
{
    // The bound is the count kept by the last getClockSources, so until a list has been fetched
    // every reference is refused.
    if (reference < 0 || static_cast<ULONG>(reference) >= m_ClockCount)
    {
        return ASE_NotPresent;
    }
    DeviceSlot* driving = DrivingSlot();
    if (driving != nullptr && SendClockSource(driving->Handle, static_cast<ULONG>(reference)))
    {
        // The bit waits in m_TimeInfoChanges until a later callback shows the change to the host.
        m_TimeInfoChanges |= kClockSourceChanged;
        m_CurrentClock = reference;
        return ASE_OK;
    }
    if (reference == 0)
    {
        m_TimeInfoChanges |= kClockSourceChanged;
        return ASE_OK;
    }
    return ASE_NotPresent;
}

ASIOError AsioInstance::getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp)
{
    if (sPos != nullptr)
    {
        // The atomic counter is read once, so both halves belong to the same value: frame
        // 4294967301 becomes high 1, low 5.
        const ULONGLONG frames = m_FrameCount;
        *sPos = {static_cast<ULONG>(frames >> 32), static_cast<ULONG>(frames)};
    }
    if (tStamp != nullptr)
    {
        *tStamp = m_SystemTime;
    }
    return ASE_OK;
}

ASIOError AsioInstance::getChannelInfo(ASIOChannelInfo* info)
{
    if (info == nullptr)
    {
        return ASE_InvalidParameter;
    }
    const bool input = info->isInput != ASIOFalse;
    const ULONG total = input ? m_TotalInputs : m_TotalOutputs;
    // The sign is tested before the cast, and the kMaxChannels test keeps the number inside the
    // channel map that QueryChannelName indexes.
    if (info->channel < 0 || static_cast<ULONG>(info->channel) >= total ||
        static_cast<ULONG>(info->channel) >= kMaxChannels)
    {
        return ASE_InvalidParameter;
    }
    const auto channel = static_cast<ULONG>(info->channel);
    info->type = ASIOSTInt32LSB;
    info->channelGroup = 0;
    info->isActive = ASIOFalse;
    // The active lists hold channel numbers counted over all devices, the same numbering the host
    // uses in info->channel.
    const ULONG* active = input ? m_ActiveInputs : m_ActiveOutputs;
    const ULONG count = input ? m_ActiveInputCount : m_ActiveOutputCount;
    for (ULONG n = 0; n < count; ++n)
    {
        if (active[n] == channel)
        {
            info->isActive = ASIOTrue;
        }
    }
    char name[32] = {};
    LONG group = 0;
    // The result is not needed: on failure the name is empty and the group 0, and the host still
    // gets the type and the active state.
    QueryChannelName(input, channel, name, group);
    std::memcpy(info->name, name, sizeof name);
    info->channelGroup = group;
    return ASE_OK;
}

// The caller must have checked channel against kMaxChannels. Name and group are cleared first, so
// they are defined on every path.
bool AsioInstance::QueryChannelName(bool input, ULONG channel, char (&name)[32], LONG& group)
{
    std::memset(name, 0, sizeof name);
    group = 0;
    // Turns the overall number into a device and its own channel: if the first device has 8
    // inputs, input 10 is channel 2 of the second.
    const ChannelMapEntry& entry = (input ? m_InputMap : m_OutputMap)[channel];
    ChannelRecord record = {};
    if (entry.Slot == nullptr || !QueryChannel(entry.Slot->Handle, input, entry.Channel, record))
    {
        return false;
    }
    NarrowChannelName(record.Name, sizeof record.Name / sizeof record.Name[0], name);
    group = static_cast<LONG>(record.Group);
    return true;
}

// The running panel is raised; otherwise the program named by the registry is started by its full
// path, never through a command line a space could split.
ASIOError AsioInstance::controlPanel()
{
    HWND window = FindWindowA(kPanelWindowClass, nullptr);
    if (window != nullptr)
    {
        ShowWindow(window, SW_SHOW);
        SetForegroundWindow(window);
        return ASE_OK;
    }
    char path[kPathBytes] = {};
    {
        // The path is copied out under the lock, so the lock is not held while the shell starts
        // the program.
        std::lock_guard<std::mutex> guard(g_CacheLock);
        if (g_PanelPath[0] == '\0' && !ReadPanelPath(g_PanelPath))
        {
            // A failed read may have left part of a path behind; clearing it keeps that from being
            // started and lets the next call read the registry again.
            g_PanelPath[0] = '\0';
        }
        std::memcpy(path, g_PanelPath, sizeof path);
    }
    if (path[0] != '\0')
    {
        ShellExecuteA(nullptr, "open", path, nullptr, nullptr, SW_SHOWNORMAL);
    }
    return ASE_OK;
}

// Only the input monitor selector reads opt, and SetInputMonitor accepts null. The "can" selectors
// answer yes without looking at the device, and unknown selectors get ASE_NotPresent.
ASIOError AsioInstance::future(LONG selector, void* opt)
{
    switch (selector)
    {
    case kAsioEnableTimeCodeRead:
        m_TimeCode = true;
        return ASE_SUCCESS;
    case kAsioDisableTimeCodeRead:
        m_TimeCode = false;
        return ASE_SUCCESS;
    case kAsioSetInputMonitor:
        return SetInputMonitor(static_cast<const ASIOInputMonitor*>(opt));
    case kAsioCanInputMonitor:
    case kAsioCanTimeInfo:
    case kAsioCanTimeCode:
        return ASE_SUCCESS;
    default:
        return ASE_NotPresent;
    }
}
