/*
 * Tests how the application makes its main window and the windows of further root controls: style,
 * position, size, and what happens when creation fails. Each case builds an application from a
 * small skin document, optionally stores a window placement in the profile, and then creates the
 * window and measures it through Win32 calls. The order matters: the application must exist before
 * a placement can be stored, and the placement must be stored before the window is created. Tables
 * of rows repeat this with a new application for each row.
 */
#include "ovframework/Application/ApplicationBase.h"
#include "ovframework/Application/OSWindow.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/ControlBase/Control.h"
#include "ovframework/ControlBase/ControlFactory.h"
#include "tests/support/ui/AppFixture.h"
#include "win32/UserHarness.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace shelltest
{
namespace
{
using namespace OV;
using Text = StringT<WCHAR, char>;

constexpr DWORD kSizing = WS_THICKFRAME | WS_MAXIMIZEBOX;

class MainWindowTest : public uitest::AppFixture
{
protected:
    // An application whose one skin's main control has these layout attributes, beside the
    // further top-level controls given.
    void MakeAppWithMainControl(const std::string& layout, const std::string& others = "")
    {
        const std::string document =
            "<Skins_Definitions><Application Name=\"Shell\"><Skins><Skin Name=\"Default\">"
            "<SubControl Class=\"Test.Panel\" Name=\"mainControl\" " +
            layout + "/>" + others + "</Skin></Skins></Application></Skins_Definitions>";
        // Table tests call this once per row, so the application of the row before is shut down
        // before another takes its place.
        if (m_App)
        {
            m_App->Shutdown();
        }
        RCPtr<LControlFactory> factory = LControlFactory::Create(Text(u"Shell"));
        // Parsed from memory with an explicit size. A document that fails to parse ends this
        // helper before any application is made from it.
        ASSERT_EQ(factory->ParseXml(document.data(), document.size()), 0);
        MakeApp(factory);
        // After SetRegistryKey, MFC's profile functions work on the registry under this key and
        // not on an INI file. StorePlacement relies on it.
        WinApp().SetRegistryKey(u"Shell Works");
        ASSERT_EQ(App().RunApplicationStartup(), 0);
    }
    HWND CreateMain()
    {
        // The qualified name runs the base class's implementation, whatever the test application
        // overrides. A failure is recorded but does not stop the caller, which receives null if
        // there is no main window.
        EXPECT_EQ(App().LApplicationBase::CreateMainWindow(2), 0);
        return App().GetMainOSWindow() != nullptr ? App().GetMainOSWindow()->GetSafeHwnd() : nullptr;
    }
    // Takes raw bytes and a count, not a WINDOWPLACEMENT, so that blobs of a wrong size can be
    // stored too. Call it after MakeAppWithMainControl and before CreateMain.
    void StorePlacement(const void* data, UINT bytes)
    {
        ASSERT_TRUE(WinApp().WriteProfileBinary(uitest::TestApplication::kWindowClassName, u"WP",
                                                static_cast<LPBYTE>(const_cast<void*>(data)), bytes));
    }
    static WINDOWPLACEMENT Placement(RECT normal)
    {
        WINDOWPLACEMENT placement = {};
        placement.length = sizeof placement;
        placement.showCmd = SW_SHOWNORMAL;
        placement.rcNormalPosition = normal;
        return placement;
    }
    static RECT WindowRect(HWND window)
    {
        RECT rect = {};
        GetWindowRect(window, &rect);
        return rect;
    }
    // A control made from the top-level descriptor of that name, as a dialog would be.
    RCPtr<LControl> MakeRootControl(const char16_t* name)
    {
        RCPtr<LControlFactory> factory = App().GetControlFactory();
        // The parent is null, which makes the control the root of its own tree and not a child of
        // the main control.
        return factory->CreateControl(factory->FindTopLevelDescriptor(Text(name)), nullptr);
    }
};

// A 300 x 200 control at (40, 30) of the main window's client area.
constexpr const char* kDialog = "<SubControl Class=\"Framework.Panel\" Name=\"dialog\" XPositionAbs=\"40\" "
                                "YPositionAbs=\"30\" XSizeAbs=\"300\" YSizeAbs=\"200\"/>";

TEST_F(MainWindowTest, StyleFollowsTheMainControlsSizeLimits)
{
    struct Row
    {
        const char* layout;
        DWORD sizing;
    };
    const Row rows[] = {
        // No limits at all: sizing frame and maximise box.
        {"XSizeAbs=\"300\" YSizeAbs=\"200\"", kSizing},
        // Equal non-zero minimum and maximum: a fixed window.
        {"XSizeAbs=\"300\" YSizeAbs=\"200\" XMinSizeAbs=\"300\" YMinSizeAbs=\"200\" XMaxSizeAbs=\"300\" "
         "YMaxSizeAbs=\"200\"",
         0},
        // A minimum and a larger maximum: sizing frame, but no maximise box.
        {"XSizeAbs=\"300\" YSizeAbs=\"200\" XMinSizeAbs=\"100\" XMaxSizeAbs=\"600\"", WS_THICKFRAME},
        // Every limit following a control: fixed.
        {"XSizeAbs=\"300\" YSizeAbs=\"200\" XMinSizeToControl=\"a\" YMinSizeToControl=\"a\" XMaxSizeToControl=\"a\" "
         "YMaxSizeToControl=\"a\"",
         0},
    };
    for (const Row& row : rows)
    {
        MakeAppWithMainControl(row.layout);
        HWND window = CreateMain();
        ASSERT_NE(window, nullptr) << row.layout;
        const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
        // Caption, system menu and minimise box are expected in every row; only the two sizing
        // bits depend on the limits.
        EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX), static_cast<DWORD>(WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX))
            << row.layout;
        EXPECT_EQ(style & kSizing, row.sizing) << row.layout;
        // The window goes before the next row shuts its application down and builds another.
        DestroyWindow(window);
    }
}

