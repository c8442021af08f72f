/*
 * Connects the choosers for clock source, buffer size and sample rate with the parameters of the
 * device. Initialize finds the child controls and registers for the user's choices. Device values
 * come in through SetParamValueLocal, which picks the parameter by its offset, updates the
 * matching chooser and holds back a buffer size or clock source that arrives before its range or
 * list. User choices go out through WriteParam, and a refused write puts the device's value back
 * on display. The clock path relies on m_ApplyingDeviceValue to tell the two directions apart,
 * while m_Attached gates the clock and rate choosers and the latency read.
 */
#include "Panel/UI/Common/DriverStandardPropertiesPanel.h"

#include "DeviceControl/GeneratedCode/Engine/Inc/RootModuleEngine.h"
#include "Panel/Application.h"
#include "Panel/UI/Common/BufferSizePanel.h"
#include "Panel/UI/Common/SampleRatePanel.h"
#include "Panel/UI/Common/ViewStrings.h"
#include "ovframework/Controls/ComboBox.h"
#include "ovframework/Controls/Label.h"
#include "ovframework/Controls/ListBox.h"
#include "ovframework/ObjectBase/FailedResultException.h"
#include "ovframework/ObjectBase/Holder.h"
#include "ovframework/Utilities/Storage/NumberText.h"
#include "win32/windows.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace OV
{
namespace
{
constexpr const char* kInitialize = "OV::LDriverStandardPropertiesPanel::Initialize";
constexpr const char* kSource = "UI\\Common\\DriverStandardPropertiesPanel";

struct ClockSourceName
{
    std::int32_t type;
    const WCHAR* stringId;
};

// BuildClockSourceList searches this table and gives up on a list that holds a code without a row,
// so a new clock type needs its row here before it can be shown. Codes may share a text: ADAT and
// ADAT9 both show CLOCK_SOURCE_ADAT, and only the code kept in m_ClockSourceTypes still tells them
// apart.
constexpr ClockSourceName kClockSourceNames[] = {
    {DeviceValue::Internal, u"CLOCK_SOURCE_INTERNAL"},
    {DeviceValue::SPDIF, u"CLOCK_SOURCE_SPDIF"},
    {DeviceValue::SPDIFOptical, u"CLOCK_SOURCE_SPDIF"},
    {DeviceValue::WordClock, u"CLOCK_SOURCE_WORDCLOCK"},
    {DeviceValue::ADAT, u"CLOCK_SOURCE_ADAT"},
    {DeviceValue::ADAT9, u"CLOCK_SOURCE_ADAT"},
    {DeviceValue::AES, u"CLOCK_SOURCE_AES"},
};

struct LatencyLabelPart
{
    const char* name;
    // Handed to ThrowNullPointer along with the name when the label is missing.
    int line;
};

// UpdateLatencies writes its numbers to entries 1, 3 and 5, so the captions must stay at the even
// indexes and the values at the odd ones.
constexpr LatencyLabelPart kLatencyLabelParts[LDriverStandardPropertiesPanel::kLatencyLabelCount] = {
    {"labelInputLatencyLabel", 59}, {"labelInputLatency", 62},          {"labelOutputLatencyLabel", 65},
    {"labelOutputLatency", 68},     {"labelRoundTripLatencyLabel", 71}, {"labelRoundTripLatency", 74},
};

// A child of another class counts as missing too, because the failed cast gives null. The caller
// gets either a usable part or the exception that ends the search in Initialize.
template <class C> RCPtr<C> FindPart(const LControl& owner, const char* name, int line)
{
    RCPtr<C> part(dynamic_cast<C*>(owner.FindChild(LControl::Text(name)).Get()));
    if (!part)
    {
        ThrowNullPointer(std::string("LDriverStandardPropertiesPanel couldn't find ") + name, kInitialize,
                         kSource, line);
    }
    return part;
}

// Takes a null label, because Initialize stops at the first missing part and leaves the later
// members empty.
void SetPartVisible(const RCPtr<LLabel>& label, bool visible)
{
    if (label)
    {
        label->SetVisible(visible);
    }
}

void SetLabelNumber(const RCPtr<LLabel>& label, double value)
{
    if (label)
    {
        label->SetText(DoubleToString(value, 0));
    }
}

// Puts the number together from single bytes, so neither the alignment of the buffer nor the
// processor's byte order matters. The bytes 00 01 00 00 give 256, and FF FF FF FF give -1 after
// the final cast.
std::int32_t ReadLittleEndianInt32(const unsigned char* bytes)
{
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    const std::uint32_t value =
        static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
        (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    return static_cast<std::int32_t>(value);
}
} // namespace

LDriverStandardPropertiesPanel::LDriverStandardPropertiesPanel(const ConstRCPtr<LControl>& parent,
                                                               const Text& name)
    : LPanel(parent, name)
{
}

LDriverStandardPropertiesPanel::~LDriverStandardPropertiesPanel()
{
    // The handler list was built on a raw pointer to this panel, so its reference is given up
    // here, while the other members still exist.
    m_PropertiesHandlers = nullptr;
}

// Null when there is no application object or it has no engine; callers test for it before each
// use.
LRootModuleEngine* LDriverStandardPropertiesPanel::Engine()
{
    LApplication* app = LApplication::GetInstance();
    return app != nullptr ? app->GetEngine().Get() : nullptr;
}

int LDriverStandardPropertiesPanel::Initialize()
{
    int result = LPanel::Initialize();
    if (result >= 0)
    {
        m_PropertiesHandlers = new LNotificationHandler<LDriverStandardPropertiesPanel>(this);
        try
        {
            // The searches come before the registrations, so a missing part skips the handlers
            // below as well as the parts after it.
            m_ClockSourceComboBox = FindPart<LComboBox>(*this, "comboBoxClockSource", 41);
            m_BufferSizePanel = FindPart<LBufferSizePanel>(*this, "panelBufferSize", 44);
            m_SampleRatePanel = FindPart<LSampleRatePanel>(*this, "panelSampleRate", 47);
            m_BufferInfoLabel = FindPart<LLabel>(*this, "labelBufferInfo", 50);
            m_ClockAbsentLabel = FindPart<LLabel>(*this, "labelClockExternalAbsent", 53);
            m_RateMismatchLabel = FindPart<LLabel>(*this, "labelClockRateMismatch", 56);
            for (int i = 0; i < kLatencyLabelCount; ++i)
            {
                m_LatencyLabels[i] =
                    FindPart<LLabel>(*this, kLatencyLabelParts[i].name, kLatencyLabelParts[i].line);
            }

            CheckResult(m_PropertiesHandlers->AddHandler(&LDriverStandardPropertiesPanel::OnBufferSizeChange,
                                                         RCPtr<LNotificationDistributor>(m_BufferSizePanel),
                                                         u"NID_BUFFER_SIZE_CHANGE", 0),
                        kInitialize, kSource, 77);
            CheckResult(m_PropertiesHandlers->AddHandler(&LDriverStandardPropertiesPanel::OnSampleRateChange,
                                                         RCPtr<LNotificationDistributor>(m_SampleRatePanel),
                                                         u"NID_SAMPLE_RATE_CHANGE", 0),
                        kInitialize, kSource, 78);
            CheckResult(
                m_PropertiesHandlers->AddHandler(&LDriverStandardPropertiesPanel::OnClockSourceSelection,
                                                 RCPtr<LNotificationDistributor>(m_ClockSourceComboBox),
                                                 u"NID_SELECTION_CHANGE", 0),
                kInitialize, kSource, 79);
        }
        // A failed registration (FailedResultException) is not a runtime error and leaves here.
        catch (const std::runtime_error& error)
        {
            // A skin without one of the parts: the panel runs with the parts found so far.
            OutputDebugStringA((std::string(error.what()) + "\n").c_str());
        }
    }
    // The latencies are computed and written all the same; the labels stay out of sight.
    for (const RCPtr<LLabel>& label : m_LatencyLabels)
    {
        SetPartVisible(label, false);
    }
    return result;
}

int LDriverStandardPropertiesPanel::OnCreated()
{
    Variant status;
    if (LRootModuleEngine* engine = Engine())
    {
        // Asks the engine for the status directly, so the labels do not have to wait for the next
        // kClockStatus value to be routed here.
        ParamDescriptor descriptor(ParamIDs::ClockStatus);
        engine->GetSpecialParamValue(&descriptor, &status);
    }
    ShowClockStatus(status.GetInt32());
    SetPartVisible(m_BufferInfoLabel, true);
    return 0;
}

void LDriverStandardPropertiesPanel::Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                                             const ConstRCPtr<LNotification>& notification)
{
    // A notification that comes before the panel is built is dropped, not kept for later.
    if (!IsBuilt())
    {
        return;
    }
    if (m_PropertiesHandlers && m_PropertiesHandlers->Dispatch(sender, notification) != 0)
    {
        return;
    }
    LPanel::Receive(sender, notification);
}

int LDriverStandardPropertiesPanel::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor,
                                                          const WCHAR* id)
{
    if (m_PropertiesHandlers)
    {
        m_PropertiesHandlers->RemoveHandler(distributor, id);
    }
    return LPanel::OnRegistrationDropped(distributor, id);
}

