/*
 * Splits a polygon into triangles with one GLU tesselator whose callbacks are GL's own glBegin,
 * glVertex3dv and glEnd. The constructor sets it up once, and Fill then feeds it a single contour
 * per call.
 */
#include "ovframework/Renderer/OpenGL/GLPolygon.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <vector>

namespace OV
{
namespace
{
// Made on first use and never deleted.
GLUtesselator* g_Tesselator = nullptr;

std::vector<GLdouble>& VertexStore()
{
    // Kept between calls, it grows to the largest polygon seen and does not shrink.
    static std::vector<GLdouble> store;
    return store;
}
} // namespace

CGLPolygon::CGLPolygon()
{
    if (g_Tesselator != nullptr)
    {
        return;
    }
    g_Tesselator = gluNewTess();
    // Tells GLU that the points lie in the xy plane, so it need not work out a normal.
    gluTessNormal(g_Tesselator, 0.0, 0.0, 1.0);
    gluTessProperty(g_Tesselator, GLU_TESS_TOLERANCE, 1.0);
    gluTessCallback(g_Tesselator, GLU_TESS_VERTEX, reinterpret_cast<_GLUfuncptr>(&glVertex3dv));
    gluTessCallback(g_Tesselator, GLU_TESS_BEGIN, reinterpret_cast<_GLUfuncptr>(&glBegin));
    gluTessCallback(g_Tesselator, GLU_TESS_END, reinterpret_cast<_GLUfuncptr>(&glEnd));
}

void CGLPolygon::Fill(const PolylineT<float>& polyline)
{
    const std::vector<PointT<float>>& points = polyline.GetPoints().Items();
    std::vector<GLdouble>& store = VertexStore();
    // Sized before the contour: the tesselator keeps the vertex addresses until the end.
    if (store.size() < points.size() * 3)
    {
        store.resize(points.size() * 3, 0.0);
    }
    gluTessProperty(g_Tesselator, GLU_TESS_BOUNDARY_ONLY, 0.0);
    gluTessBeginPolygon(g_Tesselator, store.data());
    gluTessBeginContour(g_Tesselator);
    for (size_t j = 0; j < points.size(); ++j)
    {
        GLdouble* vertex = &store[3 * j];
        vertex[0] = points[j].x;
        vertex[1] = points[j].y;
        vertex[2] = 0.0;
        // Passed twice: as the position to tesselate and as the data GLU hands back to
        // glVertex3dv.
        gluTessVertex(g_Tesselator, vertex, vertex);
    }
    gluTessEndContour(g_Tesselator);
    gluTessEndPolygon(g_Tesselator);
}
} // namespace OV
