#pragma once

// The creator every control type registers with the control factory: the fixed sequence
// that makes and builds one control of class C.

#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/ControlDescriptor.h"

namespace OV
{
template <class C>
RCPtr<LControl> CreateControlOfClass(const RCPtr<LControl>& parent, const ConstRCPtr<LControlDescriptor>& descriptor)
{
    RCPtr<C> control(new C(parent, descriptor->GetName()));
    control->BuildFromDescriptor(descriptor);
    control->CreateSubControls(descriptor);
    control->Initialize();
    control->OnCreated();
    control->SetBuilt(true);
    return control;
}
} // namespace OV
