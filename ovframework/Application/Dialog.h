#pragma once

// A control whose top-level instance is a dialog, and the payload a receiver of its closing
// notification sets to keep it open. User-interface thread only.

#include "ovframework/ControlBase/Control.h"

namespace OV
{
class LCancelArgs : public virtual LRefCountedObject
{
public:
    bool cancel = false;
};

class LDialog : public LControl
{
public:
    LDialog(const ConstRCPtr<LControl>& parent, const Text& name);

    using LControl::Close;
    // "NID_DIALOG_CLOSING" (cancellable through its LCancelArgs), then the end of the dialog's
    // root window with result, "NID_DIALOG_CLOSED" and OnClosed.
    void Close(int result);
    virtual void OnClosed();

    int GetResult() const { return m_Result; }

private:
    int m_Result = 0;
};
} // namespace OV
