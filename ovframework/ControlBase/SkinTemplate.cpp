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
} // namespace OV
