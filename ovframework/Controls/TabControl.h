#pragma once

// One page at a time out of several: the i-th button of "buttonHolder" selects the i-th page
// of "pageHolder" (insertion order). Listeners may redirect or cancel a change before the
// selection leaves a tab ("NID_TAB_BECOMING_UNSELECTED"); the selected tab is kept by its
// button's name, so it survives a rebuild of the control. User-interface thread only.

#include "ovframework/ControlBase/Panel.h"

namespace OV
{
// The parameter of "NID_TAB_BECOMING_UNSELECTED": a listener redirects the change by writing
// another new index, or cancels it by writing the old one.
class LTabBecomingUnselectedParams : public virtual LRefCountedObject
{
public:
    LTabBecomingUnselectedParams(int oldIndex, int newIndex) : m_OldIndex(oldIndex), m_NewIndex(newIndex) {}

    int GetOldIndex() const { return m_OldIndex; }
    int GetNewIndex() const { return m_NewIndex; }
    void SetNewIndex(int index) { m_NewIndex = index; }

private:
    int m_OldIndex;
    int m_NewIndex;
};

class LTabControl : public LPanel
{
public:
    LTabControl(const ConstRCPtr<LControl>& parent, const Text& name);

    void OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param) override;
    int BuildFromDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor) override;
    int Initialize() override;

    virtual int GetTabCount() const;
    // -1 when no tab has that name.
    virtual int FindTab(const Text& name) const;
    virtual int GetSelectedTabIndex() const;
    virtual RCPtr<LControl> GetSelectedPage() const;
    virtual Text GetSelectedTabName() const;
    virtual RCPtr<LControl> GetPageByName(const Text& name) const;
    // Throws when the page holder has fewer pages than there are tabs.
    virtual RCPtr<LControl> GetPage(int index) const;
    virtual RCPtr<LControl> GetTabButtonByName(const Text& name) const;
    virtual RCPtr<LControl> GetTabButton(int index) const;
    // E_FAIL without both holders, or when a listener redirects to an index that names no tab.
    virtual int SelectTab(const Text& name);
    virtual int SelectTabByIndex(int index);
    virtual void OnTabSelected(int index);

    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;
    int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id) override;

private:
    int OnTabButtonLeftClick(const ConstRCPtr<LNotificationDistributor>& sender,
                             const ConstRCPtr<LNotification>& notification);

    RCPtr<LNotificationHandler<LTabControl>> m_TabHandlers;
    RCPtr<LControl> m_ButtonHolder;
    RCPtr<LControl> m_PageHolder;
    Text m_SelectedTabName;
};
} // namespace OV
