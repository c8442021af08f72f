#pragma once

// Templates: the sub-controls of a skin that a control copies once per entry it shows (a list's
// rows, a menu bar's menus, a pop-up menu's submenus), and what their copies may build. A copy
// builds the template's whole subtree, so a template inside a template multiplies the controls
// at every level, and a list's pool of rows multiplies its template: the skin reader refuses the
// first, and the control factory lets the copies of one skin hold a bounded number of controls.
// User-interface thread only.

#include "common/WinTypes.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/ObjectBase/RefCountedObject.h"
#include "ovframework/Utilities/Storage/StringT.h"

#include <utility>

namespace OV
{
// The skin names of the templates: a list's row template (lists, checked lists, trees, pop-up
// menus) and a menu bar's menu template. A menu bar without a menu template copies one of its own
// menus instead, and a pop-up menu copies itself for a submenu: those have no name of their own
// and are bounded as they are copied (LControlFactory::CreateControl).
inline constexpr const WCHAR* kItemTemplateName = u"templateItem";
inline constexpr const WCHAR* kMenuTemplateName = u"templateMenu";

bool IsTemplateName(const StringT<WCHAR, char>& name);
// Whether a template named inner may lie inside a template named outer: only a list's rows may,
// in a menu template.
bool MayTemplateLieInside(const StringT<WCHAR, char>& inner, const StringT<WCHAR, char>& outer);

// What the copies of one skin's templates hold: the number of controls built for them that are
// still alive.
class LTemplateBudget : public virtual LRefCountedObject
{
public:
    // Far above what real skins copy: a window of the control panel holds 21 copied controls (the
    // rows of its three drop-down lists), and a list as tall as a large screen shows about a
    // hundred rows. Four lists at their full pool of 256 rows of four controls each fit.
    static constexpr int kMaxControls = 4096;

    static RCPtr<LTemplateBudget> Create();
    ~LTemplateBudget() override;

    bool IsSpent() const { return m_Controls >= kMaxControls; }
    void Add(int controls) { m_Controls += controls; }

    // True the first time only: each refusal is reported once per skin.
    bool ReportSpent() { return !std::exchange(m_SpentReported, true); }
    bool ReportNested() { return !std::exchange(m_NestedReported, true); }

private:
    LTemplateBudget() = default;

    int m_Controls = 0;
    bool m_SpentReported = false;
    bool m_NestedReported = false;
};

// One copy of a template: the controls built for it count against its skin's budget as long as
// the copy lives, which is as long as the control built from it keeps its descriptor.
class LTemplateCopy : public virtual LRefCountedObject
{
public:
    // row: the copy is a list's row, the one kind that may be built inside another copy.
    static RCPtr<LTemplateCopy> Create(const RCPtr<LTemplateBudget>& budget, bool row);
    ~LTemplateCopy() override;

    LTemplateBudget& GetBudget() const { return *m_Budget.GetMutable(); }
    bool IsRow() const { return m_Row; }
    void AddControl();

private:
    LTemplateCopy(const RCPtr<LTemplateBudget>& budget, bool row);

    RCPtr<LTemplateBudget> m_Budget;
    bool m_Row;
    int m_Controls = 0;
};
} // namespace OV
