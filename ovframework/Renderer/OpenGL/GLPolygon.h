#pragma once

// Fills a polygon through the process-wide GLU tesselator (odd winding); the triangles go to
// GL as they come, into the display list being compiled. User-interface thread only.

#include "ovframework/Utilities/Graphics/Polyline.h"

namespace OV
{
class CGLPolygon
{
public:
    CGLPolygon();
    virtual ~CGLPolygon() = default;

    void Fill(const PolylineT<float>& polyline);
};
} // namespace OV