int LDriverStandardPropertiesPanel::SetParamValueLocal(ParamDescriptor* descriptor, Variant* value, bool)
{
    // The unsigned subtraction lets one comparison reject ids on both sides of the module's block.
    // With a first id of 100, id 104 gives offset 4 (kClockSource), while id 99 wraps round to
    // 4294967295 and fails the check below. A null descriptor is given the parameter count itself,
    // the smallest offset that fails.
    const std::uint32_t offset = descriptor != nullptr ? static_cast<std::uint32_t>(descriptor->id) -
                                                             static_cast<std::uint32_t>(GetFirstParamID())
                                                       : GetParamCount();
    if (offset >= GetParamCount())
    {
        ThrowException<std::logic_error>("OV::LDriverStandardPropertiesPanel::SetParamValueLocal", kSource,
                                         320);
    }
    const Variant empty;
    const Variant& received = value != nullptr ? *value : empty;
    // A clock source applied with the list that follows it is not routed as ClockSource, so the
    // main control's echo guard would let its write-back through.
    m_ApplyingDeviceValue = true;
    // The cases leave by break and not by return, so that the flag set above is cleared again
    // after the switch.
    switch (offset)
    {
    case kBufferSize:
        // Kept apart from what the chooser shows, so that OnBufferSizeChange can go back to it
        // when the engine refuses a size.
        m_DeviceBufferSize = received.GetInt32();
        if (m_BufferRangeKnown && m_BufferSizePanel)
        {
            m_BufferSizePanel->SetBufferSize(static_cast<std::uint32_t>(received.GetInt32()));
        }
        else
        {
            // Without a range the chooser has no positions to show the size at, so it waits for
            // the kBufferSizeRange case. A later size replaces the waiting one.
            m_PendingBufferSize = received.GetInt32();
        }
        // A rate of 0.0 means that none has been set yet; the kSampleRate case then updates the
        // latencies when the rate arrives.
        if (m_SampleRatePanel && m_SampleRatePanel->GetSampleRate() != 0.0)
        {
            UpdateLatencies();
        }
        break;
    case kBufferSizeRange:
        // Only a negative result is a rejected range. SetRange returns 1 for an unchanged range,
        // which still counts as known.
        if (!m_BufferSizePanel || m_BufferSizePanel->SetRange(received) < 0)
        {
            break;
        }
        // The waiting size is used for the first accepted range only, and its initial 0 means that
        // none came.
        if (!m_BufferRangeKnown && m_PendingBufferSize > 0)
        {
            m_BufferSizePanel->SetBufferSize(static_cast<std::uint32_t>(m_PendingBufferSize));
        }
        m_BufferRangeKnown = true;
        break;
    case kSampleRate: {
        const double rate = received.GetDouble();
        if (m_SampleRatePanel)
        {
            m_SampleRatePanel->SetSampleRate(rate);
        }
        UpdateLatencies();
        // Tells listeners the rate the device reported. The id ends in CHANGED, unlike the
        // NID_SAMPLE_RATE_CHANGE that the rate panel raises for a choice and this panel writes to
        // the device.
        Send(LNotification::Create(u"NID_SAMPLE_RATE_CHANGED",
                                   RCPtr<LRefCountedObject>(new LHolder<double>(rate))));
        break;
    }
    case kSampleRateList:
        ApplySampleRateList(received);
        break;
    case kClockSource:
        m_DeviceClockSource = received.GetInt32();
        if (m_ClockListKnown)
        {
            SelectClockSource(received.GetInt32());
        }
        else
        {
            // The value is an index into the source list, so it cannot be selected or tied to a
            // clock type until that list is there.
            m_PendingClockSource = received.GetInt32();
        }
        break;
    case kClockSourceList:
        // A list that fails leaves m_ClockListKnown as it was, so a source waiting for the first
        // usable list goes on waiting.
        if (BuildClockSourceList(received) < 0)
        {
            break;
        }
        if (!m_ClockListKnown && m_PendingClockSource >= 0 && m_ClockSourceComboBox &&
            m_ClockSourceComboBox->GetListBox() &&
            m_PendingClockSource < m_ClockSourceComboBox->GetListBox()->GetItemCount())
        {
            SelectClockSource(m_PendingClockSource);
        }
        m_ClockListKnown = true;
        break;
    default:
        // The check above lets through offsets below the parameter count only, so what arrives
        // here is kClockStatus.
        ShowClockStatus(received.GetInt32());
        break;
    }
    m_ApplyingDeviceValue = false;
    return 0;
}

