#pragma once

// A scripted tour of the running control panel for a person or CI to watch: the device shown
// connected, the sample rate set to 96000 through its combo box, another buffer size chosen, the
// device unplugged and plugged back. After each step a PNG of the window goes to the tour's
// folder and what reached the kernel driver is printed; a step whose change does not reach the
// driver, or whose report the panel does not show (the device's rate, the driver's buffer size),
// or whose picture shows a control otherwise than it takes input (greyed or not), or is not the
// picture of the window's state (PictureCheck) and the step's stored picture (StepPictures) in
// time, or cannot be written, fails the tour. In virtual time nothing else runs, so a picture must
// show at the first look unless the step waits on the screen; in real time one that came late
// passes with a line saying so. The exploration is a second run of steps over what a user meets
// beyond the tour (Explore), its window operations held against the picture from before them.
// The tour's pointer is the screen's too, where there is a screen.

#include "Panel/Host/HostApplication.h"
#include "Panel/Host/PictureCheck.h"
#include "Panel/Host/StepPictures.h"

#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim
{
class DriverRig;
}

namespace pexlo
{
// The program's application with a hook in its idle processing: the tour's actions run there,
// on the thread that drives the machine, and the texts of the watched controls are copied out.
class TourApplication : public HostApplication
{
public:
    static OV::RCPtr<TourApplication> Create(const OV::RCPtr<OV::LControlFactory>& factory,
                                             const OV::ConstRCPtr<OV::LStringTable>& frameworkStringTable,
                                             const OV::StringT<char, WCHAR>& commandLine)
    {
        return OV::RCPtr<TourApplication>(new TourApplication(factory, frameworkStringTable, commandLine));
    }

    bool OnIdle(bool firstPass) override;

private:
    using HostApplication::HostApplication;
};

class Tour
{
public:
    // What a step may do to the panel's picture. A window operation that must leave it as it was
    // (a size refused, a move, a maximise or minimise) keeps it: its picture is held against the
    // one taken before it, with the pointer on none of the controls; a restore holds its picture
    // against the one from before the operation it undoes.
    enum class Keep
    {
        Nothing,
        Picture,
        EarlierPicture,
    };
    // What a step's picture waits on: the program alone, or the screen (a size it asks), which
    // answers in its own time, so the picture may come after the first look in virtual time too.
    enum class Await
    {
        Program,
        Screen,
    };
    // Who decides whether the window is active after a step: the program (its own input activates
    // it), or the window manager (at the start, after a restore), which may leave it inactive. In
    // virtual time no manager runs and the window must be active, as on Windows. The stored
    // pictures of a step the manager decides hold the window in both states: a run that writes them
    // takes the other by deactivating (or activating) the window a moment.
    enum class Activation
    {
        Program,
        Manager,
    };

    // references: the folder of the stored step pictures (StepPictures); none, and each step is
    // held against its fresh picture only, which Play and Explore say.
    Tour(sim::DriverRig& rig, std::string folder, std::string references = {})
        : m_Rig(rig), m_Folder(std::move(folder)), m_References(std::move(references))
    {
    }

    // An audio application streaming through the ASIO driver during one step of the tour, after
    // the device showed connected: start and stop answer whether they succeeded. Set before Play.
    void StreamWith(std::function<bool()> start, std::function<bool()> stop)
    {
        m_StartStreaming = std::move(start);
        m_StopStreaming = std::move(stop);
    }

    // Plays the steps on the calling (machine) thread, then asks the program to end; answers
    // whether every step passed.
    bool Play();
    // The program started before the device is plugged in: the detached state and the focus at
    // start, a buffer size chosen then (refused, so the size held before stays shown), the device
    // plugged in and shown (the focus still on the control clicked last), every sample rate
    // picked with the mouse, a click on the support link. Played like Play, pictures and all.
    bool Explore();
    // Prints the process's CPU time (and the wall time since started) at the first paint that
    // shows the device's values, with the renderer that drew it, then asks the program to end;
    // false when they never showed.
    bool ReportFirstFrame(std::chrono::steady_clock::time_point started);

