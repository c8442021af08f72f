/*
 * Holds the tree of descriptions that controls are built from and reads creation parameters out of
 * it. A descriptor starts with class, name and parent; the rest is set afterwards, and children
 * are appended first and sorted by layout order in a separate step. The typed readers and
 * IsDeferredCreate all go through GetCreateParameter, so a missing table and a missing entry look
 * the same to them.
 */
#include "ovframework/ControlBase/ControlDescriptor.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace OV
{
RCPtr<LControlDescriptor> LControlDescriptor::Create(const StringT<WCHAR, char>& className,
                                                     const StringT<WCHAR, char>& name,
                                                     const LControlDescriptor* parent)
{
    RCPtr<LControlDescriptor> descriptor(new LControlDescriptor());
    descriptor->m_ClassName = className;
    descriptor->m_Name = name;
    descriptor->m_Parent = parent;
    return descriptor;
}

LControlDescriptor::~LControlDescriptor() = default;

// The shared children keep the parent pointer they were created with, so it does not lead to the
// clone.
RCPtr<LControlDescriptor> LControlDescriptor::Clone(const StringT<WCHAR, char>& name) const
{
    RCPtr<LControlDescriptor> clone = Create(m_ClassName, name.IsEmpty() ? m_Name : name, m_Parent);
    for (int i = 0; i < m_Children.GetCount(); ++i)
    {
        clone->m_Children.PushBack(GetChild(i));
    }
    clone->m_Skin = m_Skin;
    clone->m_Layout = m_Layout;
    clone->m_CreateParameters = m_CreateParameters;
    clone->m_Creator = m_Creator;
    return clone;
}

void LControlDescriptor::AddChild(const ConstRCPtr<LControlDescriptor>& child)
{
    m_Children.PushBack(child);
}

void LControlDescriptor::SortChildrenByLayoutOrder()
{
    std::vector<ConstRCPtr<LControlDescriptor>> children;
    children.reserve(static_cast<size_t>(m_Children.GetCount()));
    for (int i = 0; i < m_Children.GetCount(); ++i)
    {
        children.push_back(GetChild(i));
    }
    auto order = [](const ConstRCPtr<LControlDescriptor>& descriptor) {
        return descriptor->m_Layout ? descriptor->m_Layout->GetLayoutOrder() : 0;
    };
    // A child without a layout counts as order 0. Orders 2, none, -1, 0 become -1, none, 0, 2, the
    // stable sort keeping the middle two as they were.
    std::stable_sort(children.begin(), children.end(),
                     [&](const auto& a, const auto& b) { return order(a) < order(b); });
    for (size_t i = 0; i < children.size(); ++i)
    {
        m_Children.ElementAt(static_cast<unsigned>(i)) = children[i];
    }
}

bool LControlDescriptor::GetCreateParameter(const StringT<WCHAR, char>& id, StringT<WCHAR, char>& text) const
{
    return m_CreateParameters && m_CreateParameters->GetString(id, text);
}

bool LControlDescriptor::GetBoolCreateParameter(const StringT<WCHAR, char>& id, bool& value) const
{
    StringT<WCHAR, char> text;
    if (!GetCreateParameter(id, text))
    {
        return false;
    }
    // Any other text, such as "1" or "yes", gives false but still counts as present.
    value = text.ToLower().Trim() == u"true";
    return true;
}

bool LControlDescriptor::GetFloatCreateParameter(const StringT<WCHAR, char>& id, double& value) const
{
    StringT<WCHAR, char> text;
    if (!GetCreateParameter(id, text))
    {
        return false;
    }
    const double number = text.ToFloat();
    // Checked before value is written, so the caller's default survives an infinite number.
    if (!std::isfinite(number))
    {
        return false;
    }
    value = number;
    return true;
}

bool IsDeferredCreate(const ConstRCPtr<LControlDescriptor>& descriptor)
{
    bool deferred = false;
    // Presence alone is not enough: the parameter must also read as "true".
    return descriptor && descriptor->GetBoolCreateParameter(StringT<WCHAR, char>(u"DEFER_CREATE"), deferred) &&
           deferred;
}
} // namespace OV
