// Both skins of the control panel built by the program with the real control classes and drawn by
// GDI+: no control outside its parent's client area (the floating lists and the menu aside), no two
// visible siblings overlapping, no label's text clipped at the skin's font, no frame without its
// sides. Each skin's window is also written as a picture to look at (Q6M_ARTEFACTS, else
// "artefacts" in the working folder).

#include "Panel/Application.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/Controls/Label.h"
#include "tests/Panel/ProgramFixture.h"
#include "tests/support/ui/WindowImage.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace paneltest;

constexpr double kTolerance = 0.5;

std::string PathOf(const OV::LControl& control)
{
    std::string path = control.GetName().ToUTF8().GetString();
    for (const OV::LControl* up = control.GetParent().Get(); up != nullptr; up = up->GetParent().Get())
    {
        path = std::string(up->GetName().ToUTF8().GetString()) + "/" + path;
    }
    return path;
}

bool Overlap(const OV::LControl& a, const OV::LControl& b)
{
    const double width =
        std::min(a.GetX() + a.GetWidth(), b.GetX() + b.GetWidth()) - std::max(a.GetX(), b.GetX());
    const double height =
        std::min(a.GetY() + a.GetHeight(), b.GetY() + b.GetHeight()) - std::max(a.GetY(), b.GetY());
    return width > kTolerance && height > kTolerance;
}

// What is wrong with the shown part of the tree below control, one line each.
void Inspect(const OV::LControl& control, std::vector<std::string>& faults)
{
    const OV::RectT<double> client = control.GetLookClientRect(-1);
    std::vector<const OV::LControl*> shown;
    for (int i = 0; i < control.GetChildCount(); ++i)
    {
        const OV::LControl& child =
            *control.GetChildren().GetAt(static_cast<unsigned>(i), OV::LControl::InsertionOrder);
        if (!child.IsVisible(false) || child.IsFloating(false))
        {
            continue;
        }
        if (child.GetX() < -kTolerance || child.GetY() < -kTolerance ||
            child.GetX() + child.GetWidth() > client.width + kTolerance ||
            child.GetY() + child.GetHeight() > client.height + kTolerance)
        {
            std::ostringstream out;
            out << PathOf(child) << " at " << child.GetX() << "," << child.GetY() << " size "
                << child.GetWidth() << "x" << child.GetHeight() << " outside its parent's client "
                << client.width << "x" << client.height;
            faults.push_back(out.str());
        }
        for (const OV::LControl* other : shown)
        {
            if (Overlap(*other, child))
            {
                faults.push_back(PathOf(child) + " overlaps " +
                                 std::string(other->GetName().ToUTF8().GetString()));
            }
        }
        if (dynamic_cast<const OV::LLabel*>(&child) != nullptr && child.IsTextClipped())
        {
            faults.push_back(PathOf(child) + " clips \"" + std::string(child.GetText().ToUTF8().GetString()) +
                             "\"");
        }
        shown.push_back(&child);
        Inspect(child, faults);
    }
}

// Looks below control (hidden ones too) whose frame lacks a side: where the top-left corner and
// the middle of the top and bottom edges share an opaque colour, the middle of each side has it.
void InspectFrames(const OV::LControl& control, std::vector<std::string>& faults)
{
    const int w = static_cast<int>(std::lround(control.GetWidth()));
    const int h = static_cast<int>(std::lround(control.GetHeight()));
    for (int look = 0; w >= 3 && h >= 3 && look < control.GetLookCount(); ++look)
    {
        const auto at = [&control, look](int x, int y) { return control.GetLookColorAt({x, y}, look); };
        const std::uint32_t edge = at(0, 0);
        if ((edge >> 24) == 0 || at(w / 2, 0) != edge || at(w / 2, h - 1) != edge)
        {
            continue;
        }
        if (at(0, h / 2) != edge || at(w - 1, h / 2) != edge)
        {
            faults.push_back(PathOf(control) + " look " + std::to_string(look) +
                             " has a frame without sides");
        }
    }
    for (int i = 0; i < control.GetChildCount(); ++i)
    {
        InspectFrames(*control.GetChildren().GetAt(static_cast<unsigned>(i), OV::LControl::InsertionOrder),
                      faults);
    }
}

std::string ArtefactFolder()
{
    const char* folder = std::getenv("Q6M_ARTEFACTS");
    return folder != nullptr && *folder != '\0' ? folder : "artefacts";
}

class PanelSkinLayoutTest : public ProgramFixture
{
};

TEST_F(PanelSkinLayoutTest, BothSkinsFitTheirWindowWithoutOverlapsOrClippedTextAndCloseTheirFrames)
{
    for (const auto& [dpi, skin] : {std::pair{96, 0}, std::pair{160, 1}})
    {
        SCOPED_TRACE(dpi);
        sim::DisplaySettings::Current().dpi = dpi;
        std::vector<std::string> faults;
        sim::WindowImage picture;
        bool saved = false;
        const std::string file = ArtefactFolder() + "/panel-skin" + std::to_string(skin) + ".png";
        std::filesystem::create_directories(ArtefactFolder());
        EXPECT_EQ(RunProgram([&faults, &picture, &saved, &file] {
                      HWND window = WaitForMainWindow();
                      if (window == nullptr)
                      {
                          return;
                      }
                      OnUiThread([&faults] {
                          OV::RCPtr<OV::LRootWindow> root = OV::LFrameworkApp::GetApp()->GetRootWindow(0);
                          ASSERT_TRUE(root && root->GetMainControl());
                          Inspect(*root->GetMainControl(), faults);
                          InspectFrames(*root->GetMainControl(), faults);
                      });
                      picture = sim::WindowImage::Capture(window);
                      // While the program still holds its imaging session.
                      saved = picture.Save(file);
                      OV::GetApplicationNotificationCenter()->PostNotification(u"NID_APP_EXIT_REQ", nullptr);
                  }),
                  0);
        {
            std::lock_guard guard(Program().lock);
            EXPECT_EQ(Program().skin, skin);
        }
        for (const std::string& fault : faults)
        {
            ADD_FAILURE() << fault;
        }
        ASSERT_GT(picture.Width(), 0);
        EXPECT_TRUE(saved) << file;
        TearDown();
        SetUp();
    }
}
} // namespace
