/*
 * Keeps a renderer kind in one process-wide atomic, -1 meaning none, and writes it to the settings
 * just before the base class reads the command line.
 */
#include "Panel/Host/HostApplication.h"

#include <atomic>

namespace pexlo
{
namespace
{
std::atomic<int> g_StoredRendererType{-1};
}

void HostApplication::StoreRendererType(int kind)
{
    g_StoredRendererType.store(kind);
}

OV::OVRESULT HostApplication::ProcessCommandLine(const Text& commandLine)
{
    const int kind = g_StoredRendererType.load();
    if (kind >= 0)
    {
        SetRendererType(kind);
    }
    return OV::LApplication::ProcessCommandLine(commandLine);
}
} // namespace pexlo
