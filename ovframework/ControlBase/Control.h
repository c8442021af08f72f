#pragma once

// Base of every element of the user interface: a node of the control tree that owns its
// children, raises its own notifications, receives notifications into its handler table and
// takes input through UITarget. The top control of a tree is attached to a root window.
// User-interface thread only.

#include "ovframework/ControlBase/LayoutDescriptor.h"
#include "ovframework/ControlBase/Look.h"
#include "ovframework/ControlBase/UITarget.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/ObjectBase/TaggableObject.h"
#include "ovframework/System/HotKeyMap.h"
#include "ovframework/Utilities/Graphics/Point.h"
#include "ovframework/Utilities/Graphics/Rect.h"
#include "ovframework/Utilities/Storage/Array.h"
#include "ovframework/Utilities/Storage/ArrayBuffer.h"
#include "ovframework/Utilities/Storage/RCPtrArray.h"
#include "ovframework/Utilities/Storage/StringT.h"
#include "ovframework/notification/NotificationClient.h"
#include "ovframework/notification/NotificationDistributor.h"
#include "ovframework/notification/NotificationHandler.h"
#include "win32/windows.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace OV
{
class LConditionsParam;
class LBitmap;
class LControlDescriptor;
struct ClipDescriptor;
class LFont;
class LLayoutDescriptor;
class LMenuDescriptor;
class LMenuItemUpdater;
struct LMenuItemState;
class LNotificationCenter;
class LPopupMenu;
class LRenderer;
class LRootWindow;
class LStringTable;
class LVisualPart;
class RectRegion;

class LControl : public virtual LNotificationClient,
                 public virtual LNotificationDistributor,
                 public virtual LTaggableObject,
                 public virtual UITarget
{
public:
    using Text = StringT<WCHAR, char>;

    // Condition bits (GetConditions).
    static constexpr std::uint32_t kHasFocus = 0x1;
    static constexpr std::uint32_t kContainsFocus = 0x2;
    static constexpr std::uint32_t kMouseOver = 0x4;
    static constexpr std::uint32_t kCapture = 0x8;
    static constexpr std::uint32_t kLeftPressed = 0x10;
    static constexpr std::uint32_t kMiddlePressed = 0x20;
    static constexpr std::uint32_t kRightPressed = 0x40;
    static constexpr std::uint32_t kLeftDrag = 0x80;
    static constexpr std::uint32_t kMiddleDrag = 0x100;
    static constexpr std::uint32_t kRightDrag = 0x200;
    static constexpr std::uint32_t kEnabled = 0x400;
    static constexpr std::uint32_t kVisible = 0x800;
    static constexpr std::uint32_t kHover = 0x1000;

    enum ChildOrder
    {
        InsertionOrder = 0,
        DrawOrder = 1,
        TabOrder = 2,
    };

    // A control's children in insertion order with the drawing and tab orders as index
    // arrays, rebuilt together on the first request after a change (generation counter), and
    // an index of their names: a wide tree is built without comparing every sibling's name.
    class ChildControlList
    {
    public:
        explicit ChildControlList(LControl* owner) : m_Owner(owner) {}
        ChildControlList(const ChildControlList&) = delete;
        ChildControlList& operator=(const ChildControlList&) = delete;
        ~ChildControlList();

        // 0, E_INVALIDARG for a null child, E_FAIL when a child of that name exists.
        OVRESULT Add(const RCPtr<LControl>& child);
        // The index the child had, -1 when it is not in the list.
        int Remove(const LControl* child);
        // 1 when the list was empty, else 0.
        OVRESULT RemoveAll();

        int GetCount() const { return m_Children.GetCount(); }
        // The child of that name (compared code unit by code unit), or the shared null reference.
        const RCPtr<LControl>& Find(const Text& name) const;
        // Gives the child at index (insertion order) its new name; the caller checks it is free.
        void Rename(unsigned index, const Text& name);
        // Throws for an index past the end or an unknown order.
        const RCPtr<LControl>& GetAt(unsigned index, int order);
        const RCPtr<LControl>& GetAt(unsigned index, int order) const;
        // Marks both sorted orders stale.
        void Invalidate() { ++m_Generation; }
        void RebuildOrders();

        int GetGeneration() const { return m_Generation; }
        int GetCachedGeneration() const { return m_CachedGeneration; }

    private:
        void EnsureOrders() const;
        void Detach(unsigned index);
        // GetAt with the lines its two forms report.
        const RCPtr<LControl>& At(unsigned index, int order, int indexLine, int orderLine) const;

        struct NameHash
        {
            using is_transparent = void;
            size_t operator()(std::u16string_view name) const noexcept
            {
                return std::hash<std::u16string_view>{}(name);
            }
        };
        static std::u16string_view Key(const Text& name);

        RCPtrArray<LControl, 4, 0> m_Children;
        // Each child's name to its index in m_Children.
        std::unordered_map<std::u16string, unsigned, NameHash, std::equal_to<>> m_IndexByName;
        mutable ArrayBuffer<std::uint32_t, 4, 0> m_TabOrder;
        mutable ArrayBuffer<std::uint32_t, 4, 0> m_DrawOrder;
        int m_Generation = 1;
        mutable int m_CachedGeneration = 0;
        LControl* m_Owner;
    };

    // Joins a non-null parent, then looks its string table up under the parent.
    LControl(const ConstRCPtr<LControl>& parent, const Text& name);
    LControl(const LControl&) = delete;
    LControl& operator=(const LControl&) = delete;
    ~LControl() override;

    // Virtual operations, in their table order.
    virtual int SetText(const Text& text);
    virtual double SetValue(double normalized);
    virtual void OnValueChanged();
    // E_INVALIDARG for a scale other than 0 or 1, or scale 1 without positive bounds.
    virtual int SetValueRange(double minimum, double maximum, int scale);
    virtual void BeginLookChange();
    virtual void EndLookChange();
    virtual void ScrollClientArea(PointT<double> oldOffset, PointT<double> newOffset);
    virtual int InvalidateChild(const ConstRCPtr<LControl>& child);
    virtual PointT<double> GetMinimumSize() const;
    virtual PointT<double> GetMaximumSize() const;
    virtual bool SetClipToParent(bool clip);
    virtual int SetScrollOffset(PointT<double> offset);
    virtual const ConstRCPtr<LStringTable>& GetStringTable() const;
    virtual bool IsEditTarget() const;
    virtual RCPtr<LControl> GetEditTarget();
    virtual bool CanPerformEdit(int operation) const;
    virtual int PerformEdit(int operation);
    virtual int SetDragMode(int mode, int flags);
    virtual int BeginDragMove();
    virtual void AccumulateDragOffset();
    virtual int DragMove(const ConstRCPtr<LPointWithModifiersParam>& param);
    virtual void OnDragMoved(const ConstRCPtr<LPointWithModifiersParam>& param);
    virtual int EndDragMove();
    virtual int FindDropTarget(RCPtr<LControl>& target, const ConstRCPtr<LControl>& dragged,
                               PointT<int> pointer);
    virtual bool AcceptsDrop(const ConstRCPtr<LControl>& dragged) const;
    virtual int SnapsDraggedControl(const ConstRCPtr<LControl>& dragged);
    virtual RectT<double> GetScrollRange() const;
    virtual RectT<double> GetViewRect() const;
    virtual void GetDragRange(RectT<double>& range);
    virtual void OnDragEnter(const ConstRCPtr<LControl>& dragged, PointT<int> point);
    virtual void OnDragOver(const ConstRCPtr<LControl>& dragged, PointT<int> point);
    virtual void OnDragLeave(const ConstRCPtr<LControl>& dragged);
    virtual int OnDrop(const ConstRCPtr<LControl>& dragged, PointT<int> point);
    virtual int SetFocus(bool forward);
    virtual void SetNotFocusable(bool notFocusable);
    virtual bool HasFocusableChild() const;
    virtual void OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param);
    virtual int Close();
    virtual void OnWindowClosing();
    virtual void RenewIdleSubscriptions();
    virtual void OnChildRemoved(const RCPtr<LControl>& child, int index);
    virtual bool SetVisible(bool visible);
    virtual bool IsTransparentAt(PointT<int> point) const;
    virtual std::uint32_t GetLookColorAt(PointT<int> point, int look) const;
    // Corrects the enabled, checked and label state of a menu item whose command the control
    // knows: 0 then; 1 when it does not answer for the command, state unchanged.
    virtual int QueryCommandState(const ConstRCPtr<LMenuDescriptor>& menu, int itemIndex,
                                  const WCHAR* commandId, LMenuItemState& state);
    virtual const ConstRCPtr<LMenuDescriptor>& GetContextMenu() const;
    virtual void OnContextMenuOpening(const RCPtr<LPopupMenu>& popup);
    virtual int SelectLook(int index, bool exclusive);
    virtual int AddLook(const RCPtr<LLook>& look);
    virtual int AdjustInitialWindowRect(RectT<double>& rect);
    virtual void SetEnabled(bool enabled);
    virtual int BuildFromDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor);
    virtual OVRESULT Draw(const RCPtr<LRenderer>& renderer, const RectRegion& region,
                          RCPtrArray<LControl, 4, 0>& floatingList, bool floatingPass);
    virtual int PropagateInvalidRect(const RectT<double>& rootRect, bool clip, const RectT<double>& clipRect);
    virtual int InvalidateRect(const RectT<double>& rect, bool clipToParent);
    // Answers result: the hit control or null; point and localPoint are in the control's own
    // coordinates.
    virtual const RCPtr<LControl>& HitTest(RCPtr<LControl>& result, PointT<int> point, bool withinParents,
                                           PointT<int>& localPoint, int& bestLayer);
    virtual void OnFontChanged();
    virtual int FocusChild(const ConstRCPtr<LControl>& child);
    virtual void OnLeftButtonDown(const ConstRCPtr<LMouseButtonParam>& param);
    virtual void OnLeftButtonUp(const ConstRCPtr<LMouseButtonParam>& param);
    virtual void OnMiddleButtonDown(const ConstRCPtr<LMouseButtonParam>& param);
    virtual void OnMiddleButtonUp(const ConstRCPtr<LMouseButtonParam>& param);
    virtual void OnRightButtonDown(const ConstRCPtr<LMouseButtonParam>& param);
    virtual void OnRightButtonUp(const ConstRCPtr<LMouseButtonParam>& param);
    virtual void OnMouseMoved(const ConstRCPtr<LPointWithModifiersParam>& param);
    virtual int HandleVerticalWheel(const ConstRCPtr<LMouseWheelParam>& param);
    virtual int HandleHorizontalWheel(const ConstRCPtr<LMouseWheelParam>& param);
    virtual int OnClick(const ConstRCPtr<LMouseButtonParam>& param);
    virtual int OnLeftClick(const ConstRCPtr<LMouseButtonParam>& param);
    virtual int OnMiddleClick(const ConstRCPtr<LMouseButtonParam>& param);
    virtual int OnRightClick(const ConstRCPtr<LMouseButtonParam>& param);
    virtual void LeftClickHook(const ConstRCPtr<LMouseButtonParam>& param);
    virtual void MiddleClickHook(const ConstRCPtr<LMouseButtonParam>& param);
    virtual void RightClickHook(const ConstRCPtr<LMouseButtonParam>& param);
    virtual bool ContainsPoint(PointT<int> point) const;
    virtual const RCPtr<LControl>& GetNextFocusChild(const ConstRCPtr<LControl>& from, bool backward);
    // 1 when not handled.
    virtual int HandleKey(const ConstRCPtr<LKeyParam>& key);
    // 0 when a sibling consumed the key, 1 when not.
    virtual int OnSiblingKey(const ConstRCPtr<LKeyParam>& key);
    virtual void OnUnhandledChildKey(const ConstRCPtr<LKeyParam>& key);
    virtual void MoveFocus(const ConstRCPtr<LKeyParam>& key);
    virtual int OrderSiblingKeyHandlers(const ConstRCPtr<LKeyParam>& key,
                                        const RCPtr<LNotificationClientPool>& registrations,
                                        IArray<int>& order);
    virtual int UpdateInheritedFont();
    virtual int OnParentResized(PointT<double> oldOffset, PointT<double> newOffset);
    virtual int OnChildResized(const ConstRCPtr<LControl>& child);
    // Once a pass over the children (their build, a rebuild re-attaching them, the walk after one
    // of them moved) is over: what the control leaves undone for each child that moves in a pass
    // it does here once. Nothing by default.
    virtual void OnChildrenPlaced();
    // Once per idle step while the control is subscribed to the idle notification.
    virtual void OnTimer();
    virtual int DrawOverLooks(const RCPtr<LRenderer>& renderer);
    virtual int DrawOverChildren(const RCPtr<LRenderer>& renderer);
    virtual int CreateSubControls(const ConstRCPtr<LControlDescriptor>& descriptor);
    virtual int Initialize();
    virtual int ApplyAttributes();
    virtual int AddSubControl(const RCPtr<LControl>& child, const ConstRCPtr<LControlDescriptor>& descriptor);
    virtual int OnCreated();
    virtual Text GetToolTipText() const;
    virtual int ShowToolTip(bool show);
    virtual RectT<double> GetClientRect() const;

    // LRefCountedObject
    OVRESULT ReleaseInternalReferences() override;

    // LNotificationReceiver: ignored until the control is built and has its handler table.
    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;
    int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id) override;

    // UITarget
    int OnMouseEnter() override;
    int OnMouseMove(const ConstRCPtr<LPointWithModifiersParam>& param) override;
    int OnMouseDown(const ConstRCPtr<LMouseButtonParam>& param) override;
    int OnMouseUp(const ConstRCPtr<LMouseButtonParam>& param) override;
    int OnMouseLeave() override;
    int BeginMouseCapture(int button, int x, int y) override;
    int EndMouseCapture() override;
    void OnKey(const ConstRCPtr<LKeyParam>& key) override;
    int OnMouseWheel(const ConstRCPtr<LMouseWheelParam>& param) override;
    int OnMouseHWheel(const ConstRCPtr<LMouseWheelParam>& param) override;
    int OnWindowSize(int width, int height) override;
    bool CanReleaseFocus() override;
    int OnWindowFocusLost() override;

    // Identity and tree.
    const Text& GetName() const { return m_Name; }
    // Empty when the table has no such entry or the control no table.
    Text GetString(const Text& id) const;
    const RCPtr<LControl>& GetParent() const { return m_Parent; }
    RCPtr<LControl> GetTopControl();
    // The top control's root window, null while the tree is not in a window.
    const ConstRCPtr<LRootWindow>& GetRootWindow() const;
    // E_FAIL for a control that has a parent.
    int SetRootWindow(const ConstRCPtr<LRootWindow>& rootWindow);
    // 1 when parent already is the parent, otherwise 0.
    int SetParent(const ConstRCPtr<LControl>& parent);
    // Steps taken from a control to its parent by every walk up a tree in the process so far (the
    // top control, the root window, the cycle check of SetParent, the unclipped counts): a
    // statistic that shows how building and moving controls grows with a tree's depth.
    static std::uint64_t GetAncestorSteps();
    ChildControlList& GetChildren() { return m_Children; }
    const ChildControlList& GetChildren() const { return m_Children; }
    int GetChildCount() const { return m_Children.GetCount(); }
    const RCPtr<LControl>& FindChild(const Text& name) const;
    int FindDescendants(const Text& name, RCPtrArray<LControl, 4, 0>& found) const;
    int CollectDescendants(RCPtrArray<LControl, 4, 0>& found) const;
    // In insertion order without a search: each child keeps its place.
    int GetChildIndex(const LControl* child, int order) const;
    // 1 unchanged, E_FAIL name taken, E_INVALIDARG not a child, 0 renamed.
    int RenameChild(const ConstRCPtr<LControl>& child, const Text& name);
    int RemoveChildDeferred(const ConstRCPtr<LControl>& child);
    int ProcessPendingRemovals();
    int GetUnclippedDescendantCount() const { return m_UnclippedDescendants; }
    // Adds delta to the unclipped-descendant count of this control and every ancestor.
    void AddUnclippedDescendants(int delta);

    // Counted use of the root window's idle notification.
    int SubscribeIdle();
    int UnsubscribeIdle();
    int GetIdleUseCount() const { return m_IdleUseCount; }
    // The handler of the root window's idle notification.
    int OnIdle(const ConstRCPtr<LNotificationDistributor>& sender,
               const ConstRCPtr<LNotification>& notification);

    // Conditions and value.
    std::uint32_t GetConditions() const;
    void UpdateConditions();
    bool IsEnabled(bool includeAncestors) const;
    // Layout visible and both sides above 0, for the ancestors too when asked.
    bool IsVisible(bool includeAncestors) const;
    // Visible with its ancestors, enabled itself and its parent enabled with its ancestors.
    bool IsUsable() const;
    void SetForcedHover(bool forced);
    double GetValue() const { return m_Value; }
    double GetValueMinimum() const { return m_ValueMinimum; }
    double GetValueMaximum() const { return m_ValueMaximum; }
    int GetValueScale() const { return m_ValueScale; }
    double ValueFromNormalized(double normalized) const;
    double NormalizedFromValue(double value) const;
    const ConstRCPtr<LConditionsParam>& GetConditionsParam() const { return m_ConditionsParam; }

    // The end of the key route: the root window's hot keys, then the application's (straight to
    // the application's without a root window). Commands are posted, never delivered here.
    void PassKeyToHotKeys(const ConstRCPtr<LKeyParam>& key) const;

    // Focus rules used by the enabled and visible switches.
    bool CanTakeFocus() const;
    bool IsBlockedByNotFocusableAncestor(bool withAncestors) const;
    bool IsNotFocusable() const { return m_NotFocusable; }
    // "USE_PARENT_TOOLTIP": a control without a tooltip of its own shows its parent's.
    bool UsesParentToolTip() const { return m_UseParentToolTip; }
    // Owners set it on the parts they create (list item controls, check boxes).
    void SetUseParentToolTip(bool use) { m_UseParentToolTip = use; }
    bool IsFocusScopeBoundary() const { return m_FocusScopeBoundary; }
    void SetFocusScopeBoundary(bool boundary) { m_FocusScopeBoundary = boundary; }
    bool HasFocus() const { return m_HasFocus; }
    bool ContainsFocus() const { return m_ContainsFocus; }
    bool HasCapture() const { return m_HasCapture; }
    bool IsMouseOver() const { return m_MouseOver; }

    // Geometry, descriptor and build state.
    double GetX() const { return m_X; }
    double GetY() const { return m_Y; }
    double GetWidth() const { return m_Width; }
    double GetHeight() const { return m_Height; }
    PointT<double> GetScrollOffset() const { return m_ScrollOffset; }
    PointT<double> GetPressPoint() const { return m_PressPoint; }
    const ConstRCPtr<LControlDescriptor>& GetDescriptor() const { return m_Descriptor; }
    const RCPtr<LLayoutDescriptor>& GetLayout() const { return m_Layout; }
    const RCPtr<LNotificationHandler<LControl>>& GetHandlers() const { return m_Handlers; }
    // The handler table, made on first use; building and the idle subscription share it.
    RCPtr<LNotificationHandler<LControl>> GetOrCreateHandlers();
    const ConstRCPtr<LNotificationCenter>& GetNotificationCenter() const { return m_NotificationCenter; }
    bool IsBuilt() const { return m_Built; }
    void SetBuilt(bool built) { m_Built = built; }
    bool IsRebuilding() const { return m_Rebuilding; }
    // The old children that rebuilds in the process so far looked at to find those the new skin
    // names: a statistic that shows how a rebuild grows with a control's children.
    static std::uint64_t GetRebuildMatchSteps();
    float GetOpacity() const { return m_Opacity; }
    const Text& GetText() const { return m_Text; }
    HCURSOR GetCursor() const { return m_Cursor; }

    // Layout (ControlLayout.cpp): the rectangle from the layout descriptor, in the parent's
    // client coordinates; a change ripples to the children, the later siblings and the parent.
    // E_FAIL without a layout, or for a top control without a root window to place it in.
    int UpdatePlacement();
    // 1 when the rule changed position or size, 0 when not; E_FAIL for an anchor the children
    // rule cannot grow around.
    int ApplyMinimumSize(PointT<double>& position, PointT<double>& size);
    int ApplyMaximumSize(PointT<double>& position, PointT<double>& size);
    // The far edge of children first..last (insertion order) on axis 0 or 1, in outer coordinates.
    double GetChildrenExtent(int first, int last, int axis) const;
    // 1 when nothing changed, else 0.
    int SetBounds(PointT<double> position, PointT<double> size);
    // Placements (UpdatePlacement) in the process so far, and the children looked at to find a
    // moved control among its siblings: a statistic that shows how placing grows with a tree.
    static std::uint64_t GetPlacementSteps();
    // Each answers 1 when the records read back differ from the requested ones, else 0.
    int SetLayout(const LayoutPosition& xPosition, const LayoutSize& xSize, const LayoutPosition& yPosition,
                  const LayoutSize& ySize);
    int SetAxisLayout(int axis, const LayoutPosition& position, const LayoutSize& size);
    int SetAxisSizeLimits(int axis, const LayoutSizeLimit& minimum, const LayoutSizeLimit& maximum);

    // Looks, text and fonts (ControlLooks.cpp). A look index outside the looks means the
    // current look: the first weighted one, else the first one.
    const RCPtr<LLook>& GetLook(int index) const;
    int GetLookCount() const { return m_Looks.GetCount(); }
    // The look's client rectangle as doubles, or (0, 0, width, height) without a look.
    RectT<double> GetLookClientRect(int index) const;
    // 0 for an index without a weight.
    float GetLookWeight(int index) const;
    // -1 when no look has a weight above 0.
    int GetVisibleLookIndex() const;
    // E_INVALIDARG for an index without a weight; a weight outside 0..1 is not stored.
    int SetLookWeight(int index, float weight, bool exclusive);
    int SetLookRegion(int index, const RectRegion& region);
    void ClearLookRegion(int index);
    void ClearLookRegions();
    int SetLookRegionExcluding(int index, int excludedIndex);
    int SetLookIcon(const ConstRCPtr<LBitmap>& bitmap, LONG resizeType, int index, bool replacesClient);
    int SetLookTextForegroundPart(const ConstRCPtr<LVisualPart>& part, int index);
    // True when the text changed; relayout re-places a control whose size follows its text.
    bool SetText(const Text& text, bool relayout);
    bool IsTextClipped() const;
    const ConstRCPtr<LFont>& GetFont() const { return m_Font; }
    // Empty name, size 0 or style -1 take the base font's (the parent's when inheriting).
    int SetFont(const Text& name, float size, LONG style, bool sizeIsRelative);
    // 1 when the font equals the current one, E_INVALIDARG for none.
    int ApplyFont(const ConstRCPtr<LFont>& font);
    void SetInheritFont(bool inherit) { m_InheritFont = inherit; }
    void SetFontSizeIsRelative(bool relative) { m_FontSizeIsRelative = relative; }

    // Drawing and coordinates (ControlDrawing.cpp). Rectangles are (x, y, width, height).
    // Once per look with a weight, only for a control with children.
    void DrawChildren(const RCPtr<LRenderer>& renderer, const RectRegion& region, int lookIndex,
                      RCPtrArray<LControl, 4, 0>& floatingList);
    // scrolled: a clip to the look's client area moved by the scroll offset; otherwise only the
    // translation, for children docked on both axes.
    ClipDescriptor GetChildClipDescriptor(bool scrolled, int lookIndex) const;
    // The number of controls appended: the unclipped ones at any depth, self only when asked.
    int CollectUnclippedDescendants(RCPtrArray<LControl, 4, 0>& list, bool visibleOnly, bool includeSelf);
    // Before a change that removes painted area and after one that adds it.
    void InvalidateUnclippedArea();
    // point, in from's local coordinates, becomes a point in this control's.
    void ConvertPoint(const ConstRCPtr<LControl>& from, PointT<double>& point) const;
    // The top-left corner in the parent's local coordinates.
    PointT<double> GetRootPosition() const;
    // The top-left corner in window (root) coordinates.
    PointT<double> GetRootRect() const;

    // Mouse (ControlMouse.cpp).
    // E_INVALIDARG for a negative threshold.
    int SetDragThreshold(int pixels);
    int GetDragThreshold() const { return m_DragThreshold; }
    void SetCursor(HCURSOR cursor);
    // The root window's previous cursor.
    HCURSOR ApplyCursor();
    // The highest Z_Order of this control and its unclipped ancestors, INT32_MIN without any.
    int GetLayer() const;
    bool IsFloating(bool withAncestors) const;
    void SetExcludedFromHitTest(bool excluded) { m_ExcludedFromHitTest = excluded; }
    // A mouse-transparent control is never hit; the pointer reaches what lies below it.
    void SetMouseTransparent(bool transparent) { m_MouseTransparent = transparent; }
    bool IsMouseTransparent() const { return m_MouseTransparent; }
    bool IsExcludedFromHitTest() const { return m_ExcludedFromHitTest; }

    // Keys and focus (ControlKeys.cpp).
    const RCPtr<LControl>& GetFocusedChild() const;
    const RCPtr<LControl>& GetFirstFocusableChild();
    const RCPtr<LControl>& GetLastFocusableChild();
    // On the parent of a control that took the focus.
    bool OnChildFocused(const ConstRCPtr<LControl>& child);
    bool WantsTab() const { return m_WantsTab; }
    void SetWantsTab(bool wants) { m_WantsTab = wants; }
    const HotKeyMap& GetLocalHotKeys() const { return m_LocalHotKeys; }
    // From the string table's "LHK" entries; registers for the siblings' keys when there are any.
    int LoadLocalHotKeys();
    int OnLocalHotKey(const ConstRCPtr<LNotificationDistributor>& sender,
                      const ConstRCPtr<LNotification>& notification);

    // Scroll animations (ControlDrag.cpp): axis 0 X, 1 Y. Stop answers 1 when none ran.
    int StartScrollAnimation(int axis, double velocity, double upperLimit, double lowerLimit,
                             const ConstRCPtr<LControl>& target);
    int StopScrollAnimation(int axis);
    bool IsScrollAnimationRunning(int axis) const { return axis >= 0 && axis < 2 && m_AnimationRunning[axis]; }
    double GetScrollAnimationVelocity(int axis) const
    {
        return axis >= 0 && axis < 2 ? m_AnimationVelocity[axis] : 0.0;
    }
    int GetDragMode() const { return m_DragMode; }
    PointT<double> GetDragTotals() const { return m_DragTotals; }
    // Ctrl 0x1, Shift 0x8, Alt 0x40 from the application's key state; 0 without one.
    static std::uint32_t GetModifierState();

    // Menus (ControlMenus.cpp) from "CONTEXT_MENU" entries: the "CONTEXT_MENU." entries as one
    // menu, else one menu per group named by the text before the first dot.
    int CreateMenusFromStringTable(RCPtrArray<LMenuDescriptor, 4, 0>& out) const;
    // The same from the skin entry's creation parameters; answers 1.
    int CreateMenuDescriptorFromAttributes(RCPtrArray<LMenuDescriptor, 4, 0>& out) const;
    // Replaces the context menu (null for none). While a menu is set, its commands that have hot
    // keys in the window's or the application's table reach those hot-key managers when raised
    // on this control, as the keys would.
    int SetContextMenu(const ConstRCPtr<LMenuDescriptor>& menu);
    // Opens a pop-up menu of the skin's "contextMenu" entry at the pointer, as this control's
    // child, showing a copy of menu. Answers 0; nothing opens without the entry.
    int ShowContextMenu(const ConstRCPtr<LMenuDescriptor>& menu);
    // E_INVALIDARG for no menu.
    int BindMenuHotKeys(const ConstRCPtr<LMenuDescriptor>& menu, bool bind);
    int ForwardMenuCommand(const ConstRCPtr<LNotificationDistributor>& sender,
                           const ConstRCPtr<LNotification>& notification);
    // Made on first request; its reference to this control counts as internal, so menus that
    // hold it do not keep the control alive.
    const RCPtr<LMenuItemUpdater>& GetMenuItemUpdater();

