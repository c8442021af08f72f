#include "ovframework/ControlBase/SkinTemplate.h"

namespace OV
{
namespace
{
// Every template a control copies by its skin name, with the one template that may enclose it.
const struct
{
    const WCHAR* name;
    const WCHAR* mayLieInside;
} kTemplates[] = {
    // Each copy of a menu holds a pop-up menu of rows.
    {kItemTemplateName, kMenuTemplateName},
    {kMenuTemplateName, nullptr},
};
} // namespace

bool IsTemplateName(const StringT<WCHAR, char>& name)
{
    for (const auto& known : kTemplates)
    {
        if (name == known.name)
        {
            return true;
        }
    }
    return false;
}

bool MayTemplateLieInside(const StringT<WCHAR, char>& inner, const StringT<WCHAR, char>& outer)
{
    for (const auto& known : kTemplates)
    {
        if (inner == known.name)
        {
            return known.mayLieInside != nullptr && outer == known.mayLieInside;
        }
    }
    return false;
}

RCPtr<LTemplateBudget> LTemplateBudget::Create()
{
    return RCPtr<LTemplateBudget>(new LTemplateBudget());
}

LTemplateBudget::~LTemplateBudget() = default;

RCPtr<LTemplateCopy> LTemplateCopy::Create(const RCPtr<LTemplateBudget>& budget, bool rows)
{
    return RCPtr<LTemplateCopy>(new LTemplateCopy(budget, rows));
}

LTemplateCopy::LTemplateCopy(const RCPtr<LTemplateBudget>& budget, bool rows) : m_Budget(budget), m_Row(rows)
{
}

LTemplateCopy::~LTemplateCopy()
{
    m_Budget->Add(-m_Controls);
}

void LTemplateCopy::AddControl()
{
    ++m_Controls;
    m_Budget->Add(1);
}
} // namespace OV
