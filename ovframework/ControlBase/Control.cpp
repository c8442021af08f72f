/*
 * Implements the control tree: a control keeps its children in a list with a name index and with
 * draw and tab orders that are sorted on demand. The root window is held by the top control, so a
 * lookup walks up the parent chain, and a subtree that changes windows takes its idle
 * registrations along. Setters change a flag or the layout and then call UpdateConditions, which
 * compares the state with the last one stored, sends notifications and passes visible and enabled
 * changes down to the children. Removal can also be deferred to a pending list whose entries are
 * closed later.
 */
#include "ovframework/ControlBase/Control.h"

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Application/InputParams.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/ControlFactory.h"
#include "ovframework/ControlBase/ControlLayoutFlags.h"
#include "ovframework/ControlBase/ControlParams.h"
#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "ovframework/ControlBase/Look.h"
#include "ovframework/ControlBase/MenuItemUpdater.h"
#include "ovframework/Controls/MenuDescriptor.h"
#include "ovframework/ObjectBase/Exception.h"
#include "ovframework/ObjectBase/WorkCounter.h"
#include "ovframework/Renderer/Font.h"
#include "ovframework/Utilities/Storage/ArrayUtils.h"
#include "ovframework/Utilities/Storage/StringTable.h"
#include "ovframework/notification/NotificationCenter.h"

#include <cmath>
#include <stdexcept>
#include <vector>

namespace OV
{
namespace
{
// One counter shared by all controls. The walks in GetTopControl, GetRootWindow, SetParent and
// AddUnclippedDescendants add to it; those in IsEnabled, IsVisible and the focus checks do not.
WorkCounter g_AncestorSteps;

void CountAncestorStep()
{
    g_AncestorSteps.Add(1);
}

// Adding and removing the idle handler must use the same id, or a registration would outlive its
// use count.
const WCHAR* const kIdleId = u"NID_IDLE";

// The children that controls being released have detached, while the outermost release lets go of
// them one at a time; nested releases add theirs to the outermost one's stack.
class ReleasedChildren
{
public:
    // A nested instance finds s_Stack already set and shares it, while its own vector stays empty.
    // m_Outermost is worked out before the body sets s_Stack, which is how the first instance
    // recognises itself.
    ReleasedChildren() : stack(s_Stack != nullptr ? s_Stack : &m_Own), m_Outermost(s_Stack == nullptr)
    {
        s_Stack = stack;
    }
    ReleasedChildren(const ReleasedChildren&) = delete;
    ReleasedChildren& operator=(const ReleasedChildren&) = delete;
    ~ReleasedChildren()
    {
        if (!m_Outermost)
        {
            return;
        }
        // Letting go of a child can push its own children onto this same vector. The entry is
        // therefore moved out and popped before its reference is dropped, and the loop runs until
        // the vector is empty instead of over a fixed count.
        while (!m_Own.empty())
        {
            RCPtr<LControl> next = std::move(m_Own.back());
            m_Own.pop_back();
            next = nullptr;
        }
        // Cleared only after the loop, so that releases started inside it still count as nested.
        s_Stack = nullptr;
    }

