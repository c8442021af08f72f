/*
 * Exchanges content between the application and the system clipboard and forwards edit requests to
 * controls. SetText writes text as real clipboard data or marks another object with a private
 * format, and GetText answers from the cached content while the sequence number or the marker
 * shows that it still applies. The edit path is separate: Initialize registers the requests,
 * Receive dispatches them to their handlers, and PerformEdit passes the operation to the focus
 * control's edit target. Receive dispatches nothing until Initialize has succeeded.
 */
#include "ovframework/Application/Clipboard.h"

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/Control.h"
#include "ovframework/ObjectBase/FailedResultException.h"
#include "ovframework/ObjectBase/WrapperStringable.h"
#include "ovframework/notification/NotificationCenter.h"
#include "ovframework/notification/NotificationCenterManager.h"

#include <cstring>

namespace OV
{
namespace
{
using Text = StringT<WCHAR, char>;

// The first root window's window, the owner the clipboard is opened with; none without one.
HWND OwnerWindow()
{
    LFrameworkApp* app = LFrameworkApp::GetApp();
    RCPtr<LRootWindow> first = app != nullptr ? app->GetRootWindow(0) : RCPtr<LRootWindow>();
    if (!first || first->GetOSWindow() == nullptr)
    {
        return nullptr;
    }
    return first->GetOSWindow()->GetWindowHandle();
}

// A movable block holding bytes, handed to the clipboard; freed again when the clipboard does
// not take it.
bool PutBlock(UINT format, const void* bytes, SIZE_T count)
{
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, count);
    if (memory == nullptr)
    {
        return false;
    }
    void* target = GlobalLock(memory);
    if (target == nullptr)
    {
        GlobalFree(memory);
        return false;
    }
    std::memcpy(target, bytes, count);
    GlobalUnlock(memory);
    // On success the block belongs to the system and must not be freed or touched here.
    if (SetClipboardData(format, memory) == nullptr)
    {
        GlobalFree(memory);
        return false;
    }
    return true;
}

// The text of a block, read no further than the block's size: a block need not end in a NUL.
RCPtr<LRefCountedObject> ReadText(HANDLE data, bool wide)
{
    if (data == nullptr)
    {
        return RCPtr<LRefCountedObject>();
    }
    const void* bytes = GlobalLock(data);
    if (bytes == nullptr)
    {
        return RCPtr<LRefCountedObject>();
    }
    SIZE_T size = GlobalSize(data);
    SIZE_T units = wide ? size / sizeof(WCHAR) : size;
    // Units are whole characters: a 10-byte wide block gives 5. A block with too many of them is
    // cut so that the limit stays below Text::kWholeText.
    int limit =
        units < static_cast<SIZE_T>(Text::kWholeText) ? static_cast<int>(units) : Text::kWholeText - 1;
    Text text;
    if (wide)
    {
        text.Assign(static_cast<const WCHAR*>(bytes), limit);
    }
    else
    {
        text.Assign(static_cast<const char*>(bytes), limit);
    }
    GlobalUnlock(data);
    return RCPtr<LRefCountedObject>(LStringTag::Create(text));
}
} // namespace

LClipboard::LClipboard() = default;

LClipboard::~LClipboard() = default;

OVRESULT LClipboard::Initialize()
{
    struct Request
    {
        const WCHAR* id;
        LNotificationHandler<LClipboard>::Binding binding;
        int line;
    };
    const Request requests[] = {
        {u"NID_EDIT_CUT_REQ", &LClipboard::OnCut, 41},
        {u"NID_EDIT_COPY_REQ", &LClipboard::OnCopy, 42},
        {u"NID_EDIT_PASTE_REQ", &LClipboard::OnPaste, 43},
        {u"NID_EDIT_DELETE_REQ", &LClipboard::OnDelete, 44},
    };
    try
    {
        m_Handlers = new LNotificationHandler<LClipboard>(this);
        RCPtr<LNotificationDistributor> center(GetApplicationNotificationCenter());
        for (const Request& request : requests)
        {
            CheckResult(m_Handlers->AddHandler(request.binding, center, request.id),
                        "OV::LClipboard::Initialize", "System\\ClipBoard", request.line);
        }
    }
    catch (const FailedResultException&)
    {
        return E_FAIL;
    }
    // Set only after all four registrations, so that Receive ignores requests from a partly
    // registered set.
    m_Initialized = true;
    return 0;
}

void LClipboard::Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                         const ConstRCPtr<LNotification>& notification)
{
    if (m_Initialized)
    {
        m_Handlers->Dispatch(sender, notification);
    }
}

int LClipboard::OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id)
{
    // There is no handler table before Initialize has run.
    if (m_Handlers)
    {
        m_Handlers->RemoveHandler(distributor, id);
    }
    return LNotificationClient::OnRegistrationDropped(distributor, id);
}

int LClipboard::OnCut(const ConstRCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&)
{
    PerformEdit(kCut);
    return 1;
}

int LClipboard::OnCopy(const ConstRCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&)
{
    PerformEdit(kCopy);
    return 1;
}

int LClipboard::OnPaste(const ConstRCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&)
{
    PerformEdit(kPaste);
    return 1;
}

