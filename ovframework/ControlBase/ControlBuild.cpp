// Building operations of LControl: the first build by the factory's creator and the rebuild in
// place when the skin changes, the sub-controls, and the attributes and texts a control reads
// once at creation.

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/ControlDescriptor.h"
#include "ovframework/ControlBase/ControlFactory.h"
#include "ovframework/ControlBase/ControlParams.h"
#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "ovframework/ControlBase/Look.h"
#include "ovframework/ObjectBase/WorkCounter.h"
#include "ovframework/Utilities/Graphics/Geometry.h"
#include "ovframework/Utilities/Storage/StringTable.h"
#include "ovframework/notification/NotificationCenter.h"
#include "ovframework/notification/NotificationCenterManager.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace OV
{
namespace
{
using Text = LControl::Text;

// Counts one step for each child the new skin names and one for each old child swept afterwards,
// so a rebuild costs old plus new steps, not their product.
WorkCounter g_RebuildMatchSteps;

std::u16string KeyOf(const Text& name)
{
    return std::u16string(name.GetString(), static_cast<size_t>(name.GetLength()));
}

// The result tells whether the parameter is present, not what it says. An absent parameter or a
// null descriptor leaves value as the caller set it, which lets callers pass in their default.
bool GetBoolParameter(const ConstRCPtr<LControlDescriptor>& descriptor, const WCHAR* id, bool& value)
{
    return descriptor && descriptor->GetBoolCreateParameter(Text(id), value);
}

// An explicit NOT_FOCUSABLE wins over the tab stop: with "false" and a tab stop of -1 the control
// stays focusable, while without the parameter the same -1 makes it not focusable.
bool IsNotFocusableBy(const ConstRCPtr<LControlDescriptor>& descriptor, const LLayoutDescriptor& layout)
{
    bool notFocusable = false;
    return GetBoolParameter(descriptor, u"NOT_FOCUSABLE", notFocusable) ? notFocusable : layout.GetTabStop() < 0;
}

LControlFactory* Factory()
{
    LFrameworkApp* app = LFrameworkApp::GetApp();
    return app != nullptr ? app->GetControlFactory().Get() : nullptr;
}
} // namespace

// m_Built tells the two uses apart. In a first build the creator goes on with CreateSubControls,
// Initialize and OnCreated. In a rebuild this method matches the children and calls OnCreated
// itself, and Initialize does not run again. A null descriptor is refused before anything has
// changed.
int LControl::BuildFromDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor)
{
    if (!descriptor)
    {
        return E_INVALIDARG;
    }
    const bool rebuild = m_Built;
    bool wasVisible = true;
    bool wasEnabled = true;
    if (rebuild)
    {
        // Both states must be read here, because m_Layout is replaced by the new skin's layout a
        // few lines below.
        if (m_Layout)
        {
            wasVisible = m_Layout->GetIsVisible();
            wasEnabled = m_Layout->GetEnabled();
        }
        // Done while the old layout is still in place. Further down the parent's unclipped count
        // is raised again if the new layout does not clip.
        SetClipToParent(true);
    }
    m_Descriptor = descriptor;
    const ConstRCPtr<LLayoutDescriptor>& skinLayout = descriptor->GetLayoutDescriptor();
    // The descriptor's layout is shared by every control built from it, so the control takes a
    // clone it may change. Without one it gets a fresh layout, so the code below uses m_Layout
    // without a null check.
    m_Layout = skinLayout ? skinLayout->Clone() : LLayoutDescriptor::Create();

    if (m_RootWindow)
    {
        m_Layout->SetIsVisible(true);
        if (rebuild)
        {
            // The window stays where it is; the top control takes its screen rectangle.
            const RectT<LONG> screen = m_RootWindow.GetMutable()->GetScreenBounds();
            // The corner comes from the window but the extent from the control. m_Width and
            // m_Height still hold the old size here, as they are zeroed only after the children
            // are detached.
            RectT<double> rect{ClampToDouble(static_cast<std::int64_t>(screen.x)), ClampToDouble(static_cast<std::int64_t>(screen.y)), m_Width, m_Height};
            if (AdjustInitialWindowRect(rect) == 1)
            {
                m_RootWindow.GetMutable()->SetScreenBounds(RoundToIntRect(rect));
            }
            LayoutPosition position[2] = {m_Layout->Position(0), m_Layout->Position(1)};
            LayoutSize size[2] = {m_Layout->Size(0), m_Layout->Size(1)};
            // Axis 0 takes x and width, axis 1 takes y and height. With rel at zero the absolute
            // values alone decide. This holds only during the rebuild: the end of the method
            // replaces it with a layout that fills the client area.
            const double place[2][2] = {{rect.x, rect.width}, {rect.y, rect.height}};
            for (int axis = 0; axis < 2; ++axis)
            {
                position[axis].rel = 0.0f;
                position[axis].abs = place[axis][0];
                size[axis].rel = 0.0f;
                size[axis].abs = place[axis][1];
            }
            SetLayout(position[0], size[0], position[1], size[1]);
        }
    }

    if (rebuild)
    {
        // Visibility follows the new skin through SetVisible; the enabled state stays the
        // control's own.
        const bool visible = m_Layout->GetIsVisible();
        if (visible != wasVisible)
        {
            // The old state goes in first so that SetVisible starts from what the control really
            // was. If it was visible and the new skin hides it, the layout is set to true and then
            // SetVisible(false) makes the change.
            m_Layout->SetIsVisible(wasVisible);
            SetVisible(visible);
        }
        m_Layout->SetEnabled(wasEnabled);
        // In a first build ApplyAttributes decides this. A rebuild does not pass through
        // Initialize, so it is decided here from the new descriptor and layout.
        SetNotFocusable(IsNotFocusableBy(descriptor, *m_Layout));
    }

    m_Looks.Clear();
    const ConstRCPtr<LSkinDescriptor>& skin = descriptor->GetSkin();
    const ConstRCPtr<LookList>& lookList = skin ? skin->GetLookList() : ConstRCPtr<LookList>::Null();
    const bool wordWrap = m_Layout->GetTextOverflowXType() == LLayoutDescriptor::kWrap;
    for (int i = 0; lookList && i < lookList->GetCount(); ++i)
    {
        const ConstRCPtr<LLookDescriptor>& look = lookList->ConstRCPtrArray<LLookDescriptor, 1, 0>::ElementAt(
            static_cast<unsigned>(i));
        // A null entry is passed on as a null look, so AddLook is called once for each entry of
        // the list.
        AddLook(look ? LLook::Create(look, wordWrap) : RCPtr<LLook>());
    }

    const bool relative = skin && skin->GetFontSizeIsRelative();
    SetInheritFont(skin && skin->GetFontInheritsFromParent());
    SetFontSizeIsRelative(relative);
    SetFont(skin ? skin->GetFontName() : Text(), skin ? skin->GetFontSize() : 0.0f,
            skin ? skin->GetFontStyle() : -1, relative);

    // The label is read from the string table only at creation. A rebuild keeps the text the
    // control has by then, which may have been set since.
    if (!rebuild)
    {
        if (m_StringTable)
        {
            Text label;
            m_StringTable->GetString(Text(u"LABEL"), label);
            SetText(label, false);
        }
    }
    else
    {
        // Given again as a change, so the new looks and a window title receive it.
        const Text text = m_Text;
        m_Text.Empty();
        SetText(text, false);
    }

    if (!m_Layout->GetClipToParent() && m_Parent)
    {
        m_Parent->AddUnclippedDescendants(1);
    }

    // These counted references keep the old children alive while DetachAllChildren takes them out.
    // Insertion order matters below, where the first of two equal names is the one found.
    std::vector<RCPtr<LControl>> previous;
    for (int i = 0; i < m_Children.GetCount(); ++i)
    {
        previous.push_back(m_Children.GetAt(static_cast<unsigned>(i), InsertionOrder));
    }
    DetachAllChildren();
    // Clearing the geometry makes this placement start from nothing. It runs while there are no
    // children, so it settles this control alone.
    m_X = m_Y = m_Width = m_Height = 0.0;
    UpdatePlacement();

    if (rebuild)
    {
        // The children the new skin names keep their objects and are rebuilt; the others go. Each
        // is found by its name (unique among siblings) in one step, however the new skin orders
        // them; one taken leaves an empty place.
        std::unordered_map<std::u16string, size_t> byName;
        for (size_t i = 0; i < previous.size(); ++i)
        {
            // emplace does not overwrite, so of two old children with one name the first is
            // matched and the second stays in previous to be let go.
            byName.emplace(KeyOf(previous[i]->GetName()), i);
        }
        m_Rebuilding = true;
        {
            ChildrenPass pass(*this);
            for (int i = 0; i < descriptor->GetChildCount(); ++i)
            {
                const ConstRCPtr<LControlDescriptor>& sub = descriptor->GetChild(i);
                g_RebuildMatchSteps.Add(1);
                const auto found = byName.find(KeyOf(sub->GetName()));
                RCPtr<LControl> match;
                if (found != byName.end())
                {
                    // Moving the pointer out empties its place, so the sweep below passes over it,
                    // and erasing the name stops a second match. With old children A, B, C and new
                    // names C, A, the lookups take C and A and the sweep finds only B: 2 + 3 = 5
                    // steps.
                    match = std::move(previous[found->second]);
                    byName.erase(found);
                }
                AddSubControl(match, sub);
            }
            for (const RCPtr<LControl>& left : previous)
            {
                g_RebuildMatchSteps.Add(1);
                if (left)
                {
                    // A null descriptor marks a child the new skin does not name. It is not
                    // attached again, and the reference in previous ends with this method.
                    AddSubControl(left, nullptr);
                }
            }
            pass.End();
        }
        m_Rebuilding = false;
        if (m_Children.GetCount() > 0)
        {
            // The earlier placement ran without children, so the ones attached again still need
            // theirs.
            UpdatePlacement();
        }
        UpdateConditions();
    }
    else
    {
        SelectLook(0, true);
        // The parameter starts from the current state, so the first update sends only changes.
        m_ConditionsParam->Set(m_ConditionsParam->GetNewConditions(), GetConditions(), m_PressPoint);
    }

    if (rebuild)
    {
        OnCreated();
        m_Children.Invalidate();
        if (m_RootWindow)
        {
            LayoutPosition position[2] = {m_Layout->Position(0), m_Layout->Position(1)};
            LayoutSize size[2] = {m_Layout->Size(0), m_Layout->Size(1)};
            for (int axis = 0; axis < 2; ++axis)
            {
                // From here on the top control fills the client area: position 0, size 1.0 times
                // the client plus 0. For a client 800 wide that is x 0 and width 800, replacing
                // the screen rectangle used during the rebuild.
                position[axis].anchor = 0.0f;
                position[axis].kind = LayoutPosition::kClient;
                position[axis].rel = 0.0f;
                position[axis].abs = 0.0;
                size[axis].kind = LayoutSize::kClient;
                size[axis].rel = 1.0f;
                size[axis].abs = 0.0;
            }
            SetLayout(position[0], size[0], position[1], size[1]);
            UpdatePlacement();
            InvalidateRect(RectT<double>{0.0, 0.0, m_Width, m_Height}, m_Layout->GetClipToParent());
        }
    }
    return 0;
}

