// The control panel in each skin as a user first meets it, with the device plugged in: where the
// focus starts, whether a press at the centre of each control reaches that control, whether the
// sample-rate list shows every rate, and whether every control is drawn as it takes input when the
// device leaves and comes back.

#include "Panel/Application.h"
#include "Panel/Host/Tour.h"
#include "ovframework/Application/RootWindow.h"
#include "ovframework/Controls/Label.h"
#include "ovframework/Controls/ListBox.h"
#include "rig/DriverRig.h"
#include "rig/ProductInstall.h"
#include "tests/Panel/ProgramFixture.h"
#include "win32/UserHarness.h"

#include <string>
#include <vector>

namespace
{
using namespace paneltest;

std::string NameOf(const OV::LControl* control)
{
    return control != nullptr ? std::string(control->GetName().ToUTF8().GetString()) : std::string("nothing");
}

bool IsWithin(const OV::LControl* control, const OV::LControl& ancestor)
{
    for (; control != nullptr; control = control->GetParent().Get())
    {
        if (control == &ancestor)
        {
            return true;
        }
    }
    return false;
}

OV::LRootWindow& Root()
{
    return *OV::LFrameworkApp::GetApp()->GetRootWindow(0);
}

class PanelUseTest : public ProgramFixture, public ::testing::WithParamInterface<int>
{
protected:
    // Runs script once the panel shows the plugged-in device, in the skin of the parameter's DPI.
    void RunConnected(const std::function<void(HWND)>& script)
    {
        RunConnected([&script](HWND window, sim::DriverRig&) { script(window); });
    }
    void RunConnected(const std::function<void(HWND, sim::DriverRig&)>& script)
    {
        sim::DisplaySettings::Current().dpi = GetParam();
        sim::ProductInstall().Apply();
        sim::DriverRig rig;
        ASSERT_TRUE(rig.WaitForControlFilter());
        EXPECT_EQ(RunProgram([&script, &rig] {
                      HWND window = WaitForMainWindow();
                      if (window != nullptr && WaitForText("labelAttachedState", "Hardware Connected", 10000))
                      {
                          // The rest of the device's report follows its arrival.
                          Sleep(500);
                          script(window, rig);
                      }
                      OV::GetApplicationNotificationCenter()->PostNotification(u"NID_APP_EXIT_REQ", nullptr);
                  }),
                  0);
        EXPECT_EQ(rig.Unload(), "");
    }

    static POINT ScreenPoint(HWND window, double x, double y)
    {
        POINT at = {static_cast<LONG>(x), static_cast<LONG>(y)};
        ClientToScreen(window, &at);
        return at;
    }

