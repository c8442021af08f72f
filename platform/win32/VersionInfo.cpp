/*
 * Serves version queries from a module's embedded text record. BuildBlock finds the module, parses
 * its RT_VERSION resource and lays the result out as one flat block; both the size call and the
 * copy call run it afresh. A caller asks for the size, passes a buffer at least that large to
 * GetFileVersionInfoW, then hands the filled buffer to VerQueryValueW. That last call needs no
 * module: it walks the block and returns pointers into it, so the buffer must outlive every
 * result.
 */
#include "win32/ModuleLoader.h"
#include "win32/TextConvert.h"
#include "win32/WinBase.h"
#include "win32/WinResource.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// A module's version record is embedded as text lines "Key=Value"; "Translation=0409 04b0[,...]"
// gives the language and code-page pairs its string table answers for. GetFileVersionInfoW turns
// it into a block: a header, the translation pairs, then (key, value) texts, each NUL-terminated.

namespace
{

constexpr char kMagic[4] = {'Q', '6', 'M', 'V'};

// Sits at offset 0. size covers the whole block, header included, and strings counts key and value
// pairs, so two texts follow for each.
struct BlockHeader
{
    char magic[4];
    DWORD size;
    DWORD translations; // count of {WORD language, WORD codePage}
    DWORD strings;
};

// fileName must not be null; BuildBlock checks that first. The program matches by full path or
// bare name, ignoring case. If the path has no separator, npos + 1 wraps to 0 and the whole path
// serves as the name.
HMODULE ModuleOfFile(LPCWSTR fileName)
{
    const std::u16string path(fileName, sim::Utf16Length(fileName));
    const std::u16string main = sim::ModuleLoader::MainModulePath();
    // A bare file name finds the program as the module search would.
    const std::u16string mainName = main.substr(main.find_last_of(u"\\/") + 1);
    if (sim::EqualsNoCase(path, main) || sim::EqualsNoCase(path, mainName))
    {
        return GetModuleHandleW(nullptr);
    }
    return GetModuleHandleW(fileName);
}

// The block for a file, empty when it has no version record.
std::vector<BYTE> BuildBlock(LPCWSTR fileName)
{
    HMODULE module = fileName == nullptr ? nullptr : ModuleOfFile(fileName);
    if (module == nullptr)
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return {};
    }
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), RT_VERSION);
    if (resource == nullptr)
    {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return {};
    }
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, resource)));
    const std::string text(bytes, SizeofResource(module, resource));
    std::vector<WORD> pairs;
    std::vector<std::pair<std::u16string, std::u16string>> strings;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        // The last line may lack its newline; it then runs to the end of the text.
        end = end == std::string::npos ? text.size() : end;
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // Only the first '=' splits, so a value may contain more of them. Lines without one are
        // skipped.
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
        {
            continue;
        }
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "Translation")
        {
            // Each pair takes 9 characters plus a separator. "0409 04b0,0409 04e4" has 19, so at =
            // 0 and 10 are read and 20 stops the loop. A tail shorter than 9 is ignored.
            for (size_t at = 0; at + 9 <= value.size(); at += 10)
            {
                pairs.push_back(static_cast<WORD>(std::stoul(value.substr(at, 4), nullptr, 16)));
                pairs.push_back(static_cast<WORD>(std::stoul(value.substr(at + 5, 4), nullptr, 16)));
            }
        }
        else
        {
            strings.emplace_back(sim::Utf8ToUtf16(key), sim::Utf8ToUtf16(value));
        }
    }
    // Room for the header is kept first and filled last, because the total size is known only once
    // the texts are appended.
    std::vector<BYTE> block(sizeof(BlockHeader));
    auto append = [&block](const void* data, size_t size) {
        const auto* from = static_cast<const BYTE*>(data);
        block.insert(block.end(), from, from + size);
    };
    append(pairs.data(), pairs.size() * sizeof(WORD));
    for (const auto& [key, value] : strings)
    {
        // The extra unit copies the terminating NUL, which VerQueryValueW relies on to find where
        // each text ends.
        append(key.c_str(), (key.size() + 1) * sizeof(WCHAR));
        append(value.c_str(), (value.size() + 1) * sizeof(WCHAR));
    }
    BlockHeader header = {};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.size = static_cast<DWORD>(block.size());
    header.translations = static_cast<DWORD>(pairs.size() / 2);
    header.strings = static_cast<DWORD>(strings.size());
    std::memcpy(block.data(), &header, sizeof header);
    return block;
}

} // namespace