std::uint64_t LControl::GetRebuildMatchSteps()
{
    return g_RebuildMatchSteps.Get();
}

// Called by the creator after BuildFromDescriptor. Existing children are detached even when the
// descriptor is null or there is no factory, and then none are made. Sub-controls marked
// DEFER_CREATE are skipped. What CreateControl returns is not checked, so the result is always 0.
int LControl::CreateSubControls(const ConstRCPtr<LControlDescriptor>& descriptor)
{
    DetachAllChildren();
    LControlFactory* factory = Factory();
    {
        // Placed once all are built: re-placed for each new child, it would re-place every
        // earlier one each time.
        ChildrenPass pass(*this);
        for (int i = 0; descriptor && factory != nullptr && i < descriptor->GetChildCount(); ++i)
        {
            const ConstRCPtr<LControlDescriptor>& sub = descriptor->GetChild(i);
            if (!IsDeferredCreate(sub))
            {
                // The new control joins this one in its constructor.
                factory->CreateControl(sub, RCPtr<LControl>(this));
            }
        }
        pass.End();
    }
    UpdatePlacement();
    return 0;
}

void LControl::DetachAllChildren()
{
    // The children leave the window as SetParent takes them out: with their subtrees' idle
    // registrations, use counts kept, so a child put back registers again and one let go gets
    // no further idle steps.
    const ConstRCPtr<LRootWindow> window = GetRootWindow();
    // Without a window the index starts at -1, so the loop is skipped and only RemoveAll runs.
    for (int i = window ? m_Children.GetCount() - 1 : -1; i >= 0; --i)
    {
        m_Children.GetAt(static_cast<unsigned>(i), InsertionOrder)->DropIdleRegistrations(window);
    }
    m_Children.RemoveAll();
}

