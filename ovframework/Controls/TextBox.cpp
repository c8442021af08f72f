/*
 * A single-line edit box on top of a scrolling view. Keys and clipboard commands that edit build
 * the whole new text and hand it to ApplyText, which refreshes the extent, scroll offset,
 * selection, caret and look and then tells the listeners. Caret, anchor and selection are
 * character indexes that must move together: ApplyText clears the selection, so callers keep its
 * start beforehand and place the caret afterwards. UpdateLook turns focus, hover, selection and
 * prompt into layered looks, and DrawOverLooks adds the caret, which OnTimer blinks while the box
 * has the focus.
 */
#include "ovframework/Controls/TextBox.h"

#include "ovframework/Application/Clipboard.h"
#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Application/InputParams.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/ControlParams.h"
#include "ovframework/ControlBase/Look.h"
#include "ovframework/Controls/MenuDescriptor.h"
#include "ovframework/ObjectBase/WrapperStringable.h"
#include "ovframework/Renderer/Renderer.h"
#include "ovframework/System/KeyCode.h"
#include "ovframework/Utilities/Graphics/Geometry.h"
#include "ovframework/Utilities/Graphics/RectRegion.h"
#include "ovframework/Utilities/Storage/StringTable.h"
#include "ovframework/notification/Notification.h"
#include "win32/Crt.h"

#include <algorithm>
#include <cstring>

