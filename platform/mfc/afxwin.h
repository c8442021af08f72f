#pragma once

// MFC stand-in umbrella: windows as objects with message maps, the application and its loop.
// No document/view, no dialog data exchange.

#include "mfc/AfxTypes.h"
#include "mfc/MessageMap.h"
#include "mfc/WinApp.h"
#include "mfc/Wnd.h"