    std::vector<RCPtr<LControl>>* const stack;

private:
    static thread_local std::vector<RCPtr<LControl>>* s_Stack;
    std::vector<RCPtr<LControl>> m_Own;
    const bool m_Outermost;
};

thread_local std::vector<RCPtr<LControl>>* ReleasedChildren::s_Stack = nullptr;

// A control without a layout sorts as 0, level with one whose layout says 0.
LONG ZOrder(const LControl& control)
{
    const RCPtr<LLayoutDescriptor>& layout = control.GetLayout();
    return layout ? layout->GetZOrder() : 0;
}

LONG TabStop(const LControl& control)
{
    const RCPtr<LLayoutDescriptor>& layout = control.GetLayout();
    return layout ? layout->GetTabStop() : 0;
}

// Three keys in turn: children clipped to the parent come first, then the lower DockedAxes value,
// then the lower z-order. A clipped child with z-order 9 thus still sorts before an unclipped one
// with z-order 0.
bool DrawsBefore(const RCPtr<LControl>& a, const RCPtr<LControl>& b)
{
    bool clipA = ClipsToParent(*a);
    bool clipB = ClipsToParent(*b);
    if (clipA != clipB)
    {
        return clipA;
    }
    int dockedA = DockedAxes(*a);
    int dockedB = DockedAxes(*b);
    if (dockedA != dockedB)
    {
        return dockedA < dockedB;
    }
    return ZOrder(*a) < ZOrder(*b);
}

bool TabsBefore(const RCPtr<LControl>& a, const RCPtr<LControl>& b)
{
    return TabStop(*a) < TabStop(*b);
}

void ReplaceName(StringT<WCHAR, char>& name, const StringT<WCHAR, char>& oldName,
                 const StringT<WCHAR, char>& newName)
{
    if (name == oldName)
    {
        name = newName;
    }
}

// One notification per changed condition group, in the order listeners expect them.
struct ConditionNotification
{
    std::uint32_t bits;
    const WCHAR* id;
};

// A row with two bits sends one notification even if both change in the same update, as when a
// press turns into a drag. kMouseOver has no row; listeners learn of it through
// NID_CONDITION_CHANGE.
constexpr ConditionNotification kConditionNotifications[] = {
    {LControl::kHasFocus, u"NID_HAS_FOCUS_CONDITION_CHANGE"},
    {LControl::kContainsFocus, u"NID_CONTAINS_FOCUS_CONDITION_CHANGE"},
    {LControl::kHover, u"NID_HOVER_CONDITION_CHANGE"},
    {LControl::kCapture, u"NID_CAPTURE_CONDITION_CHANGE"},
    {LControl::kLeftPressed | LControl::kLeftDrag, u"NID_LEFT_DRAG_CONDITION_CHANGE"},
    {LControl::kMiddlePressed | LControl::kMiddleDrag, u"NID_MIDDLE_DRAG_CONDITION_CHANGE"},
    {LControl::kRightPressed | LControl::kRightDrag, u"NID_RIGHT_DRAG_CONDITION_CHANGE"},
    {LControl::kEnabled, u"NID_ENABLED_CONDITION_CHANGE"},
    {LControl::kVisible, u"NID_VISIBLITY_CONDITION_CHANGE"},
};
} // namespace

LControl::ChildControlList::~ChildControlList() = default;

// Refuses a null child with E_INVALIDARG and a name already in the index with E_FAIL, in both
// cases before anything changes. The child must already be out of its former parent, since only
// the new links are written here; SetParent sees to that.
OVRESULT LControl::ChildControlList::Add(const RCPtr<LControl>& child)
{
    if (!child)
    {
        return E_INVALIDARG;
    }
    const std::u16string_view name = Key(child->m_Name);
    if (m_IndexByName.find(name) != m_IndexByName.end())
    {
        return E_FAIL;
    }
    m_IndexByName.emplace(name, static_cast<unsigned>(m_Children.GetCount()));
    // The child brings along its own count and adds itself if it is not clipped: an unclipped
    // child with 2 unclipped descendants adds 3. Detach subtracts the same sum, so the clip flag
    // of an attached child has to change through SetClipToParent, which corrects the counts.
    m_Owner->AddUnclippedDescendants(child->m_UnclippedDescendants + (ClipsToParent(*child) ? 0 : 1));
    child->m_Parent = m_Owner;
    m_Owner->AddInternalReferences(1);
    child->m_ChildIndex = static_cast<unsigned>(m_Children.GetCount());
    m_Children.AsRCPtrs().PushBack(child);
    // A new generation marks the sorted orders as stale; they are rebuilt when next asked for.
    ++m_Generation;
    return 0;
}

// Undoes Add for the child at index, which must be in range. The local reference keeps the child
// alive through the removal hook. The hook runs last, when the list, the name index and the child
// indices agree again, so it may change the list itself.
void LControl::ChildControlList::Detach(unsigned index)
{
    RCPtr<LControl> child = m_Children.ElementAt(index);
    m_Owner->AddUnclippedDescendants(-(child->m_UnclippedDescendants + (ClipsToParent(*child) ? 0 : 1)));
    // The internal count goes first: dropping the child's reference while it still counted as
    // internal would look like the owner's last outside reference going.
    m_Owner->AddInternalReferences(-1);
    child->m_Parent = nullptr;
    m_IndexByName.erase(m_IndexByName.find(Key(child->m_Name)));
    m_Children.RemoveAt(index);
    // Children behind the gap move down by one, in the name index as well as in their own
    // m_ChildIndex: after index 1 of 4 is removed, the former 2 and 3 become 1 and 2.
    for (unsigned later = index; later < static_cast<unsigned>(m_Children.GetCount()); ++later)
    {
        LControl* moved = m_Children.ElementAt(later).Get();
        m_IndexByName.find(Key(moved->m_Name))->second = later;
        moved->m_ChildIndex = later;
    }
    ++m_Generation;
    m_Owner->OnChildRemoved(child, static_cast<int>(index));
}

std::u16string_view LControl::ChildControlList::Key(const Text& name)
{
    return std::u16string_view(name.GetString(), static_cast<size_t>(name.GetLength()));
}

// A name that is not there gives the shared null reference. On a hit the result refers into the
// list, so take a copy before changing the list.
const RCPtr<LControl>& LControl::ChildControlList::Find(const Text& name) const
{
    const auto found = m_IndexByName.find(Key(name));
    return found == m_IndexByName.end() ? RCPtr<LControl>::Null() : m_Children.ElementAt(found->second);
}

// The old entry has to go while m_Name still holds the old text, since that is the key it is found
// by. The caller must have checked that the new name is free. The sorted orders stay valid, as
// neither of them depends on names.
void LControl::ChildControlList::Rename(unsigned index, const Text& name)
{
    LControl* child = m_Children.ElementAt(index).Get();
    m_IndexByName.erase(m_IndexByName.find(Key(child->m_Name)));
    child->m_Name = name;
    m_IndexByName.emplace(Key(name), index);
}

// Searches by address and returns the index the child had, or -1 if it is not in the list.
int LControl::ChildControlList::Remove(const LControl* child)
{
    for (int i = m_Children.GetCount() - 1; i >= 0; --i)
    {
        if (m_Children.ElementAt(static_cast<unsigned>(i)).Get() == child)
        {
            Detach(static_cast<unsigned>(i));
            return i;
        }
    }
    return -1;
}

// Returns 1 if there was nothing to remove. Working from the end spares Detach the renumbering of
// later children.
OVRESULT LControl::ChildControlList::RemoveAll()
{
    if (m_Children.GetCount() == 0)
    {
        return 1;
    }
    for (int i = m_Children.GetCount() - 1; i >= 0; --i)
    {
        // A removal hook may have taken further children out meanwhile.
        if (i < m_Children.GetCount())
        {
            Detach(static_cast<unsigned>(i));
        }
    }
    return 0;
}

// The sorted orders hold indices into the insertion order, not children. With z-orders 5, 0, 2 and
// otherwise equal children, m_DrawOrder becomes 1, 2, 0, and position 0 in draw order leads to
// child 1.
void LControl::ChildControlList::RebuildOrders()
{
    unsigned count = static_cast<unsigned>(m_Children.GetCount());
    const IArray<RCPtr<LControl>>& children = m_Children.AsRCPtrs();
    ArrayUtils::SortIndecies(children, m_TabOrder, 0, count, &TabsBefore);
    ArrayUtils::SortIndecies(children, m_DrawOrder, 0, count, &DrawsBefore);
    m_CachedGeneration = m_Generation;
}

// Sorting waits until a sorted order is requested, so a run of additions costs a single rebuild.
// The cast lets const readers refresh this cache; the children themselves stay as they are.
void LControl::ChildControlList::EnsureOrders() const
{
    if (m_CachedGeneration != m_Generation)
    {
        const_cast<ChildControlList*>(this)->RebuildOrders();
    }
}

// Shared by both GetAt overloads, which differ only in the line numbers they pass for the
// exceptions. In a sorted order, index is a position in that order and is mapped to a child
// through the index array.
const RCPtr<LControl>& LControl::ChildControlList::At(unsigned index, int order, int indexLine,
                                                      int orderLine) const
{
    if (index >= static_cast<unsigned>(m_Children.GetCount()))
    {
        ThrowException<std::runtime_error>("OV::LControl::ChildControlList::GetAt", "ControlBase\\Control",
                                           indexLine);
    }
    switch (order)
    {
    case InsertionOrder:
        return m_Children.ElementAt(index);
    case DrawOrder:
        EnsureOrders();
        return m_Children.ElementAt(m_DrawOrder.ElementAt(index));
    case TabOrder:
        EnsureOrders();
        return m_Children.ElementAt(m_TabOrder.ElementAt(index));
    default:
        ThrowException<std::runtime_error>("OV::LControl::ChildControlList::GetAt", "ControlBase\\Control",
                                           orderLine);
    }
}

const RCPtr<LControl>& LControl::ChildControlList::GetAt(unsigned index, int order)
{
    return At(index, order, 3356, 3376);
}

const RCPtr<LControl>& LControl::ChildControlList::GetAt(unsigned index, int order) const
{
    return At(index, order, 3384, 3404);
}

// Attaching through SetParent puts the new control into the parent's list, which then holds a
// reference to it. If the parent already has a child of that name, no error is raised here and the
// control starts without a parent.
LControl::LControl(const ConstRCPtr<LControl>& parent, const Text& name)
    : m_Name(name), m_ConditionsParam(LConditionsParam::Create(0, 0, PointT<double>())), m_Children(this)
{
    if (parent)
    {
        SetParent(parent);
    }
    // Without an application object or a control factory there is no string table, and GetString
    // then returns empty text.
    LFrameworkApp* app = LFrameworkApp::GetApp();
    if (app != nullptr && app->GetControlFactory())
    {
        m_StringTable = app->GetControlFactory()->GetControlStringTable(parent, name);
    }
}

LControl::~LControl() = default;

const ConstRCPtr<LStringTable>& LControl::GetStringTable() const
{
    return m_StringTable;
}

LControl::Text LControl::GetString(const Text& id) const
{
    Text text;
    if (m_StringTable)
    {
        m_StringTable->GetString(id, text);
    }
    return text;
}

std::uint64_t LControl::GetAncestorSteps()
{
    return g_AncestorSteps.Get();
}

RCPtr<LControl> LControl::GetTopControl()
{
    LControl* top = this;
    while (top->m_Parent)
    {
        CountAncestorStep();
        top = top->m_Parent.Get();
    }
    return RCPtr<LControl>(top);
}

// Reads the window from the top control only. The result refers to that control's member and
// follows its later changes, so copy it, as SetParent does, to hold on to the old window.
const ConstRCPtr<LRootWindow>& LControl::GetRootWindow() const
{
    const LControl* top = this;
    while (top->m_Parent)
    {
        CountAncestorStep();
        top = top->m_Parent.Get();
    }
    return top->m_RootWindow;
}

// Only a control without a parent can be given a window; others get E_FAIL. Null detaches from the
// window: the idle registrations are dropped but the use counts stay, so the next window picks
// them up again.
int LControl::SetRootWindow(const ConstRCPtr<LRootWindow>& rootWindow)
{
    if (m_Parent)
    {
        return E_FAIL;
    }
    if (m_RootWindow && m_RootWindow.Get() != rootWindow.Get())
    {
        DropIdleRegistrations(m_RootWindow);
    }
    m_RootWindow = rootWindow;
    if (rootWindow)
    {
        LRootWindow* window = rootWindow.GetMutable();
        if (window->GetMainControl())
        {
            window->GetMainControl().GetMutable()->SetText(m_Text);
        }
        if (window->GetOSWindow() != nullptr)
        {
            window->GetOSWindow()->SetTitle(m_Text);
        }
        // Has to follow the assignment of m_RootWindow, because registering finds the window
        // through GetRootWindow.
        RenewIdleSubscriptions();
    }
    return 0;
}

// Moves the control under parent, or detaches it if parent is null. Returns 1 if it is already
// there, E_INVALIDARG for a move under itself or a descendant, and E_FAIL for a name already
// taken; in these cases the control keeps its place.
int LControl::SetParent(const ConstRCPtr<LControl>& parent)
{
    LControl* newParent = parent.GetMutable();
    if (newParent == m_Parent.Get())
    {
        return 1;
    }
    // Under itself or a descendant the control would become its own ancestor: every walk up
    // the tree would loop and the pair would keep each other alive. Only a control with children
    // has descendants: a new control at the end of a deep chain looks no further than its parent.
    for (const LControl* ancestor = newParent; ancestor != nullptr;
         ancestor = m_Children.GetCount() > 0 ? ancestor->m_Parent.Get() : nullptr)
    {
        CountAncestorStep();
        if (ancestor == this)
        {
            return E_INVALIDARG;
        }
    }
    if (newParent != nullptr)
    {
        // Children waiting for deferred removal still occupy their names, so they are closed
        // before the name is checked.
        newParent->ProcessPendingRemovals();
        // A name taken under the new parent leaves the control where it is: detaching first
        // would lose it.
        if (newParent->FindChild(m_Name))
        {
            return E_FAIL;
        }
    }
    // Idle registrations belong to the window: a subtree moving to another window (or to
    // none) takes its registrations along, its use counts unchanged. A new control has no
    // uses, so construction does not look for the window.
    const ConstRCPtr<LRootWindow> oldWindow = GetRootWindow();
    ConstRCPtr<LRootWindow> newWindow;
    if (newParent != nullptr && (oldWindow || m_IdleUseCount > 0 || m_Children.GetCount() > 0))
    {
        newWindow = newParent->GetRootWindow();
    }
    // Windows are compared, not parents: a move within one window leaves the registrations alone.
    const bool windowChanges = oldWindow.Get() != newWindow.Get();
    if (oldWindow && windowChanges)
    {
        DropIdleRegistrations(oldWindow);
    }
    // The old parent's list may hold the last reference; a control not yet held by anyone
    // (construction) has no old parent and must not be released here.
    RCPtr<LControl> self;
    if (m_Parent)
    {
        self = this;
        // Invalidated before the detach, while the parent chain still leads to the window.
        InvalidateRect(RectT<double>{0.0, 0.0, m_Width, m_Height}, ClipsToParent(*this));
        m_Parent->m_Children.Remove(this);
    }
    else
    {
        // A control that was at the top gives up its own window link, since the window is now
        // found through the new parent.
        m_RootWindow = nullptr;
    }
    if (newParent != nullptr)
    {
        newParent->m_Children.Add(RCPtr<LControl>(this));
        // Registering walks up the new parent chain, so it has to come after Add.
        if (newWindow && windowChanges)
        {
            RenewIdleSubscriptions();
        }
    }
    return 0;
}

const RCPtr<LControl>& LControl::FindChild(const Text& name) const
{
    return m_Children.Find(name);
}

// Collects the descendants of that name at any depth, replacing what found held. Each level
// reverses the list it gets from below, so the order depends on depth: matches under children P
// and Q come back as Q's, P's, but one level further up as P's, Q's. Callers should not rely on
// it.
int LControl::FindDescendants(const Text& name, RCPtrArray<LControl, 4, 0>& found) const
{
    found.AsRCPtrs().Clear();
    for (int i = m_Children.GetCount() - 1; i >= 0; --i)
    {
        const RCPtr<LControl>& child = m_Children.GetAt(static_cast<unsigned>(i), InsertionOrder);
        if (child->m_Name == name)
        {
            found.AsRCPtrs().PushBack(child);
        }
        RCPtrArray<LControl, 4, 0> below;
        child->FindDescendants(name, below);
        for (int j = below.GetCount() - 1; j >= 0; --j)
        {
            found.AsRCPtrs().PushBack(below.ElementAt(static_cast<unsigned>(j)));
        }
    }
    return found.GetCount();
}

// Replaces the contents of found with the whole subtree, each control ahead of its own
// descendants: A with children a1 and a2, followed by B, gives A, a1, a2, B.
int LControl::CollectDescendants(RCPtrArray<LControl, 4, 0>& found) const
{
    found.AsRCPtrs().Clear();
    for (int i = 0; i < m_Children.GetCount(); ++i)
    {
        const RCPtr<LControl>& child = m_Children.GetAt(static_cast<unsigned>(i), InsertionOrder);
        found.AsRCPtrs().PushBack(child);
        RCPtrArray<LControl, 4, 0> below;
        child->CollectDescendants(below);
        found.AsRCPtrs().AppendAll(below.AsRCPtrs());
    }
    return found.GetCount();
}

// Insertion order is answered from the index stored in the child, which Add and Detach keep
// current. The sorted orders need a search. A control that is not a child gives -1.
int LControl::GetChildIndex(const LControl* child, int order) const
{
    if (order == InsertionOrder)
    {
        return child != nullptr && child->m_Parent.Get() == this ? static_cast<int>(child->m_ChildIndex) : -1;
    }
    for (int i = m_Children.GetCount() - 1; i >= 0; --i)
    {
        if (m_Children.GetAt(static_cast<unsigned>(i), order).Get() == child)
        {
            return i;
        }
    }
    return -1;
}

// Renames a child and the references to it in its siblings' layouts. Returns 1 if the name is
// already the same, E_FAIL if another child has it, and E_INVALIDARG for null or for a control
// that is not a child here.
int LControl::RenameChild(const ConstRCPtr<LControl>& child, const Text& name)
{
    if (!child)
    {
        return E_INVALIDARG;
    }
    if (child->m_Name == name)
    {
        return 1;
    }
    if (m_Children.Find(name))
    {
        return E_FAIL;
    }
    if (m_Children.Find(child->m_Name).Get() != child.Get())
    {
        return E_INVALIDARG;
    }
    // The lookup above has shown that child is in this list, so the index cannot be -1.
    const int index = GetChildIndex(child.Get(), InsertionOrder);
    // Copied first, because Rename overwrites m_Name while the sibling layouts still hold the old
    // text.
    Text oldName = child->m_Name;
    m_Children.Rename(static_cast<unsigned>(index), name);
    // Siblings refer only to earlier siblings, so only later ones can name the child.
    for (int i = index + 1; i < m_Children.GetCount(); ++i)
    {
        const RCPtr<LLayoutDescriptor>& layout =
            m_Children.GetAt(static_cast<unsigned>(i), InsertionOrder)->m_Layout;
        if (!layout)
        {
            continue;
        }
        for (int axis = 0; axis < 2; ++axis)
        {
            ReplaceName(layout->Position(axis).name, oldName, name);
            ReplaceName(layout->Size(axis).name, oldName, name);
        }
    }
    return 0;
}

// Applies delta to this control and to each ancestor, so that a control's count covers its whole
// subtree.
void LControl::AddUnclippedDescendants(int delta)
{
    if (delta == 0)
    {
        return;
    }
    for (LControl* control = this; control != nullptr; control = control->m_Parent.Get())
    {
        CountAncestorStep();
        control->m_UnclippedDescendants += delta;
    }
}

// Returns the clip state in force afterwards. Without a layout there is no flag to change, and the
// current state is returned.
bool LControl::SetClipToParent(bool clip)
{
    if (!m_Layout || m_Layout->GetClipToParent() == clip)
    {
        return ClipsToParent(*this);
    }
    RectT<double> bounds{0.0, 0.0, m_Width, m_Height};
    // Both invalidations run while the control is unclipped, since only then does its area reach
    // beyond the parent: before the flag changes when clipping is turned on, and after it when
    // clipping is turned off.
    if (clip)
    {
        InvalidateRect(bounds, false);
    }
    m_Layout->SetClipToParent(clip);
    if (m_Parent)
    {
        // Clipping is the first key of the draw order, so the parent's cached orders no longer
        // hold.
        m_Parent->m_Children.Invalidate();
        m_Parent->AddUnclippedDescendants(clip ? -1 : 1);
    }
    if (!clip)
    {
        InvalidateRect(bounds, false);
    }
    return clip;
}

void LControl::OnChildRemoved(const RCPtr<LControl>&, int) {}

// Returns the nearest edit target, starting with this control itself, or null if there is none up
// to the top.
RCPtr<LControl> LControl::GetEditTarget()
{
    if (IsEditTarget())
    {
        return RCPtr<LControl>(this);
    }
    return m_Parent ? m_Parent->GetEditTarget() : RCPtr<LControl>();
}

// Hides the child at once but leaves it in the list, with its name still taken, until
// ProcessPendingRemovals closes it. Capture ends first, so a hidden child does not go on holding
// the mouse.
int LControl::RemoveChildDeferred(const ConstRCPtr<LControl>& child)
{
    if (!child || child->m_Parent.Get() != this)
    {
        return E_INVALIDARG;
    }
    LControl* target = child.GetMutable();
    if (target->m_HasCapture)
    {
        target->EndMouseCapture();
    }
    target->SetVisible(false);
    m_PendingRemovals.AsRCPtrs().PushBack(RCPtr<LControl>(target));
    // One idle use covers the whole pending list: it is taken with the first entry and given back
    // when the list runs empty.
    if (m_PendingRemovals.GetCount() == 1)
    {
        SubscribeIdle();
    }
    return 0;
}

// Closes at most as many entries as were waiting at the start. Entries added meanwhile can stay
// for a later pass, and the idle use is then kept for them.
int LControl::ProcessPendingRemovals()
{
    int count = m_PendingRemovals.GetCount();
    if (count == 0)
    {
        return 0;
    }
    for (int i = 0; i < count && m_PendingRemovals.GetCount() > 0; ++i)
    {
        // Taken out before it closes, so a nested pass cannot close it a second time.
        RCPtr<LControl> entry;
        m_PendingRemovals.AsRCPtrs().RemoveItem(0, entry);
        entry->Close();
    }
    if (m_PendingRemovals.GetCount() == 0)
    {
        UnsubscribeIdle();
    }
    return 0;
}

// Hides the control, gives back what it holds and detaches it from its parent or, at the top, from
// its window. Idle uses are given back before the detach, because UnsubscribeIdle can remove the
// registration only while the window can still be reached.
int LControl::Close()
{
    if (!m_Parent)
    {
        OnWindowClosing();
    }
    SetVisible(false);
    SetClipToParent(true);
    if (m_HasCapture)
    {
        EndMouseCapture();
    }
    while (m_IdleUseCount > 0)
    {
        UnsubscribeIdle();
    }
    if (m_Parent)
    {
        return SetParent(ConstRCPtr<LControl>());
    }
    return SetRootWindow(ConstRCPtr<LRootWindow>());
}

// The base version only passes the call down, last child first. The bound is tested again because
// an override may remove siblings.
void LControl::OnWindowClosing()
{
    for (int i = m_Children.GetCount() - 1; i >= 0; --i)
    {
        if (i < m_Children.GetCount())
        {
            m_Children.GetAt(static_cast<unsigned>(i), InsertionOrder)->OnWindowClosing();
        }
    }
}

RCPtr<LNotificationHandler<LControl>> LControl::GetOrCreateHandlers()
{
    if (!m_Handlers)
    {
        m_Handlers = new LNotificationHandler<LControl>(this);
    }
    return m_Handlers;
}

// Callers make sure that there is a window. On failure the count returns to 0, so that the next
// SubscribeIdle tries again instead of taking the control for registered.
int LControl::RegisterIdleHandler()
{
    RCPtr<LNotificationDistributor> distributor(GetRootWindow().GetMutable());
    int result = GetOrCreateHandlers()->AddHandler(&LControl::OnIdle, distributor, kIdleId);
    if (result < 0)
    {
        m_IdleUseCount = 0;
    }
    return result;
}

// Only the step from 0 to 1 registers. Without a window the use is still counted: two calls leave
// the count at 2, and RenewIdleSubscriptions later makes a single registration for both.
int LControl::SubscribeIdle()
{
    if (m_IdleUseCount++ != 0 || !GetRootWindow())
    {
        return 0;
    }
    return RegisterIdleHandler();
}

// Only the step from 1 to 0 removes the registration. Returns 1 if there was no use left to give
// back.
int LControl::UnsubscribeIdle()
{
    // The count never drops below 0: a count left negative would make the next subscription
    // register nothing.
    if (m_IdleUseCount <= 0)
    {
        return 1;
    }
    if (--m_IdleUseCount != 0 || !GetRootWindow())
    {
        return 0;
    }
    RCPtr<LNotificationDistributor> distributor(GetRootWindow().GetMutable());
    // Both the registration with the window and the entry in m_Handlers have to go; if the handler
    // entry was missing, the result is E_FAIL.
    int result = Unregister(distributor, kIdleId);
    bool removed = m_Handlers && m_Handlers->RemoveHandler(distributor, kIdleId);
    return removed ? result : E_FAIL;
}

// Registers every control in the subtree that has idle uses with the window it now belongs to.
// SubscribeIdle would not do here, since it would raise the use counts.
void LControl::RenewIdleSubscriptions()
{
    if (m_IdleUseCount > 0 && GetRootWindow())
    {
        RegisterIdleHandler();
    }
    for (int i = m_Children.GetCount() - 1; i >= 0; --i)
    {
        m_Children.GetAt(static_cast<unsigned>(i), InsertionOrder)->RenewIdleSubscriptions();
    }
}

// Takes the window as an argument, so it does not depend on where the parent chain leads. The use
// counts stay, which lets RenewIdleSubscriptions restore the registrations under another window.
void LControl::DropIdleRegistrations(const ConstRCPtr<LRootWindow>& window)
{
    if (m_IdleUseCount > 0)
    {
        RCPtr<LNotificationDistributor> distributor(window.GetMutable());
        Unregister(distributor, kIdleId);
        if (m_Handlers)
        {
            m_Handlers->RemoveHandler(distributor, kIdleId);
        }
    }
    for (int i = m_Children.GetCount() - 1; i >= 0; --i)
    {
        m_Children.GetAt(static_cast<unsigned>(i), InsertionOrder)->DropIdleRegistrations(window);
    }
}

void LControl::OnTimer() {}

void LControl::Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                       const ConstRCPtr<LNotification>& notification)
{
    // Notifications that arrive before m_Built is set are dropped, not queued.
    if (m_Handlers && m_Built)
    {
        m_Handlers->Dispatch(sender, notification);
    }
}

