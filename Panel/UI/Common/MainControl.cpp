/*
 * Sits between the engine and the controls that show its parameters. State changes arrive from the
 * application's notification center in OnParamModuleStateChange, and DispatchParamValue passes
 * them one at a time to the device view or to the module that owns the id. Values from the
 * controls return through SendParamValue, which forwards them to the engine. Both directions share
 * m_Routing, the parameter being delivered at the moment, so that a control's reaction to a device
 * value is not sent back as a new one.
 */
#include "Panel/UI/Common/MainControl.h"

#include "DeviceControl/GeneratedCode/Engine/Inc/RootModuleEngine.h"
#include "Panel/Application.h"
#include "Panel/UI/DeviceView.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/Panel.h"
#include "ovframework/ObjectBase/Exception.h"
#include "ovframework/ObjectBase/FailedResultException.h"
#include "ovframework/notification/NotificationCenter.h"
#include "ovframework/notification/NotificationCenterManager.h"

namespace OV
{
namespace
{
constexpr const char* kFunctionInitialize = "OV::LMainControl::Initialize";
constexpr const char* kSource = "UI\\Common\\MainControl";
constexpr UINT kErrorIcon = 0x10;

// Null for a missing child and for one of another class. It does not throw, so the caller decides
// whether the part is required.
template <class T> RCPtr<T> ChildAs(const LControl& parent, const WCHAR* name)
{
    return RCPtr<T>(dynamic_cast<T*>(parent.FindChild(StringT<WCHAR, char>(name)).Get()));
}
} // namespace

LMainControl::LMainControl(const ConstRCPtr<LControl>& parent, const Text& name) : LControl(parent, name) {}

LMainControl::~LMainControl() = default;

LRootModuleEngine* LMainControl::Engine()
{
    LApplication* app = LApplication::GetInstance();
    return app != nullptr ? app->GetEngine().Get() : nullptr;
}

// Fails without an engine. Both callers in this class ignore the result, so start-up goes on
// either way.
OVRESULT LMainControl::EnableDiscovery()
{
    LRootModuleEngine* engine = Engine();
    return engine != nullptr ? engine->SetDiscoveryEnabled(true) : E_FAIL;
}

int LMainControl::AdjustInitialWindowRect(RectT<double>&)
{
    // The outcome would go to a status view; this skin has none.
    EnableDiscovery();
    return 0;
}

int LMainControl::Initialize()
{
    int result = LControl::Initialize();
    if (result >= 0)
    {
        m_Handlers = new LNotificationHandler<LMainControl>(this);
        try
        {
            m_DeviceView = ChildAs<LDeviceView>(*this, u"viewDevice");
            // The one required part: without it the exception skips the two optional panels and
            // the registration below.
            if (!m_DeviceView)
            {
                ThrowNullPointer("LMainControl couldn't find viewDevice", kFunctionInitialize, kSource, 39);
            }
            m_StatusView = ChildAs<LPanel>(*this, u"viewStatus");
            m_DeviceSelector = ChildAs<LPanel>(*this, u"panelDeviceSelector");
            // The engine's values reach this control through this registration.
            CheckResult(
                m_Handlers->AddHandler(&LMainControl::OnParamModuleStateChange,
                                       RCPtr<LNotificationDistributor>(GetApplicationNotificationCenter()),
                                       u"NID_PARAM_MODULE_STATE_CHANGE", 0),
                kFunctionInitialize, kSource, 44);
        }
        catch (const std::runtime_error& error)
        {
            OutputDebugStringA(error.what());
        }
        LRootModuleEngine* engine = Engine();
        // Sets where this control's parameter ids start, at the engine's first id or at 0 without
        // an engine. WriteParam in the properties panel builds its ids on the root's first id, so
        // the two sides have to agree.
        SetFirstParamID(nullptr, engine != nullptr ? engine->GetFirstParamID() : 0, 0);
    }
    // Outside the block above, so discovery is requested even if the base class failed, and its
    // outcome does not alter the returned result.
    EnableDiscovery();
    return result;
}

int LMainControl::SendParamValue(ParamDescriptor* descriptor, Variant* value, int)
{
    if (descriptor == nullptr || value == nullptr)
    {
        return E_INVALIDARG;
    }
    // While a parameter is being delivered, a write to the same id and data is taken for its echo
    // and dropped. The 1 is not negative, so the sender does not treat it as refused. Other
    // parameters still pass during that time.
    if (descriptor->id == m_Routing.id && descriptor->data == m_Routing.data)
    {
        return 1;
    }
    LRootModuleEngine* engine = Engine();
    return engine != nullptr ? engine->SetSpecialParamValue(descriptor, value) : E_FAIL;
}

ConstRCPtr<IDevice> LMainControl::GetConstDeviceModule() const
{
    // GetDeviceModule only reads m_DeviceView, so the cast does not lead to a change of this
    // control.
    return const_cast<LMainControl*>(this)->GetDeviceModule();
}

RCPtr<IDevice> LMainControl::GetDeviceModule()
{
    return RCPtr<IDevice>(m_DeviceView.Get());
}

// Accepts a single change or a list of them. List entries are dispatched in their order, each one
// completely before the next, because m_Routing holds one parameter only. A list object whose type
// is not kList counts as empty.
int LMainControl::OnParamModuleStateChange(const ConstRCPtr<LNotificationDistributor>&,
                                           const ConstRCPtr<LNotification>& notification)
{
    const LRefCountedObject* parameter = notification->GetParameter().Get();
    if (const auto* change = dynamic_cast<const LRootModuleEngine::ParamChange*>(parameter))
    {
        DispatchParamValue(change->GetKey(), change->GetValue());
    }
    else if (const auto* list = dynamic_cast<const LRootModuleEngine::ParamChangeList*>(parameter))
    {
        const int count = list->GetType() == Variant::kList ? list->GetListCount() : 0;
        for (int i = 0; i < count; ++i)
        {
            ParamDescriptor descriptor;
            Variant value;
            list->GetParamValue(i, value, descriptor.id, descriptor.data);
            DispatchParamValue(descriptor, value);
        }
    }
    return 1;
}

const ConstRCPtr<LControl>& LMainControl::FocusControl() const
{
    const ConstRCPtr<LRootWindow>& window = GetRootWindow();
    // An inactive window holds none and gives the same back when activated again. Held by this
    // control itself the focus tells nothing either, and keeping it would keep this control alive.
    if (!window || window->GetFocusControl().Get() == this)
    {
        return ConstRCPtr<LControl>::Null();
    }
    return window->GetFocusControl();
}

// Delivers one value and watches the focus around it. The focus noted at the end of one delivery
// is compared with the focus at the start of the next: if control A had it then and B has it now,
// the move happened in between and counts as the user's. Moves during a delivery are not counted,
// since the note is taken afterwards. The first delivery has nothing to compare with.
int LMainControl::DispatchParamValue(const ParamDescriptor& descriptor, const Variant& value)
{
    if (const ConstRCPtr<LControl>& focus = FocusControl();
        focus && m_FocusAfterRouting && focus != m_FocusAfterRouting)
    {
        m_UserMovedFocus = true;
    }
    // Must be set before any control sees the value, because SendParamValue compares against it.
    m_Routing = descriptor;
    switch (descriptor.id)
    {
    case ParamIDs::ConnectionStatePush:
        if (m_DeviceView)
        {
            Variant attached;
            // The attached state is element 1 of the pushed list; DevicePresent below carries it
            // as the value itself.
            value.GetListElement(1, attached);
            m_DeviceView->SetAttached(attached.GetBool());
        }
        break;
    case ParamIDs::DevicePresent:
        if (m_DeviceView)
        {
            m_DeviceView->SetAttached(value.GetBool());
        }
        // The device list is the engine's, not the view's: an unreadable one ends the program
        // with or without a view to show the state.
        if (value.GetType() == Variant::kEmpty)
        {
            Array<Variant> devices;
            LRootModuleEngine* engine = Engine();
            if (engine == nullptr || engine->GetDeviceList(&devices) < 0)
            {
                ShowHardwareConfigError();
            }
        }
        break;
    case ParamIDs::StatusText:
        // The text would go to a status view; this skin has none.
        break;
    default:
        // An empty value has nothing to show, so it is not passed to a module.
        if (value.GetType() != Variant::kEmpty)
        {
            if (RCPtr<LParameterizedModule> module = GetModuleForParam(descriptor.id))
            {
                // Copies, since SetParamValueLocal takes pointers it may write through, while both
                // arguments here are const.
                ParamDescriptor routed = descriptor;
                Variant routedValue = value;
                module->SetParamValueLocal(&routed, &routedValue, true);
            }
        }
        break;
    }
    // Ends the echo guard, so that the user's next change of the same parameter reaches the
    // engine.
    m_Routing = ParamDescriptor();
    if (const ConstRCPtr<LControl>& focus = FocusControl())
    {
        m_FocusAfterRouting = focus;
    }
    return 0;
}

// Asks the application to exit after the message. The request goes out even when there is no
// application object to show the box.
void LMainControl::ShowHardwareConfigError()
{
    if (LFrameworkApp* app = LFrameworkApp::GetApp())
    {
        app->ShowMessageBox(GetApplicationString(Text(u"HARDWARE_CONFIG_ERROR_MESSAGE")),
                            GetApplicationString(Text(u"HARDWARE_CONFIG_ERROR_TITLE")), kErrorIcon);
    }
    GetApplicationNotificationCenter()->PostNotification(u"NID_APP_EXIT_REQ", nullptr);
}

void LMainControl::Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                           const ConstRCPtr<LNotification>& notification)
{
    if (!IsBuilt())
    {
        return;
    }
    // A nonzero result means that a handler took the notification, and the base class is then left
    // out.
    if (m_Handlers && m_Handlers->Dispatch(sender, notification) != 0)
    {
        return;
    }
    LControl::Receive(sender, notification);
}

int LMainControl::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id)
{
    if (m_Handlers)
    {
        // Removes the entry from this control's own list; the base class is told in any case, to
        // look after its part.
        m_Handlers->RemoveHandler(distributor, id);
    }
    return LControl::OnRegistrationDropped(distributor, id);
}
} // namespace OV
