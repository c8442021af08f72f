/*
 * Turns pointer and focus conditions, value changes, Enter and a simulate-click notification into
 * a look, repeat notifications and clicks. Condition and value changes end in UpdateLook, which
 * works the look out afresh from the current state. Auto-repeat and the simulated click both rely
 * on the idle subscription that drives OnTimer, so whichever ends first leaves it in place for the
 * other. While a simulated click is pending, UpdateLook does nothing, which keeps the pressed look
 * on screen until CompleteSimulatedClick clears the flag.
 */
#include "ovframework/Controls/Button.h"

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Application/InputParams.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/ControlDescriptor.h"
#include "ovframework/ControlBase/ControlParams.h"
#include "ovframework/ObjectBase/FailedResultException.h"

#include <stdexcept>

namespace OV
{
namespace
{
// Enter without modifiers, as a packed key code.
constexpr std::uint32_t kEnterKey = 0x200D0000;
} // namespace

LButton::LButton(const ConstRCPtr<LControl>& parent, const Text& name) : LControl(parent, name) {}

double LButton::Now()
{
    LFrameworkApp* app = LFrameworkApp::GetApp();
    return app != nullptr ? app->GetElapsedSeconds() : 0.0;
}

// Switching a radio button on switches its radio siblings off. A sibling is already off when its
// own OnValueChanged runs, so the sweep does not start again from there.
void LButton::OnValueChanged()
{
    if (m_Radio && IsOn() && m_Parent)
    {
        // Held: a sibling's value change may run code that changes the parent's children.
        RCPtr<LControl> parent = m_Parent;
        for (int i = parent->GetChildCount() - 1; i >= 0; --i)
        {
            // A sibling's handler may have removed children. With i at 4 and only 2 children left,
            // the loop steps down to 1 before it reads again.
            if (i >= parent->GetChildCount())
            {
                continue;
            }
            RCPtr<LControl> child = parent->GetChildren().GetAt(static_cast<unsigned>(i), InsertionOrder);
            auto* button = dynamic_cast<LButton*>(child.Get());
            if (button != nullptr && button != this && button->m_Radio)
            {
                button->SetValue(0.0);
            }
        }
    }
    UpdateLook();
}

void LButton::OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param)
{
    if (param && m_AutoRepeat)
    {
        const std::uint32_t before = param->GetOldConditions();
        const std::uint32_t now = param->GetNewConditions();
        // With before 0b011 and now 0b110, cameOn is 0b100 and wentOff is 0b001.
        const std::uint32_t cameOn = now & ~before;
        const std::uint32_t wentOff = before & ~now;
        if (cameOn & kHover)
        {
            // Time spent outside the button does not count towards the next repeat.
            m_LastTickTime = Now();
        }
        else if ((cameOn & kLeftPressed) && IsEnabled(true) && !m_Repeating)
        {
            // The first report goes out on the press itself, the next after the first delay (0.3 s
            // unless set), later ones at the repeat interval.
            m_Repeating = true;
            SubscribeIdle();
            m_LastTickTime = Now();
            m_TimeToNextRepeat = m_FirstRepeatDelay;
            SendAutoRepeat();
        }
        else if ((wentOff & kCapture) && m_Repeating)
        {
            m_Repeating = false;
            // A pending simulated click still needs OnTimer to finish it.
            if (!m_SimulatedClickPending)
            {
                UnsubscribeIdle();
            }
        }
    }
    UpdateLook();
}

void LButton::SetEnabled(bool enabled)
{
    LControl::SetEnabled(enabled);
    UpdateLook();
}

void LButton::LeftClickHook(const ConstRCPtr<LMouseButtonParam>&)
{
    if (m_AutoValueSet)
    {
        // A click flips a toggle but only ever switches a radio button on; choosing a sibling
        // switches it off.
        SetValue(!m_Radio && IsOn() ? 0.0 : 1.0);
    }
}

bool LButton::ContainsPoint(PointT<int> point) const
{
    return !m_DisplayOnly && LControl::ContainsPoint(point);
}

int LButton::HandleKey(const ConstRCPtr<LKeyParam>& key)
{
    // Returns 0 once Enter has started a click, 1 for a null key or another key.
    if (key && key->GetKeyCode().code == kEnterKey)
    {
        SimulateClick();
        return 0;
    }
    return 1;
}

void LButton::OnTimer()
{
    if (m_SimulatedClickPending && Now() - m_SimulatedClickStart >= m_SimulatedClickHold)
    {
        CompleteSimulatedClick(true);
    }
    // The countdown stands still while the pointer is outside; OnConditionsChanged stamps
    // m_LastTickTime anew when it returns.
    if (m_Repeating && m_MouseOver && IsEnabled(true))
    {
        const double now = Now();
        // With 0.02 s left and 0.05 s passed this gives -0.03, so a report is due and the
        // countdown restarts at the full interval of 0.1, not at 0.07.
        m_TimeToNextRepeat -= now - m_LastTickTime;
        m_LastTickTime = now;
        if (m_TimeToNextRepeat <= 0.0)
        {
            // Counted from this pass, so a late pass delays the following repeats.
            m_TimeToNextRepeat = m_RepeatInterval;
            SendAutoRepeat();
        }
    }
}