namespace OV
{
namespace
{
// A full blink takes 0.8 seconds, with the caret shown longer than it is hidden.
constexpr double kCaretShownSeconds = 0.5;
constexpr double kCaretHiddenSeconds = 0.3;

// Indexes of the control's looks. The normal, focused and selection looks have a hover form at the
// next index, which UpdateLook reaches by adding 1: 0 and 1, 3 and 4, 10 and 11.
constexpr int kNormalLook = 0;
constexpr int kPromptBaseLook = 2;
constexpr int kFocusedLook = 3;
constexpr int kDisabledLook = 6;
constexpr int kPromptLook = 9;
constexpr int kSelectionLook = 10;

// Drag scrolling: pixels per second for each pixel the pointer is beyond the text area, counting
// the edge itself, as the control base's edge scrolling does.
constexpr double kDragScrollSpeed = 15.0;
// How far the text end may scroll past the text area's right edge, room for the caret.
constexpr double kScrollEndMargin = 3.0;
// Float coordinates hold every whole number up to 2^23.
constexpr double kFloatLimit = 8388608.0;

// The label is a key into the framework's string table; the command is the id sent for the item
// and must also have a row in kEditCommands for QueryCommandState to enable it.
struct EditMenuItem
{
    const WCHAR* label;
    const WCHAR* command;
};

constexpr EditMenuItem kEditMenu[] = {
    {u"EDIT_CUT", u"NID_EDIT_CUT_REQ"},
    {u"EDIT_COPY", u"NID_EDIT_COPY_REQ"},
    {u"EDIT_PASTE", u"NID_EDIT_PASTE_REQ"},
    {u"EDIT_DELETE", u"NID_EDIT_DELETE_REQ"},
};

struct EditCommand
{
    const WCHAR* id;
    int operation;
};

// Maps the command ids of the edit menu to clipboard operations, so that CanPerformEdit alone
// decides whether an item is enabled.
constexpr EditCommand kEditCommands[] = {
    {u"NID_EDIT_COPY_REQ", LClipboard::kCopy},
    {u"NID_EDIT_CUT_REQ", LClipboard::kCut},
    {u"NID_EDIT_DELETE_REQ", LClipboard::kDelete},
    {u"NID_EDIT_PASTE_REQ", LClipboard::kPaste},
};

bool IsSpace(WCHAR c)
{
    // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

bool IsLineBreak(WCHAR c)
{
    return c == u'\r' || c == u'\n';
}

double Now()
{
    LFrameworkApp* app = LFrameworkApp::GetApp();
    // Without an application the time stands still at 0, so the caret does not blink.
    return app != nullptr ? app->GetElapsedSeconds() : 0.0;
}

LClipboard* GetClipboardService()
{
    LFrameworkApp* app = LFrameworkApp::GetApp();
    // The caller gets a plain pointer without a reference of its own, and null when there is no
    // application.
    return app != nullptr ? app->GetClipboard().Get() : nullptr;
}

KeyCode Key(std::uint32_t virtualKey, std::uint32_t modifierFlags)
{
    return KeyCode::FromVirtualKey(virtualKey, true, false, modifierFlags);
}

// The box stays single-line: each line break of a pasted text becomes one space.
LControl::Text OneLine(const LControl::Text& text)
{
    LControl::Text line;
    const WCHAR* p = text.GetString();
    for (int i = 0; p[i] != 0; ++i)
    {
        // Dropping the first half of a CR LF pair leaves the LF to become the single space:
        // "a\r\nb" turns into "a b". Reading one character ahead stays inside the string, since
        // p[i] is not the terminator.
        if (p[i] == u'\r' && p[i + 1] == u'\n')
        {
            continue;
        }
        line += IsLineBreak(p[i]) ? WCHAR(u' ') : p[i];
    }
    return line;
}

LControl::Text Without(const LControl::Text& text, int start, int count)
{
    // Cuts count characters out from start on: "abcdef" with 1 and 2 gives "adef". Callers pass a
    // range that lies within the text.
    return text.Left(start) + text.Mid(start + count);
}
} // namespace

LTextBox::LTextBox(const ConstRCPtr<LControl>& parent, const Text& name) : LScrollView(parent, name) {}

LTextBox::~LTextBox() = default;

int LTextBox::SetText(const Text& text)
{
    return ApplyText(text, true);
}

int LTextBox::ReplaceText(const Text& text, bool moveCaretToStart)
{
    return ApplyText(text, moveCaretToStart);
}

int LTextBox::ApplyText(const Text& text, bool moveCaretToStart)
{
    // When the base class does not take the text over, nothing else changes and no notification
    // goes out; callers see 1 and leave the caret alone.
    if (LControl::SetText(text) != 0)
    {
        return 1;
    }
    const RCPtr<LLook>& look = GetLook(kNormalLook);
    if (look && look->GetTextBlock())
    {
        const PointT<std::int32_t> extent = look->GetTextBlock()->GetExtent();
        // The extent must be set before the scroll end is read below, because
        // GetHorizontalScrollEnd computes it from the extent.
        SetClientExtent(static_cast<double>(extent.x), static_cast<double>(extent.y));
    }
    // A shorter text must not stay scrolled past its own end.
    const PointT<double> offset = GetScrollOffset();
    const double end = GetHorizontalScrollEnd();
    if (offset.x > end)
    {
        SetScrollOffset(PointT<double>{end, offset.y});
    }
    // The old range may lie outside the new text. Callers that still need the start of the
    // selection have to save it before they call.
    ClearSelection();
    if (moveCaretToStart)
    {
        SetCaretPosition(0, true);
    }
    else if (m_Caret > GetLength())
    {
        // A shorter text from a validation handler or from code must not leave the caret past
        // its end.
        SetCaretPosition(GetLength(), true);
    }
    else
    {
        // The same index may now sit after other characters.
        UpdateCaretRect();
    }
    // Setting the same prompt again makes UpdateLook run, since the prompt appears or goes away as
    // the text becomes empty or not.
    SetPrompt(m_Prompt);
    // Sent last, so listeners find text, caret and scroll offset already in agreement. They may
    // set another text from here, so callers cannot rely on the text they passed in.
    Send(LNotification::Create(u"NID_TEXTBOX_TEXT_CHANGE", RCPtr<LRefCountedObject>(this)));
    return 0;
}

RCPtr<LTextValidationParams> LTextBox::Validate()
{
    // Listeners get a parameter object that starts with the current text. They can reject it or
    // put another text in its place.
    RCPtr<LTextValidationParams> params(new LTextValidationParams(GetText()));
    Send(LNotification::Create(u"NID_TEXTBOX_VALIDATING", RCPtr<LRefCountedObject>(params.Get())));
    if (params->IsValid() && params->GetText() != GetText())
    {
        // A corrected text counts only with a valid verdict. It is applied before the second
        // notification, so its listeners find the corrected text in the box, and the caret keeps
        // its index where the new length allows.
        ApplyText(params->GetText(), false);
    }
    if (params->IsValid())
    {
        Send(LNotification::Create(u"NID_TEXTBOX_VALIDATED", RCPtr<LRefCountedObject>(params.Get())));
    }
    return params;
}

bool LTextBox::CanReleaseFocus()
{
    // Asking is not free of effects: listeners are notified and may replace the text.
    return Validate()->IsValid();
}

int LTextBox::SetFocus(bool forward)
{
    if (HasFocus())
    {
        // The verdict is ignored here; the call only lets listeners see the text and correct it.
        Validate();
    }
    return LControl::SetFocus(forward);
}

bool LTextBox::IsEditTarget() const
{
    return true;
}

bool LTextBox::CanPerformEdit(int operation) const
{
    if (operation == LClipboard::kDelete || operation == LClipboard::kCut || operation == LClipboard::kCopy)
    {
        return HasSelection();
    }
    LClipboard* clipboard = GetClipboardService();
    // Pasting needs no selection, only a clipboard that holds text.
    return clipboard != nullptr && clipboard->GetText();
}

int LTextBox::PerformEdit(int operation)
{
    LClipboard* clipboard = GetClipboardService();
    switch (operation)
    {
    case LClipboard::kCopy:
    case LClipboard::kCut:
        if (!HasSelection() || clipboard == nullptr)
        {
            return E_FAIL;
        }
        // The text must be on the clipboard before a cut deletes it; if that fails, the selection
        // stays.
        if (clipboard->SetText(RCPtr<LRefCountedObject>(LStringTag::Create(GetSelectedText()).Get())) < 0)
        {
            return E_FAIL;
        }
        return operation == LClipboard::kCut ? DeleteSelection() : 0;
    case LClipboard::kDelete:
        // Only a selection is deleted here. Removing a single character at the caret is up to
        // HandleKey.
        return HasSelection() ? DeleteSelection() : E_FAIL;
    case LClipboard::kPaste:
    {
        ConstRCPtr<LRefCountedObject> content = clipboard != nullptr ? clipboard->GetText() : nullptr;
        if (!content)
        {
            return E_FAIL;
        }
        const Text pasted = OneLine(content->ToString());
        // A selection is replaced in one step, so listeners get one text change and not a deletion
        // followed by an insertion.
        if (HasSelection())
        {
            return ReplaceSelection(pasted);
        }
        return InsertAtCaret(pasted) == 0 ? 0 : E_FAIL;
    }
    default:
        return E_FAIL;
    }
}

int LTextBox::QueryCommandState(const ConstRCPtr<LMenuDescriptor>& menu, int itemIndex, const WCHAR* commandId,
                                LMenuItemState& state)
{
    // An item without a command id is left to the base class, while an id that is not in the table
    // gives 1.
    if (commandId == nullptr)
    {
        return LControl::QueryCommandState(menu, itemIndex, commandId, state);
    }
    for (const EditCommand& command : kEditCommands)
    {
        if (Text(command.id) == commandId)
        {
            state.enabled = CanPerformEdit(command.operation);
            return 0;
        }
    }
    return 1;
}

int LTextBox::HandleKey(const ConstRCPtr<LKeyParam>& param)
{
    if (!param)
    {
        return 1;
    }
    const KeyCode& key = param->GetKeyCode();
    if ((key.code & KeyCode::kNoKey) != 0)
    {
        return 1;
    }
    // Without virtual-key bits the code carries a typed character, not a key, and goes through the
    // filter and the insertion.
    if ((key.code & KeyCode::kVirtualKeyMask) == 0)
    {
        return HandleCharacter(static_cast<WCHAR>(key.code & KeyCode::kCharacterMask));
    }
    if ((key.code & KeyCode::kVirtual) == 0)
    {
        return 0;
    }
    const std::uint32_t ctrl = KeyCode::kFlagCtrl;
    const std::uint32_t shift = KeyCode::kFlagShift;
    // Matches the key together with its modifiers, so Left, Shift+Left and Ctrl+Left are told
    // apart by the flags passed.
    auto is = [&key](std::uint32_t virtualKey, std::uint32_t flags) {
        return KeyCode::Matches(key, Key(virtualKey, flags));
    };
    const int length = GetLength();
    if (is('A', ctrl))
    {
        m_Anchor = 0;
        StoreSelection(0, length);
    }
    if (is(VK_LEFT, 0) || is(VK_RIGHT, 0))
    {
        // The selection goes first, because SetCaretPosition moves the anchor along with the caret
        // only when nothing is selected.
        ClearSelection();
        SetCaretPosition(std::clamp(m_Caret + (is(VK_LEFT, 0) ? -1 : 1), 0, length), false);
        return 0;
    }
    if (is(VK_LEFT, shift))
    {
        if (m_Caret > 0)
        {
            // The caret is one end of the selection and the anchor the other. Without a selection,
            // the character to the left becomes selected and the old caret position becomes the
            // anchor. With the anchor at 1 and the caret at 3, the selection shrinks from length 2
            // to 1. With the anchor at 3 and the caret at 1, it grows to start 0 and length 3.
            if (!HasSelection())
            {
                SetSelection(m_Caret - 1, 1, m_Caret);
            }
            else if (m_Anchor < m_Caret)
            {
                SetSelection(m_SelectionStart, m_SelectionLength - 1, m_Anchor);
            }
            else
            {
                SetSelection(m_SelectionStart - 1, m_SelectionLength + 1, m_Anchor);
            }
            SetCaretPosition(m_Caret - 1, false);
        }
        return 0;
    }
    if (is(VK_RIGHT, shift))
    {
        if (m_Caret < length)
        {
            // The mirror image of Shift+Left: a caret left of the anchor gives up the first
            // selected character, otherwise the selection grows at its right end.
            if (!HasSelection())
            {
                SetSelection(m_Caret, 1, m_Caret);
            }
            else if (m_Caret < m_Anchor)
            {
                SetSelection(m_SelectionStart + 1, m_SelectionLength - 1, m_Anchor);
            }
            else
            {
                SetSelection(m_SelectionStart, m_SelectionLength + 1, m_Anchor);
            }
            SetCaretPosition(m_Caret + 1, false);
        }
        return 0;
    }
    if (is(VK_LEFT, ctrl) || is(VK_RIGHT, ctrl))
    {
        ClearSelection();
        SetCaretPosition(is(VK_LEFT, ctrl) ? GetPreviousWordPosition(m_Caret) : GetNextWordPosition(m_Caret), false);
        return 0;
    }
    if (is(VK_LEFT, ctrl | shift) || is(VK_RIGHT, ctrl | shift))
    {
        ExtendSelectionTo(is(VK_LEFT, ctrl | shift) ? GetPreviousWordPosition(m_Caret)
                                                    : GetNextWordPosition(m_Caret));
        return 0;
    }
    if (is(VK_HOME, 0) || is(VK_END, 0))
    {
        ClearSelection();
        SetCaretPosition(is(VK_HOME, 0) ? 0 : length, false);
        return 0;
    }
    if (is(VK_HOME, shift))
    {
        if (m_Caret > 0)
        {
            // Selects from the start of the text to the anchor, whichever side of it the caret was
            // on. With the anchor at 0 the length is 0 and the selection is gone.
            SetSelection(0, m_Anchor, m_Anchor);
            SetCaretPosition(0, false);
        }
        return 0;
    }
    if (is(VK_END, shift))
    {
        if (m_Caret < length)
        {
            // With the anchor at 2 in a text of 7 characters, this selects 5 characters from index
            // 2.
            SetSelection(m_Anchor, length - m_Anchor, m_Anchor);
            SetCaretPosition(length, false);
        }
        return 0;
    }
    if (is(VK_BACK, 0) || is(VK_DELETE, shift))
    {
        if (HasSelection())
        {
            DeleteSelection();
        }
        else if (m_Caret > 0)
        {
            DeleteRange(m_Caret - 1, 1);
        }
        return 0;
    }
    if (is(VK_DELETE, 0) || is(VK_DELETE, ctrl))
    {
        if (HasSelection())
        {
            DeleteSelection();
        }
        else
        {
            // Delete takes one character and Ctrl+Delete everything after the caret. At the end of
            // the text DeleteRange refuses both and nothing happens.
            DeleteRange(m_Caret, is(VK_DELETE, 0) ? 1 : length - m_Caret);
        }
        return 0;
    }
    if (is(VK_RETURN, 0))
    {
        // A rejected text keeps Enter in the box; with an accepted one the key is passed on as not
        // handled.
        return Validate()->IsValid() ? 1 : 0;
    }
    // The virtual key sits in the bits from 16 up, so 'A' (0x41) is stored as 0x410000. Virtual
    // keys of digits and letters equal their ASCII codes, which the ranges below rely on.
    const std::uint32_t virtualKey = (key.code & KeyCode::kVirtualKeyMask) >> 16;
    if (virtualKey == VK_SPACE || (virtualKey >= '0' && virtualKey <= '9') ||
        (virtualKey >= 'A' && virtualKey <= 'Z'))
    {
        // A plain letter, digit or space is claimed here without inserting anything, since its
        // text comes in as a character code. With Ctrl, Alt or Cmd held the key stays free for
        // others.
        return (key.code & (KeyCode::kCtrl | KeyCode::kAlt | KeyCode::kCmd)) != 0 ? 1 : 0;
    }
    return 1;
}

int LTextBox::HandleCharacter(WCHAR c)
{
    if (c == u'\t' || !iswprint(c))
    {
        // Backspace counts as handled, because its deletion is done on the virtual key. Tab and
        // other characters that cannot be printed are passed on.
        return c == u'\b' ? 0 : 1;
    }
    // A character the filter refuses is still reported as handled, so it goes nowhere else.
    if (AcceptsCharacter(c))
    {
        InsertCharacter(c);
    }
    return 0;
}

int LTextBox::Initialize()
{
    const int result = LScrollView::Initialize();
    if (result < 0)
    {
        return result;
    }
    // Until this exists, Receive and OnRegistrationDropped go straight to the base class.
    m_TextBoxHandlers = new LNotificationHandler<LTextBox>(this);
    m_ScrolledDrawing = true;
    UpdateCaretRect();
    return result;
}

void LTextBox::Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                       const ConstRCPtr<LNotification>& notification)
{
    if (m_TextBoxHandlers && m_TextBoxHandlers->Dispatch(sender, notification) != 0)
    {
        return;
    }
    LScrollView::Receive(sender, notification);
}

int LTextBox::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id)
{
    if (m_TextBoxHandlers && m_TextBoxHandlers->RemoveHandler(distributor, id))
    {
        return 0;
    }
    return LScrollView::OnRegistrationDropped(distributor, id);
}

