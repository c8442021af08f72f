#pragma once

// The GDI+ drawing benchmarks' stage: a machine booted for the stage's life, GDI+ started once per
// process, a shown window of the given size with a GDI+ renderer and a context whose update region
// is the whole window, and the 20 x 20 test pattern loaded through the machine's drive (found under
// Q6M_SOURCE_DIR, else the working folder; image is null when it is missing).

#include "ovframework/Renderer/Renderer.h"
#include "ovframework/Utilities/Graphics/Bitmap.h"
#include "win32/windows.h"

namespace bench
{
struct GdiplusStage
{
    GdiplusStage(LONG width, LONG height);
    ~GdiplusStage();
    GdiplusStage(const GdiplusStage&) = delete;
    GdiplusStage& operator=(const GdiplusStage&) = delete;

    HWND window = nullptr;
    OV::RCPtr<OV::LRenderer> renderer;
    OV::ConstRCPtr<OV::LRenderContextInfo> context;
    OV::ConstRCPtr<OV::LBitmap> image;
};
} // namespace bench
