/*
 * Loads the version resource of a module into memory owned by the object and picks one language
 * and code page pair from its translation table. The constructor does all of this and throws if a
 * step fails, so GetString can rely on having both a block and a pair. The pair, and the values
 * looked up later, lie inside that block.
 */
#include "ovframework/Application/Version.h"

#include "ovframework/ObjectBase/Exception.h"
#include "ovframework/ObjectBase/ExceptionIdText.h"

#include <new>

namespace OV
{
namespace
{
using Text = StringT<WCHAR, char>;

[[noreturn]] void ThrowVersionError(int code, int line)
{
    ThrowException<std::runtime_error>(GetExceptionIdText(code).ToUTF8().GetString(), "OV::Version::Version",
                                       "Version", line);
}

// The low ten bits hold the primary language: 0x409 and 0x809 both give 9, so regional variants
// match each other.
constexpr WORD kPrimaryLanguageMask = 0x3FF;
constexpr WORD kEnglish = 9;
} // namespace

Version::Version(HMODULE module)
{
    WCHAR path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    // A length equal to MAX_PATH means that the path was cut off, so it fails just as 0 does.
    if (length == 0 || length >= MAX_PATH)
    {
        ThrowVersionError(903, 148);
    }
    const WCHAR* name = path;
    for (const WCHAR* at = path; *at != 0; ++at)
    {
        if (*at == u'\\')
        {
            name = at + 1;
        }
    }
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(name, &handle);
    if (size == 0)
    {
        ThrowVersionError(902, 143);
    }
    m_Block.reset(new (std::nothrow) BYTE[size]);
    if (!m_Block)
    {
        throw Exception<std::bad_alloc>();
    }
    if (!GetFileVersionInfoW(name, handle, size, m_Block.get()))
    {
        ThrowVersionError(901, 133);
    }
    LPVOID pairs = nullptr;
    UINT bytes = 0;
    if (!VerQueryValueW(m_Block.get(), u"\\VarFileInfo\\Translation", &pairs, &bytes) || pairs == nullptr ||
        bytes < 2 * sizeof(WORD))
    {
        ThrowVersionError(900, 128);
    }
    const auto* entries = static_cast<const WORD*>(pairs);
    const UINT count = bytes / (2 * sizeof(WORD));
    const WORD wanted[] = {static_cast<WORD>(GetUserDefaultLangID() & kPrimaryLanguageMask),
                           static_cast<WORD>(GetSystemDefaultLangID() & kPrimaryLanguageMask), kEnglish};
    // The first pair stays selected if no wanted language turns up. The order of wanted outranks
    // the order of the table.
    m_Translation = entries;
    for (WORD language : wanted)
    {
        for (UINT i = 0; i < count; ++i)
        {
            if ((entries[2 * i] & kPrimaryLanguageMask) == language)
            {
                m_Translation = entries + 2 * i;
                return;
            }
        }
    }
}

Text Version::GetString(const Text& key) const
{
    Text subBlock = Text::Format(u"\\StringFileInfo\\%04x%04x\\", m_Translation[0], m_Translation[1]) + key;
    LPVOID value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(m_Block.get(), subBlock.GetString(), &value, &length) || value == nullptr)
    {
        return Text();
    }
    return Text(static_cast<const WCHAR*>(value));
}
} // namespace OV