extern "C"
{

    DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle)
    {
        if (handle != nullptr)
        {
            *handle = 0;
        }
        // On failure the block is empty, so this returns 0 with the last error set by BuildBlock.
        return static_cast<DWORD>(BuildBlock(fileName).size());
    }

    BOOL WINAPI GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD size, LPVOID data)
    {
        const std::vector<BYTE> block = BuildBlock(fileName);
        if (block.empty())
        {
            return FALSE;
        }
        if (data == nullptr || size < block.size())
        {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        std::memcpy(data, block.data(), block.size());
        return TRUE;
    }

    BOOL WINAPI VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length)
    {
        // The magic check turns away a buffer that GetFileVersionInfoW did not fill.
        if (block == nullptr || subBlock == nullptr || buffer == nullptr || length == nullptr ||
            std::memcmp(block, kMagic, sizeof kMagic) != 0)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        BlockHeader header = {};
        std::memcpy(&header, block, sizeof header);
        const auto* base = static_cast<const BYTE*>(block);
        const auto* pairs = reinterpret_cast<const WORD*>(base + sizeof header);
        // Folded once here so that the query matches the upper-case literals below and the folded
        // keys in any case.
        const std::u16string query = sim::FoldCase(std::u16string(subBlock, sim::Utf16Length(subBlock)));
        // The length is in bytes here, 4 for one pair, whereas a string result counts characters.
        if (query == u"\\VARFILEINFO\\TRANSLATION")
        {
            *buffer = const_cast<WORD*>(pairs);
            *length = header.translations * 2 * sizeof(WORD);
            return header.translations != 0 ? TRUE : FALSE;
        }
        const std::u16string prefix = u"\\STRINGFILEINFO\\";
        // The prefix has 16 characters, the table name 8, then a backslash at index 24. The
        // minimum of 26 leaves at least one character for the key, which starts at index 25.
        if (query.compare(0, prefix.size(), prefix) != 0 || query.size() < prefix.size() + 10 ||
            query[prefix.size() + 8] != u'\\')
        {
            SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
            return FALSE;
        }
        const std::u16string table = query.substr(prefix.size(), 8);
        bool known = false;
        // Language 0409 and code page 04b0 become "040904B0". All pairs share the one list of
        // strings, so the table name only has to match some pair and does not select among texts.
        for (DWORD i = 0; i < header.translations; ++i)
        {
            char name[9];
            std::snprintf(name, sizeof name, "%04X%04X", pairs[2 * i], pairs[2 * i + 1]);
            known = known || sim::Utf8ToUtf16(name) == table;
        }
        const std::u16string key = query.substr(prefix.size() + 9);
        const auto* cursor = reinterpret_cast<const WCHAR*>(pairs + 2 * header.translations);
        // An unknown table skips the walk and fails below. Otherwise texts are passed in stored
        // order, so the first of duplicate keys wins.
        for (DWORD i = 0; known && i < header.strings; ++i)
        {
            const size_t keyLength = sim::Utf16Length(cursor);
            const WCHAR* value = cursor + keyLength + 1;
            const size_t valueLength = sim::Utf16Length(value);
            // The length returned includes the NUL: a value of "1.0" gives 4.
            if (sim::FoldCase(std::u16string_view(cursor, keyLength)) == key)
            {
                *buffer = const_cast<WCHAR*>(value);
                *length = static_cast<UINT>(valueLength + 1);
                return TRUE;
            }
            cursor = value + valueLength + 1;
        }
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }

} // extern "C"