int LControl::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id)
{
    if (m_Handlers)
    {
        m_Handlers->RemoveHandler(distributor, id);
    }
    return Unregister(distributor, id);
}

// Gives up clients, the menu updater, children and registrations, through which the control and
// its parts can keep each other alive. Returns 0 only if no internal reference is left and the
// reference count is 1; otherwise E_FAIL.
OVRESULT LControl::ReleaseInternalReferences()
{
    RemoveAllClients();
    if (m_MenuItemUpdater)
    {
        // As in Detach, the internal count goes down before the updater lets go of the control.
        AddInternalReferences(-1);
        m_MenuItemUpdater->ClearControl();
        m_MenuItemUpdater = nullptr;
    }
    // The children are detached here but let go of by the outermost release, from a stack: a deep
    // tree goes away in a loop, not in one nested release per level. The stack keeps the order of
    // old, the last child's subtree first.
    ReleasedChildren released;
    std::vector<RCPtr<LControl>> detached;
    for (int i = m_Children.GetCount() - 1; i >= 0; --i)
    {
        // A removal hook may have taken further children out meanwhile.
        if (i < m_Children.GetCount())
        {
            detached.push_back(m_Children.GetAt(static_cast<unsigned>(i), InsertionOrder));
            m_Children.Remove(detached.back().Get());
        }
    }
    // For children A, B, C the loop leaves C, B, A in detached. Inserting them in reverse puts A,
    // B, C on the stack, and since it is emptied from the back, C goes first.
    released.stack->insert(released.stack->end(), detached.rbegin(), detached.rend());
    detached.clear();
    UnregisterAll();
    return GetInternalReferenceCount() == 0 && GetReferenceCount() == 1 ? 0 : E_FAIL;
}

