/*
 * Keeps the tables from which controls are built and answers lookups by name: creator functions,
 * skin descriptors, string tables, colorizers, parts and looks. The current skin index picks the
 * root descriptor that top-level lookups and the skin font use. Cloned descriptors get a template
 * copy tied to the budget of the skin their source belongs to. Most lookups report a miss with a
 * null pointer, but an unknown control type throws.
 */
#include "ovframework/ControlBase/ControlFactory.h"

namespace OV
{
// The fallback budget is created once and shared by all descriptors whose root has no budget of
// its own.
LControlFactory::LControlFactory(const Text& applicationName)
    : m_ApplicationName(applicationName), m_OtherTemplateBudget(LTemplateBudget::Create())
{
}

LControlFactory::~LControlFactory() = default;

RCPtr<LControlFactory> LControlFactory::Create(const Text& applicationName)
{
    return RCPtr<LControlFactory>(new LControlFactory(applicationName));
}

// The first registration of a name wins: try_emplace leaves an existing entry alone, and the
// result is 0 either way.
OVRESULT LControlFactory::RegisterControlType(const Text& typeName, ControlCreateFunction creator)
{
    m_Creators.try_emplace(typeName, creator);
    return 0;
}

OVRESULT LControlFactory::GetControlCreateFunction(const Text& className, ControlCreateFunction& creator) const
{
    auto found = m_Creators.find(className);
    if (found == m_Creators.end())
    {
        // Leaves by exception, so creator stays untouched and callers see no error code for an
        // unknown name.
        ThrowException<std::runtime_error>("OV::LControlFactory::GetControlCreateFunction",
                                           "ControlBase\\ControlFactory", 51);
    }
    creator = found->second;
    return 0;
}

ConstRCPtr<LControlDescriptor> LControlFactory::GetRootDescriptor(LONG index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_RootDescriptors.size())
    {
        return nullptr;
    }
    return m_RootDescriptors[static_cast<size_t>(index)];
}

// Looks at the direct children of the current skin's root, not deeper. The search runs backwards,
// so of two children with the same name the later one is returned.
const ConstRCPtr<LControlDescriptor>& LControlFactory::FindTopLevelDescriptor(const Text& name) const
{
    if (m_CurrentSkinIndex < 0 || static_cast<size_t>(m_CurrentSkinIndex) >= m_RootDescriptors.size())
    {
        return ConstRCPtr<LControlDescriptor>::Null();
    }
    const LControlDescriptor& root = *m_RootDescriptors[static_cast<size_t>(m_CurrentSkinIndex)];
    for (int i = root.GetChildCount() - 1; i >= 0; --i)
    {
        if (root.GetChild(i)->GetName() == name)
        {
            return root.GetChild(i);
        }
    }
    return ConstRCPtr<LControlDescriptor>::Null();
}

// The copy takes the given name and layout in place of its source's. A null source gives null.
ConstRCPtr<LControlDescriptor> LControlFactory::CloneControlDescriptor(
    const ConstRCPtr<LControlDescriptor>& descriptor, const ConstRCPtr<LLayoutDescriptor>& layout,
    const Text& newName) const
{
    if (!descriptor)
    {
        return nullptr;
    }
    RCPtr<LControlDescriptor> clone = descriptor->Clone(newName);
    clone->SetName(newName);
    clone->SetLayoutDescriptor(layout);
    // A copy of a copy (a submenu's submenu) shares its source's parent, and so its skin.
    clone->SetTemplateCopy(
        LTemplateCopy::Create(TemplateBudgetOf(*descriptor), descriptor->GetName() == kItemTemplateName));
    return clone;
}

// Budgets are keyed by the address of the topmost descriptor, so all descriptors below one root
// draw on the same budget.
const RCPtr<LTemplateBudget>& LControlFactory::TemplateBudgetOf(const LControlDescriptor& descriptor) const
{
    const LControlDescriptor* root = &descriptor;
    while (root->GetParent() != nullptr)
    {
        root = root->GetParent();
    }
    auto found = m_TemplateBudgets.find(root);
    return found != m_TemplateBudgets.end() ? found->second : m_OtherTemplateBudget;
}

// Writes just the values the skin gives, so callers set their defaults beforehand. A skin with a
// font name, size 0 and style -1 changes the name alone and returns 0; 1 means nothing was
// written.
int LControlFactory::GetSkinFont(Text& fontName, float& fontSize, LONG& fontStyle) const
{
    ConstRCPtr<LControlDescriptor> root = GetRootDescriptor(m_CurrentSkinIndex);
    if (!root || !root->GetSkin())
    {
        return 1;
    }
    const LSkinDescriptor& skin = *root->GetSkin();
    int given = 0;
    if (!skin.GetFontName().IsEmpty())
    {
        fontName = skin.GetFontName();
        ++given;
    }
    if (skin.GetFontSize() >= 1.0f)
    {
        fontSize = skin.GetFontSize();
        ++given;
    }
    if (skin.GetFontStyle() != -1)
    {
        fontStyle = skin.GetFontStyle();
        ++given;
    }
    return given == 0 ? 1 : 0;
}

// A single lookup: the substitute is not looked up again, and an unlisted name comes back as it
// is.
LControlFactory::Text LControlFactory::TranslateFontName(const Text& fontName) const
{
    auto found = m_FontSubstitutions.find(fontName);
    return found != m_FontSubstitutions.end() ? found->second : fontName;
}

ConstRCPtr<LStringTable> LControlFactory::GetStringTable(const Text& tableId) const
{
    auto found = m_StringTables.find(tableId);
    if (found == m_StringTables.end())
    {
        return nullptr;
    }
    return LStringTable::Create(found->second);
}

ConstRCPtr<LStringTable> LControlFactory::GetFrameworkStringTable() const
{
    return GetStringTable(Text(u"Framework"));
}

ConstRCPtr<LStringTable> LControlFactory::GetApplicationStringTable() const
{
    // The bar keeps the keys apart: an application called Framework looks up "|Framework" and does
    // not get the framework's own table.
    return GetStringTable(Text(u"|") + m_ApplicationName);
}

// An unknown name gives null, as in the part, look and look list lookups below, so callers must
// test the result.
ConstRCPtr<LColorizer> LControlFactory::FindColorizer(const Text& name) const
{
    auto found = m_Colorizers.find(name);
    return found != m_Colorizers.end() ? found->second : nullptr;
}

ConstRCPtr<LVisualPartDescriptor> LControlFactory::FindPart(const Text& name) const
{
    auto found = m_Parts.find(name);
    return found != m_Parts.end() ? found->second : nullptr;
}

ConstRCPtr<LLookDescriptor> LControlFactory::FindLook(const Text& name) const
{
    auto found = m_Looks.find(name);
    return found != m_Looks.end() ? ConstRCPtr<LLookDescriptor>(found->second) : nullptr;
}

ConstRCPtr<LookList> LControlFactory::FindLookList(const Text& name) const
{
    auto found = m_LookLists.find(name);
    return found != m_LookLists.end() ? ConstRCPtr<LookList>(found->second) : nullptr;
}
} // namespace OV
