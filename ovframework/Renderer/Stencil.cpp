/*
 * Builds ref-counted stencils through factories, since the constructor is private; the rectangle
 * starts at 0, 0 and spans the given size.
 */
#include "ovframework/Renderer/Stencil.h"

namespace OV
{
LStencil::LStencil(LONG width, LONG height) : m_Width(width), m_Height(height), m_Rect{0, 0, width, height} {}

ConstRCPtr<LStencil> LStencil::Create(LONG width, LONG height)
{
    return ConstRCPtr<LStencil>(new LStencil(width, height));
}

ConstRCPtr<LStencil> LStencil::CreateSameSize(const ConstRCPtr<LStencil>& stencil)
{
    return Create(stencil->GetWidth(), stencil->GetHeight());
}
} // namespace OV
