#pragma once

// Kernel stand-in umbrella: the ntoskrnl/HAL routines, records and constants the driver uses.
// Every routine checks the IRQL it allows; a violation is a bug check (see machine/BugCheck.h).

#include "common/Interlocked.h"
#include "common/WinTypes.h"
#include "kernel/NtBase.h"
#include "kernel/NtEx.h"
#include "kernel/NtIo.h"
#include "kernel/NtKe.h"
#include "kernel/NtStatus.h"
