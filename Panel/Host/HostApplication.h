#pragma once

// The program's application as the host starts it: the all-users setting "RendererType" can be
// stored before the program reads it, as an earlier run (or the user) would have left it, so that
// a run starts on the renderer it names. The machine's drives are fresh at every boot.

#include "Panel/Application.h"

namespace pexlo
{
class HostApplication : public OV::LApplication
{
public:
    static OV::RCPtr<HostApplication> Create(const OV::RCPtr<OV::LControlFactory>& factory,
                                             const OV::ConstRCPtr<OV::LStringTable>& frameworkStringTable,
                                             const OV::StringT<char, WCHAR>& commandLine)
    {
        return OV::RCPtr<HostApplication>(new HostApplication(factory, frameworkStringTable, commandLine));
    }

    // The kind stored at the next start (negative: nothing is stored).
    static void StoreRendererType(int kind);

    // Stores the kind asked for first; the command line's "renderer_gdi" still overrides it, as
    // it overrides a stored setting.
    OV::OVRESULT ProcessCommandLine(const Text& commandLine) override;

protected:
    using OV::LApplication::LApplication;
};
} // namespace pexlo
