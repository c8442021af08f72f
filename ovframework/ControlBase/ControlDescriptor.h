#pragma once

// How the skin describes one control: its type, name, layout, skin record, creation
// parameters and the descriptors of its sub-controls (in layout order). The root descriptor of
// each top-level skin has the class "Application" and no layout. The parent link is not
// counted, so descriptor trees hold no cycles. Shared by every control built from it.

#include "common/WinTypes.h"
#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "ovframework/ControlBase/SkinDescriptor.h"
#include "ovframework/ControlBase/SkinTemplate.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/Utilities/Storage/Array.h"
#include "ovframework/Utilities/Storage/StringT.h"
#include "ovframework/Utilities/Storage/StringTable.h"

namespace OV
{
class LControl;
class LControlDescriptor;

// Makes a control of one registered type: constructs it under parent (may be null) and builds
// it from the descriptor. Null when it cannot.
using ControlCreateFunction = RCPtr<LControl> (*)(const RCPtr<LControl>& parent,
                                                  const ConstRCPtr<LControlDescriptor>& descriptor);

class LControlDescriptor : public virtual LRefCountedObject
{
public:
    // Grows geometrically: a skin may give one control thousands of sub-controls.
    using ChildArray = Array<ConstRCPtr<LControlDescriptor>>;

    static RCPtr<LControlDescriptor> Create(const StringT<WCHAR, char>& className,
                                            const StringT<WCHAR, char>& name, const LControlDescriptor* parent);
    ~LControlDescriptor() override;

    // Same class, parent, skin, layout, creation parameters and cached creator; the children
    // are shared, not copied, and the copy is no template copy. An empty name keeps this
    // descriptor's.
    RCPtr<LControlDescriptor> Clone(const StringT<WCHAR, char>& name) const;

    const StringT<WCHAR, char>& GetClassName() const { return m_ClassName; }
    const StringT<WCHAR, char>& GetName() const { return m_Name; }
    void SetName(const StringT<WCHAR, char>& name) { m_Name = name; }
    const LControlDescriptor* GetParent() const { return m_Parent; }

    int GetChildCount() const { return m_Children.GetCount(); }
    // index must lie in 0..GetChildCount() - 1.
    const ConstRCPtr<LControlDescriptor>& GetChild(int index) const
    {
        return m_Children.ElementAt(static_cast<unsigned>(index));
    }
    void AddChild(const ConstRCPtr<LControlDescriptor>& child);
    void RemoveAllChildren() { m_Children.Clear(); }
    // Orders the children by ascending layout order, keeping the document order of equal ones.
    void SortChildrenByLayoutOrder();

    const ConstRCPtr<LSkinDescriptor>& GetSkin() const { return m_Skin; }
    void SetSkin(const ConstRCPtr<LSkinDescriptor>& skin) { m_Skin = skin; }
    const ConstRCPtr<LLayoutDescriptor>& GetLayoutDescriptor() const { return m_Layout; }
    void SetLayoutDescriptor(const ConstRCPtr<LLayoutDescriptor>& layout) { m_Layout = layout; }
    const ConstRCPtr<LStringTable>& GetCreateParameters() const { return m_CreateParameters; }
    void SetCreateParameters(const ConstRCPtr<LStringTable>& parameters) { m_CreateParameters = parameters; }
    // A creation-parameter text; false and text unchanged when absent.
    bool GetCreateParameter(const StringT<WCHAR, char>& id, StringT<WCHAR, char>& text) const;
    // A boolean creation parameter: true when its text, lower-cased and trimmed of blanks, tabs
    // and line ends, is "true". false and value unchanged when absent.
    bool GetBoolCreateParameter(const StringT<WCHAR, char>& id, bool& value) const;
    // A decimal creation parameter (a text that is not a number reads as 0). One that reads as
    // infinite or not a number counts as absent, as in layout attributes: false and value
    // unchanged then, and when absent.
    bool GetFloatCreateParameter(const StringT<WCHAR, char>& id, double& value) const;

    // Set on a template's copy (LControlFactory::CloneControlDescriptor), null otherwise.
    LTemplateCopy* GetTemplateCopy() const { return m_TemplateCopy.GetMutable(); }
    void SetTemplateCopy(const RCPtr<LTemplateCopy>& copy) { m_TemplateCopy = copy; }

    ControlCreateFunction GetCreator() const { return m_Creator; }
    // The factory caches the resolved creator here on first creation.
    void SetCreator(ControlCreateFunction creator) const { m_Creator = creator; }

private:
    LControlDescriptor() = default;

    StringT<WCHAR, char> m_ClassName;
    StringT<WCHAR, char> m_Name;
    const LControlDescriptor* m_Parent = nullptr;
    ChildArray m_Children;
    ConstRCPtr<LSkinDescriptor> m_Skin;
    ConstRCPtr<LLayoutDescriptor> m_Layout;
    ConstRCPtr<LStringTable> m_CreateParameters;
    RCPtr<LTemplateCopy> m_TemplateCopy;
    mutable ControlCreateFunction m_Creator = nullptr;
};

// Whether the parent leaves this sub-control to be created later ("DEFER_CREATE").
bool IsDeferredCreate(const ConstRCPtr<LControlDescriptor>& descriptor);
} // namespace OV
