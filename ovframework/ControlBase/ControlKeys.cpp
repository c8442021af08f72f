// Keys and focus of LControl: the focus control's own local hot keys, HandleKey, the siblings'
// local hot keys, then the root window's and the application's hot keys; Tab navigation in tab
// order with wrap-around, and the focus chain along the tree ("has focus" on the focus control,
// "contains focus" on its ancestors).

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Application/GlobalHotKeyManager.h"
#include "ovframework/Application/InputParams.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "ovframework/ControlBase/SiblingKeyParam.h"
#include "ovframework/Utilities/Storage/StringTable.h"
#include "ovframework/notification/Notification.h"
#include "ovframework/notification/NotificationID.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace OV
{
namespace
{
// Routes a key through a control and its surroundings, and moves the focus through the control
// tree. A control first tries its own hot keys and HandleKey; after that a Tab goes to the
// parent's navigation, and another key goes to the parent, which asks its other children before
// the hot key managers. A control appends itself to the key's path before passing the key up,
// because the parent reads the last entry to learn where the key came from. The focus chain is
// kept in m_HasFocus and m_ContainsFocus, which must change together with the root window's focus
// control.
const WCHAR* const kSiblingKeyId = u"NID_SIBLING_KEY";
constexpr std::uint32_t kTabKey = 9;

// Modifier bits outside the mask do not affect the comparison, so a Tab pressed with such a
// modifier still counts and MoveFocus can look at the modifier later.
bool IsTab(const KeyCode& key)
{
    return key.IsVirtualKey() && ((key.code & KeyCode::kVirtualKeyMask) >> 16) == kTabKey;
}

void AppendToPath(const ConstRCPtr<LKeyParam>& key, LControl* control)
{
    key->GetPath().AsRCPtrs().PushBack(RCPtr<LControl>(control));
}

RCPtr<LControl> LastOnPath(const ConstRCPtr<LKeyParam>& key)
{
    RCPtrArray<LControl, 4, 0>& path = key->GetPath();
    // An empty path gives an empty handle; without the test the index would be -1 turned into a
    // huge unsigned number.
    return path.GetCount() > 0 ? path.ElementAt(static_cast<unsigned>(path.GetCount() - 1))
                               : RCPtr<LControl>();
}

// A container that cannot take the focus itself still qualifies through a child, because SetFocus
// goes down to that child.
bool TakesFocus(const LControl& control)
{
    return control.CanTakeFocus() || control.HasFocusableChild();
}

// Hands the key on to the parent's navigation, or to the next root window at the top.
void PassTabUp(LControl& control, const ConstRCPtr<LKeyParam>& key)
{
    // This must come first: the parent's MoveFocus starts from the last control on the path and
    // finds no next child if that control is not its own.
    AppendToPath(key, &control);
    if (control.GetParent())
    {
        control.GetParent()->MoveFocus(key);
    }
    else if (control.GetRootWindow())
    {
        control.GetRootWindow().GetMutable()->ActivateNextRootWindow(key);
    }
}
} // namespace

// Each stage sees the key only if the one before left it alone. A sibling parameter with
// GetUnhandled 0, or a HandleKey result other than 1, ends the routing.
void LControl::OnKey(const ConstRCPtr<LKeyParam>& key)
{
    if (!key || !IsUsable())
    {
        return;
    }
    // Handlers run from here on may drop other references to this control; the local handle keeps
    // it alive until the method returns.
    RCPtr<LControl> self(this);
    RCPtr<LSiblingKeyParam> sibling = CreateSiblingKeyParam(key, ConstRCPtr<LControl>(this));
    DeliverNotification(RCPtr<LNotificationReceiver>(this), kSiblingKeyId, RCPtr<LRefCountedObject>(sibling));
    if (sibling->GetUnhandled() == 0 || HandleKey(key) != 1)
    {
        return;
    }
    AppendToPath(key, this);
    if (IsTab(key->GetKeyCode()))
    {
        // The control wants Tab for itself, so the focus stays put even though HandleKey answered
        // 1.
        if (m_WantsTab)
        {
            return;
        }
        if (m_Parent)
        {
            m_Parent->MoveFocus(key);
        }
        else if (GetRootWindow())
        {
            GetRootWindow().GetMutable()->ActivateNextRootWindow(key);
        }
        return;
    }
    if (m_Parent)
    {
        m_Parent->OnUnhandledChildKey(key);
        return;
    }
    PassKeyToHotKeys(key);
}

int LControl::HandleKey(const ConstRCPtr<LKeyParam>&)
{
    return 1;
}

// Runs in the parent of the control that left the key unused. If no other child handles it, the
// key goes straight to the hot keys and does not climb to the next parent.
void LControl::OnUnhandledChildKey(const ConstRCPtr<LKeyParam>& key)
{
    if (key && OnSiblingKey(key) == 1)
    {
        PassKeyToHotKeys(key);
    }
}

void LControl::PassKeyToHotKeys(const ConstRCPtr<LKeyParam>& key) const
{
    const KeyCode& code = key->GetKeyCode();
    const ConstRCPtr<LRootWindow>& root = GetRootWindow();
    // A 0 from the window's manager means the key is used up; with any other result, or without a
    // manager, the application's manager gets it.
    if (root && root->GetHotKeyManager() && root->GetHotKeyManager()->HandleKey(code) == 0)
    {
        return;
    }
    LFrameworkApp* app = LFrameworkApp::GetApp();
    if (app != nullptr && app->GetGlobalHotKeyManager())
    {
        app->GetGlobalHotKeyManager()->HandleKey(code);
    }
}

// Returns 0 once a child has marked the key as handled and 1 if none did, including when nobody is
// registered.
int LControl::OnSiblingKey(const ConstRCPtr<LKeyParam>& key)
{
    RCPtr<LNotificationClientPool> pool = FindClientPool(InternNotificationID(kSiblingKeyId));
    if (!pool || pool->GetClientCount() == 0 || !key)
    {
        return 1;
    }
    Array<int> order;
    OrderSiblingKeyHandlers(key, pool, order);
    RCPtr<LControl> source = LastOnPath(key);
    RCPtr<LSiblingKeyParam> sibling = CreateSiblingKeyParam(key, ConstRCPtr<LControl>(source));
    ConstRCPtr<LNotification> notification(
        LNotification::Create(kSiblingKeyId, RCPtr<LRefCountedObject>(sibling)));
    // LoadLocalHotKeys registers the children's handlers with their parent as distributor, so the
    // parent has to be the sender here.
    const ConstRCPtr<LNotificationDistributor> sender(this);
    // The list is walked from its end, so the handler placed last by OrderSiblingKeyHandlers is
    // asked first.
    for (int i = order.GetCount() - 1; i >= 0; --i)
    {
        const int index = order.ElementAt(static_cast<unsigned>(i));
        RCPtr<LNotificationReceiver> receiver = pool->ReceiverAt(index);
        // The source had its chance in OnKey, which delivered the same kind of notification to it
        // directly.
        if (!receiver || (source && receiver.Get() == static_cast<LNotificationReceiver*>(source.Get())))
        {
            continue;
        }
        pool->SendTo(sender, index, notification);
        if (sibling->GetUnhandled() == 0)
        {
            return 0;
        }
    }
    return 1;
}

// Lists pool indices in the reverse of the order in which OnSiblingKey asks them. Focusable
// handlers form a ring around the source, and the entries sorted before the first focusable one
// are asked last.
int LControl::OrderSiblingKeyHandlers(const ConstRCPtr<LKeyParam>& key,
                                      const RCPtr<LNotificationClientPool>& registrations, IArray<int>& order)
{
    order.Clear();
    if (!registrations)
    {
        return 0;
    }
    struct Entry
    {
        int index;
        int position;
        bool focusable;
    };
    std::vector<Entry> entries;
    const int count = registrations->GetClientCount();
    int strangers = 0;
    for (int i = 0; i < count; ++i)
    {
        RCPtr<LNotificationReceiver> receiver = registrations->ReceiverAt(i);
        auto* control = dynamic_cast<LControl*>(receiver.Get());
        const int position = control != nullptr ? GetChildIndex(control, TabOrder) : -1;
        if (position < 0)
        {
            // Receivers that are not children get positions from INT32_MIN upward, such as
            // INT32_MIN + 2 for the third. They sort ahead of real children, and distinct values
            // keep their registration order although std::sort is not stable.
            entries.push_back({i, INT32_MIN + strangers++, false});
        }
        else
        {
            entries.push_back({i, position, !control->m_NotFocusable});
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.position < b.position; });
    const int total = static_cast<int>(entries.size());
    int firstFocusable = total;
    for (int i = 0; i < total; ++i)
    {
        if (entries[static_cast<size_t>(i)].focusable)
        {
            firstFocusable = i;
            break;
        }
    }
    RCPtr<LControl> source = key ? LastOnPath(key) : RCPtr<LControl>();
    // Without a source the position is -1, so the first focusable entry already lies after it and
    // the focusable run is appended in plain tab order.
    const int sourcePosition = source ? GetChildIndex(source.Get(), TabOrder) : -1;
    int after = total;
    for (int i = firstFocusable; i < total; ++i)
    {
        if (entries[static_cast<size_t>(i)].position > sourcePosition)
        {
            after = i;
            break;
        }
    }
    auto append = [&](int from, int to) {
        for (int i = from; i < to; ++i)
        {
            order.PushBack(entries[static_cast<size_t>(i)].index);
        }
    };
    // With four focusable children at tab positions 0 to 3 and the source at 1, firstFocusable is
    // 0 and after is 2. The list becomes 2, 3, 0, 1, so OnSiblingKey skips 1 as the source and
    // then asks 0, 3 and 2.
    append(0, firstFocusable);
    append(after, total);
    append(firstFocusable, after);
    return 0;
}

// Returns 0 only when handlers were registered. The old keys are cleared first, so a control
// without a string table ends up with none.
int LControl::LoadLocalHotKeys()
{
    m_LocalHotKeys.Clear();
    if (!m_StringTable)
    {
        return 1;
    }
    m_LocalHotKeys.LoadFromStringTable(m_StringTable.Get(), Text(u"LHK"));
    if (!m_Parent || m_LocalHotKeys.GetCount() == 0)
    {
        return 1;
    }
    RCPtr<LNotificationHandler<LControl>> handlers = GetOrCreateHandlers();
    // The same handler is registered twice: on the parent for keys that a sibling left unused, and
    // locally for the notification OnKey delivers when this control is the source.
    handlers->AddHandler(&LControl::OnLocalHotKey, RCPtr<LNotificationDistributor>(m_Parent.Get()),
                         kSiblingKeyId);
    handlers->AddLocalHandler(&LControl::OnLocalHotKey, kSiblingKeyId);
    return 0;
}

// The return value is 1 in every case; the sender learns of a match from the shared parameter, not
// from the result.
int LControl::OnLocalHotKey(const ConstRCPtr<LNotificationDistributor>&,
                            const ConstRCPtr<LNotification>& notification)
{
    auto* sibling =
        notification ? dynamic_cast<LSiblingKeyParam*>(notification->GetParameter().Get()) : nullptr;
    if (sibling == nullptr || !IsUsable())
    {
        return 1;
    }
    const Text command = m_LocalHotKeys.FindCommand(sibling->GetKeyCode());
    if (!command.IsEmpty())
    {
        // Marking comes before the command is delivered, so a matching key counts as handled
        // whatever the command's receivers do.
        sibling->MarkHandled();
        RCPtr<LRefCountedObject> payload(sibling);
        DeliverNotification(RCPtr<LNotificationReceiver>(this), command.GetString(), payload);
    }
    return 1;
}

// Looks for the next child after the one the key came from. If the search would wrap around, the
// key goes up to the parent, unless it is an origin key, which may wrap within this control.
void LControl::MoveFocus(const ConstRCPtr<LKeyParam>& key)
{
    if (!key)
    {
        return;
    }
    const std::uint32_t code = key->GetKeyCode().code;
    const bool shift = (code & KeyCode::kShift) != 0;
    if ((code & KeyCode::kCtrl) != 0)
    {
        // Ctrl+Tab leaves this whole control: a new key without Ctrl but with the same direction
        // is passed up, so the parent steps past this control instead of its children.
        ConstRCPtr<LKeyParam> plain = CreateKeyParam(KeyCode(shift ? 0x2000009u : 9u, 0, 0), false);
        PassTabUp(*this, plain);
        return;
    }
    RCPtr<LControl> from = LastOnPath(key);
    RCPtr<LControl> next = GetNextFocusChild(ConstRCPtr<LControl>(from), shift);
    const bool down = key->IsOrigin();
    while (next && next != from)
    {
        if (!down)
        {
            const int fromTab = GetChildIndex(from.Get(), TabOrder);
            const int nextTab = GetChildIndex(next.Get(), TabOrder);
            // A next child that does not lie further along in the direction of travel means a
            // wrap. With tab positions 0 to 2, going forward from 2 gives 0, and 2 >= 0 sends the
            // key up.
            if (shift ? fromTab <= nextTab : fromTab >= nextTab)
            {
                PassTabUp(*this, key);
                return;
            }
        }
        if (TakesFocus(*next))
        {
            // The direction is handed on, so Shift+Tab enters a container at its last focusable
            // child and Tab at its first.
            next->SetFocus(!shift);
            return;
        }
        // GetNextFocusChild returns only usable children, so an unusable starting control would
        // never come round again to stop the loop. The first usable child reached takes over as
        // the end mark.
        if (!from->IsUsable())
        {
            from = next;
        }
        next = GetNextFocusChild(ConstRCPtr<LControl>(next), shift);
    }
    if (!down)
    {
        PassTabUp(*this, key);
    }
}

// Steps circularly through the tab order and returns the next usable child, which need not be
// focusable; callers test that themselves. An only child is returned as its own successor if it is
// usable. A control that is not a child here gives null.
const RCPtr<LControl>& LControl::GetNextFocusChild(const ConstRCPtr<LControl>& from, bool backward)
{
    if (!from || from->m_Parent.Get() != this)
    {
        return RCPtr<LControl>::Null();
    }
    const int count = m_Children.GetCount();
    const int start = GetChildIndex(from.Get(), TabOrder);
    if (start < 0)
    {
        return RCPtr<LControl>::Null();
    }
    auto step = [&](int position) {
        // Adding count before subtracting keeps the remainder from going negative: with three
        // children, stepping back from 0 gives (0 + 3 - 1) % 3 = 2.
        return backward ? (position + count - 1) % count : (position + 1) % count;
    };
    int position = step(start);
    if (position == start)
    {
        return from->IsUsable() ? m_Children.GetAt(static_cast<unsigned>(start), TabOrder)
                                : RCPtr<LControl>::Null();
    }
    for (; position != start; position = step(position))
    {
        const RCPtr<LControl>& child = m_Children.GetAt(static_cast<unsigned>(position), TabOrder);
        if (child->IsUsable())
        {
            return child;
        }
    }
    return RCPtr<LControl>::Null();
}

// Prefers a focusable child to the control itself, and forward picks the first or the last one. A
// negative result means failure.
int LControl::SetFocus(bool forward)
{
    RCPtr<LControl> self(this);
    const ConstRCPtr<LRootWindow>& root = GetRootWindow();
    // The present focus control may refuse to let go, and it is asked before any flag changes, so
    // a refusal leaves the focus chain as it was.
    if (!m_HasFocus && root && root->GetFocusControl() && root->GetFocusControl().Get() != this &&
        !root->GetFocusControl().GetMutable()->CanReleaseFocus())
    {
        return E_FAIL;
    }
    const bool canTake = CanTakeFocus();
    if (m_HasFocus && canTake)
    {
        return 0;
    }
    const bool focusableChild = HasFocusableChild();
    // The focus is already somewhere below, so the request follows that branch rather than jumping
    // to the first or last child.
    if (focusableChild && m_ContainsFocus)
    {
        RCPtr<LControl> focused = GetFocusedChild();
        if (!focused)
        {
            return E_FAIL;
        }
        if (TakesFocus(*focused))
        {
            return focused->SetFocus(forward);
        }
    }
    if (focusableChild)
    {
        RCPtr<LControl> child = forward ? GetFirstFocusableChild() : GetLastFocusableChild();
        return child ? child->SetFocus(forward) : E_FAIL;
    }
    if (canTake)
    {
        int result = 0;
        if (m_ContainsFocus)
        {
            // The focus moves up from a descendant to this control. Its ancestors are already
            // marked, so only the old branch below needs clearing, and GetFocusedChild still finds
            // it because the children's flags are untouched.
            m_HasFocus = true;
            m_ContainsFocus = false;
            RCPtr<LControl> focused = GetFocusedChild();
            result = focused ? focused->OnWindowFocusLost() : E_FAIL;
        }
        else
        {
            m_HasFocus = true;
            if (m_Parent)
            {
                result = m_Parent->OnChildFocused(ConstRCPtr<LControl>(this)) ? 0 : 1;
            }
        }
        const ConstRCPtr<LRootWindow>& window = GetRootWindow();
        if (window)
        {
            // By now the former holder has been told of its loss, and it calls KillFocusControl
            // only while the root window still names it. Recording the new control earlier would
            // skip that call.
            window.GetMutable()->SetFocusControl(ConstRCPtr<LControl>(this));
        }
        UpdateConditions();
        return result;
    }
    RCPtr<LControl> top = GetTopControl();
    if (m_HasFocus || !top)
    {
        return E_FAIL;
    }
    // Neither this control nor a child can take the focus, so a tree that already has it settles
    // it again from the top. The test against this keeps the top control from calling itself
    // without end.
    if (top.Get() != this && (top->m_HasFocus || top->m_ContainsFocus))
    {
        return top->SetFocus(true);
    }
    return 1;
}

// Marks the ancestors of a newly focused child and clears the branch that had the focus. The climb
// stops at the first ancestor that already had or contained the focus, since those above it are
// marked already.
bool LControl::OnChildFocused(const ConstRCPtr<LControl>& child)
{
    RCPtr<LControl> self(this);
    if (m_ContainsFocus)
    {
        for (int i = m_Children.GetCount() - 1; i >= 0; --i)
        {
            RCPtr<LControl> other = m_Children.GetAt(static_cast<unsigned>(i), InsertionOrder);
            // The new child is left out because its own flags are already set and it would
            // otherwise be cleared in place of the old branch.
            if (other.Get() != child.Get() && (other->m_HasFocus || other->m_ContainsFocus))
            {
                return other->OnWindowFocusLost() >= 0;
            }
        }
        return false;
    }
    m_ContainsFocus = true;
    if (m_HasFocus)
    {
        m_HasFocus = false;
        UpdateConditions();
        return true;
    }
    if (m_Parent)
    {
        m_Parent->OnChildFocused(ConstRCPtr<LControl>(this));
    }
    UpdateConditions();
    return true;
}

// Follows the focus chain down to the focus control, clearing one flag per level. Returns 1 on
// success, and 0 if a level that does not hold the focus finds no marked child.
int LControl::OnWindowFocusLost()
{
    RCPtr<LControl> self(this);
    if (m_HasFocus)
    {
        m_HasFocus = false;
        UpdateConditions();
        const ConstRCPtr<LRootWindow>& root = GetRootWindow();
        // If the root window already names another control, that one must not be killed by the old
        // holder's loss.
        if (root && root->GetFocusControl().Get() == this)
        {
            root.GetMutable()->KillFocusControl();
        }
        return 1;
    }
    m_ContainsFocus = false;
    RCPtr<LControl> focused = GetFocusedChild();
    const int result = focused ? focused->OnWindowFocusLost() : E_FAIL;
    UpdateConditions();
    return result >= 0 ? 1 : 0;
}

const RCPtr<LControl>& LControl::GetFocusedChild() const
{
    for (int i = m_Children.GetCount() - 1; i >= 0; --i)
    {
        const RCPtr<LControl>& child = m_Children.GetAt(static_cast<unsigned>(i), InsertionOrder);
        if (child->m_HasFocus || child->m_ContainsFocus)
        {
            return child;
        }
    }
    return RCPtr<LControl>::Null();
}

const RCPtr<LControl>& LControl::GetFirstFocusableChild()
{
    if (m_Children.GetCount() == 0)
    {
        return RCPtr<LControl>::Null();
    }
    const RCPtr<LControl>& first = m_Children.GetAt(0, TabOrder);
    // The loop moves a pointer over the child list's own handles, so the returned reference does
    // not point at a local copy.
    for (const RCPtr<LControl>* child = &first; *child;)
    {
        if (TakesFocus(**child))
        {
            return *child;
        }
        child = &GetNextFocusChild(ConstRCPtr<LControl>(*child), false);
        if (*child == first)
        {
            break;
        }
    }
    return RCPtr<LControl>::Null();
}

const RCPtr<LControl>& LControl::GetLastFocusableChild()
{
    if (m_Children.GetCount() == 0)
    {
        return RCPtr<LControl>::Null();
    }
    // The mirror image of GetFirstFocusableChild, starting at the end of the tab order; SetFocus
    // uses it when moving backward.
    const RCPtr<LControl>& last =
        m_Children.GetAt(static_cast<unsigned>(m_Children.GetCount() - 1), TabOrder);
    for (const RCPtr<LControl>* child = &last; *child;)
    {
        if (TakesFocus(**child))
        {
            return *child;
        }
        child = &GetNextFocusChild(ConstRCPtr<LControl>(*child), true);
        if (*child == last)
        {
            break;
        }
    }
    return RCPtr<LControl>::Null();
}

// The argument is not used: the request climbs to the nearest control, starting with this one,
// that is focusable in scope. The result is 0 even if no such control exists or SetFocus fails.
int LControl::FocusChild(const ConstRCPtr<LControl>&)
{
    RCPtr<LControl> self(this);
    if (IsFocusableInScope())
    {
        SetFocus(true);
    }
    else if (m_Parent)
    {
        m_Parent->FocusChild(ConstRCPtr<LControl>(this));
    }
    return 0;
}

// Keeps the flag and the sign of the layout's tab stop in step, where a negative tab stop means
// not focusable, and then moves the focus if the change calls for it.
void LControl::SetNotFocusable(bool notFocusable)
{
    // Without a layout the value is made up from the current flag, so the sign test then just
    // repeats the flag comparison.
    const LONG tabStop = m_Layout ? m_Layout->GetTabStop() : (m_NotFocusable ? -1 : 0);
    const bool signAgrees = (tabStop < 0) == notFocusable;
    if (m_NotFocusable == notFocusable && signAgrees)
    {
        return;
    }
    RCPtr<LControl> self(this);
    m_NotFocusable = notFocusable;
    if (!signAgrees && m_Layout)
    {
        // Only the sign flips, so the place in the order survives: 5 becomes -5 and later 5 again.
        // Zero has no negative and becomes -1, which turns back into 1.
        m_Layout->SetTabStop(tabStop == 0 ? -1 : -tabStop);
    }
    if (m_Parent)
    {
        // Done after the flag and tab stop have changed and before SetFocus below, which searches
        // children in tab order.
        m_Parent->m_Children.Invalidate();
    }
    // The parent's focus is tested first: it is cheap, while the rule walks the subtree.
    if (m_Parent && m_Parent->m_HasFocus && TakesFocus(*this))
    {
        // The parent held the focus itself; now that this child can take it, the focus moves down
        // into it.
        SetFocus(true);
    }
    else if (notFocusable && m_HasFocus && m_Parent)
    {
        // The parent's SetFocus looks for another focusable child and takes the focus itself if
        // there is none and it can.
        m_Parent->SetFocus(true);
    }
}
} // namespace OV
