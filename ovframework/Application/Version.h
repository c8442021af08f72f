#pragma once

// A module's version block: the whole resource read once, with the translation whose string
// table the queries read. Construction raises the numbered start-up errors 900 to 903.

#include "ovframework/Utilities/Storage/StringT.h"
#include "win32/windows.h"

#include <memory>

namespace OV
{
class Version
{
public:
    explicit Version(HMODULE module);
    Version(const Version&) = delete;
    Version& operator=(const Version&) = delete;

    // The value of key in the selected translation's string table; empty when absent.
    StringT<WCHAR, char> GetString(const StringT<WCHAR, char>& key) const;

    WORD GetLanguage() const { return m_Translation[0]; }
    WORD GetCodePage() const { return m_Translation[1]; }

private:
    std::unique_ptr<BYTE[]> m_Block;
    // Points into m_Block.
    const WORD* m_Translation = nullptr;
};
} // namespace OV