protected:
    // The record of the fields that building, layout, looks, input and drawing share.
    RCPtr<LNotificationHandler<LControl>> m_Handlers;
    Text m_Name;
    ConstRCPtr<LControlDescriptor> m_Descriptor;
    RCPtr<LLayoutDescriptor> m_Layout;
    double m_X = 0.0;
    double m_Y = 0.0;
    double m_Width = 0.0;
    double m_Height = 0.0;
    PointT<double> m_ScrollOffset;
    int m_UnclippedDescendants = 0;
    RCPtr<LConditionsParam> m_ConditionsParam;
    bool m_HasFocus = false;
    bool m_ContainsFocus = false;
    bool m_MouseOver = false;
    bool m_HasCapture = false;
    bool m_LeftPressed = false;
    bool m_MiddlePressed = false;
    bool m_RightPressed = false;
    bool m_LeftDrag = false;
    bool m_MiddleDrag = false;
    bool m_RightDrag = false;
    bool m_ForcedHover = false;
    bool m_ExcludedFromHitTest = false;
    bool m_MouseTransparent = false;
    ConstRCPtr<LMouseButtonParam> m_LastLeftPress;
    PointT<double> m_PressPoint;
    // Drag move, filled by BeginDragMove; a drag mode of 0 means none.
    PointT<double> m_DragParentScrollAtStart;
    int m_DragMode = 0;
    int m_DragFlags = 0;
    PointT<double> m_DragSizeAtStart;
    PointT<double> m_DragPositionAtStart;
    PointT<double> m_DragSizeRecordsAtStart;
    bool m_DragWasFloating = false;
    bool m_DragWasDocked[2] = {false, false};
    RCPtr<LControl> m_DropTarget;
    PointT<double> m_DragTotals;
    int m_DragThreshold = 1;
    double m_Value = 0.0;
    double m_ValueMinimum = 0.0;
    double m_ValueMaximum = 0.0;
    int m_ValueScale = 0;
    // Vectors that grow geometrically: a skin's look list may have tens of thousands of entries,
    // appended one at a time.
    Array<RCPtr<LLook>> m_Looks;
    Array<float> m_LookWeights;
    float m_Opacity = 1.0f;
    RCPtr<LControl> m_Parent;
    ConstRCPtr<LRootWindow> m_RootWindow;
    ConstRCPtr<LStringTable> m_StringTable;
    bool m_WantsTab = false;
    HotKeyMap m_LocalHotKeys;
    bool m_NotFocusable = true;
    bool m_FocusScopeBoundary = false;
    bool m_ScrolledDrawing = false;
    bool m_InheritFont = false;
    bool m_FontNameFromBase = false;
    bool m_FontSizeFromBase = false;
    bool m_FontStyleFromBase = false;
    bool m_FontSizeIsRelative = false;
    float m_FontSizeFactor = 1.0f;
    ConstRCPtr<LFont> m_Font;
    Text m_Text;
    ConstRCPtr<LMenuDescriptor> m_ContextMenu;
    Text m_ToolTipText;
    bool m_UseParentToolTip = false;
    bool m_Built = false;
    bool m_Rebuilding = false;
    int m_IdleUseCount = 0;
    // Scroll animation per axis (0 X, 1 Y).
    bool m_AnimationRunning[2] = {false, false};
    double m_AnimationClock[2] = {0.0, 0.0};
    double m_AnimationVelocity[2] = {0.0, 0.0};
    double m_AnimationLowerLimit[2] = {0.0, 0.0};
    double m_AnimationUpperLimit[2] = {0.0, 0.0};
    RCPtr<LControl> m_AnimationTarget[2];
    HCURSOR m_Cursor = nullptr;
    HCURSOR m_SavedCursor = nullptr;
    RCPtrArray<LControl, 4, 0> m_PendingRemovals;
    RCPtr<LMenuItemUpdater> m_MenuItemUpdater;
    ConstRCPtr<LNotificationCenter> m_NotificationCenter;
    ChildControlList m_Children;
    // Set while SetBounds tells the children of a new size.
    bool m_InSizeChange = false;

    // A pass over the children is under way (ChildrenPass).
    bool IsPlacingChildren() const { return m_PlacingChildren > 0; }

