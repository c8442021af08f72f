/*
 * Routes Tab moves and keys between a panel, its children and its parent. A key the children leave
 * is first offered through OnSiblingKey, then handed up until a panel without parent passes it to
 * the hot keys; Tab moves climb in a similar way. The last entry of the key's path tells a level
 * which child the move comes from, so a panel adds itself before it calls its parent. Initialize
 * subscribes to the parent's sibling keys, which Receive dispatches.
 */
#include "ovframework/ControlBase/Panel.h"

#include "ovframework/Application/InputParams.h"
#include "ovframework/ControlBase/SiblingKeyParam.h"
#include "ovframework/System/KeyCode.h"

namespace OV
{
namespace
{
// GetNextFocusChild returns a reference, so its null answer needs an object that outlives the
// call.
const RCPtr<LControl> kNoControl;
} // namespace

LPanel::LPanel(const ConstRCPtr<LControl>& parent, const Text& name) : LScrollView(parent, name) {}

LPanel::~LPanel()
{
    m_PanelHandlers = nullptr;
}

const RCPtr<LControl>& LPanel::GetNextFocusChild(const ConstRCPtr<LControl>& from, bool backward)
{
    const RCPtr<LControl>& next = LScrollView::GetNextFocusChild(from, backward);
    if (!GetParent() || !next || !from)
    {
        return next;
    }
    // A choice back at or behind the start means the search wrapped: the move leaves the panel.
    const int start = GetChildIndex(from.Get(), TabOrder);
    const int chosen = GetChildIndex(next.Get(), TabOrder);
    // Going forward from index 4, a choice of 0 has wrapped and yields null, while 5 stands. An
    // only child chosen again also counts as wrapped.
    if (start >= 0 && (backward ? chosen >= start : chosen <= start))
    {
        return kNoControl;
    }
    return next;
}

int LPanel::HandleKey(const ConstRCPtr<LKeyParam>&)
{
    return 1;
}

void LPanel::OnUnhandledChildKey(const ConstRCPtr<LKeyParam>& key)
{
    if (!key || OnSiblingKey(key) == 0)
    {
        return;
    }
    if (const RCPtr<LControl>& parent = GetParent())
    {
        key->GetPath().PushBack(RCPtr<LControl>(this));
        parent->OnUnhandledChildKey(key);
        return;
    }
    PassKeyToHotKeys(key);
}

void LPanel::MoveFocus(const ConstRCPtr<LKeyParam>& key)
{
    if (!key)
    {
        return;
    }
    const std::uint32_t code = key->GetKeyCode().code;
    const bool backward = (code & KeyCode::kShift) != 0;
    // With Ctrl held the panel's own children are skipped and the move goes straight to the
    // parent.
    if ((code & KeyCode::kCtrl) == 0)
    {
        RCPtrArray<LControl, 4, 0>& path = key->GetPath();
        RCPtr<LControl> from = path.GetCount() > 0 ? path.ElementAt(static_cast<unsigned>(path.GetCount() - 1)) : nullptr;
        RCPtr<LControl> next = GetNextFocusChild(from, backward);
        while (next && next != from)
        {
            if (next->CanTakeFocus() || next->HasFocusableChild())
            {
                next->SetFocus(!backward);
                return;
            }
            // The loop ends when the search returns to from. A null or unusable start might never
            // be met again, so the first rejected child takes its place: with A and B both
            // refusing focus, the search goes A, B, A and stops.
            if (!from || !from->IsUsable())
            {
                from = next;
            }
            next = GetNextFocusChild(next, backward);
        }
    }
    if (const RCPtr<LControl>& parent = GetParent())
    {
        key->GetPath().PushBack(RCPtr<LControl>(this));
        parent->MoveFocus(key);
    }
}

int LPanel::Initialize()
{
    const int result = LScrollView::Initialize();
    if (result < 0)
    {
        return result;
    }
    if (!GetParent())
    {
        return 0;
    }
    if (!m_PanelHandlers)
    {
        m_PanelHandlers = new LNotificationHandler<LPanel>(this);
    }
    if (m_PanelHandlers->AddHandler(&LPanel::OnParentSiblingKey, RCPtr<LNotificationDistributor>(GetParent().Get()),
                                    u"NID_SIBLING_KEY") < 0)
    {
        return E_FAIL;
    }
    return 0;
}

int LPanel::OnParentSiblingKey(const ConstRCPtr<LNotificationDistributor>&,
                               const ConstRCPtr<LNotification>& notification)
{
    auto* sibling =
        notification ? dynamic_cast<LSiblingKeyParam*>(notification->GetParameter().Get()) : nullptr;
    // The sender learns that the key was taken through MarkHandled, not through this method's
    // result, which is 1 either way.
    if (sibling != nullptr && OnSiblingKey(CreateKeyParam(sibling->GetKeyCode(), true)) == 0)
    {
        sibling->MarkHandled();
    }
    return 1;
}

void LPanel::Receive(const ConstRCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification)
{
    if (!IsBuilt())
    {
        return;
    }
    if (m_PanelHandlers && m_PanelHandlers->Dispatch(sender, notification) != 0)
    {
        return;
    }
    LScrollView::Receive(sender, notification);
}

int LPanel::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id)
{
    if (m_PanelHandlers)
    {
        m_PanelHandlers->RemoveHandler(distributor, id);
    }
    return LScrollView::OnRegistrationDropped(distributor, id);
}
} // namespace OV
