#pragma once

// A scripted tour of the running control panel for a person or CI to watch: the device shown
// connected, the sample rate set to 96000 through its combo box, another buffer size chosen, the
// device unplugged and plugged back. After each step a PNG of the window goes to the tour's
// folder and what reached the kernel driver is printed; a step whose change does not reach the
// driver, or whose report the panel does not show (the device's rate, the driver's buffer size),
// or whose picture cannot be written fails the tour.

#include "Panel/Application.h"

#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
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
class TourApplication : public OV::LApplication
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
    using OV::LApplication::LApplication;
};

class Tour
{
public:
    Tour(sim::DriverRig& rig, std::string folder) : m_Rig(rig), m_Folder(std::move(folder)) {}

    // Plays the steps on the calling (machine) thread, then asks the program to end; answers
    // whether every step passed.
    bool Play();
    // Prints the process's CPU time (and the wall time since started) at the first paint that
    // shows the device's values, then asks the program to end; false when they never showed.
    bool ReportFirstFrame(std::chrono::steady_clock::time_point started);

private:
    bool Step(const std::string& name, const std::function<bool()>& action);
    bool Screenshot(const std::string& name);
    // Clicks the centre of the control of that name in the main window.
    bool ClickControl(const std::u16string& name);
    // Key presses to whatever has the keyboard (an open drop-down list takes them).
    bool PressKeys(std::initializer_list<int> keys);
    bool WaitFor(const std::function<bool()>& condition, int ms = 10000);
    // The panel shows the rate the device runs at and the buffer size the kernel driver holds.
    bool ShowsDriversValues() const;

    sim::DriverRig& m_Rig;
    std::string m_Folder;
    HWND m_Window = nullptr;
    int m_StepNumber = 0;
};

// Runs action on the user-interface thread at its next idle pass and waits for it (false when
// the program did not take it in time).
bool OnUiThread(const std::function<void()>& action);
// The last copied text of the watched control of that name; empty when none.
std::u16string WatchedText(const std::u16string& name);
} // namespace pexlo