    static void Click(POINT at)
    {
        sim::Input::MoveTo(at);
        Sleep(50);
        sim::Input::Press(VK_LBUTTON);
        Sleep(50);
        sim::Input::Release(VK_LBUTTON);
        Sleep(300);
    }
};

// The window takes the focus before the device's rates arrive, while the rate's chooser is still
// disabled: the focus starts on the first setting that can take it, never on the support link, and
// moves to the rate, first in the tab order, once the rate can be chosen.
TEST_P(PanelUseTest, TheFocusStartsOnTheSettingsWhoseTabOrderBeginsWithTheRate)
{
    std::string focus;
    std::string first;
    RunConnected([&focus, &first](HWND) {
        OnUiThread([&focus, &first] {
            OV::RCPtr<OV::LControl> main(Root().GetMainControl().GetMutable());
            OV::RCPtrArray<OV::LControl, 4, 0> found;
            main->FindDescendants(Text(u"panelDriverStandardProperties"), found);
            ASSERT_EQ(found.GetCount(), 1);
            const OV::LControl* control = Root().GetFocusControl().Get();
            focus = IsWithin(control, *found.ElementAt(0)) ? NameOf(control) : "outside the settings: " + NameOf(control);
            OV::RCPtr<OV::LControl> step = main;
            for (OV::RCPtr<OV::LControl> next = step->GetFirstFocusableChild(); next;
                 next = step->GetFirstFocusableChild())
            {
                step = next;
            }
            first = NameOf(step.Get());
        });
        sim::Input::KeyDown(VK_RETURN);
        sim::Input::KeyUp(VK_RETURN);
        Sleep(300);
    });
    EXPECT_EQ(focus, "comboBoxSampleRate");
    EXPECT_EQ(first, "comboBoxSampleRate");
    EXPECT_TRUE(sim::ShellExecuteLog().empty());
}

// Every control that takes input, in the state the panel starts in, pressed at its centre and
// halfway up its upper half: labels and disabled controls show and take nothing, so a press may
// pass through them to what lies below. Each point is found just before its press, since earlier
// presses move thumbs.
TEST_P(PanelUseTest, APressAtTheCentreOrAboveItOfEveryControlReachesIt)
{
    RunConnected([](HWND window) {
        std::vector<OV::RCPtr<OV::LControl>> targets;
        OnUiThread([&targets] {
            std::function<void(const OV::RCPtr<OV::LControl>&)> collect =
                [&](const OV::RCPtr<OV::LControl>& control) {
                    if (!control->IsVisible(true) || control->GetWidth() <= 0.0 ||
                        control->GetHeight() <= 0.0)
                    {
                        return;
                    }
                    if (dynamic_cast<const OV::LLabel*>(control.Get()) == nullptr && control->IsEnabled(true))
                    {
                        targets.push_back(control);
                    }
                    for (int i = 0; i < control->GetChildCount(); ++i)
                    {
                        collect(control->GetChildren().GetAt(static_cast<unsigned>(i),
                                                             OV::LControl::InsertionOrder));
                    }
                };
            collect(OV::RCPtr<OV::LControl>(Root().GetMainControl().GetMutable()));
        });
        ASSERT_GT(targets.size(), 8u);
        for (const OV::RCPtr<OV::LControl>& target : targets)
        {
            const std::string name = NameOf(target.Get());
            for (double height : {0.5, 0.25})
            {
                SCOPED_TRACE(height);
                POINT at{};
                OnUiThread([&at, &target, height, window] {
                    const OV::PointT<double> corner = target->GetRootRect();
                    at = ScreenPoint(window, corner.x + target->GetWidth() / 2,
                                     corner.y + target->GetHeight() * height);
                });
                sim::Input::MoveTo(at);
                Sleep(50);
                sim::Input::Press(VK_LBUTTON);
                Sleep(50);
                std::string pressed;
                OnUiThread([&pressed, &target, &name] {
                    const OV::LControl* capture = Root().GetCaptureControl().Get();
                    pressed = IsWithin(capture, *target) ? name : NameOf(capture);
                });
                EXPECT_EQ(pressed, name);
                // Let go away from every control, so nothing clicks, and close what the press opened.
                sim::Input::MoveTo(ScreenPoint(window, 1, 1));
                Sleep(50);
                sim::Input::Release(VK_LBUTTON);
                sim::Input::KeyDown(VK_ESCAPE);
                sim::Input::KeyUp(VK_ESCAPE);
                Sleep(300);
            }
        }
        OnUiThread([&targets] { targets.clear(); });
    });
    EXPECT_TRUE(sim::ShellExecuteLog().empty());
}

TEST_P(PanelUseTest, TheSampleRateListShowsEveryRateWithoutScrolling)
{
    RunConnected([](HWND window) {
        POINT combo{};
        OnUiThread([&combo, window] {
            OV::RCPtrArray<OV::LControl, 4, 0> found;
            Root().GetMainControl()->FindDescendants(Text(u"comboBoxSampleRate"), found);
            ASSERT_EQ(found.GetCount(), 1);
            const OV::PointT<double> corner = found.ElementAt(0)->GetRootRect();
            combo = ScreenPoint(window, corner.x + found.ElementAt(0)->GetWidth() / 2,
                                corner.y + found.ElementAt(0)->GetHeight() / 2);
        });
        Click(combo);
        OnUiThread([] {
            OV::RCPtrArray<OV::LControl, 4, 0> found;
            Root().GetMainControl()->FindDescendants(Text(u"comboBoxSampleRate"), found);
            ASSERT_EQ(found.GetCount(), 1);
            auto* list = dynamic_cast<OV::LListBox*>(found.ElementAt(0)->FindChild(Text(u"listBox")).Get());
            ASSERT_NE(list, nullptr);
            ASSERT_TRUE(list->IsVisible(true));
            EXPECT_EQ(list->GetItemCount(), 6);
            EXPECT_GE(list->GetLookClientRect(-1).height, list->GetItemHeight() * list->GetItemCount());
            OV::RCPtr<OV::LControl> bar = list->FindChild(Text(u"vBar"));
            ASSERT_TRUE(bar);
            EXPECT_FALSE(bar->IsVisible(false));
        });
    });
}

// The device unplugged and plugged back in, with the pointer away from the rate's chooser or
// brought to rest on it while the device is away: after each change every control is drawn as it
// takes input (the chooser greyed while the device is away, usable again once it is back), and
// the chooser under the pointer shows that it is, without the pointer or the focus touching it
// after the change.
class PanelEnabledLooksTest : public PanelUseTest
{
protected:
    static int ChooserLook()
    {
        int look = -1;
        OnUiThread([&look] {
            OV::RCPtrArray<OV::LControl, 4, 0> found;
            Root().GetMainControl()->FindDescendants(Text(u"comboBoxSampleRate"), found);
            ASSERT_EQ(found.GetCount(), 1);
            look = found.ElementAt(0)->GetVisibleLookIndex();
        });
        return look;
    }
    static std::vector<std::string> DrawnUnlikeTheirInput()
    {
        std::vector<std::string> unlike;
        OnUiThread([&unlike] { unlike = pexlo::DrawnUnlikeTheirInput(*Root().GetMainControl()); });
        return unlike;
    }

