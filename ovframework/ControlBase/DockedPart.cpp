/*
 * Pairs a part descriptor with its offsets, filled in through a mutable reference and returned as
 * const.
 */
#include "ovframework/ControlBase/DockedPart.h"

namespace OV
{
ConstRCPtr<LDockedPart> LDockedPart::Create(const ConstRCPtr<LVisualPartDescriptor>& part,
                                            const DockedPartOffsets& offsets)
{
    RCPtr<LDockedPart> docked(new LDockedPart());
    docked->m_Part = part;
    docked->m_Offsets = offsets;
    return docked;
}
} // namespace OV