TEST_F(MainWindowTest, MainWindowTakesPositionAndSizeFromTheLayout)
{
    MakeAppWithMainControl("XPositionAbs=\"40\" YPositionAbs=\"30\" XSizeAbs=\"300\" YSizeAbs=\"200\"");
    HWND window = CreateMain();
    const RECT rect = WindowRect(window);
    EXPECT_EQ(rect.left, 40);
    EXPECT_EQ(rect.top, 30);
    EXPECT_EQ(rect.right - rect.left, 300);
    EXPECT_EQ(rect.bottom - rect.top, 200);
}

TEST_F(MainWindowTest, MissingMainControlRaisesTheInvalidNameError)
{
    MakeAppWithMainControl("XSizeAbs=\"300\" YSizeAbs=\"200\"");
    // The document itself is valid and holds a control named mainControl. Only the name the
    // application looks up is changed, so the lookup is what fails.
    App().mainControlName = Text(u"noSuchControl");
    try
    {
        App().LApplicationBase::CreateMainWindow(2);
        ADD_FAILURE() << "no error";
    }
    catch (const std::runtime_error& error)
    {
        // rfind with position 0 matches only at the start of the text, so this is a prefix test
        // and whatever follows the last colon is left open.
        EXPECT_EQ(std::string(error.what()).rfind("Runtime Error : Null Pointer : Invalid Control Name : ", 0), 0u)
            << error.what();
    }
    EXPECT_EQ(App().GetMainOSWindow(), nullptr);
}

TEST_F(MainWindowTest, StoredPlacementIsPulledOntoTheDesktopAndCutToItsSize)
{
    struct Row
    {
        RECT stored;
        RECT expected;
    };
    // The desktop is 1920 x 1080.
    const Row rows[] = {
        {{500, 300, 900, 600}, {500, 300, 900, 600}},
        {{-100, 50, 300, 350}, {0, 50, 400, 350}},
        {{1800, 900, 2200, 1200}, {1520, 780, 1920, 1080}},
        {{-50, -60, 2500, 1300}, {0, 0, 1920, 1080}},
    };
    // A placement that overhangs is moved, not shrunk, as long as it fits. The second row is 400 x
    // 300 and sticks out 100 to the left, so it shifts right to 0..400. The third sticks out 280
    // to the right and 120 below, so 1800 becomes 1520 and 900 becomes 780. The fourth, 2550 x
    // 1360, is larger than the desktop and is cut to 1920 x 1080.
    for (const Row& row : rows)
    {
        MakeAppWithMainControl("XSizeAbs=\"300\" YSizeAbs=\"200\"");
        const WINDOWPLACEMENT placement = Placement(row.stored);
        StorePlacement(&placement, sizeof placement);
        HWND window = CreateMain();
        const RECT rect = WindowRect(window);
        EXPECT_EQ(rect.left, row.expected.left) << row.stored.left;
        EXPECT_EQ(rect.top, row.expected.top) << row.stored.left;
        EXPECT_EQ(rect.right, row.expected.right) << row.stored.left;
        EXPECT_EQ(rect.bottom, row.expected.bottom) << row.stored.left;
        DestroyWindow(window);
    }
}

