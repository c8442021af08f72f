/*
 * Runs the look and the open and close handling of a control whose drop-down is a child pop-up
 * menu. Condition changes pick the look, may take over a sibling's open menu, and record the press
 * point before the base class opens the menu through ShowDropDown. Notifications from the pop-up
 * travel through Receive to the handlers registered in Initialize, which bring the look back in
 * step with the menu. OnCreated has to store the skin offset before the first opening, since
 * ShowDropDown may move the pop-up.
 */
#include "ovframework/Controls/ComboMenu.h"

#include "ovframework/Application/InputParams.h"
#include "ovframework/ControlBase/ControlParams.h"
#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "ovframework/Controls/PopupMenu.h"
#include "ovframework/ObjectBase/FailedResultException.h"

#include <algorithm>
#include <cmath>

namespace OV
{
LComboMenu::LComboMenu(const ConstRCPtr<LControl>& parent, const Text& name) : LDropDownControl(parent, name)
{
}

void LComboMenu::OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param)
{
    // Holds a reference so the control outlives the calls below, even if one of them releases
    // another reference to it.
    RCPtr<LControl> self(this);
    if (IsEnabled(true))
    {
        SelectLook(IsDroppedDown() ? kLookOpen : m_MouseOver ? kLookPointerOver : kLookNormal, true);
        // Without a menu of its own there is nothing to hand the open menu over to.
        if (param && (param->GetChangedConditions() & kMouseOver) != 0 &&
            (param->GetNewConditions() & kMouseOver) != 0 && GetPopupMenu())
        {
            // The condition above holds only as the pointer enters: the mouse-over bit has changed
            // and is now set. Leaving, or moving about inside, does not switch menus.
            const RCPtr<LComboMenu> open = FindOpenSibling();
            if (open && open.Get() != this)
            {
                // FindOpenSibling returns a control only if its IsDroppedDown holds, which
                // requires a pop-up, so this lookup needs no null test. The sibling's menu is
                // hidden before this one is shown, so the two are not open together.
                open->GetPopupMenu()->SetVisible(false);
                open->SelectClosedLook();
                ShowDropDown(true);
            }
        }
    }
    else
    {
        SelectLook(kLookDisabled, true);
    }
    // This must come before the base call at the end: the base opens the menu on a new press, and
    // ShowDropDown then hands m_MenuPressPoint to the mouse capture.
    const RCPtr<LPopupMenu> popup = GetPopupMenu();
    if (param && popup && (param->GetNewConditions() & ~param->GetOldConditions() & kLeftPressed) != 0)
    {
        // The condition point is in the parent's client coordinates.
        const PointT<double> press = param->GetPoint();
        const RectT<double> client = GetLookClientRect(-1);
        // Goes from parent to control to client area to pop-up coordinates. With press.x 130, m_X
        // 100, client.x 2, no scrolling and the pop-up at X 5, the result is 130 - 100 - 2 + 0 - 5
        // = 23. A press above the pop-up gives a negative y.
        m_MenuPressPoint = PointT<double>{press.x - m_X - client.x + m_ScrollOffset.x - popup->GetX(),
                                          press.y - m_Y - client.y + m_ScrollOffset.y - popup->GetY()};
    }
    LDropDownControl::OnConditionsChanged(param);
}

int LComboMenu::Initialize()
{
    if (LDropDownControl::Initialize() < 0)
    {
        return E_FAIL;
    }
    const RCPtr<LPopupMenu> popup = GetPopupMenu();
    // The pop-up is required here, unlike the panel of LComboSlider: without it no handlers are
    // created, and m_ComboMenuHandlers stays null, which Receive and OnRegistrationDropped allow
    // for.
    if (!popup)
    {
        return E_FAIL;
    }
    m_ComboMenuHandlers = new LNotificationHandler<LComboMenu>(this);
    const char* function = "OV::LComboMenu::Initialize";
    const RCPtr<LNotificationDistributor> distributor(popup);
    CheckResult(m_ComboMenuHandlers->AddHandler(&LComboMenu::OnPopupVisibilityChange, distributor,
                                                u"NID_VISIBLITY_CONDITION_CHANGE"),
                function, "Controls\\ComboMenu", __LINE__);
    CheckResult(m_ComboMenuHandlers->AddHandler(&LComboMenu::OnPopupItemActivated, distributor,
                                                u"NID_ITEM_ACTIVATED"),
                function, "Controls\\ComboMenu", __LINE__);
    // The combo menu shows and hides its menu; the menu never removes itself.
    popup->SetDismissOnItsOwn(false);
    return 0;
}

int LComboMenu::OnCreated()
{
    if (const RCPtr<LPopupMenu> popup = GetPopupMenu(); popup && popup->GetLayout())
    {
        // Taken once, before ShowDropDown overwrites the layout position. Every opening starts
        // again from this value, so an earlier shift to the left does not add up or persist once
        // there is room.
        m_PopupOffset = popup->GetLayout()->Position(0).abs;
    }
    return LDropDownControl::OnCreated();
}

bool LComboMenu::IsDroppedDown() const
{
    const RCPtr<LPopupMenu> popup = GetPopupMenu();
    return popup && popup->IsVisible(false);
}