void LTextBox::SetFilter(const Text& filter, bool allowList)
{
    m_Filter = filter;
    m_FilterIsAllowList = allowList;
}

bool LTextBox::AcceptsCharacter(WCHAR c) const
{
    if (m_Filter.IsEmpty())
    {
        return true;
    }
    const WCHAR* filter = m_Filter.GetString();
    bool found = false;
    for (int i = 0; filter[i] != 0 && !found; ++i)
    {
        found = filter[i] == c;
    }
    // With an allow list a character must be in the filter, with a deny list it must not. For the
    // filter "abc", 'b' passes only the first kind and 'x' only the second.
    return found == m_FilterIsAllowList;
}

LControl::Text LTextBox::GetSelectedText() const
{
    return HasSelection() ? GetText().Mid(m_SelectionStart, m_SelectionLength) : Text();
}

int LTextBox::SetCaretPosition(int position, bool force)
{
    // Valid positions lie between characters, so a text of length 5 has six of them, 0 to 5.
    if (position < 0 || position > GetLength())
    {
        return E_INVALIDARG;
    }
    if (position == m_Caret && !force)
    {
        // ClearSelection sets the anchor to 0, so it has to be brought back to the caret even when
        // the caret does not move. Otherwise the next Shift+click would extend from the start of
        // the text.
        if (!HasSelection())
        {
            m_Anchor = m_Caret;
        }
        return 1;
    }
    const bool moved = position != m_Caret;
    m_Caret = position;
    if (!HasSelection())
    {
        m_Anchor = m_Caret;
    }
    UpdateCaretRect();
    m_CaretVisible = true;
    // Each placement restarts the blink with the caret on, so it stays visible while the user
    // types or moves it.
    m_NextCaretToggle = Now() + kCaretShownSeconds;
    InvalidateAll();
    // Returns 0 only for a real move; a forced refresh at the same position gives 1.
    return moved ? 0 : 1;
}

