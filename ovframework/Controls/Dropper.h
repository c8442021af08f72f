#pragma once

// Drag tokens: a control the user picks up with the left button and carries over the window;
// on release it is handed to the drop target under the pointer (drop, then drag-leave) and
// then removes itself from its parent at the next idle pass, taken or not. LDropper carries an
// object, LFileDropper a text; the owner that creates one fills it. User-interface thread only.

#include "ovframework/ControlBase/Control.h"

namespace OV
{
class LDropper : public LControl
{
public:
    LDropper(const ConstRCPtr<LControl>& parent, const Text& name);

    int EndDragMove() override;
    void OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param) override;
    int OnCreated() override;

    const RCPtr<LRefCountedObject>& GetPayload() const { return m_Payload; }
    void SetPayload(const RCPtr<LRefCountedObject>& payload) { m_Payload = payload; }

    // The behaviour both token kinds share.
    static int EndDragMoveOf(LControl& dropper, RCPtr<LControl> target);
    static void PickUpOnPress(LControl& dropper, const ConstRCPtr<LConditionsParam>& param);
    static int ShowAsToken(LControl& dropper);

private:
    RCPtr<LRefCountedObject> m_Payload;
};

class LFileDropper : public LControl
{
public:
    LFileDropper(const ConstRCPtr<LControl>& parent, const Text& name);

    int EndDragMove() override;
    void OnConditionsChanged(const ConstRCPtr<LConditionsParam>& param) override;
    int OnCreated() override;

    const Text& GetFileText() const { return m_FileText; }
    void SetFileText(const Text& text) { m_FileText = text; }

private:
    Text m_FileText;
};
} // namespace OV
