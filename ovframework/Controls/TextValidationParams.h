#pragma once

// The parameter of a text box's validation notifications: a handler may replace the text with
// a corrected one, or clear the valid flag to reject it.

#include "ovframework/ObjectBase/RefCountedObject.h"
#include "ovframework/Utilities/Storage/StringT.h"
#include "win32/windows.h"

namespace OV
{
class LTextValidationParams : public virtual LRefCountedObject
{
public:
    using Text = StringT<WCHAR, char>;

    explicit LTextValidationParams(const Text& text) : m_Text(text), m_InitialText(text) {}

    const Text& GetText() const { return m_Text; }
    void SetText(const Text& text) { m_Text = text; }
    const Text& GetInitialText() const { return m_InitialText; }
    bool IsValid() const { return m_Valid; }
    void SetValid(bool valid) { m_Valid = valid; }

private:
    Text m_Text;
    Text m_InitialText;
    bool m_Valid = true;
};
} // namespace OV
