#pragma once

// Kernel-streaming stand-in umbrella: records, GUIDs, descriptors and the library routines an
// AVStream minidriver uses. Brings the kernel stand-in with it.

#include "kernel/ntddk.h"
#include "ks/KsApi.h"
#include "ks/KsGuids.h"
#include "ks/KsMedia.h"
#include "ks/KsObjects.h"
#include "ks/KsRecords.h"