TEST_F(MainWindowTest, StoredPlacementOfAnotherSizeOrLengthIsNotApplied)
{
    const WINDOWPLACEMENT good = Placement({500, 300, 900, 600});
    WINDOWPLACEMENT wrongLength = good;
    // This blob has the full number of bytes, but the length field inside it disagrees.
    wrongLength.length = 40;
    std::string longer(reinterpret_cast<const char*>(&good), sizeof good);
    // Four bytes too many: a blob that merely begins with a good placement is refused as well.
    longer += "tail";
    // The right edge, 500, lies left of the left edge, 900, so the width is negative although both
    // size and length are correct.
    WINDOWPLACEMENT inverted = Placement({900, 300, 500, 600});
    const std::string blobs[] = {
        std::string(reinterpret_cast<const char*>(&good), 40),
        longer,
        std::string(reinterpret_cast<const char*>(&wrongLength), sizeof wrongLength),
        std::string(reinterpret_cast<const char*>(&inverted), sizeof inverted),
    };
    for (const std::string& blob : blobs)
    {
        MakeAppWithMainControl("XPositionAbs=\"40\" YPositionAbs=\"30\" XSizeAbs=\"300\" YSizeAbs=\"200\"");
        StorePlacement(blob.data(), static_cast<UINT>(blob.size()));
        HWND window = CreateMain();
        const RECT rect = WindowRect(window);
        // Position 40 and width 300 come from the layout. Had the stored rectangle been used, they
        // would be 500 and 400.
        EXPECT_EQ(rect.left, 40) << blob.size();
        EXPECT_EQ(rect.right - rect.left, 300) << blob.size();
        DestroyWindow(window);
    }
}
TEST_F(MainWindowTest, WindowOfARootControlHasTheControlsSizeAsItsClientArea)
{
    struct Row
    {
        const char* name;
        bool modal;
        DWORD exStyle;
    };
    const Row rows[] = {{"independent", false, 0}, {"owned, modal", true, WS_EX_DLGMODALFRAME}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        MakeAppWithMainControl("XPositionAbs=\"100\" YPositionAbs=\"100\" XSizeAbs=\"600\" YSizeAbs=\"400\"",
                               kDialog);
        HWND main = CreateMain();
        ASSERT_NE(main, nullptr);
        RCPtr<LControl> dialog = MakeRootControl(u"dialog");
        ASSERT_TRUE(dialog);
        // The control has its size before any window exists for it, and that is the size the
        // client area must take.
        ASSERT_EQ(dialog->GetWidth(), 300.0);
        ASSERT_EQ(dialog->GetHeight(), 200.0);
        RECT client = {};
        RECT frame = {};
        DWORD exStyle = 0;
        HWND opened = nullptr;
        int result = 0;
        // Collects the measurements while the window is open. The modal row has to run this from
        // its script, because ShowRootWindow returns only after the window has closed. Index 1 is
        // the new root window, the main window being 0.
        const auto look = [&] {
            RCPtr<LRootWindow> root = App().GetRootWindow(1);
            if (!root || root->GetOSWindow() == nullptr)
            {
                // Leaves opened at null, which the assertion after both branches reports.
                return;
            }
            opened = root->GetOSWindow()->GetWindowHandle();
            GetClientRect(opened, &client);
            frame = WindowRect(opened);
            exStyle = static_cast<DWORD>(GetWindowLongPtrW(opened, GWL_EXSTYLE));
            EXPECT_EQ(root->GetMainControl().Get(), dialog.Get());
        };
        if (row.modal)
        {
            WithScript(
                [&] {
                    // Gives the modal call time to open its window before the script looks for it.
                    Sleep(100);
                    look();
                    if (opened != nullptr)
                    {
                        // Closing the window is what lets the modal call return. Without a window
                        // there is nothing to click, so the click is guarded.
                        sim::Input::ClickCloseBox(opened);
                    }
                },
                [&] { result = App().ShowRootWindow(dialog, true); });
            EXPECT_FALSE(IsWindow(opened));
        }
        else
        {
            result = App().OpenRootWindow(dialog, true, true, false);
            EXPECT_EQ(result, 1);
            look();
        }
        ASSERT_NE(opened, nullptr);
        // The exact result was already checked for the independent window; for the modal one it
        // only matters that the call did not fail.
        EXPECT_NE(result, E_FAIL);
        EXPECT_EQ(client.right, 300);
        EXPECT_EQ(client.bottom, 200);
        EXPECT_EQ(exStyle & WS_EX_DLGMODALFRAME, row.exStyle);
        // The client area starts where the control sat in the main window.
        POINT origin = {0, 0};
        ClientToScreen(main, &origin);
        POINT clientOrigin = {0, 0};
        // The modal window is already gone here, so the position is compared only for the
        // independent one. Its client origin must be the main window's client origin plus the
        // control's 40 and 30.
        if (IsWindow(opened))
        {
            ClientToScreen(opened, &clientOrigin);
            EXPECT_EQ(clientOrigin.x, origin.x + 40);
            EXPECT_EQ(clientOrigin.y, origin.y + 30);
        }
        // The frame adds its borders around the client area, so it must be wider than the 300 of
        // the control.
        EXPECT_GT(frame.right - frame.left, 300);
        if (IsWindow(opened))
        {
            DestroyWindow(opened);
        }
        DestroyWindow(main);
    }
}

