#pragma once

// The data every menu shows: a menu is an ordered list of items, and an item is itself a menu
// whose items form its submenu. Each item holds a back reference to the menu that lists it; that
// reference counts as one of the menu's internal references, so dropping the last outside
// reference to the root breaks the cycles and frees the tree. User-interface thread only.

#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/ObjectBase/TaggableObject.h"
#include "ovframework/Utilities/Storage/RCPtrArray.h"
#include "ovframework/Utilities/Storage/StringT.h"

namespace OV
{
class LMenuItemDescriptor;

// The state of one item as the control owning the menu reports it.
struct LMenuItemState
{
    bool enabled = false;
    bool checked = false;
    StringT<WCHAR, char> label;

    bool operator==(const LMenuItemState& other) const
    {
        return enabled == other.enabled && checked == other.checked && label == other.label;
    }
    bool operator!=(const LMenuItemState& other) const { return !(*this == other); }
};

class LMenuDescriptor : public LTaggableObject, public virtual LRefCountedObject
{
public:
    LMenuDescriptor() = default;
    LMenuDescriptor(const LMenuDescriptor&) = delete;
    LMenuDescriptor& operator=(const LMenuDescriptor&) = delete;
    ~LMenuDescriptor() override;

    // An index equal to the item count appends; a larger one (or no item) answers E_INVALIDARG
    // and changes nothing. Answers the index and makes this menu the item's parent.
    int InsertItem(int index, const RCPtr<LMenuItemDescriptor>& item);
    int InsertItem(int index, const StringT<WCHAR, char>& label, const StringT<WCHAR, char>& commandId,
                   bool enabled, bool checked);
    int InsertSeparator(int index);

    // Resets the state, then fills it from the item; E_INVALIDARG past the last item.
    OVRESULT GetItemState(int index, LMenuItemState& state) const;

    int GetItemCount() const { return m_Items.GetCount(); }
    // Null for an index outside the items.
    RCPtr<LMenuItemDescriptor> GetItem(int index) const;
    LMenuDescriptor* GetParent() const { return m_Parent.GetMutable(); }
    // Moves the internal-reference count from the old parent to the new one.
    void SetParent(LMenuDescriptor* parent);

    // Unlinks and removes every item, last first, then drops the own parent link. Answers 0.
    OVRESULT ReleaseReferences();
    OVRESULT ReleaseInternalReferences() override;

    // A deep copy without a parent; every copied item's parent is the copy that lists it.
    RCPtr<LMenuDescriptor> Copy() const;

protected:
    // Appends deep copies of this menu's items to target.
    void CopyItemsTo(LMenuDescriptor& target) const;

private:
    RCPtrArray<LMenuItemDescriptor, 4, 4> m_Items;
    RCPtr<LMenuDescriptor> m_Parent;
};

class LMenuItemDescriptor : public LMenuDescriptor
{
public:
    LMenuItemDescriptor(const StringT<WCHAR, char>& label, const StringT<WCHAR, char>& commandId,
                        bool enabled, bool checked, bool separator);

    // The label.
    StringT<WCHAR, char> ToString() const override { return m_Label; }

    // A deep copy of the item and its submenu, without a parent.
    RCPtr<LMenuItemDescriptor> Copy() const;

    bool HasSubmenu() const { return GetItemCount() > 0; }

    const StringT<WCHAR, char>& GetLabel() const { return m_Label; }
    void SetLabel(const StringT<WCHAR, char>& label) { m_Label = label; }
    const StringT<WCHAR, char>& GetHotKeyText() const { return m_HotKeyText; }
    void SetHotKeyText(const StringT<WCHAR, char>& text) { m_HotKeyText = text; }
    const StringT<WCHAR, char>& GetHelpText() const { return m_HelpText; }
    void SetHelpText(const StringT<WCHAR, char>& text) { m_HelpText = text; }
    const StringT<WCHAR, char>& GetCommandId() const { return m_CommandId; }
    void SetCommandId(const StringT<WCHAR, char>& commandId) { m_CommandId = commandId; }
    bool IsEnabled() const { return m_Enabled; }
    void SetEnabled(bool enabled) { m_Enabled = enabled; }
    bool IsChecked() const { return m_Checked; }
    void SetChecked(bool checked) { m_Checked = checked; }
    bool IsSeparator() const { return m_Separator; }

private:
    StringT<WCHAR, char> m_Label;
    StringT<WCHAR, char> m_HotKeyText;
    StringT<WCHAR, char> m_HelpText;
    StringT<WCHAR, char> m_CommandId;
    bool m_Enabled;
    bool m_Checked;
    bool m_Separator;
};

RCPtr<LMenuDescriptor> CreateMenuDescriptor();
RCPtr<LMenuItemDescriptor> CreateMenuItemDescriptor(const StringT<WCHAR, char>& label,
                                                    const StringT<WCHAR, char>& commandId, bool enabled,
                                                    bool checked);
RCPtr<LMenuItemDescriptor> CreateMenuSeparatorDescriptor();
} // namespace OV