// The list starts with two indexes, the current rate and the locked rate, and the rates follow.
// For [1, -1, 44100, 48000] the rates are 44100 and 48000, entry 1 (48000) is shown and the user
// may choose. With 0 in place of -1, entry 0 (44100) is shown and the choice is closed. A list
// without rates changes nothing.
void LDriverStandardPropertiesPanel::ApplySampleRateList(const Variant& list)
{
    const int count = list.GetListCount();
    if (count <= 2 || !m_SampleRatePanel)
    {
        return;
    }
    Array<double> rates;
    rates.SetCount(static_cast<unsigned>(count - 2));
    Variant element;
    for (int i = 2; i < count; ++i)
    {
        list.GetListElement(i, element);
        rates.ElementAt(static_cast<unsigned>(i - 2)) = element.GetDouble();
    }
    list.GetListElement(0, element);
    const std::int32_t current = element.GetInt32();
    list.GetListElement(1, element);
    const std::int32_t lockedIndex = element.GetInt32();
    // A negative locked index, read unsigned, is never below the count: the selector is free.
    const bool locked =
        static_cast<std::uint32_t>(lockedIndex) < static_cast<std::uint32_t>(rates.GetCount());
    const std::uint32_t index = static_cast<std::uint32_t>(locked ? lockedIndex : current);
    m_SampleRatePanel->SetRateList(rates, index, !locked);
}