// Places the pop-up, then shows it, then gives it the focus and, during a held press, the mouse.
// Hiding needs none of the placement and only resets the look.
int LComboMenu::ShowDropDown(bool show)
{
    const RCPtr<LPopupMenu> popup = GetPopupMenu();
    if (!popup || !popup->GetLayout())
    {
        return E_FAIL;
    }
    RCPtr<LControl> self(this);
    if (show)
    {
        // Kept inside the top control: moved left to end at its right edge, never past its left.
        double x = m_PopupOffset;
        const RCPtr<LControl> top = GetTopControl();
        if (top && top.Get() != this)
        {
            PointT<double> at{m_PopupOffset, 0.0};
            top->ConvertPoint(ConstRCPtr<LControl>(this), at);
            // With the offset at 700 in a top control 800 wide and a pop-up 150 wide, 850 exceeds
            // 800, so the pop-up starts at 650 there. For a plain translation from a control at
            // 700, that converts back to -50 here.
            if (at.x + popup->GetWidth() > top->GetWidth())
            {
                PointT<double> inside{std::max(0.0, top->GetWidth() - popup->GetWidth()), 0.0};
                ConvertPoint(ConstRCPtr<LControl>(top), inside);
                x = inside.x;
            }
        }
        LayoutPosition position;
        LayoutSize size;
        // Reads the whole horizontal layout first, so that only the position's abs changes and the
        // other settings are written back as they were.
        popup->GetLayout()->GetAxisLayout(0, position, size);
        if (x != position.abs)
        {
            position.abs = x;
            popup->SetAxisLayout(0, position, size);
        }
    }
    popup->SetVisible(show);
    if (!show)
    {
        SelectClosedLook();
        return 0;
    }
    popup->SetFocus(true);
    SelectLook(kLookOpen, true);
    if (m_LeftPressed)
    {
        // The held press goes on in the menu, so it can be dragged onto an item and released.
        popup->BeginMouseCapture(LMouseButtonParam::kLeft, static_cast<int>(std::lround(m_MenuPressPoint.x)),
                                 static_cast<int>(std::lround(m_MenuPressPoint.y)));
    }
    return 0;
}

void LComboMenu::Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                         const ConstRCPtr<LNotification>& notification)
{
    if (!m_Built)
    {
        return;
    }
    // A nonzero result ends the handling here. Otherwise the notification goes on to the base
    // class, which has a handler table of its own.
    if (m_ComboMenuHandlers && m_ComboMenuHandlers->Dispatch(sender, notification) != 0)
    {
        return;
    }
    LDropDownControl::Receive(sender, notification);
}

int LComboMenu::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id)
{
    // The registration may belong to this table or to the base's, so both are told. The pointer is
    // null until Initialize has created the table.
    if (m_ComboMenuHandlers)
    {
        m_ComboMenuHandlers->RemoveHandler(distributor, id);
    }
    return LDropDownControl::OnRegistrationDropped(distributor, id);
}

RCPtr<LPopupMenu> LComboMenu::GetPopupMenu() const
{
    // Looked up by name on each call and not cached, so callers test the result each time.
    return RCPtr<LPopupMenu>(dynamic_cast<LPopupMenu*>(FindChild(Text(u"popupMenu")).Get()));
}

RCPtr<LComboMenu> LComboMenu::FindOpenSibling() const
{
    // Without a parent there are no siblings to search, so the control can only answer for itself.
    if (!m_Parent)
    {
        return IsDroppedDown() ? RCPtr<LComboMenu>(const_cast<LComboMenu*>(this)) : RCPtr<LComboMenu>();
    }
    const ChildControlList& siblings = m_Parent->GetChildren();
    for (int i = siblings.GetCount() - 1; i >= 0; --i)
    {
        auto* sibling =
            dynamic_cast<LComboMenu*>(siblings.GetAt(static_cast<unsigned>(i), InsertionOrder).Get());
        if (sibling != nullptr && sibling->IsDroppedDown())
        {
            return RCPtr<LComboMenu>(sibling);
        }
    }
    return RCPtr<LComboMenu>();
}

int LComboMenu::OnPopupVisibilityChange(const ConstRCPtr<LNotificationDistributor>&,
                                        const ConstRCPtr<LNotification>&)
{
    // Reads the menu's present state instead of the notification's content, so the look is right
    // whichever way the menu was shown or hidden.
    if (IsDroppedDown())
    {
        SelectLook(kLookOpen, true);
    }
    else
    {
        SelectClosedLook();
    }
    return 0;
}

int LComboMenu::OnPopupItemActivated(const ConstRCPtr<LNotificationDistributor>&,
                                     const ConstRCPtr<LNotification>&)
{
    RCPtr<LControl> self(this);
    if (const RCPtr<LPopupMenu> popup = GetPopupMenu())
    {
        popup->SetVisible(false);
    }
    SelectClosedLook();
    // Nonzero, so Receive does not pass the activation on to the base class.
    return 1;
}

void LComboMenu::SelectClosedLook()
{
    SelectLook(m_MouseOver ? kLookPointerOver : kLookNormal, true);
}
} // namespace OV
