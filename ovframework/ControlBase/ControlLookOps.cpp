// The virtual look, text, font, tooltip and context-menu operations of LControl, over the look
// weights and fonts of ControlLooks.cpp.

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/ControlFactory.h"
#include "ovframework/ControlBase/Look.h"
#include "ovframework/Controls/MenuDescriptor.h"
#include "ovframework/Controls/ToolTip.h"
#include "ovframework/Renderer/Font.h"

namespace OV
{
// The two-argument overload returns true for a change. Here 0 stands for a change and 1 for a text
// that was already set.
int LControl::SetText(const Text& text)
{
    return SetText(text, true) ? 0 : 1;
}

void LControl::BeginLookChange() {}

void LControl::EndLookChange() {}

// One look with a weight above 0 and a nonzero alpha byte is enough to make the point solid: a
// color of 0x01000000 already counts, 0x00FFFFFF does not. Looks of weight 0 are passed over, so a
// hidden look does not catch the pointer.
bool LControl::IsTransparentAt(PointT<int> point) const
{
    for (int i = 0; i < m_LookWeights.GetCount(); ++i)
    {
        if (m_LookWeights.ElementAt(static_cast<unsigned>(i)) > 0.0f && (GetLookColorAt(point, i) >> 24) != 0)
        {
            return false;
        }
    }
    return true;
}

std::uint32_t LControl::GetLookColorAt(PointT<int> point, int look) const
{
    // Without a look the color is white with alpha 0, which IsTransparentAt reads as transparent.
    const RCPtr<LLook>& found = GetLook(look);
    return found ? found->GetColorAt(PointT<LONG>{point.x, point.y}) : 0x00FFFFFFu;
}

const ConstRCPtr<LMenuDescriptor>& LControl::GetContextMenu() const
{
    return m_ContextMenu;
}

void LControl::OnContextMenuOpening(const RCPtr<LPopupMenu>&) {}

int LControl::SelectLook(int index, bool exclusive)
{
    return SetLookWeight(index, 1.0f, exclusive);
}

int LControl::AddLook(const RCPtr<LLook>& look)
{
    m_Looks.PushBack(look);
    // A new look starts with weight 0 and stays hidden until SetLookWeight or SelectLook raises
    // it. A weight already stored for this slot is kept.
    if (m_LookWeights.GetCount() < m_Looks.GetCount())
    {
        m_LookWeights.PushBack(0.0f);
    }
    return m_Looks.GetCount() - 1;
}

void LControl::OnFontChanged() {}

// ApplyFont calls this on the children of a control whose font changed. It runs SetFont again with
// the values that ask for the base (empty name, size 0, style -1) and passes the control's own
// values for the rest.
int LControl::UpdateInheritedFont()
{
    if (!m_InheritFont || !(m_FontNameFromBase || m_FontSizeFromBase || m_FontStyleFromBase) || !m_Font)
    {
        return 0;
    }
    bool relativeSize = m_FontSizeFromBase && m_FontSizeIsRelative;
    float size = m_Font->GetSize();
    if (m_FontSizeFromBase)
    {
        // A relative size hands over the stored factor in place of a size: 1.5 over a base size of
        // 10 gives 15.
        size = m_FontSizeIsRelative ? m_FontSizeFactor : 0.0f;
    }
    SetFont(m_FontNameFromBase ? Text() : m_Font->GetName(), size,
            m_FontStyleFromBase ? -1 : m_Font->GetStyle(), relativeSize);
    return 0;
}

LControl::Text LControl::GetToolTipText() const
{
    return m_ToolTipText;
}

int LControl::ShowToolTip(bool show)
{
    if (!show)
    {
        if (RCPtr<LToolTip> tip = RCPtr<LToolTip>(dynamic_cast<LToolTip*>(FindChild(Text(u"toolTip")).Get())))
        {
            tip->Hide();
        }
        return 0;
    }
    const Text text = GetToolTipText();
    LFrameworkApp* app = LFrameworkApp::GetApp();
    // The text is read before anything is created, so a control with an empty tooltip text gets no
    // tip child.
    if (text.IsEmpty() || app == nullptr || !app->GetControlFactory())
    {
        return 0;
    }
    const RCPtr<LControlFactory>& factory = app->GetControlFactory();
    const ConstRCPtr<LControlDescriptor>& descriptor = factory->FindTopLevelDescriptor(Text(u"toolTip"));
    if (!descriptor)
    {
        return 0;
    }
    RCPtr<LControl> created = factory->CreateControl(descriptor, RCPtr<LControl>(this));
    RCPtr<LToolTip> tip(dynamic_cast<LToolTip*>(created.Get()));
    if (!tip)
    {
        // An entry of another class would stay behind as a stray child.
        if (created)
        {
            RemoveChildDeferred(created);
        }
        return 0;
    }
    tip->SetText(text);
    tip->Show();
    return 0;
}
} // namespace OV