void LTextBox::InvalidateAll()
{
    InvalidateRect(RectT<double>{0.0, 0.0, GetWidth(), GetHeight()}, false);
}

void LTextBox::OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param)
{
    if (!param)
    {
        return;
    }
    const std::uint32_t before = param->GetOldConditions();
    const std::uint32_t now = param->GetNewConditions();
    // Only bits that changed start an action, so a condition that merely continues does not
    // restart the blink or subscribe again.
    const std::uint32_t cameOn = now & ~before;
    const std::uint32_t wentOff = before & ~now;
    const ConstRCPtr<LRootWindow>& root = GetRootWindow();
    if (cameOn & kHasFocus)
    {
        if (root)
        {
            RCPtr<LRootWindow>(root.GetMutable())->SetTextInputActive(true, ConstRCPtr<LControl>(this), nullptr);
        }
        // Idle calls drive OnTimer, which only blinks the caret, so they are needed just while the
        // box has the focus.
        SubscribeIdle();
        m_CaretVisible = true;
        m_NextCaretToggle = Now() + kCaretShownSeconds;
        InvalidateAll();
    }
    else if (wentOff & kHasFocus)
    {
        if (root)
        {
            RCPtr<LRootWindow>(root.GetMutable())->SetTextInputActive(false, ConstRCPtr<LControl>(this), nullptr);
        }
        UnsubscribeIdle();
        m_CaretVisible = false;
        // A box without focus shows the beginning of its text again.
        SetScrollOffset(PointT<double>{0.0, 0.0});
        InvalidateAll();
    }
    if (cameOn & kHover)
    {
        if (LFrameworkApp* app = LFrameworkApp::GetApp())
        {
            SetCursor(app->LoadCursorByName(Text(u"UI_CURSOR_IBEAM")));
        }
    }
    if (wentOff & kLeftDrag)
    {
        // Scrolling started by dragging past the edge would otherwise go on after the button is
        // released.
        StopScrollAnimation(0);
        StopScrollAnimation(1);
    }
    if ((cameOn | wentOff) & (kHasFocus | kMouseOver | kHover | kEnabled | kLeftDrag))
    {
        UpdateLook();
    }
}

