#pragma once

// A part placed inside a look: the look's client part, or one of its non-client parts docked
// to the look's edges by the offsets the skin gave.

#include "common/WinTypes.h"
#include "ovframework/ControlBase/VisualPartDescriptor.h"
#include "ovframework/ObjectBase/RCPtr.h"

namespace OV
{
struct DockedPartOffsets
{
    enum Mask : LONG
    {
        kLeft = 1,
        kTop = 2,
        kRight = 4,
        kBottom = 8,
        kAll = 15,
    };

    // Which offsets were given; a client part has kAll.
    LONG mask = 0;
    // Right and bottom count from the look's right and bottom edges.
    LONG left = 0;
    LONG top = 0;
    LONG right = 0;
    LONG bottom = 0;
    // An own width or height in place of the part's.
    bool hasWidth = false;
    LONG width = 0;
    bool hasHeight = false;
    LONG height = 0;
};

class LDockedPart : public virtual LRefCountedObject
{
public:
    static ConstRCPtr<LDockedPart> Create(const ConstRCPtr<LVisualPartDescriptor>& part,
                                          const DockedPartOffsets& offsets);

    const ConstRCPtr<LVisualPartDescriptor>& GetPart() const { return m_Part; }
    const DockedPartOffsets& GetOffsets() const { return m_Offsets; }
    // The part descriptor's drawable part (defined beside LVisualPart).
    ConstRCPtr<LVisualPart> GetVisualPart() const;

private:
    LDockedPart() = default;

    ConstRCPtr<LVisualPartDescriptor> m_Part;
    DockedPartOffsets m_Offsets;
};
} // namespace OV