TEST_F(MainWindowTest, WindowOfARootControlIsPulledIntoTheWorkAreaByItsFrame)
{
    // The control's client area would reach 20 pixels past the work area's right and bottom edges.
    const RECT work = sim::DisplaySettings::Current().workArea;
    MakeAppWithMainControl("XSizeAbs=\"600\" YSizeAbs=\"400\"", kDialog);
    HWND main = CreateMain();
    ASSERT_NE(main, nullptr);
    RCPtr<LControl> dialog = MakeRootControl(u"dialog");
    ASSERT_TRUE(dialog);
    RECT mainClient = {};
    GetClientRect(main, &mainClient);
    POINT corner = {mainClient.left, mainClient.top};
    ClientToScreen(main, &corner);
    // A rectangle of the dialog's 300 x 200 whose right and bottom edges lie 20 pixels beyond the
    // work area.
    const RECT placed = {work.right - 300 + 20, work.bottom - 200 + 20, work.right + 20, work.bottom + 20};
    // The dialog opens at the main window's client corner plus (40, 30). The main window is
    // therefore moved by the distance from that point to the wanted one, which puts the dialog's
    // client area exactly on the rectangle above.
    MoveWindow(main, WindowRect(main).left + placed.left - corner.x - 40,
               WindowRect(main).top + placed.top - corner.y - 30, 600, 400, TRUE);
    ASSERT_EQ(App().OpenRootWindow(dialog, true, false, false), 1);
    const RECT frame = WindowRect(App().GetRootWindow(1)->GetOSWindow()->GetWindowHandle());
    // It is the outer frame that ends at the work area's edge, so the client area lies further in
    // than its borders. The window is moved and not shrunk, as the client size below shows.
    EXPECT_EQ(frame.right, work.right);
    EXPECT_EQ(frame.bottom, work.bottom);
    RECT client = {};
    GetClientRect(App().GetRootWindow(1)->GetOSWindow()->GetWindowHandle(), &client);
    EXPECT_EQ(client.right, 300);
    EXPECT_EQ(client.bottom, 200);
}

// The window stand-in refuses the creation after WM_NCCREATE: the window object has ended with its
// window, and the application answers E_FAIL without ending it a second time.
TEST_F(MainWindowTest, RefusedCreationEndsTheWindowObjectOnce)
{
    enum class Call
    {
        MainWindow,
        Independent,
        OwnedModal
    };
    for (const Call call : {Call::MainWindow, Call::Independent, Call::OwnedModal})
    {
        SCOPED_TRACE(static_cast<int>(call));
        MakeAppWithMainControl("XSizeAbs=\"600\" YSizeAbs=\"400\"", kDialog);
        // In the first case the main window is itself the creation to be refused, so none may
        // exist yet.
        HWND main = call == Call::MainWindow ? nullptr : CreateMain();
        RCPtr<LControl> dialog = MakeRootControl(u"dialog");
        // Counted before the refusal. The same number afterwards shows that the failed window left
        // no root window behind.
        const int roots = App().GetRootWindowCount();
        // Installed only after the main window is made, and removed again before the next row
        // needs to create one.
        sim::SetCreationFilter([](const CREATESTRUCTW&) { return sim::Creation::Refuse; });
        switch (call)
        {
        case Call::MainWindow:
            EXPECT_EQ(App().LApplicationBase::CreateMainWindow(2), E_FAIL);
            EXPECT_EQ(App().GetMainOSWindow(), nullptr);
            break;
        case Call::Independent:
            EXPECT_EQ(App().OpenRootWindow(dialog, true, false, false), E_FAIL);
            break;
        case Call::OwnedModal:
            EXPECT_EQ(App().ShowRootWindow(dialog, true), E_FAIL);
            break;
        }
        sim::SetCreationFilter(nullptr);
        EXPECT_EQ(App().GetRootWindowCount(), roots);
        if (main != nullptr)
        {
            DestroyWindow(main);
        }
    }
}
} // namespace
} // namespace shelltest