private:
    struct SiblingWalk;

    // Until End the control places its children: it re-places itself once at the end, not for
    // each child that moves (OnChildResized). The end of the outermost pass tells the control
    // (OnChildrenPlaced); one left by an exception does not.
    class ChildrenPass
    {
    public:
        explicit ChildrenPass(LControl& control) : m_Control(&control) { ++control.m_PlacingChildren; }
        ChildrenPass(const ChildrenPass&) = delete;
        ChildrenPass& operator=(const ChildrenPass&) = delete;
        ~ChildrenPass()
        {
            if (m_Control != nullptr)
            {
                --m_Control->m_PlacingChildren;
            }
        }
        void End()
        {
            LControl& control = *m_Control;
            m_Control = nullptr;
            if (--control.m_PlacingChildren == 0)
            {
                control.OnChildrenPlaced();
            }
        }

    private:
        LControl* m_Control;
    };

    // SetBounds up to telling the children of a new size; answers the size the looks took.
    PointT<LONG> ApplyBounds(PointT<double> position, PointT<double> size, bool& clip);
    // The rest of SetBounds for a child of parent, once the later siblings are placed.
    void FinishBounds(LControl& parent, bool clip);
    // Re-places the children after child (this control's) once child has moved.
    void PlaceChildrenAfter(const LControl& child);

    // Place in the parent's children, insertion order; kept by ChildControlList.
    unsigned m_ChildIndex = 0;
    // The ChildrenPasses under way.
    int m_PlacingChildren = 0;
    // The innermost walk over this control's children; for a moved child that its walk will
    // finish, the next deferred sibling and its clip flag.
    SiblingWalk* m_SiblingWalk = nullptr;
    RCPtr<LControl> m_NextDeferred;
    bool m_DeferredClip = true;

    // The registration of OnIdle with the current root window; on failure the use count
    // returns to 0.
    int RegisterIdleHandler();
    // Takes the idle handlers of this control and its descendants off window, leaving the use
    // counts for the next window to register.
    void DropIdleRegistrations(const ConstRCPtr<LRootWindow>& window);
    // Empties the child list for a build from a descriptor.
    void DetachAllChildren();
    // Not marked not focusable, and not held back by a not-focusable ancestor within its focus scope.
    bool IsFocusableInScope() const;
    // What taking the focus asks of the control itself, its children aside.
    bool MeetsOwnFocusConditions() const;
    // The rectangle (0, 0, width, height) with the clip flag, then the areas of the
    // descendants that paint outside their parents.
    void InvalidateBoundsArea(bool clip);
    // Step of one scroll animation axis from the idle handler.
    void StepScrollAnimation(int axis);
};

// Hands a new notification straight to receiver's Receive, with no sender and no distributor.
void DeliverNotification(const RCPtr<LNotificationReceiver>& receiver, const WCHAR* idText,
                         const RCPtr<LRefCountedObject>& parameter);
} // namespace OV
