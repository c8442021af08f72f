#pragma once

// The failure codes the driver's components hand to each other and to their clients. Every
// component must answer with the same value for the same failure, so they are defined once.

#include "kernel/ntddk.h"

constexpr NTSTATUS kNotImplemented = static_cast<NTSTATUS>(0x80004001);
constexpr NTSTATUS kUnsuccessful = static_cast<NTSTATUS>(0x80004005);
constexpr NTSTATUS kOutOfMemory = static_cast<NTSTATUS>(0x8007000E);
constexpr NTSTATUS kInvalidArgument = static_cast<NTSTATUS>(0x80070057);
// What the device-control requests answer for a value the device does not offer.
constexpr NTSTATUS kNotSupported = static_cast<NTSTATUS>(0xC0000001);
