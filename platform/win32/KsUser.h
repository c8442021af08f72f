#pragma once

// Kernel streaming as user mode reaches it: DeviceIoControl with IOCTL_KS_PROPERTY or
// IOCTL_KS_ENABLE_EVENT on a filter's handle, a KSPROPERTY (24 bytes) as input and the record
// or KSEVENTDATA as output.

#include "common/KsIdentifiers.h"
