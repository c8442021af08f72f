// The control-making half of the control factory: creation by type name, top controls of
// windows, rebuilding on a skin change and the controls' string tables.

#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/ControlFactory.h"
#include "ovframework/ControlBase/SkinTemplate.h"
#include "win32/windows.h"

#include <vector>

namespace OV
{
// Builds controls through the creator registered for a descriptor's class name, rebuilds top
// controls after a skin change and finds their string tables. The creator is looked up once and
// then kept in the descriptor. While a template's copy is being built it lies on
// m_CopiesBeingBuilt, and controls made meanwhile through nested CreateControl calls count for the
// innermost copy; MayBuildCopy tests the budget before a copy starts. CreateRootControl and
// RebuildControlForSkin take descriptors from the current skin, so its index has to be set first.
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
    if (creator == nullptr)
    {
        return nullptr;
    }
    LTemplateCopy* copy = descriptor->GetTemplateCopy();
    if (copy == nullptr)
    {
        RCPtr<LControl> control = creator(parent, descriptor);
        if (control && !m_CopiesBeingBuilt.empty())
        {
            m_CopiesBeingBuilt.back()->AddControl();
        }
        return control;
    }
    if (!MayBuildCopy(*copy))
    {
        return nullptr;
    }
    // Takes the copy off the stack even when the creator throws; otherwise later controls would
    // count for a copy that is no longer being built.
    struct Building
    {
        std::vector<LTemplateCopy*>& copies;
        ~Building() { copies.pop_back(); }
    };
    m_CopiesBeingBuilt.push_back(copy);
    RCPtr<LControl> control;
    {
        const Building building{m_CopiesBeingBuilt};
        control = creator(parent, descriptor);
    }
    if (control)
    {
        // The copy's own top control counts too, in addition to those counted by the nested calls.
        copy->AddControl();
    }
    return control;
}

// The nesting test comes first, so a copy refused for nesting is not also reported as over budget.
// Rows pass it but still need budget left.
bool LControlFactory::MayBuildCopy(LTemplateCopy& copy) const
{
    LTemplateBudget& budget = copy.GetBudget();
    if (!copy.IsRow() && !m_CopiesBeingBuilt.empty())
    {
        if (budget.ReportNested())
        {
            OutputDebugStringW(
                u"LControlFactory: a template other than a list's row is copied inside another "
                u"template's copy; such copies are refused\n");
        }
        return false;
    }
    if (budget.IsSpent())
    {
        if (budget.ReportSpent())
        {
            OutputDebugStringW(
                Text::Format(u"LControlFactory: the copies of a skin's templates hold %d controls; "
                             u"no more copies are built\n",
                             LTemplateBudget::kMaxControls)
                    .GetString());
        }
        return false;
    }
    return true;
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
    // Called directly with no parent, so the top control itself counts for no copy.
    RCPtr<LControl> control = creator(nullptr, descriptor);
    if (control)
    {
        control->SetRootWindow(rootWindow);
    }
    return control;
}

// Looks the control up by its own name. A skin without that name leaves the control as it is and
// answers E_FAIL.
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

// Tables are keyed by owner and name: without a parent "Main" is found as application name +
// "|Main", while a child "Ok" of a parent of class Dialog is found as "Dialog|Ok".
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
