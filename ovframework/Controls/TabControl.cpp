/*
 * Keeps one page visible to match the selected button. Clicks, indexes and rebuilds all lead to
 * SelectTab, which asks listeners first, hides the other pages, stores the name, shows the new
 * page and then announces it. The selection is stored only as a name, and the index is looked up
 * from it on each use, so renaming or removing a button changes what counts as selected. Both
 * holders must have been found by Initialize before a tab can be selected.
 */
#include "ovframework/Controls/TabControl.h"

#include "ovframework/ControlBase/ControlParams.h"
#include "ovframework/Controls/Button.h"
#include "ovframework/ObjectBase/FailedResultException.h"

namespace OV
{
LTabControl::LTabControl(const ConstRCPtr<LControl>& parent, const Text& name) : LPanel(parent, name) {}

int LTabControl::Initialize()
{
    if (LPanel::Initialize() < 0)
    {
        return E_FAIL;
    }
    m_ButtonHolder = FindChild(Text(u"buttonHolder"));
    m_PageHolder = FindChild(Text(u"pageHolder"));
    // The first tab is selected before any click handler exists. This fails without both holders,
    // without children in the button holder, or when its first child is not a button, and then no
    // handlers are created.
    const int result = SelectTabByIndex(0);
    if (result < 0)
    {
        return result;
    }
    m_TabHandlers = new LNotificationHandler<LTabControl>(this);
    for (int i = 0; i < m_ButtonHolder->GetChildCount(); ++i)
    {
        const RCPtr<LControl>& child = m_ButtonHolder->GetChildren().GetAt(static_cast<unsigned>(i), InsertionOrder);
        if (dynamic_cast<LButton*>(child.Get()) != nullptr)
        {
            CheckResult(m_TabHandlers->AddHandler(&LTabControl::OnTabButtonLeftClick,
                                                  RCPtr<LNotificationDistributor>(child), u"NID_LEFT_CLICK"),
                        "OV::LTabControl::Initialize", "Controls\\TabControl", 64);
        }
    }
    return result;
}

int LTabControl::GetTabCount() const
{
    // Counts all children of the button holder, also those that are not buttons, so that indexes
    // match the insertion order used for the pages.
    return m_ButtonHolder ? m_ButtonHolder->GetChildCount() : 0;
}

int LTabControl::FindTab(const Text& name) const
{
    if (!m_ButtonHolder)
    {
        return -1;
    }
    // The search runs from the end, so of several buttons with the same name the last one wins.
    for (int i = m_ButtonHolder->GetChildCount() - 1; i >= 0; --i)
    {
        if (m_ButtonHolder->GetChildren().GetAt(static_cast<unsigned>(i), InsertionOrder)->GetName() == name)
        {
            return i;
        }
    }
    return -1;
}

int LTabControl::GetSelectedTabIndex() const
{
    return FindTab(m_SelectedTabName);
}

RCPtr<LControl> LTabControl::GetSelectedPage() const
{
    const int index = GetSelectedTabIndex();
    // Tested against the number of pages, so a tab without a page gives null here.
    if (!m_PageHolder || index < 0 || index >= m_PageHolder->GetChildCount())
    {
        return nullptr;
    }
    return m_PageHolder->GetChildren().GetAt(static_cast<unsigned>(index), InsertionOrder);
}

LControl::Text LTabControl::GetSelectedTabName() const
{
    return m_SelectedTabName;
}

RCPtr<LControl> LTabControl::GetPageByName(const Text& name) const
{
    const int index = FindTab(name);
    return index < 0 ? RCPtr<LControl>() : GetPage(index);
}

RCPtr<LControl> LTabControl::GetPage(int index) const
{
    // The cast turns a negative index into a huge number, so one comparison rejects both ends: -1
    // becomes 4294967295.
    if (!m_PageHolder || static_cast<unsigned>(index) >= static_cast<unsigned>(GetTabCount()))
    {
        return nullptr;
    }
    return m_PageHolder->GetChildren().GetAt(static_cast<unsigned>(index), InsertionOrder);
}

RCPtr<LControl> LTabControl::GetTabButtonByName(const Text& name) const
{
    const int index = FindTab(name);
    return index < 0 ? RCPtr<LControl>() : GetTabButton(index);
}

RCPtr<LControl> LTabControl::GetTabButton(int index) const
{
    if (!m_ButtonHolder || static_cast<unsigned>(index) >= static_cast<unsigned>(GetTabCount()))
    {
        return nullptr;
    }
    return m_ButtonHolder->GetChildren().GetAt(static_cast<unsigned>(index), InsertionOrder);
}

int LTabControl::SelectTab(const Text& name)
{
    if (!m_ButtonHolder || !m_PageHolder)
    {
        return E_FAIL;
    }
    const int oldIndex = GetSelectedTabIndex();
    const int newIndex = FindTab(name);
    if (oldIndex >= 0 && oldIndex != newIndex)
    {
        RCPtr<LTabBecomingUnselectedParams> params(new LTabBecomingUnselectedParams(oldIndex, newIndex));
        Send(LNotification::Create(u"NID_TAB_BECOMING_UNSELECTED", RCPtr<LRefCountedObject>(params.Get())));
        // Going from tab 0 to 2, a listener that writes 1 starts a new selection of tab 1, which
        // asks the listeners again. One that writes 0 selects tab 0 again, and as old and new
        // index are then equal, nobody is asked.
        if (params->GetNewIndex() != newIndex)
        {
            return SelectTabByIndex(params->GetNewIndex());
        }
    }
    // The other pages are hidden before the new one is shown, so two pages are not visible
    // together. An unknown name gives -1, which hides every page.
    for (int i = GetTabCount() - 1; i >= 0; --i)
    {
        if (i != newIndex)
        {
            GetPage(i)->SetVisible(false);
        }
    }
    // Stored before the hook runs, so an override of OnTabSelected already reads the new
    // selection, while the new page is not yet made visible.
    m_SelectedTabName = name;
    OnTabSelected(newIndex);
    if (newIndex >= 0)
    {
        GetPage(newIndex)->SetVisible(true);
    }
    Send(LNotification::Create(u"NID_TAB_SELECTED", RCPtr<LRefCountedObject>(GetSelectedPage().Get())));
    return 0;
}

int LTabControl::SelectTabByIndex(int index)
{
    if (!m_ButtonHolder || static_cast<unsigned>(index) >= static_cast<unsigned>(GetTabCount()))
    {
        return E_FAIL;
    }
    const RCPtr<LControl>& child = m_ButtonHolder->GetChildren().GetAt(static_cast<unsigned>(index), InsertionOrder);
    if (dynamic_cast<LButton*>(child.Get()) == nullptr)
    {
        return E_FAIL;
    }
    // A copy: selecting may rename or drop the button.
    const Text name = child->GetName();
    return SelectTab(name);
}

void LTabControl::OnTabSelected(int) {}

int LTabControl::OnTabButtonLeftClick(const ConstRCPtr<LNotificationDistributor>& sender,
                                      const ConstRCPtr<LNotification>&)
{
    const auto* button = dynamic_cast<const LButton*>(sender.Get());
    if (button == nullptr)
    {
        return 0;
    }
    const Text name = button->GetName();
    const int clicked = FindTab(name);
    if (clicked >= 0)
    {
        Send(LNotification::Create(u"NID_TAB_BUTTON_CLICKED", RCPtr<LRefCountedObject>(sender.GetMutable())));
    }
    SelectTab(name);
    const int current = GetSelectedTabIndex();
    if (current >= 0)
    {
        // A listener may have sent the selection elsewhere, so the button of the tab that is
        // really selected gets the value 1, not the clicked one.
        if (current != clicked)
        {
            GetTabButton(current)->SetValue(1.0);
        }
        if (RCPtr<LControl> page = GetPage(current))
        {
            page->SetFocus(true);
        }
    }
    return 1;
}

void LTabControl::OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param)
{
    // Only the change from hidden to visible moves the focus to the selected page.
    if (param && (param->GetNewConditions() & kVisible) && !(param->GetOldConditions() & kVisible) && m_RootWindow)
    {
        if (RCPtr<LControl> page = GetPage(GetSelectedTabIndex()))
        {
            page->SetFocus(true);
        }
    }
    LPanel::OnConditionsChanged(param);
}

int LTabControl::BuildFromDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor)
{
    const int result = LPanel::BuildFromDescriptor(descriptor);
    if (m_Built)
    {
        // Brings page visibility back in line with the remembered name. The argument is a copy
        // because SelectTab assigns to m_SelectedTabName and calls listeners while it still uses
        // the name.
        SelectTab(Text(m_SelectedTabName));
    }
    return result;
}

void LTabControl::Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                          const ConstRCPtr<LNotification>& notification)
{
    if (!m_Built)
    {
        return;
    }
    if (m_TabHandlers && m_TabHandlers->Dispatch(sender, notification) != 0)
    {
        return;
    }
    LPanel::Receive(sender, notification);
}

int LTabControl::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id)
{
    if (m_TabHandlers)
    {
        m_TabHandlers->RemoveHandler(distributor, id);
    }
    return LPanel::OnRegistrationDropped(distributor, id);
}
} // namespace OV