    // Waits for the program's main window to show; false (and a line saying so) when it does not.
    // Play and Explore start with it; a step needs the window.
    bool WaitForWindow();
    // Runs the action, then checks the window: every control drawn as it takes input, and the
    // window and the screen showing the picture of its state, the step's stored picture for the
    // window active or inactive as it is (once Play or Explore chose the set) and the state before,
    // as keep asks, within a bounded time on the machine's clock (the wall's in real time): at the
    // first look in virtual time unless the step awaits the screen. Prints the step's line with
    // whether the window is active, the lines of what departed and a line for a picture that came
    // late; leaves its picture in the folder. Answers whether the action and every check passed.
    bool Step(const std::string& name, const std::function<bool()>& action, Keep keep = Keep::Nothing,
              Await await = Await::Program, Activation activation = Activation::Program);
    // Asks the screen for a client size, as a window manager's border drag does; answers once the
    // window has heard of it.
    bool AskScreenSize(SIZE client);
    // Minimises the window as a user does through the window manager (its title bar), and restores
    // it (a taskbar, an icon); answers once the program has taken it. The restored window has its
    // keyboard's focus where it was before the minimise, unless the manager left it inactive (which
    // a line says). Where no manager runs, the program's own minimise and restore, with a line.
    bool MinimiseOnScreen();
    bool RestoreOnScreen();
    // A Tab: the keyboard's focus moves on from where it was while the window is active and shown,
    // and stays where it was while the window is minimised or inactive, where no key reaches it.
    bool PressTab();
    // Holds the steps from now on against the stored pictures of the script's set, named by the
    // skin, the screen's dpi and the renderer the window draws with
    // (<script>-skin<N>-<dpi>dpi-<renderer>), and says which set's folder. false, once, with a line
    // that names the dpi and the set, when no picture of the set is stored, or OpenGL draws through
    // another of Mesa's drivers than softpipe's, whose pixels they hold: the steps are then held
    // against their fresh pictures only. Without a folder of stored pictures, says that there are
    // none and answers true. Play and Explore start with it.
    bool UseStoredPictures(const std::string& script);
    // The folder of the set the steps are held against; empty for none.
    std::string StoredFolder() const;

private:
    // What one look at the window found.
    struct Look
    {
        // How it departs from what it must show; empty when it shows that.
        std::vector<std::string> differences;
        Picture shown;
        Picture fresh;
        bool minimised = false;
        bool active = false;
        // The stored picture it was held against; null when none.
        const Picture* stored = nullptr;
        // What the screen showed of the window; none without a screen.
        std::optional<sim::ScreenView> screen;
        // The picture before the operation shows the window in the other state (active or not),
        // so it was not held against it.
        bool otherStateBefore = false;
    };

