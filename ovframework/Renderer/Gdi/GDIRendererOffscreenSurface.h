#pragma once

// A GDI+ bitmap with a graphics drawing into it: the front and back surfaces of a GDI+ render
// context.

#include "gdiplus/gdiplusflat.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/Utilities/Graphics/Point.h"
#include "ovframework/Utilities/Graphics/Rect.h"
#include "win32/windows.h"

namespace OV
{
class LGDIRendererOffscreenSurface : public virtual LRefCountedObject
{
public:
    static ConstRCPtr<LGDIRendererOffscreenSurface> Create(HWND window, const PointT<LONG>& size);
    ~LGDIRendererOffscreenSurface() override;

    // A new bitmap of at least 1 x 1 pixels, compatible with the window, and its graphics.
    OVRESULT Resize(const PointT<LONG>& size);
    // (0, 0) without a bitmap.
    PointT<LONG> GetSize() const;
    Gdiplus::Graphics* GetGraphics() const { return m_Graphics; }
    Gdiplus::Bitmap* GetBitmap() const { return m_Bitmap; }
    // Draws the source rectangle 1:1 at point, under the target's transform, clip and
    // compositing.
    Gdiplus::Status DrawTo(Gdiplus::Graphics* target, const PointT<LONG>& point,
                           const RectT<LONG>& source) const;

private:
    explicit LGDIRendererOffscreenSurface(HWND window) : m_Window(window) {}

    void Delete();

    HWND m_Window;
    Gdiplus::Graphics* m_Graphics = nullptr;
    Gdiplus::Bitmap* m_Bitmap = nullptr;
};
} // namespace OV