void LTextBox::OnTimer()
{
    const double now = Now();
    if (!HasFocus() || now < m_NextCaretToggle)
    {
        return;
    }
    m_CaretVisible = !m_CaretVisible;
    // Counted from the current time, not from the missed deadline, so a late idle call does not
    // cause a burst of toggles. A caret switched on at 10.0 goes off at 10.5 and comes back at
    // 10.8.
    m_NextCaretToggle = now + (m_CaretVisible ? kCaretShownSeconds : kCaretHiddenSeconds);
    InvalidateAll();
}

void LTextBox::SetPrompt(const Text& prompt)
{
    m_Prompt = prompt;
    if (!m_Prompt.IsEmpty() && GetLook(kPromptLook))
    {
        GetLook(kPromptLook)->SetText(m_Prompt);
    }
    UpdateLook();
}

int LTextBox::BuildFromDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor)
{
    // For this control the LABEL string is the prompt, not the content. The text from before the
    // build is therefore put back through the base class, without a text-change notification, and
    // the label becomes the prompt.
    const Text kept = GetText();
    const int result = LScrollView::BuildFromDescriptor(descriptor);
    const Text label = GetString(Text(u"LABEL"));
    if (!label.IsEmpty())
    {
        LControl::SetText(kept);
        SetPrompt(label);
    }
    return result;
}

void LTextBox::UpdateLook()
{
    const std::uint32_t conditions = GetConditions();
    const int hover = (conditions & (kMouseOver | kLeftDrag)) != 0 ? 1 : 0;
    if (!IsEnabled(true))
    {
        ClearLookRegions();
        SelectLook(kDisabledLook, true);
        return;
    }
    const RectT<double> area = GetTextArea();
    // The prompt stands in for the text only while the box is empty and not focused. Its overlay
    // covers just the measured width of the prompt.
    if (!HasFocus() && GetText().IsEmpty() && !m_Prompt.IsEmpty())
    {
        const RCPtr<LLook>& prompt = GetLook(kPromptLook);
        const float promptWidth =
            prompt && prompt->GetTextBlock() ? prompt->GetTextBlock()->GetLineRect(0).width : 0.0f;
        if (ShowOverlay(kPromptBaseLook, kPromptLook,
                        RectT<double>{area.x, area.y, static_cast<double>(promptWidth), area.height}))
        {
            return;
        }
    }
    else if (HasFocus() && HasSelection())
    {
        // The highlight runs from the left edge of the first selected character to the right edge
        // of the last: a selection at 2 of length 3 uses characters 2 and 4. Character rectangles
        // ignore scrolling, so the offset is taken off here.
        const RectT<float> first = GetCharacterRect(m_SelectionStart);
        const RectT<float> last = GetCharacterRect(m_SelectionStart + m_SelectionLength - 1);
        const PointT<double> scroll = GetScrollOffset();
        RectT<double> selection{static_cast<double>(first.x) - scroll.x, static_cast<double>(first.y) - scroll.y,
                                static_cast<double>(last.x + last.width - first.x),
                                static_cast<double>(first.height)};
        // Cuts the highlight to the visible text area. A selection scrolled fully out of view
        // becomes empty, ShowOverlay refuses it, and the plain focused look below is used.
        if (!IntersectRect(selection, selection, area))
        {
            selection = {};
        }
        if (ShowOverlay(kFocusedLook + hover, kSelectionLook + hover, selection))
        {
            return;
        }
    }
    ClearLookRegions();
    SelectLook(HasFocus() ? kFocusedLook + hover : kNormalLook + hover, true);
}

bool LTextBox::ShowOverlay(int baseLook, int overlayLook, const RectT<double>& rect)
{
    // An index outside the looks would name the current look, whose region must stay whole.
    if (baseLook >= GetLookCount() || overlayLook >= GetLookCount() || !GetLook(baseLook) || !GetLook(overlayLook))
    {
        return false;
    }
    // An empty region would draw the overlay over the whole box.
    const RectT<std::int32_t> rounded = RoundToIntRect(rect);
    if (rounded.width <= 0 || rounded.height <= 0)
    {
        return false;
    }
    ClearLookRegions();
    RectRegion region;
    // The region takes right and bottom edges, not width and height.
    region.AddRect(RectRegion::Rect{rounded.x, rounded.y, rounded.x + rounded.width, rounded.y + rounded.height});
    SetLookRegion(overlayLook, region);
    // The base look is cut out where the overlay lies, so the two share the box without drawing
    // over each other.
    SetLookRegionExcluding(baseLook, overlayLook);
    SelectLook(baseLook, true);
    // Comes after SelectLook, which picks the base look; the overlay is then given full weight
    // beside it.
    SetLookWeight(overlayLook, 1.0f, false);
    return true;
}

void LTextBox::StoreSelection(int start, int length)
{
    // An unchanged range returns early, which saves the look update during drags that stay on the
    // same character.
    if (start == m_SelectionStart && length == m_SelectionLength)
    {
        return;
    }
    m_SelectionStart = start;
    m_SelectionLength = length;
    UpdateLook();
}

void LTextBox::ClearSelection()
{
    m_Anchor = 0;
    StoreSelection(0, 0);
}

