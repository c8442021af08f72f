#pragma once

// The clip mask a render state carries. None of the back ends draws through it.

#include "common/WinTypes.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/Utilities/Graphics/Rect.h"

namespace OV
{
class LStencil : public virtual LRefCountedObject
{
public:
    static ConstRCPtr<LStencil> Create(LONG width, LONG height);
    // A new stencil of the same size with the full rectangle.
    static ConstRCPtr<LStencil> CreateSameSize(const ConstRCPtr<LStencil>& stencil);

    LONG GetWidth() const { return m_Width; }
    LONG GetHeight() const { return m_Height; }
    const RectT<LONG>& GetRect() const { return m_Rect; }

private:
    LStencil(LONG width, LONG height);

    LONG m_Width;
    LONG m_Height;
    RectT<LONG> m_Rect;
};
} // namespace OV