    bool Screenshot(const std::string& name);
    // The picture as a PNG of that name in the folder; false when it has no pixels or is not written.
    bool SavePicture(const Picture& picture, const std::string& name) const;
    // Update mode, for a step the manager decides: stores the step's picture with the window in the
    // other state than it is, then puts it back. line says what was written, or why nothing was.
    bool RecordOtherActivation(const std::string& step, bool active, std::string& line);
    // How the window and the screen depart from the window drawn afresh, from the stored picture of
    // the step (none for an empty name) and, given before, from that.
    Look LookAtPicture(const std::string& step, const Picture* before);
    // Waits for the picture; the last look. tries counts the looks it took.
    bool WaitForPicture(Look& look, const std::string& step, const Picture* before, int& tries);
    // Moves the pointer, and the screen's with it, onto a point of the main window that is on none
    // of its controls and seen on the screen, so no hover look shows; false when there is none
    // (or the window is minimised).
    bool ParkPointer();
    // Parks the pointer and keeps the picture then shown; false (with its lines) when it cannot.
    bool KeepPicture(std::vector<std::string>& differences);
    // Clicks the centre of the control of that name in the main window.
    bool ClickControl(const std::u16string& name);
    // Opens the sample-rate list and clicks the entry of that rate where it shows.
    bool PickRateWithTheMouse(unsigned rate);
    // Key presses to whatever has the keyboard (an open drop-down list takes them).
    bool PressKeys(std::initializer_list<int> keys);
    // Polls condition every pollMs until it holds or ms have passed on the machine's clock
    // (virtual in tests, the wall's in the program), however long each poll takes; condition is
    // polled at least once.
    bool WaitFor(const std::function<bool()>& condition, int ms = 10000, int pollMs = 50);
    // Sizes asked from outside, maximising and minimising, a request through the screen and a
    // move half off the work area, each followed by input; part of Explore.
    bool ExploreWindowOperations();
    // Asks the window for a frame that much larger (smaller when negative), as another program
    // would.
    bool AskSize(LONG widthChange, LONG heightChange);
    bool MoveBy(LONG widthChange);
    // A system command as the caption's buttons send it, once the window has taken it and state
    // (IsZoomed, IsIconic) tells in or out as asked.
    bool SystemCommand(WPARAM command, BOOL(WINAPI* state)(HWND), bool in);
    // The panel shows the rate the device runs at and the buffer size the kernel driver holds.
    bool ShowsDriversValues() const;
    bool Attached() const;
    // Steps' actions shared by the scripts: a click on a buffer-size button that moves the size
    // shown, and the device pulled out and plugged back in, each until the window shows it.
    bool StepBufferSize(const char16_t* button);
    bool Unplug();
    bool Replug();

    sim::DriverRig& m_Rig;
    std::string m_Folder;
    std::string m_References;
    std::optional<StepPictures> m_Stored;
    HWND m_Window = nullptr;
    // The windows are on a screen (the screen stand-in's or the X mirror's).
    bool m_OnScreen = false;
    int m_StepNumber = 0;
    // The picture before the last window operation that keeps it.
    Picture m_Before;
    bool m_BeforeActive = false;
    // The control with the keyboard's focus before the screen's minimise.
    std::u16string m_FocusBeforeMinimise;
    std::function<bool()> m_StartStreaming;
    std::function<bool()> m_StopStreaming;
};

// Runs action on the user-interface thread at its next idle pass, before the application's own
// idle work, and waits for it. false when the program did not take it within ten seconds on the
// machine's clock: the action is then withdrawn, never run later; one already running is waited for.
bool OnUiThread(const std::function<void()>& action);
// The last copied text of the watched control of that name; empty when none.
std::u16string WatchedText(const std::u16string& name);
// The screen rectangle of the first visible control of the main window that matches; false
// when none. Called from a machine thread other than the user-interface thread.
bool FindOnScreen(const std::function<bool(const OV::LControl&)>& match, RECT& screen);
bool NamedOnScreen(const std::u16string& name, RECT& screen);
// Whether the control of that name takes input (it and its ancestors enabled); false when the
// main window has no such control.
bool NamedEnabled(const std::u16string& name);
// The visible controls at and below top drawn otherwise than they take input: a chooser, a
// button or a slider showing its disabled look while it takes input, or another look while it
// takes none. Each as "name (look n, takes input|takes none)"; empty when all agree.
// User-interface thread.
std::vector<std::string> DrawnUnlikeTheirInput(const OV::LControl& top);
// The name of the control with the keyboard's focus (empty for none) and, when asked, whether it
// lies inside the properties box.
std::u16string FocusName(bool* inSettings = nullptr);
// A press and release of the left button at a screen point, with the pauses a hand leaves; the
// screen's pointer goes there too.
void ClickAt(POINT at);
POINT Centre(const RECT& rect);
} // namespace pexlo
