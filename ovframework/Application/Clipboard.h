#pragma once

// The application's clipboard service: text goes to the system clipboard as UTF-16 and as
// UTF-8, any other object stays in this process behind a private marker, and the application's
// edit requests (cut, copy, paste, delete) go to the edit target of the active window's focus
// control. User-interface thread only; the busy flag guards against re-entry through window
// messages, not against threads.

#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/notification/NotificationClient.h"
#include "ovframework/notification/NotificationHandler.h"
#include "win32/windows.h"

namespace OV
{
class LControl;

class LClipboard : public LNotificationClient
{
public:
    // Edit operations handed to controls.
    static constexpr int kDelete = 0;
    static constexpr int kCut = 1;
    static constexpr int kCopy = 2;
    static constexpr int kPaste = 3;

    LClipboard();
    ~LClipboard() override;

    // Registers the four edit requests with the application's notification center; E_FAIL
    // when a registration fails.
    OVRESULT Initialize();
    // The text read from the system clipboard (a string tag), or the object this service put
    // there; null when the clipboard holds neither.
    ConstRCPtr<LRefCountedObject> GetText();
    // Null only forgets the content. 1 when a call is already running (the clipboard's own
    // WM_DESTROYCLIPBOARD coming back); E_FAIL when the clipboard could not be written, the
    // previous content then stays.
    OVRESULT SetText(const ConstRCPtr<LRefCountedObject>& object);
    bool CanPerformEdit(int operation);
    // The edit target's result; 1 when there is no target or it cannot do it.
    int PerformEdit(int operation);

    bool IsInitialized() const { return m_Initialized; }

    void Receive(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification) override;
    int OnRegistrationDropped(const RCPtr<LNotificationDistributor>& distributor, const WCHAR* id) override;

private:
    int OnCut(const ConstRCPtr<LNotificationDistributor>& sender,
              const ConstRCPtr<LNotification>& notification);
    int OnCopy(const ConstRCPtr<LNotificationDistributor>& sender,
               const ConstRCPtr<LNotification>& notification);
    int OnPaste(const ConstRCPtr<LNotificationDistributor>& sender,
                const ConstRCPtr<LNotification>& notification);
    int OnDelete(const ConstRCPtr<LNotificationDistributor>& sender,
                 const ConstRCPtr<LNotification>& notification);
    RCPtr<LControl> GetEditTarget() const;
    // Whether the private marker on the clipboard is the one this service put there.
    bool HoldsOwnMarker() const;

    RCPtr<LNotificationHandler<LClipboard>> m_Handlers;
    DWORD m_SequenceNumber = 0;
    ConstRCPtr<LRefCountedObject> m_Content;
    bool m_Initialized = false;
    bool m_Busy = false;
    // The window that owned the clipboard when the marker was put there: another program can
    // put the same format, and then it owns the clipboard.
    HWND m_MarkerOwner = nullptr;
};

RCPtr<LClipboard> CreateClipboard();
} // namespace OV
