#pragma once

// What the skin fuzz targets share: one simulated machine for the process, and a control factory
// of its own for each input, which reads the input as a skin document and as string tables.

#include "ovframework/ControlBase/ControlFactory.h"

#include <cstddef>
#include <cstdint>

namespace skinfuzz
{
using Text = OV::StringT<WCHAR, char>;

// A factory named as the targets name theirs; the machine boots on the first call.
OV::RCPtr<OV::LControlFactory> CreateFactory();

// Reads the input as a skin document; false, with nothing read, for an empty input.
bool ReadSkin(OV::LControlFactory& factory, const std::uint8_t* data, size_t size);

// Reads the input as the framework's string-table document at localeId, with no application
// document. String tables are read by name only, so the input goes through a file on the
// machine's drive.
void ReadStringTables(OV::LControlFactory& factory, const std::uint8_t* data, size_t size, LONG localeId);

// The folder (with its trailing backslash) of a few small images for the skin's parts to name:
// "a.png" (4 x 4, 32-bit with alpha), "b.png" (3 x 2, a palette with a transparent entry),
// "c.bmp" (3 x 3, 24-bit, rows padded) and "d.bmp" (2 x 2, 32-bit, top-down). Written on the
// first call, after the machine has booted.
const Text& ImageFolder();
} // namespace skinfuzz
