/*
 * Finds the window body's controls, shows the device's state on them, and serves as the device
 * node through which the main control reaches the versions, properties and audio-status modules.
 * Initialize has to run first: it looks up the parts, creates the two own modules and reads the
 * installed version from the registry. From then on values arrive through SetParamValue and
 * SetAttached, which write texts and on/off values to the parts. Because a failed lookup is only
 * logged and leaves later parts null, the methods test the parts they use.
 */
#include "Panel/UI/DeviceView.h"

#include "DeviceControl/GeneratedCode/Engine/Inc/AudioStatus.h"
#include "DeviceControl/GeneratedCode/Engine/Inc/Versions.h"
#include "Panel/Application.h"
#include "Panel/UI/Common/DriverStandardPropertiesPanel.h"
#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Controls/Button.h"
#include "ovframework/Controls/Label.h"
#include "ovframework/ObjectBase/Exception.h"
#include "ovframework/ObjectBase/FailedResultException.h"
#include "ovframework/System/RegistryKey.h"
#include "ovframework/Utilities/Storage/RCPtrArray.h"
#include "ovframework/Utilities/Storage/VariantEx.h"
#include "win32/ShellApi.h"

namespace OV
{
namespace
{
constexpr const char* kFunctionInitialize = "OV::LDeviceView::Initialize";
constexpr const char* kSource = "UI\\DeviceView";
constexpr const WCHAR* kDriversKey =
    u"Software\\Quorith\\Audio\\Drivers\\{5e0a17b8-3c9d-4a62-8f1e-0d7b2c96a4e3}";
constexpr const WCHAR* kUninstallKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr int kLocalMachine = 2;

// Null both when the child is missing and when it is of another type.
template <class T> RCPtr<T> ChildAs(const LControl& parent, const WCHAR* name)
{
    return RCPtr<T>(dynamic_cast<T*>(parent.FindChild(StringT<WCHAR, char>(name)).Get()));
}

// True only for a 32-bit process on 64-bit Windows. The function is looked up at run time, so a
// system without it gives false instead of failing to load the program.
bool RunsUnderWow64()
{
    using IsWow64ProcessFunction = BOOL(WINAPI*)(HANDLE, PBOOL);
    HMODULE kernel = GetModuleHandleW(u"kernel32");
    auto isWow64 = kernel != nullptr
                       ? reinterpret_cast<IsWow64ProcessFunction>(GetProcAddress(kernel, "IsWow64Process"))
                       : nullptr;
    BOOL wow64 = FALSE;
    return isWow64 != nullptr && isWow64(GetCurrentProcess(), &wow64) && wow64;
}
} // namespace

OVRESULT ShellOpen(const StringT<WCHAR, char>& text)
{
    HINSTANCE answer = ShellExecuteW(nullptr, u"open", text.GetString(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecuteW reports success as a value above 32; the handle type is only a carrier for
    // that number.
    return reinterpret_cast<ULONG_PTR>(answer) > 32 ? 0 : E_FAIL;
}

LDeviceView::LDeviceView(const ConstRCPtr<LControl>& parent, const Text& name) : LScrollView(parent, name) {}

LDeviceView::~LDeviceView() = default;

int LDeviceView::Initialize()
{
    const int result = LScrollView::Initialize();
    if (result >= 0)
    {
        // Must exist before FindParts runs, which registers the support button's handler with it.
        m_Handlers = new LNotificationHandler<LDeviceView>(this);
        try
        {
            // Parts found before a throw stay usable. A failed handler registration is a
            // FailedResultException, which is not a runtime error and passes this catch.
            FindParts();
        }
        catch (const std::runtime_error& error)
        {
            OutputDebugStringA(error.what());
        }
    }
    // Made whether or not the parts were found, so GetVersions and GetAudioStatus do not depend on
    // the lookups.
    m_Versions = LVersions::Create();
    m_AudioStatus = LAudioStatus::Create();
    return ReadInstalledVersion();
}

// The order of the lookups matters, because the first missing part ends them. Without
// labelVersionNumber, for example, m_SupportButton and m_SampleRateLabel stay null, and
// SetParamValue then shows no streaming state.
void LDeviceView::FindParts()
{
    m_PropertiesPanel = FindChild(Text(u"panelDriverStandardProperties"));
    if (!m_PropertiesPanel || !dynamic_cast<IDriverStandardProperties*>(m_PropertiesPanel.Get()))
    {
        // A control that lacks the interface is dropped, so that HasStateParts and SetAttached do
        // not take it for the properties panel.
        m_PropertiesPanel = nullptr;
        ThrowNullPointer("LDeviceView couldn't find panelDriverStandardProperties", kFunctionInitialize,
                         kSource, 37);
    }
    m_ProductName = ChildAs<LLabel>(*this, u"labelProductName");
    if (!m_ProductName)
    {
        ThrowNullPointer("LDeviceView couldn't find labelProductName", kFunctionInitialize, kSource, 40);
    }
    // The state may be shown by a label or a button; it is held as a plain LControl because only
    // text, value and enabling are used. The attached state below works the same way.
    m_StreamingStatus = FindChild(Text(u"labelStreamingStatus"));
    if (!m_StreamingStatus)
    {
        m_StreamingStatus = FindChild(Text(u"buttonStreamingStatus"));
    }
    if (!m_StreamingStatus)
    {
        ThrowNullPointer("LDeviceView couldn't find StreamingStatus control", kFunctionInitialize, kSource,
                         48);
    }
    // Only displays a state, so the button variant must not be clickable.
    m_StreamingStatus->SetEnabled(false);
    m_AttachedState = FindChild(Text(u"labelAttachedState"));
    if (!m_AttachedState)
    {
        m_AttachedState = FindChild(Text(u"buttonHardwareAttachedState"));
    }
    if (!m_AttachedState)
    {
        ThrowNullPointer("LDeviceView couldn't find HardwareAttachedState control", kFunctionInitialize,
                         kSource, 57);
    }
    m_AttachedState->SetEnabled(false);
    m_VersionLabel = ChildAs<LLabel>(*this, u"labelVersionNumber");
    if (!m_VersionLabel)
    {
        ThrowNullPointer("LDeviceView couldn't find labelVersionNumber", kFunctionInitialize, kSource, 61);
    }
    m_SupportButton = ChildAs<LButton>(*this, u"buttonSupport");
    if (!m_SupportButton)
    {
        ThrowNullPointer("LDeviceView couldn't find buttonSupport", kFunctionInitialize, kSource, 64);
    }
    CheckResult(m_Handlers->AddHandler(&LDeviceView::OnSupportClick,
                                       RCPtr<LNotificationDistributor>(m_SupportButton), u"NID_LEFT_CLICK"),
                kFunctionInitialize, kSource, 65);
    m_SupportButton->SetCursor(GetApplicationCursor(Text(u"UI_CURSOR_HAND")));
    RCPtrArray<LControl, 4, 0> labels;
    FindDescendants(Text(u"labelSampleRate"), labels);
    // Searched for among all descendants, and exactly one is accepted: two matches count as a
    // failure just as none does.
    if (labels.GetCount() != 1)
    {
        ThrowNullPointer("LDeviceView couldn't find labelSampleRate", kFunctionInitialize, kSource, 76);
    }
    m_SampleRateLabel = labels.ElementAt(0);
}

// Works in two steps: the driver's key gives the product code, which names the subkey of the
// uninstall key holding the version. A code "{A}" leads to "...\Uninstall\{A}". Only the first
// read decides the answer; if the second fails, the label keeps its text.
int LDeviceView::ReadInstalledVersion()
{
    VariantEx productCode;
    const OVRESULT result = LRegistryKey::Create(kLocalMachine, Text(kDriversKey), false)
                                ->GetValue(Text(u"ProductCode"), productCode);
    if (result < 0)
    {
        return result;
    }
    Text uninstallPath(kUninstallKey);
    if (productCode.GetType() == Variant::kString)
    {
        uninstallPath += Text(productCode.GetString());
    }
    VariantEx version;
    if (LRegistryKey::Create(kLocalMachine, uninstallPath, RunsUnderWow64())
                ->GetValue(Text(u"DisplayVersion"), version) >= 0 &&
        m_VersionLabel)
    {
        // A version that is not a string clears the label.
        m_VersionLabel->SetText(version.GetType() == Variant::kString ? Text(version.GetString()) : Text());
    }
    return result;
}

bool LDeviceView::HasStateParts() const
{
    // FindParts assigns m_SampleRateLabel last, so a true answer also means that no lookup failed.
    return m_PropertiesPanel && m_StreamingStatus && m_AttachedState && m_SampleRateLabel;
}

void LDeviceView::SetAttached(bool attached)
{
    if (m_AttachedState)
    {
        m_AttachedState->SetText(
            GetApplicationString(Text(attached ? u"ATTACHED_STATE_ATTACHED" : u"ATTACHED_STATE_NOT_ATTACHED")));
        m_AttachedState->SetValue(attached ? 1.0 : 0.0);
    }
    // Needs the concrete class: a panel that merely implements IDriverStandardProperties passes
    // FindParts but is not told of the attached state.
    if (auto* properties = dynamic_cast<LDriverStandardPropertiesPanel*>(m_PropertiesPanel.Get()))
    {
        properties->SetAttached(attached);
    }
}

int LDeviceView::SetParamValue(ParamDescriptor* descriptor, Variant* value, bool)
{
    // Turns the id into an offset from the device's first parameter. The subtraction is unsigned,
    // so an id one below the first gives 4294967295, not -1.
    const std::uint32_t offset =
        static_cast<std::uint32_t>(descriptor->id) - static_cast<std::uint32_t>(IDevice::GetFirstParamID());
    switch (offset)
    {
    case ParamIDs::Streaming:
        // Both parts are required, so the status and the rate's caption change together; the value
        // counts as handled even when one is missing.
        if (m_StreamingStatus && m_SampleRateLabel)
        {
            const bool streaming = value->GetBool();
            m_StreamingStatus->SetText(GetApplicationString(
                Text(streaming ? u"STREAMING_STATUS_STREAMING" : u"STREAMING_STATUS_NOT_STREAMING")));
            m_StreamingStatus->SetValue(streaming ? 1.0 : 0.0);
            m_SampleRateLabel->SetText(GetApplicationString(
                Text(streaming ? u"SAMPLE_RATE_LABEL_STREAMING" : u"SAMPLE_RATE_LABEL_NOT_STREAMING")));
        }
        return 0;
    // Listed so that these expected values do not reach the default case, which throws.
    case ParamIDs::VersionValue0:
    case ParamIDs::VersionValue1:
    case ParamIDs::AudioStatusValue1:
        return 0;
    default:
        ThrowException<std::logic_error>("OV::LDeviceView::SetParamValueChild", kSource, 188);
    }
}

ConstRCPtr<IVersions> LDeviceView::GetConstVersions() const
{
    // The const getters share the lookup of their non-const counterparts; the cast holds as long
    // as those change nothing in the view.
    return const_cast<LDeviceView*>(this)->GetVersions();
}

RCPtr<IVersions> LDeviceView::GetVersions()
{
    return RCPtr<IVersions>(m_Versions.Get());
}

ConstRCPtr<IDriverStandardProperties> LDeviceView::GetConstDriverStandardProperties() const
{
    return const_cast<LDeviceView*>(this)->GetDriverStandardProperties();
}

RCPtr<IDriverStandardProperties> LDeviceView::GetDriverStandardProperties()
{
    // The member is a plain LControl, so the interface is reached by a cast; FindParts has already
    // checked it, which leaves null for a panel that was not found.
    return RCPtr<IDriverStandardProperties>(
        dynamic_cast<IDriverStandardProperties*>(m_PropertiesPanel.Get()));
}

ConstRCPtr<IAudioStatus> LDeviceView::GetConstAudioStatus() const
{
    return const_cast<LDeviceView*>(this)->GetAudioStatus();
}

RCPtr<IAudioStatus> LDeviceView::GetAudioStatus()
{
    return RCPtr<IAudioStatus>(m_AudioStatus.Get());
}

ConstRCPtr<IHardwareConfig> LDeviceView::GetConstHardwareConfig() const
{
    return ConstRCPtr<IHardwareConfig>();
}

RCPtr<IHardwareConfig> LDeviceView::GetHardwareConfig()
{
    return RCPtr<IHardwareConfig>();
}

int LDeviceView::OnSupportClick(const ConstRCPtr<LNotificationDistributor>& sender,
                                const ConstRCPtr<LNotification>&)
{
    // The button is cast to its distributor base so that pointers of the same type are compared.
    if (m_SupportButton &&
        sender.Get() == static_cast<const LNotificationDistributor*>(m_SupportButton.Get()))
    {
        ShellOpen(GetApplicationString(Text(u"URL_SUPPORT")));
    }
    return 1;
}

void LDeviceView::Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                          const ConstRCPtr<LNotification>& notification)
{
    // Notifications that arrive before the view is built are dropped, not kept for later.
    if (!IsBuilt())
    {
        return;
    }
    if (m_Handlers && m_Handlers->Dispatch(sender, notification) != 0)
    {
        return;
    }
    LScrollView::Receive(sender, notification);
}

int LDeviceView::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id)
{
    if (m_Handlers)
    {
        // The view's own handler entry is removed as well as whatever the base class keeps for the
        // distributor.
        m_Handlers->RemoveHandler(distributor, id);
    }
    return LScrollView::OnRegistrationDropped(distributor, id);
}
} // namespace OV