// Hands a notification straight to one receiver, with a null sender. A null receiver is skipped.
void DeliverNotification(const RCPtr<LNotificationReceiver>& receiver, const WCHAR* idText,
                         const RCPtr<LRefCountedObject>& parameter)
{
    RCPtr<LNotification> notification = LNotification::Create(idText, parameter);
    if (receiver && notification)
    {
        receiver->Receive(ConstRCPtr<LNotificationDistributor>(), notification);
    }
}

// Works the bits out afresh on each call. Enabled and visible take the ancestors into account.
// Hover is set by the pointer or by force, so forcing it while the pointer is over the control
// changes no bit.
std::uint32_t LControl::GetConditions() const
{
    std::uint32_t conditions = 0;
    const struct
    {
        bool set;
        std::uint32_t bit;
    } flags[] = {
        {m_HasFocus, kHasFocus},
        {m_ContainsFocus, kContainsFocus},
        {m_MouseOver, kMouseOver},
        {m_HasCapture, kCapture},
        {m_LeftPressed, kLeftPressed},
        {m_MiddlePressed, kMiddlePressed},
        {m_RightPressed, kRightPressed},
        {m_LeftDrag, kLeftDrag},
        {m_MiddleDrag, kMiddleDrag},
        {m_RightDrag, kRightDrag},
        {IsEnabled(true), kEnabled},
        {IsVisible(true), kVisible},
        {m_MouseOver || m_ForcedHover, kHover},
    };
    for (const auto& flag : flags)
    {
        if (flag.set)
        {
            conditions |= flag.bit;
        }
    }
    return conditions;
}