// Fills the combo box and m_ClockSourceTypes side by side, so that a row number in one is the
// index of the same source in the other. SelectClockSource and SetAttached depend on this to learn
// the type behind a row. An unknown code ends the work with the types collected up to that entry.
int LDriverStandardPropertiesPanel::BuildClockSourceList(const Variant& list)
{
    if (!m_ClockSourceComboBox)
    {
        return E_FAIL;
    }
    const int count = list.GetListCount();
    m_ClockSourceComboBox->SetItemCount(count);
    // Emptied first because the types are appended; leftovers from an earlier list would shift the
    // indexes against the rows.
    m_ClockSourceTypes.SetCount(0);
    Variant entry;
    Variant element;
    for (int i = 0; i < count; ++i)
    {
        // Each entry is [type code, source number]; the number is not shown.
        list.GetListElement(i, entry);
        entry.GetListElement(0, element);
        const std::int32_t type = element.GetInt32();
        const ClockSourceName* name = nullptr;
        for (const ClockSourceName& row : kClockSourceNames)
        {
            if (row.type == type)
            {
                name = &row;
                break;
            }
        }
        if (name == nullptr)
        {
            return E_FAIL;
        }
        m_ClockSourceComboBox->SetItemText(i, GetViewString(*this, Text(name->stringId)));
        m_ClockSourceTypes.InsertAt(static_cast<unsigned>(m_ClockSourceTypes.GetCount()), type);
    }
    return 0;
}

