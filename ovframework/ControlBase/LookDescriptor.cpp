/*
 * Fills in a look after Create and turns its relative text edges into pixels for a given control
 * size; the setters store what they receive unchecked.
 */
#include "ovframework/ControlBase/LookDescriptor.h"

namespace OV
{
RCPtr<LLookDescriptor> LLookDescriptor::Create(const StringT<WCHAR, char>& name)
{
    RCPtr<LLookDescriptor> look(new LLookDescriptor());
    look->m_Name = name;
    return look;
}

void LLookDescriptor::AddNonClientPart(const ConstRCPtr<LDockedPart>& part)
{
    m_NonClientParts.PushBack(part);
}

void LLookDescriptor::SetTextProperties(const LookTextProperties& text,
                                        const ConstRCPtr<LVisualPartDescriptor>& foreground)
{
    m_Text = text;
    m_TextForegroundPart = foreground;
    m_HasTextProperties = true;
}

RectT<float> LLookDescriptor::GetTextRect(float width, float height) const
{
    if (!m_HasTextProperties)
    {
        return {};
    }
    // Each edge is a fraction of the control's size plus pixels. With width 200, leftRel 0,
    // leftAbs 4, rightRel 1 and rightAbs -4, left is 4, right is 196 and the returned width 192.
    // Edges that cross are not clamped and give a negative size.
    const float left = m_Text.leftRel * width + static_cast<float>(m_Text.leftAbs);
    const float top = m_Text.topRel * height + static_cast<float>(m_Text.topAbs);
    const float right = m_Text.rightRel * width + static_cast<float>(m_Text.rightAbs);
    const float bottom = m_Text.bottomRel * height + static_cast<float>(m_Text.bottomAbs);
    return {left, top, right - left, bottom - top};
}

RCPtr<LookList> CreateLookList(const StringT<WCHAR, char>& name, LONG count)
{
    const unsigned entries = count > 0 ? static_cast<unsigned>(count) : 0;
    return RCPtr<LookList>(new LookList(name, entries));
}
} // namespace OV
