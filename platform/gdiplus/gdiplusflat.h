#pragma once

// GDI+ stand-in umbrella: the flat interface and the Bitmap and Graphics wrappers.

#include "gdiplus/GdiplusFlat.h"
#include "gdiplus/GdiplusTypes.h"
#include "gdiplus/GdiplusWrappers.h"