    void UnplugAndReplug(bool pointerOnChooser)
    {
        RunConnected([pointerOnChooser](HWND window, sim::DriverRig& rig) {
            sim::Input::MoveTo(ScreenPoint(window, 1, 1));
            OnUiThread([&rig] { rig.Unplug(); });
            ASSERT_TRUE(WaitForText("labelAttachedState", "Hardware Not Connected", 10000));
            Sleep(500);
            if (pointerOnChooser)
            {
                POINT chooser{};
                OnUiThread([&chooser, window] {
                    OV::RCPtrArray<OV::LControl, 4, 0> found;
                    Root().GetMainControl()->FindDescendants(Text(u"comboBoxSampleRate"), found);
                    ASSERT_EQ(found.GetCount(), 1);
                    const OV::PointT<double> corner = found.ElementAt(0)->GetRootRect();
                    chooser = ScreenPoint(window, corner.x + found.ElementAt(0)->GetWidth() / 2,
                                          corner.y + found.ElementAt(0)->GetHeight() / 2);
                });
                sim::Input::MoveTo(chooser);
                Sleep(300);
            }
            EXPECT_EQ(DrawnUnlikeTheirInput(), std::vector<std::string>()) << "unplugged";
            EXPECT_EQ(ChooserLook(), kDisabledLook);

            OnUiThread([&rig] { rig.Replug(); });
            ASSERT_TRUE(WaitForText("labelAttachedState", "Hardware Connected", 10000));
            Sleep(500);
            EXPECT_EQ(DrawnUnlikeTheirInput(), std::vector<std::string>()) << "replugged";
            // Closed: the pointer's look, or the plain one; the focus adds one to either.
            EXPECT_EQ(ChooserLook() & ~1, pointerOnChooser ? kPointerOverLook : kPlainLook);
        });
    }

    static constexpr int kPlainLook = 0;
    static constexpr int kPointerOverLook = 2;
    static constexpr int kDisabledLook = 6;
};

TEST_P(PanelEnabledLooksTest, WithThePointerAway)
{
    UnplugAndReplug(false);
}

TEST_P(PanelEnabledLooksTest, WithThePointerResting)
{
    UnplugAndReplug(true);
}

INSTANTIATE_TEST_SUITE_P(Dpi, PanelUseTest, ::testing::Values(96, 160));
INSTANTIATE_TEST_SUITE_P(Dpi, PanelEnabledLooksTest, ::testing::Values(96, 160));
} // namespace
