#pragma once

// The framework's single-line text entry: edits the control's own text with a caret and a
// selection, filters typed characters, runs a validation protocol with its owner through
// notifications and takes the application's edit requests. The text scrolls inside the box:
// the client extent follows the laid-out text, and a drag selection beyond the text area scrolls
// it in application time. User-interface thread only.

#include "ovframework/ControlBase/ScrollView.h"
#include "ovframework/Controls/TextValidationParams.h"

namespace OV
{
class LMenuDescriptor;

class LTextBox : public LScrollView
{
public:
    LTextBox(const ConstRCPtr<LControl>& parent, const Text& name);
    ~LTextBox() override;

    // Virtual operations, in their table order.
    int SetText(const Text& text) override;
    // Ignored while the box changes its own offset; during a left drag the selection follows
    // the resting pointer over the scrolled text.
    int SetScrollOffset(PointT<double> offset) override;
    bool IsEditTarget() const override;
    bool CanPerformEdit(int operation) const override;
    int PerformEdit(int operation) override;
    int SetFocus(bool forward) override;
    void OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param) override;
    // Attached to a root window: the edit menu becomes the context menu.
    void RenewIdleSubscriptions() override;
    // The edit requests are enabled when the edit can be done now.
    int QueryCommandState(const ConstRCPtr<LMenuDescriptor>& menu, int itemIndex, const WCHAR* commandId,
                          LMenuItemState& state) override;
    // The string-table entry "LABEL" becomes the prompt, never the content.
    int BuildFromDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor) override;
    // The caret goes under the pointer; with Shift the selection extends to it.
    void OnLeftButtonDown(const ConstRCPtr<LMouseButtonParam>& param) override;
    // A left drag selects up to the pointer and scrolls while the pointer is beyond the text.
    void OnMouseMoved(const ConstRCPtr<LPointWithModifiersParam>& param) override;
    // A double click, or a click with Ctrl, selects the word at the caret.
    void LeftClickHook(const ConstRCPtr<LMouseButtonParam>& param) override;
    int HandleKey(const ConstRCPtr<LKeyParam>& key) override;
    // Blinks the caret in application time while the box has focus.
    void OnTimer() override;
    // The caret, in a colour that contrasts with the look beneath it.
    int DrawOverLooks(const RCPtr<LRenderer>& renderer) override;
    int Initialize() override;
    // The full text while it is clipped.
    Text GetToolTipText() const override;
    // 0 when the text changed, 1 when it was already equal.
    virtual int ReplaceText(const Text& text, bool moveCaretToStart);

    // UITarget: focus stays in a box whose text a validation handler rejected.
    bool CanReleaseFocus() override;

    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;
    int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id) override;

    int ApplyText(const Text& text, bool moveCaretToStart);
    RCPtr<LTextValidationParams> Validate();

    // Empty: no filtering. An allow-list accepts only its characters, a deny-list refuses them.
    void SetFilter(const Text& filter, bool allowList);
    // Shown in look 9 while the box is empty and unfocused.
    void SetPrompt(const Text& prompt);
    const Text& GetPrompt() const { return m_Prompt; }
    bool AcceptsCharacter(WCHAR c) const;

    int GetCaretPosition() const { return m_Caret; }
    int GetSelectionStart() const { return m_SelectionStart; }
    int GetSelectionLength() const { return m_SelectionLength; }
    int GetSelectionAnchor() const { return m_Anchor; }
    bool HasSelection() const { return m_SelectionLength > 0; }
    bool IsCaretVisible() const { return m_CaretVisible; }
    double GetNextCaretToggle() const { return m_NextCaretToggle; }
    Text GetSelectedText() const;

    // Geometry in control coordinates before scrolling. The text area is look 0's text
    // placement; every position is laid out along the first line.
    RectT<double> GetTextArea() const;
    RectT<float> GetCharacterRect(int index) const;
    // x, y, width 1 and the font's height.
    const RectT<float>& GetCaretRect() const { return m_CaretRect; }
    void UpdateCaretRect();
    // The caret position under a point in control coordinates (after scrolling).
    int GetPositionAt(PointT<double> point) const;
    // The offset at which the text's end meets the text area's right edge.
    double GetHorizontalScrollEnd() const;

    // Cut, copy, paste and delete, labelled from the framework string table; null without one.
    static RCPtr<LMenuDescriptor> CreateEditMenu();

    // E_INVALIDARG outside 0..length; 0 when the caret moved, 1 when it stayed.
    int SetCaretPosition(int position, bool force);
    void ClearSelection();
    void SetSelection(int start, int length, int anchor);
    // from -1 clears, (0, -1) selects all; both ends inclusive.
    void SelectRange(int from, int to);
    void ExtendSelectionTo(int position);
    int InsertCharacter(WCHAR c);
    int DeleteRange(int start, int count);
    int DeleteSelection();
    // E_FAIL without a selection.
    int ReplaceSelection(const Text& text);

    // Word boundaries around position: whitespace, then a run of other characters.
    int GetNextWordPosition(int position) const;
    int GetPreviousWordPosition(int position) const;
    // Selects the word at the caret without the blanks after it.
    void SelectWordAtCaret();

private:
    int GetLength() const { return GetText().GetLength(); }
    float MeasureWidth(const Text& text) const;
    // Start and length without the anchor; looks updated when they changed.
    void StoreSelection(int start, int length);
    // The pointer, clamped into the text area, as a caret position.
    int GetPositionAtClamped(PointT<double> point) const;
    // Scrolls while a drag selection holds the pointer beyond the text area's sides.
    void UpdateDragScrolling(double pointerX);
    int InsertAtCaret(const Text& inserted);
    // The handler of every key the table does not consume itself.
    int HandleCharacter(WCHAR c);
    // Disabled, prompt, selection, focused or plain look, with hover while the pointer is over
    // the box or a left drag runs.
    void UpdateLook();
    // The overlay drawn only inside rect and the base everywhere else; false when the skin
    // lacks either look.
    bool ShowOverlay(int baseLook, int overlayLook, const RectT<double>& rect);
    void InvalidateAll();

    RCPtr<LNotificationHandler<LTextBox>> m_TextBoxHandlers;
    Text m_Filter;
    bool m_FilterIsAllowList = true;
    Text m_Prompt;
    int m_Caret = 0;
    int m_SelectionStart = 0;
    int m_SelectionLength = 0;
    int m_Anchor = 0;
    RectT<float> m_CaretRect{0.0f, 0.0f, 1.0f, 0.0f};
    bool m_ScrollingGuard = false;
    bool m_CaretVisible = true;
    double m_NextCaretToggle = 0.0;
};
} // namespace OV