// Compares the current state with the one stored by the last update and returns if they are equal,
// so a call without a real change costs little. The new state is stored before hooks and listeners
// run; a nested call from one of them therefore does not report the same change again.
void LControl::UpdateConditions()
{
    std::uint32_t now = GetConditions();
    std::uint32_t before = m_ConditionsParam->GetNewConditions();
    if (now == before)
    {
        return;
    }
    m_ConditionsParam->Set(before, now, m_PressPoint);
    // Exclusive or leaves the bits that differ: 0110 before and 0011 now give 0101, one bit lost
    // and one gained.
    std::uint32_t changed = before ^ now;
    bool mouseOver = (now & kMouseOver) != 0;
    bool capture = (now & kCapture) != 0;

    const ConstRCPtr<LRootWindow>& root = GetRootWindow();
    if (m_Cursor != nullptr && root)
    {
        // Entering saves the cursor that SetCursor returns, and leaving puts it back. Leaving
        // during a capture changes nothing; the cursor is then restored when the capture ends with
        // the pointer outside.
        if ((changed & kMouseOver) && mouseOver && !capture)
        {
            m_SavedCursor = root.GetMutable()->SetCursor(m_Cursor);
        }
        else if (((changed & kMouseOver) && !mouseOver && !capture) ||
                 ((changed & kCapture) && !capture && !mouseOver))
        {
            root.GetMutable()->SetCursor(m_SavedCursor);
        }
    }
    // A drag move ends before the hook and the notifications run, and one begins only after them.
    if (m_DragMode != 0 && (changed & kLeftDrag) && !(now & kLeftDrag))
    {
        EndDragMove();
    }

    ConstRCPtr<LConditionsParam> param(m_ConditionsParam);
    OnConditionsChanged(param);
    // One parameter object serves all notifications of this change and is overwritten by the next,
    // so listeners must not keep it as a record.
    RCPtr<LRefCountedObject> payload(m_ConditionsParam);
    Send(LNotification::Create(u"NID_CONDITION_CHANGE", payload));
    for (const ConditionNotification& entry : kConditionNotifications)
    {
        if (changed & entry.bits)
        {
            Send(LNotification::Create(entry.id, payload));
        }
    }

    if (m_DragMode != 0 && (changed & kLeftDrag) && (now & kLeftDrag))
    {
        BeginDragMove();
    }
    // What lies under the pointer may have changed without a mouse move.
    if (((changed & kVisible) && mouseOver && !capture && !IsVisible(true)) ||
        ((changed & kCapture) && !capture && !mouseOver))
    {
        // Looked up again, because a listener may have moved the control to another window.
        const ConstRCPtr<LRootWindow>& window = GetRootWindow();
        if (window)
        {
            RCPtr<LControl> hit;
            PointT<LONG> local;
            window.GetMutable()->HitTest(hit, window.GetMutable()->GetCursorPosition(), local, true);
        }
    }
    // Both bits include the ancestors': a child drawn by them must hear of the change, or it
    // keeps showing the look of the state before (an enabled look on a control that takes no
    // input, or the reverse). A child whose own bit did not change stops the walk there.
    if (changed & (kVisible | kEnabled))
    {
        for (int i = m_Children.GetCount() - 1; i >= 0; --i)
        {
            if (i < m_Children.GetCount())
            {
                m_Children.GetAt(static_cast<unsigned>(i), InsertionOrder)->UpdateConditions();
            }
        }
    }
}

