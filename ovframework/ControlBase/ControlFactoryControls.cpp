// The control-making half of the control factory: creation by type name, top controls of
// windows, rebuilding on a skin change and the controls' string tables.

#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/ControlFactory.h"

namespace OV
{
RCPtr<LControl> LControlFactory::CreateControl(const ConstRCPtr<LControlDescriptor>& descriptor,
                                               const RCPtr<LControl>& parent)
{
    if (!descriptor)
    {
        return nullptr;
    }
    ControlCreateFunction creator = descriptor->GetCreator();
    if (creator == nullptr)
    {
        GetControlCreateFunction(descriptor->GetClassName(), creator);
        descriptor->SetCreator(creator);
    }
    return creator != nullptr ? creator(parent, descriptor) : nullptr;
}

RCPtr<LControl> LControlFactory::CreateRootControl(const Text& name, const ConstRCPtr<LRootWindow>& rootWindow)
{
    const ConstRCPtr<LControlDescriptor>& descriptor = FindTopLevelDescriptor(name);
    if (!descriptor)
    {
        return nullptr;
    }
    // Top-level controls are shown whatever the skin says.
    if (descriptor->GetLayoutDescriptor())
    {
        descriptor->GetLayoutDescriptor().GetMutable()->SetIsVisible(true);
    }
    ControlCreateFunction creator = descriptor->GetCreator();
    if (creator == nullptr)
    {
        GetControlCreateFunction(descriptor->GetClassName(), creator);
        descriptor->SetCreator(creator);
    }
    if (creator == nullptr)
    {
        return nullptr;
    }
    RCPtr<LControl> control = creator(nullptr, descriptor);
    if (control)
    {
        control->SetRootWindow(rootWindow);
    }
    return control;
}

OVRESULT LControlFactory::RebuildControlForSkin(const RCPtr<LControl>& control)
{
    if (!control)
    {
        return E_FAIL;
    }
    const ConstRCPtr<LControlDescriptor>& descriptor = FindTopLevelDescriptor(control->GetName());
    if (!descriptor)
    {
        return E_FAIL;
    }
    return control->BuildFromDescriptor(descriptor);
}

ConstRCPtr<LStringTable> LControlFactory::GetControlStringTable(const ConstRCPtr<LControl>& parent,
                                                                const Text& name) const
{
    if (!parent)
    {
        return GetStringTable(m_ApplicationName + Text(u"|") + name);
    }
    // A parent not built from a descriptor has no class to key its children's tables by.
    const ConstRCPtr<LControlDescriptor>& descriptor = parent->GetDescriptor();
    return descriptor ? GetStringTable(descriptor->GetClassName() + Text(u"|") + name) : nullptr;
}
} // namespace OV
