/*
 * Collects coloured rectangles in two parallel arrays and records whether they changed. Every
 * method that alters the content or scale sets the flag, and it stays set until ClearChanged is
 * called.
 */
#pragma once

// Rectangles each filled in its own packed 0xAARRGGBB colour, scaled per axis when drawn, with
// the changed flag and cache handle of PolylineT.

#include "ovframework/Utilities/Graphics/Point.h"
#include "ovframework/Utilities/Graphics/Polyline.h"
#include "ovframework/Utilities/Graphics/Rect.h"
#include "ovframework/Utilities/Storage/Array.h"

#include <cstdint>

namespace OV
{
template <class T> class ColorRectListT
{
public:
    ColorRectListT() : m_Handle(NextGeometryHandle()) {}
    // A copy gets a handle of its own and starts out changed, so it never shares the source's
    // handle.
    ColorRectListT(const ColorRectListT& other)
        : m_Rects(other.m_Rects), m_Colors(other.m_Colors), m_Scale(other.m_Scale),
          m_Handle(NextGeometryHandle())
    {
    }
    // Assignment keeps this object's handle and takes over only the content, so the flag must be
    // set to mark what was known under that handle as outdated.
    ColorRectListT& operator=(const ColorRectListT& other)
    {
        m_Rects = other.m_Rects;
        m_Colors = other.m_Colors;
        m_Scale = other.m_Scale;
        m_Changed = true;
        return *this;
    }

    // Both arrays grow together: the colour at an index belongs to the rectangle at the same
    // index.
    void AddRect(const RectT<T>& rect, std::uint32_t argb)
    {
        m_Rects.Items().push_back(rect);
        m_Colors.Items().push_back(argb);
        m_Changed = true;
    }
    void Clear()
    {
        m_Rects.Items().clear();
        m_Colors.Items().clear();
        m_Changed = true;
    }
    int GetCount() const { return m_Rects.GetCount(); }
    const Array<RectT<T>>& GetRects() const { return m_Rects; }
    const Array<std::uint32_t>& GetColors() const { return m_Colors; }

    const PointT<T>& GetScale() const { return m_Scale; }
    void SetScale(const PointT<T>& scale)
    {
        m_Scale = scale;
        m_Changed = true;
    }

    bool IsChanged() const { return m_Changed; }
    void SetChanged() { m_Changed = true; }
    void ClearChanged() const { m_Changed = false; }

    int GetHandle() const { return m_Handle; }

private:
    Array<RectT<T>> m_Rects;
    Array<std::uint32_t> m_Colors;
    PointT<T> m_Scale{T(1), T(1)};
    // Mutable so that ClearChanged works through a const reference.
    mutable bool m_Changed = true;
    int m_Handle;
};
} // namespace OV
