#pragma once

// Points drawn as segments, a line or a polygon, with the pen width, a changed flag that whoever
// edits the points sets and the renderer that rebuilds its cached form clears, and a handle
// that names the list in the renderers' caches.

#include "ovframework/Utilities/Graphics/Point.h"
#include "ovframework/Utilities/Storage/Array.h"

namespace OV
{
// Handles of geometry lists: unique per object in the process, never 0, multiples of 16 so
// that the caches' bucket bits (4 to 11) vary from one list to the next.
int NextGeometryHandle();

template <class T> class PolylineT
{
public:
    PolylineT() : m_Handle(NextGeometryHandle()) {}
    // A copy is another list: it gets a handle of its own and counts as changed.
    PolylineT(const PolylineT& other)
        : m_Points(other.m_Points), m_PenWidth(other.m_PenWidth), m_Handle(NextGeometryHandle())
    {
    }
    PolylineT& operator=(const PolylineT& other)
    {
        m_Points = other.m_Points;
        m_PenWidth = other.m_PenWidth;
        m_Changed = true;
        return *this;
    }

    Array<PointT<T>>& GetPoints() { return m_Points; }
    const Array<PointT<T>>& GetPoints() const { return m_Points; }
    int GetCount() const { return m_Points.GetCount(); }
    void AddPoint(const PointT<T>& point)
    {
        m_Points.Items().push_back(point);
        m_Changed = true;
    }
    void Clear()
    {
        m_Points.Items().clear();
        m_Changed = true;
    }

    T GetPenWidth() const { return m_PenWidth; }
    void SetPenWidth(T width) { m_PenWidth = width; }

    bool IsChanged() const { return m_Changed; }
    void SetChanged() { m_Changed = true; }
    // Renderers clear the flag on the lists they are handed read-only.
    void ClearChanged() const { m_Changed = false; }

    int GetHandle() const { return m_Handle; }

private:
    Array<PointT<T>> m_Points;
    T m_PenWidth = T(1);
    mutable bool m_Changed = true;
    int m_Handle;
};
} // namespace OV
