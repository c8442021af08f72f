#pragma once

// The harness of UI tests in one header: input injection, pumping in virtual time, display
// settings, the message-box script and log, the shell-execute log and the clipboard as another
// program (the stand-ins' own test API), and window pictures with their comparison.

#include "tests/support/ui/Golden.h"
#include "tests/support/ui/WindowImage.h"
#include "win32/UserHarness.h"
