#pragma once

// Templates: the sub-controls of a skin that a control copies once per entry it shows (a list's
// rows, a menu bar's menus). A copy builds the template's whole subtree, so a template inside a
// template multiplies the controls at every level: the skin reader refuses that.

#include "common/WinTypes.h"
#include "ovframework/Utilities/Storage/StringT.h"

namespace OV
{
// The skin names of the templates: a list's row template (lists, checked lists, trees, pop-up
// menus) and a menu bar's menu template.
inline constexpr const WCHAR* kItemTemplateName = u"templateItem";
inline constexpr const WCHAR* kMenuTemplateName = u"templateMenu";

bool IsTemplateName(const StringT<WCHAR, char>& name);
// Whether a template named inner may lie inside a template named outer: only a list's rows may,
// in a menu template.
bool MayTemplateLieInside(const StringT<WCHAR, char>& inner, const StringT<WCHAR, char>& outer);
} // namespace OV