void LControl::OnConditionsChanged(const ConstRCPtr<LConditionsParam>&) {}

// A control without a layout counts as enabled. With includeAncestors, a single disabled ancestor
// makes the answer false.
bool LControl::IsEnabled(bool includeAncestors) const
{
    for (const LControl* control = this; control != nullptr;
         control = includeAncestors ? control->m_Parent.Get() : nullptr)
    {
        if (control->m_Layout && !control->m_Layout->GetEnabled())
        {
            return false;
        }
    }
    return true;
}

// Besides the layout flag, the size counts: a width or height that is zero, negative or NaN makes
// the control invisible, even without a layout. Writing the test as !(x > 0.0) is what catches
// NaN.
bool LControl::IsVisible(bool includeAncestors) const
{
    for (const LControl* control = this; control != nullptr;
         control = includeAncestors ? control->m_Parent.Get() : nullptr)
    {
        bool layoutVisible = !control->m_Layout || control->m_Layout->GetIsVisible();
        if (!layoutVisible || !(control->m_Width > 0.0) || !(control->m_Height > 0.0))
        {
            return false;
        }
    }
    return true;
}

bool LControl::IsUsable() const
{
    return IsVisible(true) && IsEnabled(false) && (!m_Parent || m_Parent->IsEnabled(true));
}