// Selects a row and applies its clock rule: any type but Internal locks the rate panel and closes
// it to input, while Internal unlocks it and opens it if a device is attached. An index outside
// the rows is ignored.
void LDriverStandardPropertiesPanel::SelectClockSource(std::int32_t index)
{
    if (!m_ClockSourceComboBox || !m_ClockSourceComboBox->GetListBox() || index < 0 ||
        index >= m_ClockSourceComboBox->GetListBox()->GetItemCount())
    {
        return;
    }
    m_ClockSourceComboBox->SetSelection(index);
    // An entry left without a type by a list that stopped at an unknown code locks nothing.
    if (index >= m_ClockSourceTypes.GetCount() || !m_SampleRatePanel)
    {
        return;
    }
    if (m_ClockSourceTypes.ElementAt(static_cast<unsigned>(index)) != DeviceValue::Internal)
    {
        m_SampleRatePanel->SetClockLocked(true);
        m_SampleRatePanel->SetEnabled(false);
    }
    else
    {
        m_SampleRatePanel->SetClockLocked(false);
        m_SampleRatePanel->SetEnabled(m_Attached);
    }
}

// At most one of the two labels is visible after a known status: 0 shows the absent clock, 2 the
// rate mismatch, and 1 hides both. Other values leave the labels as they are.
void LDriverStandardPropertiesPanel::ShowClockStatus(std::int32_t status)
{
    switch (status)
    {
    case 0:
        SetPartVisible(m_ClockAbsentLabel, true);
        SetPartVisible(m_RateMismatchLabel, false);
        break;
    case 1:
        SetPartVisible(m_ClockAbsentLabel, false);
        SetPartVisible(m_RateMismatchLabel, false);
        break;
    case 2:
        SetPartVisible(m_ClockAbsentLabel, false);
        SetPartVisible(m_RateMismatchLabel, true);
        break;
    default:
        break;
    }
}

void LDriverStandardPropertiesPanel::SetAttached(bool attached)
{
    // Stored first, because UpdateLatencies at the end and later calls of SelectClockSource read
    // it.
    m_Attached = attached;
    if (m_ClockListKnown && m_ClockSourceComboBox && m_SampleRatePanel)
    {
        const int selected = m_ClockSourceComboBox->GetSelectedIndex();
        if (selected >= 0 && selected < m_ClockSourceTypes.GetCount())
        {
            // The same rule as in SelectClockSource, applied again because attachment can change
            // while the selected source stays: the rate is open only with an internal clock and an
            // attached device.
            m_SampleRatePanel->SetEnabled(m_ClockSourceTypes.ElementAt(static_cast<unsigned>(selected)) ==
                                              DeviceValue::Internal &&
                                          attached);
        }
    }
    if (m_ClockSourceComboBox)
    {
        m_ClockSourceComboBox->SetEnabled(attached);
    }
    UpdateLatencies();
}

