#pragma once

// The drawing state of a render context: origin, clip (relative to the origin), opacity and
// stencil. A new context starts from the default state, whose clip covers every reachable
// coordinate.

#include "ovframework/Renderer/Stencil.h"
#include "ovframework/Utilities/Graphics/Point.h"
#include "ovframework/Utilities/Graphics/Rect.h"

namespace OV
{
struct RenderState
{
    // The single-precision values of -5e15 and 1e16, widened.
    static constexpr double kDefaultClipOrigin = static_cast<double>(-5e15f);
    static constexpr double kDefaultClipExtent = static_cast<double>(1e16f);

    RenderState() = default;
    RenderState(const RenderState&) = default;
    RenderState& operator=(const RenderState&) = default;
    virtual ~RenderState() = default;

    PointT<double> origin{};
    RectT<double> clip{kDefaultClipOrigin, kDefaultClipOrigin, kDefaultClipExtent, kDefaultClipExtent};
    float opacity = 1.0f;
    bool stencilActive = false;
    ConstRCPtr<LStencil> stencil;
};
} // namespace OV