int LClipboard::OnDelete(const ConstRCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&)
{
    PerformEdit(kDelete);
    return 1;
}

bool LClipboard::HoldsOwnMarker() const
{
    // A null m_MarkerOwner is ruled out first, because GetClipboardOwner also returns null when
    // nobody owns the clipboard and would then match.
    return m_MarkerOwner != nullptr && IsClipboardFormatAvailable(CF_PRIVATEFIRST) &&
           GetClipboardOwner() == m_MarkerOwner;
}

ConstRCPtr<LRefCountedObject> LClipboard::GetText()
{
    // The system raises the sequence number when the clipboard changes, so an equal one means the
    // cached content is current and the clipboard need not be opened.
    if (GetClipboardSequenceNumber() == m_SequenceNumber || HoldsOwnMarker())
    {
        return m_Content;
    }
    bool wide = IsClipboardFormatAvailable(CF_UNICODETEXT) != FALSE;
    if (!wide && !IsClipboardFormatAvailable(CF_TEXT))
    {
        m_Content = nullptr;
        return m_Content;
    }
    // Another program may have the clipboard open. The last known content is returned, and the old
    // sequence number makes the next call try again.
    if (!OpenClipboard(OwnerWindow()))
    {
        return m_Content;
    }
    m_Content = ReadText(GetClipboardData(wide ? CF_UNICODETEXT : CF_TEXT), wide);
    CloseClipboard();
    // Lets the next call return the cached object until the clipboard changes.
    m_SequenceNumber = GetClipboardSequenceNumber();
    return m_Content;
}

OVRESULT LClipboard::SetText(const ConstRCPtr<LRefCountedObject>& object)
{
    if (m_Busy)
    {
        return 1;
    }
    m_Busy = true;
    // Kept to be put back if the clipboard cannot be opened or emptied.
    ConstRCPtr<LRefCountedObject> previous = m_Content;
    m_Content = object;
    if (!object)
    {
        m_Busy = false;
        return 0;
    }
    HWND owner = OwnerWindow();
    if (!OpenClipboard(owner))
    {
        m_Content = previous;
        m_Busy = false;
        return E_FAIL;
    }
    // EmptyClipboard makes the opening window the owner, which HoldsOwnMarker later compares, and
    // sends WM_DESTROYCLIPBOARD to the previous owner; m_Busy stops a SetText coming back through
    // it.
    if (!EmptyClipboard())
    {
        CloseClipboard();
        m_Content = previous;
        m_Busy = false;
        return E_FAIL;
    }
    OVRESULT result = 0;
    if (const auto* text = dynamic_cast<const LStringTag*>(object.Get()))
    {
        const Text& wide = *text;
        StringT<char, WCHAR> utf8 = wide.ToUTF8();
        // The terminating NUL goes along: "ab" takes 3 units, 6 bytes in UTF-16 and 3 in UTF-8.
        // Both formats are tried even when the first fails.
        bool unicodePut = PutBlock(CF_UNICODETEXT, wide.GetString(),
                                   (static_cast<SIZE_T>(wide.GetLength()) + 1) * sizeof(WCHAR));
        bool utf8Put = PutBlock(CF_TEXT, utf8.GetString(), static_cast<SIZE_T>(utf8.GetLength()) + 1);
        result = unicodePut && utf8Put ? 0 : E_FAIL;
    }
    else
    {
        // Delayed rendering with nothing to render: the object itself stays in this process.
        SetLastError(ERROR_SUCCESS);
        // The return value is null for delayed rendering whether or not it worked, so the last
        // error, cleared before, decides.
        SetClipboardData(CF_PRIVATEFIRST, nullptr);
        result = GetLastError() != ERROR_SUCCESS ? E_FAIL : 0;
        m_MarkerOwner = owner;
    }
    CloseClipboard();
    // Read after closing so that it covers this call's own changes and GetText returns m_Content
    // without reopening the clipboard.
    m_SequenceNumber = GetClipboardSequenceNumber();
    m_Busy = false;
    return result;
}

RCPtr<LControl> LClipboard::GetEditTarget() const
{
    LFrameworkApp* app = LFrameworkApp::GetApp();
    RCPtr<LRootWindow> active = app != nullptr ? app->GetActiveRootWindow() : RCPtr<LRootWindow>();
    if (!active || !active->GetFocusControl())
    {
        return RCPtr<LControl>();
    }
    // The focus control may name another control as the target; it counts only if it says itself
    // that it is an edit target.
    RCPtr<LControl> target = active->GetFocusControl().GetMutable()->GetEditTarget();
    return target && target->IsEditTarget() ? target : RCPtr<LControl>();
}

bool LClipboard::CanPerformEdit(int operation)
{
    RCPtr<LControl> target = GetEditTarget();
    return target && target->CanPerformEdit(operation);
}

int LClipboard::PerformEdit(int operation)
{
    RCPtr<LControl> target = GetEditTarget();
    // Asked again here, since the request handlers call this method without a CanPerformEdit
    // beforehand.
    if (target && target->CanPerformEdit(operation))
    {
        return target->PerformEdit(operation);
    }
    return 1;
}

RCPtr<LClipboard> CreateClipboard()
{
    return RCPtr<LClipboard>(new LClipboard);
}
} // namespace OV