void LTextBox::SetSelection(int start, int length, int anchor)
{
    if (length > 0)
    {
        // SelectRange takes both ends inclusive, hence the minus 1: start 2 and length 3 become 2
        // to 4.
        SelectRange(start, start + length - 1);
    }
    else
    {
        StoreSelection(start, 0);
    }
    // Must follow the calls above, because SelectRange puts the anchor at the left end, while a
    // selection made leftwards has it on the right.
    m_Anchor = anchor;
}

void LTextBox::SelectRange(int from, int to)
{
    const int length = GetLength();
    // A start of -1 clears the selection, and 0 with -1 selects the whole text. Other ends outside
    // the text change nothing, and an empty text has no valid range.
    if (from == -1)
    {
        ClearSelection();
        return;
    }
    if (from == 0 && to == -1)
    {
        to = length - 1;
    }
    if (from < 0 || to < 0 || from >= length || to >= length)
    {
        return;
    }
    // The ends may come in either order: 4 and 2 give anchor 2 and length 3.
    m_Anchor = std::min(from, to);
    StoreSelection(m_Anchor, std::max(from, to) - m_Anchor + 1);
}

void LTextBox::ExtendSelectionTo(int position)
{
    position = std::clamp(position, 0, GetLength());
    // The anchor stays fixed and the selection spans from it to the new position on either side.
    // With the anchor at 4, position 1 selects 1 to 3 and position 6 selects 4 and 5.
    const int start = std::min(m_Anchor, position);
    StoreSelection(start, std::max(m_Anchor, position) - start);
    SetCaretPosition(position, false);
}

int LTextBox::InsertCharacter(WCHAR c)
{
    Text inserted;
    inserted += c;
    return InsertAtCaret(inserted);
}

int LTextBox::InsertAtCaret(const Text& inserted)
{
    Text text = GetText();
    int caret = m_Caret;
    if (HasSelection())
    {
        // Removing the selection and inserting happen on a local copy, so ApplyText runs once and
        // listeners do not see the state in between.
        text = Without(text, m_SelectionStart, m_SelectionLength);
        caret = m_SelectionStart;
        ClearSelection();
    }
    text.Insert(caret, inserted);
    if (ApplyText(text, false) != 0)
    {
        return 1;
    }
    // Placed after ApplyText, which needs the new length to be in effect. If a listener has
    // shortened the text meanwhile, a position past its end is refused and the caret stays where
    // it is.
    SetCaretPosition(caret + inserted.GetLength(), true);
    return 0;
}

int LTextBox::DeleteRange(int start, int count)
{
    const int length = GetLength();
    // Compares count with what is left after start, not start + count with the length, so a large
    // count cannot overflow.
    if (start < 0 || count <= 0 || start >= length || count > length - start)
    {
        return 1;
    }
    if (ApplyText(Without(GetText(), start, count), false) != 0)
    {
        return 1;
    }
    SetCaretPosition(start, true);
    return 0;
}

int LTextBox::DeleteSelection()
{
    if (!HasSelection())
    {
        return 1;
    }
    // Kept because ApplyText clears the selection before the caret is placed.
    const int start = m_SelectionStart;
    if (ApplyText(Without(GetText(), start, m_SelectionLength), false) != 0)
    {
        return 1;
    }
    SetCaretPosition(start, true);
    return 0;
}

int LTextBox::ReplaceSelection(const Text& text)
{
    if (!HasSelection())
    {
        return E_FAIL;
    }
    const int start = m_SelectionStart;
    Text replaced = Without(GetText(), start, m_SelectionLength);
    // Replacing 3 characters at index 1 of "abcdef" with "XY" gives "aXYef", and the caret ends at
    // 3.
    replaced.Insert(start, text);
    const int result = ApplyText(replaced, false);
    // The selection goes and the caret moves even when ApplyText reports 1; only the result tells
    // the caller.
    ClearSelection();
    SetCaretPosition(start + text.GetLength(), true);
    return result;
}

int LTextBox::GetNextWordPosition(int position) const
{
    const WCHAR* text = GetText().GetString();
    const int length = GetLength();
    int i = std::clamp(position, 0, length);
    // Skips blanks, then a word, then the blanks after it, so the result is the start of the
    // following word or the end of the text. In "foo bar", position 1 leads to 4.
    while (i < length && IsSpace(text[i]))
    {
        ++i;
    }
    while (i < length && !IsSpace(text[i]))
    {
        ++i;
    }
    while (i < length && IsSpace(text[i]))
    {
        ++i;
    }
    return i;
}

int LTextBox::GetPreviousWordPosition(int position) const
{
    const WCHAR* text = GetText().GetString();
    int i = std::clamp(position, 0, GetLength());
    // Skips blanks to the left, then the word before them: in "foo bar", position 7 leads to 4,
    // and 4 leads to 0.
    while (i > 0 && IsSpace(text[i - 1]))
    {
        --i;
    }
    while (i > 0 && !IsSpace(text[i - 1]))
    {
        --i;
    }
    return i;
}

void LTextBox::SelectWordAtCaret()
{
    ClearSelection();
    const WCHAR* text = GetText().GetString();
    const int start = GetPreviousWordPosition(m_Caret);
    // With nothing selected, this also sets the anchor to the start of the word, from which
    // ExtendSelectionTo selects below.
    SetCaretPosition(start, false);
    int end = GetNextWordPosition(start);
    // The next word position lies behind the trailing blanks, which do not belong to the
    // selection. In "foo bar" with the caret at 1, the end goes from 4 back to 3.
    while (end > start && IsSpace(text[end - 1]))
    {
        --end;
    }
    ExtendSelectionTo(end);
}

