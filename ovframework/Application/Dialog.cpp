/*
 * Closes a dialog in steps: receivers may cancel first, then the root window of the topmost
 * control ends and the closed notification goes out.
 */
#include "ovframework/Application/Dialog.h"

#include "ovframework/Application/RootWindow.h"
#include "ovframework/notification/Notification.h"

namespace OV
{
LDialog::LDialog(const ConstRCPtr<LControl>& parent, const Text& name) : LControl(parent, name) {}

void LDialog::Close(int result)
{
    // Keeps the dialog alive through the notifications and EndWindow, which may release the last
    // other reference.
    RCPtr<LDialog> self(this);
    m_Result = result;
    RCPtr<LCancelArgs> args(new LCancelArgs());
    Send(LNotification::Create(u"NID_DIALOG_CLOSING", args));
    if (args->cancel)
    {
        return;
    }
    RCPtr<LControl> top = GetTopControl();
    ConstRCPtr<LRootWindow> rootWindow = top ? top->GetRootWindow() : ConstRCPtr<LRootWindow>();
    if (rootWindow)
    {
        rootWindow.GetMutable()->EndWindow(result);
    }
    Send(LNotification::Create(u"NID_DIALOG_CLOSED", nullptr));
    OnClosed();
}

void LDialog::OnClosed() {}
} // namespace OV