// Shows the input latency, the output latency and their sum. The engine's answer counts only as
// exactly eight bytes, input first and output second, both little-endian. 00 01 00 00 80 01 00 00
// gives 256, 384 and a sum of 640. With no attached device, a failed read or another format, all
// three show 0, so no old numbers stay behind.
void LDriverStandardPropertiesPanel::UpdateLatencies()
{
    std::int32_t input = 0;
    std::int32_t output = 0;
    LRootModuleEngine* engine = Engine();
    if (m_Attached && engine != nullptr)
    {
        ParamDescriptor descriptor(ParamIDs::Latencies);
        Variant value;
        unsigned size = 0;
        if (engine->GetSpecialParamValue(&descriptor, &value) >= 0 && value.GetType() == Variant::kOwnedData)
        {
            const auto* bytes = static_cast<const unsigned char*>(value.GetData(&size));
            if (bytes != nullptr && size == 8)
            {
                input = ReadLittleEndianInt32(bytes);
                output = ReadLittleEndianInt32(bytes + 4);
            }
        }
    }
    SetLabelNumber(m_LatencyLabels[1], input);
    SetLabelNumber(m_LatencyLabels[3], output);
    // Added as doubles, since two large 32-bit values could overflow an integer sum: 2000000000
    // twice gives 4000000000, which is above the int32 limit.
    SetLabelNumber(m_LatencyLabels[5], static_cast<double>(input) + static_cast<double>(output));
}

// Turns an offset within this module into a full parameter id, counted from the root module's
// first id. Fails when the top control is no root module. The main control answers 1 for an echo
// of the value it is routing; callers test for a negative result, so an echo does not make them
// restore anything.
int LDriverStandardPropertiesPanel::WriteParam(std::int32_t offset, const Variant& value)
{
    auto* root = dynamic_cast<IRootModule*>(GetTopControl().Get());
    if (root == nullptr)
    {
        return E_FAIL;
    }
    ParamDescriptor descriptor(root->GetFirstParamID() + IDevice::kDriverStandardPropertiesOffset + offset);
    // A copy, because SendParamValue takes a pointer to a value it may change and the argument is
    // const.
    Variant written(value);
    return root->SendParamValue(&descriptor, &written, 0);
}

int LDriverStandardPropertiesPanel::OnBufferSizeChange(const ConstRCPtr<LNotificationDistributor>&,
                                                       const ConstRCPtr<LNotification>& notification)
{
    Variant value;
    if (const auto* size = dynamic_cast<const LHolder<long>*>(notification->GetParameter().Get()))
    {
        // On Windows long has 32 bits like int, so the cast loses nothing.
        value.SetInt32(static_cast<int>(size->GetValue()));
    }
    // A size the engine refused (no device connected) was never applied: the device's stays shown.
    if (WriteParam(kBufferSize, value) < 0 && m_BufferRangeKnown && m_BufferSizePanel &&
        m_DeviceBufferSize > 0)
    {
        m_BufferSizePanel->SetBufferSize(static_cast<std::uint32_t>(m_DeviceBufferSize));
    }
    return 1;
}

int LDriverStandardPropertiesPanel::OnSampleRateChange(const ConstRCPtr<LNotificationDistributor>&,
                                                       const ConstRCPtr<LNotification>& notification)
{
    Variant value;
    if (const auto* rate = dynamic_cast<const LHolder<double>*>(notification->GetParameter().Get()))
    {
        value.SetDouble(rate->GetValue());
    }
    if (WriteParam(kSampleRate, value) < 0 && m_SampleRatePanel)
    {
        // This class keeps no copy of the device's rate, unlike the buffer size and the clock
        // source, so the rate panel is asked to restore its own.
        m_SampleRatePanel->ShowHeldRate();
    }
    return 1;
}

int LDriverStandardPropertiesPanel::OnClockSourceSelection(const ConstRCPtr<LNotificationDistributor>&,
                                                           const ConstRCPtr<LNotification>&)
{
    // A selection made by SelectClockSource for the device ends here as handled; written back, it
    // would look like a new choice by the user.
    if (m_ApplyingDeviceValue)
    {
        return 1;
    }
    Variant value;
    value.SetInt32(m_ClockSourceComboBox ? m_ClockSourceComboBox->GetSelectedIndex() : -1);
    if (WriteParam(kClockSource, value) < 0 && m_ClockListKnown && m_DeviceClockSource >= 0)
    {
        // Raised around the restore as well, or the combo box's notification for it could send
        // another write and, if that is refused too, another restore.
        m_ApplyingDeviceValue = true;
        SelectClockSource(m_DeviceClockSource);
        m_ApplyingDeviceValue = false;
    }
    return 1;
}
} // namespace OV