void LControl::SetEnabled(bool enabled)
{
    if (!m_Layout || m_Layout->GetEnabled() == enabled)
    {
        return;
    }
    m_Layout->SetEnabled(enabled);
    // A control that is being disabled hands the focus to its parent.
    if (!enabled && (m_HasFocus || m_ContainsFocus) && m_Parent)
    {
        m_Parent->SetFocus(true);
    }
    // Takes effect only on enabling, since a disabled control fails IsUsable and with it both
    // focus checks. Focus that rested on the parent then moves to this control.
    if ((CanTakeFocus() || HasFocusableChild()) && m_Parent && m_Parent->m_HasFocus)
    {
        SetFocus(true);
    }
    UpdateConditions();
    InvalidateRect(RectT<double>{0.0, 0.0, m_Width, m_Height}, ClipsToParent(*this));
    InvalidateUnclippedArea();
}

// Returns whether the control can be seen now, not whether the call changed something: under a
// hidden ancestor, or with zero size, SetVisible(true) still returns false. Without a layout there
// is no flag to set.
bool LControl::SetVisible(bool visible)
{
    if (m_Layout && m_Layout->GetIsVisible() != visible)
    {
        RectT<double> bounds{0.0, 0.0, m_Width, m_Height};
        if (!visible)
        {
            // While still visible: descendants painting outside this control leave with it.
            InvalidateRect(bounds, ClipsToParent(*this));
            InvalidateUnclippedArea();
        }
        m_Layout->SetIsVisible(visible);
        if (visible)
        {
            if ((CanTakeFocus() || HasFocusableChild()) && m_Parent && m_Parent->m_HasFocus)
            {
                SetFocus(true);
            }
            InvalidateRect(bounds, ClipsToParent(*this));
            InvalidateUnclippedArea();
        }
        else if ((m_HasFocus || m_ContainsFocus) && m_Parent)
        {
            m_Parent->SetFocus(true);
        }
        UpdateConditions();
    }
    return IsVisible(true);
}

void LControl::SetForcedHover(bool forced)
{
    if (m_ForcedHover != forced)
    {
        m_ForcedHover = forced;
        UpdateConditions();
    }
}

// With ancestors, the walk starts at the control itself and ends at the first focus scope
// boundary. The boundary's own flag still counts, but nothing above it does.
bool LControl::IsBlockedByNotFocusableAncestor(bool withAncestors) const
{
    if (!withAncestors)
    {
        return m_NotFocusable;
    }
    for (const LControl* control = this;; control = control->m_Parent.Get())
    {
        if (control->m_NotFocusable)
        {
            return true;
        }
        if (!control->m_Parent || control->m_FocusScopeBoundary)
        {
            return false;
        }
    }
}

bool LControl::IsFocusableInScope() const
{
    return !m_NotFocusable &&
           (!m_Parent || m_FocusScopeBoundary || !m_Parent->IsBlockedByNotFocusableAncestor(true));
}