int LButton::Initialize()
{
    const int result = LControl::Initialize();
    if (result < 0)
    {
        return result;
    }
    m_ButtonHandlers = new LNotificationHandler<LButton>(this);
    try
    {
        CheckResult(m_ButtonHandlers->AddLocalHandler(&LButton::OnSimulateClick, u"NID_SIMULATE_CLICK"),
                    "OV::LButton::Initialize", "Controls\\Button", 50);
        bool flag = false;
        if (m_Descriptor && m_Descriptor->GetBoolCreateParameter(Text(u"AUTO_VALUE_SET"), flag))
        {
            SetAutoValueSet(flag);
        }
        flag = false;
        if (m_Descriptor && m_Descriptor->GetBoolCreateParameter(Text(u"IS_RADIO"), flag))
        {
            SetRadio(flag);
        }
    }
    catch (const std::runtime_error&)
    {
        return result;
    }
    return 0;
}

LControl::Text LButton::GetToolTipText() const
{
    return ClippedTextToolTip(*this);
}

LControl::Text LButton::ClippedTextToolTip(const LControl& control)
{
    // The qualified call skips the override: LButton::GetToolTipText leads back here, so a virtual
    // call would recurse without end.
    return control.IsTextClipped() ? control.GetText() : control.LControl::GetToolTipText();
}

int LButton::SetAutoValueSet(bool autoValueSet)
{
    m_AutoValueSet = autoValueSet;
    return 0;
}

int LButton::SetRadio(bool radio)
{
    m_Radio = radio;
    return 0;
}

bool LButton::SetChecked(bool checked)
{
    SetValue(checked ? 1.0 : 0.0);
    return IsOn();
}

int LButton::UpdateLook()
{
    if (m_DisplayOnly || m_SimulatedClickPending)
    {
        return 0;
    }
    // The index is a sum: pressed 2, focused 3 and on 7 make 12. A disabled button ignores focus
    // and the pointer, so one that is on gets 6 + 7 = 13.
    int index = 0;
    if (!IsEnabled(true))
    {
        index = 6;
    }
    else
    {
        const bool pressed = m_HasCapture && (m_LeftPressed || m_LeftDrag);
        const bool over = m_MouseOver;
        if (pressed)
        {
            // A press dragged off the button falls back to the hover look unless the owner asked
            // to keep the pressed one.
            index = over || m_PressedLookOutside ? 2 : 1;
        }
        else if (over && !m_HasCapture)
        {
            index = 1;
        }
        if (m_HasFocus)
        {
            index += 3;
        }
    }
    if (IsOn())
    {
        index += 7;
    }
    SelectLook(index, true);
    return 0;
}

void LButton::SimulateClick()
{
    // A second request delivers the first click at once, so neither is lost, and keeps the idle
    // subscription for the new one.
    if (m_SimulatedClickPending)
    {
        CompleteSimulatedClick(false);
    }
    else if (!m_Repeating)
    {
        SubscribeIdle();
    }
    // Set before the focus moves, so that a look update caused by the focus change returns early
    // and cannot replace the pressed look.
    m_SimulatedClickPending = true;
    SetFocus(true);
    m_SimulatedClickStart = Now();
    // Pressed is 2, and 2 + 7 = 9 when on.
    SelectLook(IsOn() ? 9 : 2, true);
    InvalidateRect(RectT<double>{0.0, 0.0, m_Width, m_Height}, !m_Layout || m_Layout->GetClipToParent());
}

void LButton::CompleteSimulatedClick(bool endSubscription)
{
    // Cleared first, because UpdateLook returns early while it is set.
    m_SimulatedClickPending = false;
    if (endSubscription)
    {
        if (!m_Repeating)
        {
            UnsubscribeIdle();
        }
        m_SimulatedClickStart = 0.0;
        UpdateLook();
    }
    if (m_AutoRepeat)
    {
        SendAutoRepeat();
    }
    const ConstRCPtr<LRootWindow>& root = GetRootWindow();
    const std::uint32_t buttons = root ? root.GetMutable()->GetMouseButtonState() : 0;
    OnLeftClick(CreateMouseButtonParam(LMouseButtonParam::kLeft, PointT<int>{0, 0}, 0, false, buttons, 0));
}

void LButton::SendAutoRepeat()
{
    Send(LNotification::Create(u"NID_BUTTON_AUTOREPEAT", nullptr));
}

void LButton::SetAutoRepeat(bool autoRepeat)
{
    m_AutoRepeat = autoRepeat;
    if (autoRepeat)
    {
        m_Repeating = false;
    }
}

void LButton::SetRepeatTimes(double firstDelay, double interval)
{
    m_FirstRepeatDelay = firstDelay;
    m_RepeatInterval = interval;
}

int LButton::OnSimulateClick(const ConstRCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&)
{
    if (IsEnabled(true))
    {
        SimulateClick();
    }
    // Counts as handled even when the button is disabled, so Receive does not pass it to LControl.
    return 1;
}

void LButton::Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                      const ConstRCPtr<LNotification>& notification)
{
    if (!m_Built)
    {
        return;
    }
    if (m_ButtonHandlers && m_ButtonHandlers->Dispatch(sender, notification) != 0)
    {
        return;
    }
    LControl::Receive(sender, notification);
}

int LButton::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id)
{
    if (m_ButtonHandlers)
    {
        m_ButtonHandlers->RemoveHandler(distributor, id);
    }
    return LControl::OnRegistrationDropped(distributor, id);
}
} // namespace OV
