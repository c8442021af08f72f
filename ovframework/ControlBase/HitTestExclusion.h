#pragma once

// Keeps a control out of hit tests for its scope (its children stay eligible), so that a hit
// test finds what lies beneath it.

#include "ovframework/ControlBase/Control.h"

namespace OV
{
class HitTestExclusion
{
public:
    explicit HitTestExclusion(const RCPtr<LControl>& control) : m_Control(control)
    {
        if (m_Control)
        {
            m_Control->SetExcludedFromHitTest(true);
        }
    }
    HitTestExclusion(const HitTestExclusion&) = delete;
    HitTestExclusion& operator=(const HitTestExclusion&) = delete;
    ~HitTestExclusion()
    {
        if (m_Control)
        {
            m_Control->SetExcludedFromHitTest(false);
        }
    }

private:
    RCPtr<LControl> m_Control;
};
} // namespace OV