int LTextBox::SetScrollOffset(PointT<double> offset)
{
    // A call made while another is still at work is refused with 1, since the steps below can lead
    // back here.
    if (m_ScrollingGuard)
    {
        return 1;
    }
    m_ScrollingGuard = true;
    const int result = LScrollView::SetScrollOffset(offset);
    const double x = GetScrollOffset().x;
    // Ends the horizontal animation once the text has reached either end, where there is nothing
    // left to scroll.
    if (IsScrollAnimationRunning(0) && (x <= 0.0 || x >= GetHorizontalScrollEnd()))
    {
        StopScrollAnimation(0);
    }
    const ConstRCPtr<LRootWindow>& root = GetRootWindow();
    // While dragging, the text can move under a pointer that stands still and sends no mouse
    // events. The selection end is therefore taken again from the current cursor position, turned
    // into the box's own coordinates.
    if ((GetConditions() & kLeftDrag) != 0 && root)
    {
        const PointT<LONG> cursor = root.GetMutable()->GetCursorPosition();
        const PointT<double> corner = GetRootRect();
        ExtendSelectionTo(GetPositionAtClamped(PointT<double>{static_cast<double>(cursor.x) - RoundHalfAwayFromZero(corner.x),
                                                              static_cast<double>(cursor.y) - RoundHalfAwayFromZero(corner.y)}));
    }
    else
    {
        // The highlight is stored at scrolled positions, so it has to be rebuilt for the new
        // offset.
        UpdateLook();
    }
    m_ScrollingGuard = false;
    return result;
}

void LTextBox::RenewIdleSubscriptions()
{
    if (RCPtr<LMenuDescriptor> menu = CreateEditMenu())
    {
        SetContextMenu(ConstRCPtr<LMenuDescriptor>(menu.Get()));
    }
    // The box's own idle use (a focused caret) must follow it to the new window.
    LScrollView::RenewIdleSubscriptions();
}

RCPtr<LMenuDescriptor> LTextBox::CreateEditMenu()
{
    LFrameworkApp* app = LFrameworkApp::GetApp();
    // Without a string table there are no labels, and the caller keeps whatever context menu is
    // set.
    if (app == nullptr || !app->GetFrameworkStringTable())
    {
        return nullptr;
    }
    RCPtr<LMenuDescriptor> menu = CreateMenuDescriptor();
    for (const EditMenuItem& item : kEditMenu)
    {
        Text label;
        app->GetFrameworkStringTable()->GetString(Text(item.label), label);
        menu->InsertItem(menu->GetItemCount(), label, Text(item.command), true, false);
    }
    return menu;
}

void LTextBox::OnLeftButtonDown(const ConstRCPtr<LMouseButtonParam>& param)
{
    if (!param)
    {
        return;
    }
    const int position =
        GetPositionAt(PointT<double>{static_cast<double>(param->GetX()), static_cast<double>(param->GetY())});
    if ((param->GetModifiers() & KeyCode::kFlagShift) != 0)
    {
        // Shift keeps the anchor of the earlier caret or selection and moves only the other end.
        ExtendSelectionTo(position);
        return;
    }
    ClearSelection();
    SetCaretPosition(position, false);
    m_Anchor = position;
}

void LTextBox::OnMouseMoved(const ConstRCPtr<LPointWithModifiersParam>& param)
{
    if (!param || (GetConditions() & kLeftDrag) == 0)
    {
        return;
    }
    const PointT<double> point{static_cast<double>(param->GetX()), static_cast<double>(param->GetY())};
    // The clamped position keeps the selection end among the visible characters; going beyond them
    // is left to the scrolling started next.
    ExtendSelectionTo(GetPositionAtClamped(point));
    UpdateDragScrolling(point.x);
}

void LTextBox::UpdateDragScrolling(double pointerX)
{
    const RectT<double> area = GetTextArea();
    const double end = GetHorizontalScrollEnd();
    double velocity = 0.0;
    // Scrolling starts only when there is text left on that side. With the area starting at 4, a
    // pointer at 2 gives -(4 - 2 + 1) * 15 = -45 pixels per second.
    if (pointerX < area.x && GetScrollOffset().x > 0.0)
    {
        velocity = -(area.x - pointerX + 1.0) * kDragScrollSpeed;
    }
    else if (pointerX >= area.x + area.width && GetScrollOffset().x < end)
    {
        // The first pixel past the right edge already counts as 1, which gives 15 pixels per
        // second.
        velocity = (pointerX - (area.x + area.width) + 1.0) * kDragScrollSpeed;
    }
    if (velocity == 0.0)
    {
        StopScrollAnimation(0);
        return;
    }
    StartScrollAnimation(0, velocity, end, 0.0, nullptr);
}

void LTextBox::LeftClickHook(const ConstRCPtr<LMouseButtonParam>& param)
{
    if (param && (param->IsDoubleClick() || (param->GetModifiers() & KeyCode::kFlagCtrl) != 0))
    {
        SelectWordAtCaret();
    }
}

int LTextBox::DrawOverLooks(const RCPtr<LRenderer>& renderer)
{
    if (!renderer || !HasFocus() || !m_CaretVisible)
    {
        return 0;
    }
    const PointT<double> scroll = GetScrollOffset();
    // The caret rectangle is kept without scrolling, so the offset is subtracted at each draw. The
    // clamp keeps the conversion to float exact for whole pixels.
    const float sx = static_cast<float>(std::clamp(scroll.x, -kFloatLimit, kFloatLimit));
    const float sy = static_cast<float>(std::clamp(scroll.y, -kFloatLimit, kFloatLimit));
    const PointT<float> top{m_CaretRect.x - sx, m_CaretRect.y - sy};
    const PointT<float> bottom{top.x, m_CaretRect.y + m_CaretRect.height - sy};
    const std::uint32_t beneath = GetLookColorAt(
        PointT<int>{RoundToInt(static_cast<double>(top.x)), RoundToInt(static_cast<double>(top.y))},
        GetVisibleLookIndex());
    // The mean of the three color channels beneath the caret decides its color: up to 128 it is
    // drawn white, above that black, so it stands out from the background.
    const int average =
        static_cast<int>(((beneath >> 16) & 0xFF) + ((beneath >> 8) & 0xFF) + (beneath & 0xFF)) / 3;
    renderer->DrawLine(top, bottom, ColorT<float>(average <= 128 ? 0xFFFFFFFFu : 0xFF000000u), 1.0f);
    return 0;
}

