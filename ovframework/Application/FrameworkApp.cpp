#include "ovframework/Application/FrameworkApp.h"

namespace OV
{
namespace
{
LFrameworkApp* g_App = nullptr;
} // namespace

LFrameworkApp* LFrameworkApp::GetApp()
{
    return g_App;
}

LFrameworkApp::LFrameworkApp()
{
    g_App = this;
}

LFrameworkApp::~LFrameworkApp()
{
    if (g_App == this)
    {
        g_App = nullptr;
    }
}
} // namespace OV
