/*
 * Tests the clipboard service together with a main window of the application, which becomes the
 * clipboard's owner and hears when its content is emptied. One path leads from an edit
 * notification through the service to the active root window, its focus control and the enclosing
 * control that accepts edits. The other leads from the clipboard back through the window to the
 * service. Activation arrives as window messages, so the message queue is pumped before its effect
 * is checked.
 */
#include "ovframework/Application/Clipboard.h"
#include "ovframework/Application/OSWindow.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ObjectBase/WrapperStringable.h"
#include "ovframework/notification/NotificationCenter.h"
#include "ovframework/notification/NotificationCenterManager.h"
#include "tests/ovframework/ControlBase/TestControl.h"
#include "tests/support/ui/AppFixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
using OV::LClipboard;
using OV::RCPtr;

// A control that edits: it can do everything but paste and records what it was asked.
class EditingControl : public controltest::TestControl
{
public:
    EditingControl(const OV::ConstRCPtr<OV::LControl>& parent, std::vector<int>* performed)
        : TestControl(parent, u"editor"), m_Performed(performed)
    {
    }
    bool IsEditTarget() const override { return true; }
    bool CanPerformEdit(int operation) const override { return operation != LClipboard::kPaste; }
    // Records without checking the operation, so a paste that got past CanPerformEdit would show
    // up in the list.
    int PerformEdit(int operation) override
    {
        m_Performed->push_back(operation);
        return 0;
    }

private:
    // Not owned: the test's vector has to outlive each use of this control.
    std::vector<int>* m_Performed;
};

class ClipboardWindowTest : public uitest::AppFixture
{
protected:
    void SetUp() override
    {
        uitest::AppFixture::SetUp();
        ASSERT_EQ(App().CreateMainWindow(2), 0);
        window = App().WindowAt(0)->GetWindowHandle();
    }
    // The service is unregistered and released first, while the application it works with still
    // exists.
    void TearDown() override
    {
        clipboard->UnregisterAll();
        clipboard = nullptr;
        uitest::AppFixture::TearDown();
    }

    HWND window = nullptr;
    RCPtr<LClipboard> clipboard = OV::CreateClipboard();
};

TEST_F(ClipboardWindowTest, AnObjectStaysInTheProcessWhileItsMarkerIsOnTheClipboard)
{
    // This object is no string, so only a marker in a private format goes on the clipboard; the
    // object itself is handed back by pointer.
    RCPtr<OV::LRefCountedObject> object(new OV::LTaggableObject);
    ASSERT_EQ(clipboard->SetText(object), 0);
    EXPECT_EQ(GetClipboardOwner(), window);
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_PRIVATEFIRST));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_EQ(clipboard->GetText().Get(), object.Get());

    // Another program puts the same private format: it is not this service's object.
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    // The format alone is not enough to get the object back: this block carries the same format
    // but was not put there by the service.
    HGLOBAL forged = GlobalAlloc(GMEM_MOVEABLE, 4);
    ASSERT_NE(SetClipboardData(CF_PRIVATEFIRST, forged), nullptr);
    ASSERT_TRUE(CloseClipboard());
    EXPECT_FALSE(clipboard->GetText());

    ASSERT_TRUE(sim::ForeignClipboard::SetText(u"text"));
    const auto* tag = dynamic_cast<const OV::LStringTag*>(clipboard->GetText().Get());
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(std::u16string(tag->GetString()), u"text");
}

TEST_F(ClipboardWindowTest, EditRequestsReachTheEditTargetOfTheActiveWindowsFocusControl)
{
    RCPtr<OV::LRootWindow> root = App().GetRootWindow(0);
    std::vector<int> performed;
    // The tree is top, then editor, then field. The focus goes to the innermost one, so a request
    // has to climb from field to editor to be answered.
    auto top = controltest::Make(nullptr, u"top");
    RCPtr<EditingControl> editor(new EditingControl(top, &performed));
    auto field = controltest::Make(editor, u"field");
    ASSERT_EQ(root->SetMainControl(top), 0);
    ASSERT_EQ(clipboard->Initialize(), 0);

    // No active window: nothing is asked.
    sim::Input::Deactivate();
    // Lets the deactivation message be handled; until then the window could still count as active.
    sim::PumpUntilIdle();
    root->SetFocusControl(field);
    EXPECT_FALSE(clipboard->CanPerformEdit(LClipboard::kCopy));
    EXPECT_EQ(clipboard->PerformEdit(LClipboard::kCopy), 1);

    sim::Input::Activate(window);
    sim::PumpUntilIdle();
    ASSERT_EQ(App().GetActiveRootWindow().Get(), root.Get());
    root->SetFocusControl(field);
    EXPECT_TRUE(clipboard->CanPerformEdit(LClipboard::kCopy));
    EXPECT_FALSE(clipboard->CanPerformEdit(LClipboard::kPaste));

    RCPtr<OV::LNotificationCenter> center = OV::GetApplicationNotificationCenter();
    for (const WCHAR* id :
         {u"NID_EDIT_CUT_REQ", u"NID_EDIT_COPY_REQ", u"NID_EDIT_PASTE_REQ", u"NID_EDIT_DELETE_REQ"})
    {
        center->Send(OV::LNotification::Create(id, nullptr));
    }
    // Four requests were sent and three arrived, in the order sent. The missing paste shows that
    // the service asks CanPerformEdit before it calls PerformEdit.
    EXPECT_EQ(performed, (std::vector<int>{LClipboard::kCut, LClipboard::kCopy, LClipboard::kDelete}));
    EXPECT_EQ(clipboard->PerformEdit(LClipboard::kPaste), 1);
    // Takes the controls out of the window, which outlives this test body, because the editor
    // points at the local vector.
    root->SetMainControl(nullptr);
}

TEST_F(ClipboardWindowTest, ItsOwnEmptyingComingBackThroughTheWindowIsIgnored)
{
    // The application's own service is used here, not the fixture's, since the window passes its
    // clipboard messages to that one.
    RCPtr<LClipboard> service = App().GetClipboard();
    ASSERT_TRUE(service);
    RCPtr<OV::LRefCountedObject> first(OV::LStringTag::Create(controltest::Text(u"first")));
    RCPtr<OV::LRefCountedObject> second(OV::LStringTag::Create(controltest::Text(u"second")));
    ASSERT_EQ(service->SetText(first), 0);
    // Emptying the clipboard the window owns sends it WM_DESTROYCLIPBOARD, which reaches the
    // service inside the running write.
    ASSERT_EQ(service->SetText(second), 0);
    EXPECT_EQ(GetClipboardOwner(), window);
    // If the message raised by the service's own emptying were taken for a foreign one, the second
    // object would be forgotten here.
    EXPECT_EQ(service->GetText().Get(), second.Get());

    // Another program's emptying is heard the same way and forgets the content.
    ASSERT_TRUE(sim::ForeignClipboard::Empty());
    EXPECT_FALSE(service->GetText());
    ASSERT_EQ(service->SetText(first), 0);
    EXPECT_EQ(service->GetText().Get(), first.Get());
}
} // namespace
