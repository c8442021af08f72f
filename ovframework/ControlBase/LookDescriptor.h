#pragma once

// A named look of the skin: a client part whose offsets give a control's client rectangle,
// non-client parts docked to its edges, and an optional text area with its alignment and
// foreground part. A look list holds a control's looks by index, one per visual state; the
// skin may leave indices empty.

#include "common/WinTypes.h"
#include "ovframework/ControlBase/DockedPart.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/Utilities/Graphics/Rect.h"
#include "ovframework/Utilities/Storage/LRCPtrArray.h"
#include "ovframework/Utilities/Storage/RCPtrArray.h"
#include "ovframework/Utilities/Storage/StringT.h"

namespace OV
{
// Edges of the text rectangle: each Rel is a fraction of the control's width or height, each
// Abs pixels added; the alignments are fractions.
struct LookTextProperties
{
    float leftRel = 0.0f;
    LONG leftAbs = 0;
    float rightRel = 0.0f;
    LONG rightAbs = 0;
    float hAlign = 0.0f;
    float topRel = 0.0f;
    LONG topAbs = 0;
    float bottomRel = 0.0f;
    LONG bottomAbs = 0;
    float vAlign = 0.0f;
};

class LLookDescriptor : public virtual LRefCountedObject
{
public:
    static RCPtr<LLookDescriptor> Create(const StringT<WCHAR, char>& name);

    StringT<WCHAR, char> ToString() const override { return m_Name; }

    const StringT<WCHAR, char>& GetName() const { return m_Name; }
    const ConstRCPtr<LDockedPart>& GetClientPart() const { return m_ClientPart; }
    void SetClientPart(const ConstRCPtr<LDockedPart>& part) { m_ClientPart = part; }
    const RCPtrArray<LDockedPart, 1, 0>& GetNonClientParts() const { return m_NonClientParts; }
    void AddNonClientPart(const ConstRCPtr<LDockedPart>& part);

    bool HasTextProperties() const { return m_HasTextProperties; }
    const LookTextProperties& GetTextProperties() const { return m_Text; }
    const ConstRCPtr<LVisualPartDescriptor>& GetTextForegroundPart() const { return m_TextForegroundPart; }
    void SetTextProperties(const LookTextProperties& text, const ConstRCPtr<LVisualPartDescriptor>& foreground);
    // The text rectangle for a control of that size (x, y, width, height); empty without
    // text properties.
    RectT<float> GetTextRect(float width, float height) const;

private:
    LLookDescriptor() = default;

    StringT<WCHAR, char> m_Name;
    ConstRCPtr<LDockedPart> m_ClientPart;
    RCPtrArray<LDockedPart, 1, 0> m_NonClientParts;
    bool m_HasTextProperties = false;
    LookTextProperties m_Text;
    ConstRCPtr<LVisualPartDescriptor> m_TextForegroundPart;
};

// A control's looks by index; entries the skin does not fill are null.
using LookList = LRCPtrArray<LLookDescriptor>;

// A look list of count null entries; a negative count gives an empty list.
RCPtr<LookList> CreateLookList(const StringT<WCHAR, char>& name, LONG count);
} // namespace OV