LControl::Text LTextBox::GetToolTipText() const
{
    // A text that does not fit is shown in full as the tool tip, ahead of the tool tip set for the
    // control.
    return IsTextClipped() ? GetText() : LScrollView::GetToolTipText();
}

RectT<double> LTextBox::GetTextArea() const
{
    const RCPtr<LLook>& look = GetLook(kNormalLook);
    if (!look || !look->GetTextBlock())
    {
        // Without a laid-out text block the whole box serves as text area.
        return RectT<double>{0.0, 0.0, GetWidth(), GetHeight()};
    }
    const PointT<LONG> position = look->GetTextPosition();
    return RectT<double>{static_cast<double>(position.x), static_cast<double>(position.y),
                         static_cast<double>(look->GetTextBlock()->GetAreaWidth()),
                         static_cast<double>(look->GetTextBlock()->GetAreaHeight())};
}

float LTextBox::MeasureWidth(const Text& text) const
{
    LFrameworkApp* app = LFrameworkApp::GetApp();
    if (text.IsEmpty() || app == nullptr || !GetFont())
    {
        return 0.0f;
    }
    const ConstRCPtr<LMeasurementRenderer> renderer = app->GetMeasurementRenderer();
    if (!renderer)
    {
        return 0.0f;
    }
    const RectT<float> measured = renderer->MeasureText(text, GetFont());
    // The right edge, not the bare width, so space in front of the first character is included.
    return measured.x + measured.width;
}

RectT<float> LTextBox::GetCharacterRect(int index) const
{
    const RectT<double> area = GetTextArea();
    RectT<float> line{};
    const RCPtr<LLook>& look = GetLook(kNormalLook);
    if (look && look->GetTextBlock())
    {
        line = look->GetTextBlock()->GetLineRect(0);
    }
    index = std::clamp(index, 0, GetLength());
    // The whole text before the index is measured at once, not summed up character by character,
    // so spacing between characters is counted as drawn. The index after the last character is
    // valid and gives the end of the text with width 0.
    const float left = static_cast<float>(area.x) + line.x + MeasureWidth(GetText().Left(index));
    const float width = index < GetLength() ? MeasureWidth(GetText().Mid(index, 1)) - 1.0f : 0.0f;
    return RectT<float>{left, static_cast<float>(area.y) + line.y, width, line.height};
}

void LTextBox::UpdateCaretRect()
{
    const RectT<double> area = GetTextArea();
    RectT<float> line{};
    const RCPtr<LLook>& look = GetLook(kNormalLook);
    if (look && look->GetTextBlock())
    {
        line = look->GetTextBlock()->GetLineRect(0);
    }
    // The caret stands one pixel left of the character it precedes and is as high as the font, or
    // has height 0 without one.
    m_CaretRect = RectT<float>{static_cast<float>(area.x) + line.x + MeasureWidth(GetText().Left(m_Caret)) - 1.0f,
                               static_cast<float>(area.y) + line.y, 1.0f,
                               GetFont() ? static_cast<float>(GetFont()->GetHeight()) : 0.0f};
}

int LTextBox::GetPositionAt(PointT<double> point) const
{
    // Character rectangles are laid out before scrolling.
    const double x = point.x + GetScrollOffset().x;
    int low = 0;
    int high = GetLength() - 1;
    // A binary search over the characters, so a long text needs only a few measurements. Each
    // character reaches up to the left edge of the next one, which leaves no gaps between them.
    while (low <= high)
    {
        const int middle = low + (high - low) / 2;
        const RectT<float> character = GetCharacterRect(middle);
        const float next = GetCharacterRect(middle + 1).x;
        if (x < static_cast<double>(character.x))
        {
            high = middle - 1;
        }
        else if (x >= static_cast<double>(next))
        {
            low = middle + 1;
        }
        else
        {
            // The right half of a character counts as the position after it. For a character at 10
            // with width 7 the middle is 13.5, so 13 gives the position before it and 14 the one
            // after.
            return x > static_cast<double>(character.x) + static_cast<double>(character.width) / 2.0 ? middle + 1
                                                                                                       : middle;
        }
    }
    // Left of the text the search ends with low at 0, right of it with low at the length.
    return std::clamp(low, 0, GetLength());
}

int LTextBox::GetPositionAtClamped(PointT<double> point) const
{
    const RectT<double> area = GetTextArea();
    // The last pixel inside is at width - 1. The inner max keeps the upper bound from falling
    // below the lower one in an empty area, which std::clamp does not allow.
    point.x = std::clamp(point.x, area.x, std::max(area.x, area.x + area.width - 1.0));
    point.y = std::clamp(point.y, area.y, std::max(area.y, area.y + area.height - 1.0));
    return GetPositionAt(point);
}

double LTextBox::GetHorizontalScrollEnd() const
{
    // A text 250 wide in an area of 200 can scroll by 53, while one of 100 gives a negative value
    // and is held at 0.
    return std::max(0.0, GetClientExtent().x - GetTextArea().width + kScrollEndMargin);
}
} // namespace OV
