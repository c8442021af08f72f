#pragma once

// A text or a picture that never takes the focus; a clipped text shows in full as its tooltip.

#include "ovframework/ControlBase/Control.h"

namespace OV
{
class LLabel : public LControl
{
public:
    LLabel(const ConstRCPtr<LControl>& parent, const Text& name);

    int OnCreated() override;
    Text GetToolTipText() const override;
};
} // namespace OV