// Attaches an existing child and rebuilds it. A null child (a new name without an old control) or
// a null descriptor (an old control without a new name) changes nothing and gives E_FAIL.
int LControl::AddSubControl(const RCPtr<LControl>& child, const ConstRCPtr<LControlDescriptor>& descriptor)
{
    if (!child || !descriptor)
    {
        return E_FAIL;
    }
    // The parent comes first because the build uses it, for instance to count unclipped
    // descendants. If SetParent fails the child is not built. Only SetParent's result is returned,
    // not the build's.
    const int result = child->SetParent(ConstRCPtr<LControl>(this));
    if (result >= 0)
    {
        child->BuildFromDescriptor(descriptor);
    }
    return result;
}

int LControl::Initialize()
{
    m_NotificationCenter = GetApplicationNotificationCenter();
    GetOrCreateHandlers();
    ApplyAttributes();
    if (m_StringTable)
    {
        m_StringTable->GetString(Text(u"TOOLTIP"), m_ToolTipText);
    }
    LoadLocalHotKeys();
    return 0;
}

// Without creation parameters only the layout's tab stop is applied. With them, an absent
// INITIAL_VALUE means SetValue is not called, and the two boolean members keep their current
// values when their parameters are absent.
int LControl::ApplyAttributes()
{
    if (!m_Descriptor || !m_Descriptor->GetCreateParameters())
    {
        SetNotFocusable(m_Layout && m_Layout->GetTabStop() < 0);
        return 0;
    }
    double value = 0.0;
    if (m_Descriptor->GetFloatCreateParameter(Text(u"INITIAL_VALUE"), value))
    {
        SetValue(value);
    }
    SetNotFocusable(m_Layout ? IsNotFocusableBy(m_Descriptor, *m_Layout) : false);
    GetBoolParameter(m_Descriptor, u"USE_PARENT_TOOLTIP", m_UseParentToolTip);
    GetBoolParameter(m_Descriptor, u"WANTS_TAB", m_WantsTab);
    return 0;
}

// Runs last in the creator, after Initialize, and again in every rebuild, so code placed here must
// stand being run more than once on the same object.
int LControl::OnCreated()
{
    return 0;
}

// Returning 1 also moves the window to the adjusted rectangle. With any other result the window
// stays, but changes made to the rectangle still go into the layout.
int LControl::AdjustInitialWindowRect(RectT<double>&)
{
    return 0;
}
} // namespace OV