bool LControl::MeetsOwnFocusConditions() const
{
    return IsFocusableInScope() && IsUsable();
}

// Focus belongs to the innermost candidate, so a control with a focusable child does not take it
// itself.
bool LControl::CanTakeFocus() const
{
    return MeetsOwnFocusConditions() && !HasFocusableChild();
}

bool LControl::HasFocusableChild() const
{
    // An unusable or not focusable control shuts off its whole subtree, so the children are not
    // asked.
    if (!IsUsable() || m_NotFocusable)
    {
        return false;
    }
    for (int i = m_Children.GetCount() - 1; i >= 0; --i)
    {
        const RCPtr<LControl>& child = m_Children.GetAt(static_cast<unsigned>(i), InsertionOrder);
        // The same answer as child->CanTakeFocus() || child->HasFocusableChild(), with the
        // child's subtree asked once rather than twice per level.
        if (child->MeetsOwnFocusConditions() || child->HasFocusableChild())
        {
            return true;
        }
    }
    return false;
}

// Scale 0 is linear and 1 logarithmic. The logarithmic scale needs both ends above 0, because it
// divides by the minimum and takes the logarithm of the ratio. The minimum may exceed the maximum.
// m_Value keeps its normalized position, so the value it stands for shifts with the range.
int LControl::SetValueRange(double minimum, double maximum, int scale)
{
    if (scale != 0 && scale != 1)
    {
        return E_INVALIDARG;
    }
    if (scale == 1 && !(minimum > 0.0 && maximum > 0.0))
    {
        return E_INVALIDARG;
    }
    m_ValueMinimum = minimum;
    m_ValueMaximum = maximum;
    m_ValueScale = scale;
    return 0;
}

// For a range of 20 to 2000, the position 0.5 gives 20 * 100^0.5 = 200 on the logarithmic scale
// and 1010 on the linear one.
double LControl::ValueFromNormalized(double normalized) const
{
    if (m_ValueScale == 1)
    {
        return m_ValueMinimum * std::pow(m_ValueMaximum / m_ValueMinimum, normalized);
    }
    return m_ValueMinimum + (m_ValueMaximum - m_ValueMinimum) * normalized;
}

// Inverse of ValueFromNormalized, with the value first limited to the range. The ends are sorted
// for that, so reversed ranges work: from 100 down to 0, the value 25 gives (25 - 100) / (0 - 100)
// = 0.75. An empty range gives 0, which avoids dividing by zero.
double LControl::NormalizedFromValue(double value) const
{
    double low = m_ValueMinimum < m_ValueMaximum ? m_ValueMinimum : m_ValueMaximum;
    double high = m_ValueMinimum < m_ValueMaximum ? m_ValueMaximum : m_ValueMinimum;
    if (value < low)
    {
        value = low;
    }
    else if (value > high)
    {
        value = high;
    }
    if (m_ValueMinimum == m_ValueMaximum)
    {
        return 0.0;
    }
    if (m_ValueScale == 1)
    {
        return std::log(value / m_ValueMinimum) / std::log(m_ValueMaximum / m_ValueMinimum);
    }
    return (value - m_ValueMinimum) / (m_ValueMaximum - m_ValueMinimum);
}

// Takes a position from 0 to 1 and limits others to that range. An unchanged position returns
// without hook or notification, which also stops a listener that sets the same value again from
// looping.
double LControl::SetValue(double normalized)
{
    // NaN is no position (controls turn the value into pixels and indices): it changes nothing.
    if (std::isnan(normalized))
    {
        return m_Value;
    }
    if (normalized < 0.0)
    {
        normalized = 0.0;
    }
    else if (normalized > 1.0)
    {
        normalized = 1.0;
    }
    if (normalized == m_Value)
    {
        return m_Value;
    }
    m_Value = normalized;
    OnValueChanged();
    // Read back because OnValueChanged may have altered m_Value. The return value is read once
    // more after Send, since a listener may have set another one.
    double value = m_Value;
    ConstRCPtr<LValueParam> param = CreateValueParam(value, ValueFromNormalized(value));
    Send(LNotification::Create(u"NID_VALUE_CHANGE", RCPtr<LRefCountedObject>(param.GetMutable())));
    return m_Value;
}

void LControl::OnValueChanged() {}

// The base version handles no command: it returns 1 and leaves the item state untouched.
int LControl::QueryCommandState(const ConstRCPtr<LMenuDescriptor>&, int, const WCHAR*, LMenuItemState&)
{
    return 1;
}

// An override that returns true makes GetEditTarget stop at this control. It should come with its
// own PerformEdit, because the base version throws.
bool LControl::IsEditTarget() const
{
    return false;
}

bool LControl::CanPerformEdit(int) const
{
    return false;
}

// Moves the press point by the drag totals and records the current size, layout values and parent
// scroll offset as the new starting state. Axis 0 goes to x and axis 1 to y. Without a layout the
// earlier position and size records remain.
void LControl::AccumulateDragOffset()
{
    m_PressPoint.x += m_DragTotals.x;
    m_PressPoint.y += m_DragTotals.y;
    m_DragSizeAtStart = PointT<double>{m_Width, m_Height};
    if (m_Layout)
    {
        m_DragPositionAtStart = PointT<double>{m_Layout->Position(0).abs, m_Layout->Position(1).abs};
        m_DragSizeRecordsAtStart = PointT<double>{m_Layout->Size(0).abs, m_Layout->Size(1).abs};
    }
    m_DragParentScrollAtStart = m_Parent ? m_Parent->m_ScrollOffset : PointT<double>();
}

// Reaching this is a programming error, hence a logic_error and not a result code. The base
// CanPerformEdit returns false, so a caller that asks first does not get here.
int LControl::PerformEdit(int)
{
    ThrowException<std::logic_error>("LControl::PerformEdit must be overridden", "OV::LControl::PerformEdit",
                                     "include\\../ControlBase/Control", 591);
}
} // namespace OV
