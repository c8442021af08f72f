#pragma once

// USB stand-in umbrella: descriptors, URBs, the bus driver's internal requests and bus
// interface, and the USBD library routines.

#include "kernel/ntddk.h"
#include "usb/Urb.h"
#include "usb/UsbBus.h"
#include "usb/UsbDescriptors.h"
#include "usb/Usbd.h"
