#pragma once

// The skin record of a control (its look list and font) or of a top-level skin (the program's
// default font). Font values the skin does not give keep their "not given" defaults: an empty
// name, a size below 1 and a style of -1.

#include "common/WinTypes.h"
#include "ovframework/ControlBase/LookDescriptor.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/Utilities/Storage/StringT.h"

namespace OV
{
class LSkinDescriptor : public virtual LRefCountedObject
{
public:
    static RCPtr<LSkinDescriptor> Create(const StringT<WCHAR, char>& name);

    const StringT<WCHAR, char>& GetName() const { return m_Name; }
    const ConstRCPtr<LookList>& GetLookList() const { return m_LookList; }
    void SetLookList(const ConstRCPtr<LookList>& looks) { m_LookList = looks; }

    bool GetFontInheritsFromParent() const { return m_FontInheritsFromParent; }
    void SetFontInheritsFromParent(bool inherits) { m_FontInheritsFromParent = inherits; }
    bool GetFontSizeIsRelative() const { return m_FontSizeIsRelative; }
    void SetFontSizeIsRelative(bool relative) { m_FontSizeIsRelative = relative; }
    const StringT<WCHAR, char>& GetFontName() const { return m_FontName; }
    void SetFontName(const StringT<WCHAR, char>& name) { m_FontName = name; }
    float GetFontSize() const { return m_FontSize; }
    void SetFontSize(float size) { m_FontSize = size; }
    LONG GetFontStyle() const { return m_FontStyle; }
    void SetFontStyle(LONG style) { m_FontStyle = style; }

private:
    LSkinDescriptor() = default;

    StringT<WCHAR, char> m_Name;
    ConstRCPtr<LookList> m_LookList;
    bool m_FontInheritsFromParent = false;
    bool m_FontSizeIsRelative = false;
    StringT<WCHAR, char> m_FontName;
    float m_FontSize = 0.0f;
    LONG m_FontStyle = -1;
};
} // namespace OV
