/*
 * Indexes the installed font files and answers which of them serves a requested font. BuildTable
 * lists the fonts folder and passes the files it can open to ScanFontFile, which runs ScanFont on
 * the font or fonts inside; ScanFont pairs family and subfamily names and hands them to Register,
 * which fills the family's path slots. Later GetFileID maps a font to a number, remembering its
 * family in a cache, and GetFilePath turns that number back into a path. The numbers are positions
 * in the current table, so they lose their meaning once ClearTable runs.
 */
#include "ovframework/Renderer/FontRenderer/FontFileInfo.h"

#include "ovframework/Application/FrameworkApp.h"
#include "ovframework/ObjectBase/Exception.h"
#include "ovframework/Renderer/HashedList.h"
#include "ovframework/Utilities/Storage/OVFile.h"
#include "ovframework/Utilities/Storage/StringArray.h"
#include "win32/windows.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace OV
{
namespace
{
// The font-to-family cache: keyed by the identity of the font object, bucket by address bits
// 4 to 11.
struct FamilyOfFont
{
    // The entry holds a reference to its font, so the address used as key cannot pass to another
    // font while the entry exists.
    ConstRCPtr<LFont> font;
    RCPtr<LFontFileInfo> info;
};

std::uintptr_t FontIdentity(const FamilyOfFont& entry)
{
    return reinterpret_cast<std::uintptr_t>(entry.font.Get());
}

using FamilyCache = HashedList<FamilyOfFont, std::uintptr_t, &FontIdentity, 8, GetBits<8, 4, std::uintptr_t>>;

std::vector<RCPtr<LFontFileInfo>>& Families()
{
    static std::vector<RCPtr<LFontFileInfo>> families;
    return families;
}

FamilyCache& Cache()
{
    static FamilyCache cache;
    return cache;
}

// GetFilePath answers by reference, so its empty answer has to outlive the call.
const StringT<WCHAR, char>& EmptyPath()
{
    static const StringT<WCHAR, char> empty;
    return empty;
}

std::uint16_t U16(const unsigned char* p)
{
    // Font files store numbers high byte first: bytes 01 02 give 258 on any machine.
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint32_t U32(const unsigned char* p)
{
    // The bytes are widened before the shift because a first byte of 0x80 or more, promoted to
    // int, would run into the sign bit.
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Reads at base + offset, failing for sums past 32 bits as for ranges past the file's end.
bool ReadAt(LFontFileInfo::IFontBytes& bytes, std::uint64_t offset, std::uint32_t count, void* out)
{
    if (offset > 0xFFFFFFFFu)
    {
        return false;
    }
    return bytes.Read(static_cast<std::uint32_t>(offset), count, out);
}

class FileBytes : public LFontFileInfo::IFontBytes
{
public:
    explicit FileBytes(File& file) : m_File(file), m_Size(file.GetLength()) {}

    std::uint32_t GetSize() const override { return m_Size; }
    bool Read(std::uint32_t offset, std::uint32_t bytes, void* out) override
    {
        // The sum is formed in 64 bits; in 32 bits an offset near the top of the range would wrap
        // to a small number and pass the test.
        if (static_cast<std::uint64_t>(offset) + bytes > m_Size)
        {
            return false;
        }
        // A short read counts as failure, so callers never parse a half-filled buffer. An empty
        // range succeeds without touching the file.
        return bytes == 0 || m_File.Read(out, bytes, offset) == static_cast<int>(bytes);
    }

private:
    File& m_File;
    std::uint32_t m_Size;
};

// Platform 1 names hold one byte per character; the other accepted platform stores 16-bit units,
// high byte first, so 00 41 becomes "A". An odd last byte is dropped.
StringT<WCHAR, char> DecodeName(std::uint16_t platform, const std::vector<unsigned char>& raw)
{
    StringT<WCHAR, char> text;
    if (platform == 1)
    {
        std::string bytes(raw.begin(), raw.end());
        text.Assign(bytes.c_str(), static_cast<int>(bytes.size()));
        return text;
    }
    std::u16string units;
    for (size_t i = 0; i + 1 < raw.size(); i += 2)
    {
        units.push_back(static_cast<char16_t>(raw[i] << 8 | raw[i + 1]));
    }
    text.Assign(units.c_str(), static_cast<int>(units.size()));
    return text;
}

// Finds the "name" table through the font's table directory, then walks the name records and
// registers a face whenever a family and a subfamily have both been collected. fontOffset is 0 for
// a plain font file and the font's own position within a collection.
void ScanFont(LFontFileInfo::IFontBytes& bytes, std::uint32_t fontOffset, const StringT<WCHAR, char>& path,
              void (*registerFace)(const StringT<WCHAR, char>&, const StringT<WCHAR, char>&,
                                   const StringT<WCHAR, char>&))
{
    unsigned char offsetTable[12];
    if (!ReadAt(bytes, fontOffset, sizeof(offsetTable), offsetTable))
    {
        return;
    }
    std::uint32_t tableCount = U16(offsetTable + 4);
    if (tableCount > LFontFileInfo::kMaxTables)
    {
        tableCount = LFontFileInfo::kMaxTables;
    }
    std::uint64_t nameOffset = 0;
    bool found = false;
    for (std::uint32_t k = 0; k < tableCount && !found; ++k)
    {
        unsigned char record[16];
        // Directory records are 16 bytes each and follow the 12-byte offset table. A tag that
        // starts with a zero byte ends the scan of this font.
        if (!ReadAt(bytes, std::uint64_t(fontOffset) + 12 + 16ull * k, sizeof(record), record) ||
            record[0] == 0)
        {
            return;
        }
        char tag[4];
        for (int i = 0; i < 4; ++i)
        {
            tag[i] =
                static_cast<char>(record[i] >= 'A' && record[i] <= 'Z' ? record[i] + ('a' - 'A') : record[i]);
        }
        if (std::memcmp(tag, "name", 4) == 0)
        {
            // Table offsets count from the start of the file, inside a collection too, so
            // fontOffset is not added here.
            nameOffset = U32(record + 8);
            found = true;
        }
    }
    unsigned char header[6];
    if (!found || !ReadAt(bytes, nameOffset, sizeof(header), header))
    {
        return;
    }
    const std::uint32_t count = U16(header + 2);
    // Strings lie at the name table's start plus the storage offset from its header, plus the
    // offset in their own record. The sum stays in 64 bits so that ReadAt can refuse it when it
    // passes 32.
    const std::uint64_t storage = nameOffset + U16(header + 4);

    StringT<WCHAR, char> family;
    StringT<WCHAR, char> subfamily;
    std::vector<unsigned char> raw;
    for (std::uint32_t k = 0; k < count; ++k)
    {
        unsigned char record[12];
        if (!ReadAt(bytes, nameOffset + 6 + 12ull * k, sizeof(record), record))
        {
            // A record cut off by the end of the file stops the scan, though pairs registered
            // before it stay. An unreadable string further down costs just its own record.
            return;
        }
        const std::uint16_t platform = U16(record);
        const std::uint16_t language = U16(record + 4);
        const std::uint16_t nameID = U16(record + 6);
        const std::uint16_t length = U16(record + 8);
        // English names only: language 0 on platform 1 (Macintosh), 0x0409 on platform 3
        // (Windows). Names in other languages would otherwise be listed as further families.
        const bool accepted = (platform == 1 && language == 0) || (platform == 3 && language == 0x0409);
        if (!accepted || (nameID != 1 && nameID != 2) || length == 0)
        {
            continue;
        }
        raw.resize(length);
        if (!ReadAt(bytes, storage + U16(record + 10), length, raw.data()))
        {
            continue;
        }
        StringT<WCHAR, char> text = DecodeName(platform, raw);
        if (text.IsEmpty())
        {
            continue;
        }
        // The first name of each kind is kept until the pair is complete; later ones of that kind
        // are passed over meanwhile.
        if (nameID == 1 && family.IsEmpty())
        {
            family = text;
        }
        else if (nameID == 2 && subfamily.IsEmpty())
        {
            // Lower case, because Register compares with lower-case words.
            subfamily = text.ToLower();
        }
        if (!family.IsEmpty() && !subfamily.IsEmpty())
        {
            registerFace(family, subfamily, path);
            // Both are emptied so that the next platform's records form a pair of their own; a
            // font naming itself for both platforms is registered twice, usually under the same
            // family.
            family.Empty();
            subfamily.Empty();
        }
    }
}

// The family of the system's user-interface font, as the application answers it.
bool GetSystemUIFamily(StringT<WCHAR, char>& family)
{
    LFrameworkApp* app = LFrameworkApp::GetApp();
    if (app == nullptr)
    {
        return false;
    }
    float size = 0.0f;
    std::int32_t style = 0;
    // The call also delivers a size and a style, which play no part in choosing a family.
    return app->GetSystemUIFont(family, size, style) >= 0 && !family.IsEmpty();
}
} // namespace

OVRESULT LFontFileInfo::BuildTable()
{
    // Clearing comes first, so a failure below leaves an empty table instead of the previous one.
    ClearTable();
    OSVERSIONINFOEXW extended{};
    extended.dwOSVersionInfoSize = sizeof(extended);
    // The size field tells the system which structure it is given; when the extended form is
    // refused, the basic one is tried.
    if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&extended)))
    {
        OSVERSIONINFOW basic{};
        basic.dwOSVersionInfoSize = sizeof(basic);
        if (!GetVersionExW(&basic))
        {
            return E_FAIL;
        }
    }
    WCHAR folderText[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_FONTS, nullptr, 0, folderText)))
    {
        return E_FAIL;
    }
    const StringT<WCHAR, char> folder(folderText);
    StringArrayT<WCHAR, char> paths;
    EnumerateFiles(folder, u"*.ttf", paths);
    StringArrayT<WCHAR, char> collections;
    EnumerateFiles(folder, u"*.ttc", collections);
    for (int i = 0; i < collections.GetCount(); ++i)
    {
        // Collections go behind the single fonts and are therefore registered later. Where both
        // offer the same family and slot, the collection's path replaces the other.
        paths.PushBack(collections.ElementAt(static_cast<unsigned>(i)));
    }
    for (int i = 0; i < paths.GetCount(); ++i)
    {
        const StringT<WCHAR, char>& path = paths.ElementAt(static_cast<unsigned>(i));
        File file(path, StringT<WCHAR, char>(), File::kRead);
        if (!file.IsOpen())
        {
            continue;
        }
        // Keeps a reference to file, so it must not outlive this pass of the loop.
        FileBytes bytes(file);
        ScanFontFile(bytes, path);
    }
    return 0;
}

void LFontFileInfo::ScanFontFile(IFontBytes& bytes, const StringT<WCHAR, char>& path)
{
    unsigned char header[12];
    if (!bytes.Read(0, sizeof(header), header))
    {
        return;
    }
    if (std::memcmp(header, "ttcf", 4) != 0)
    {
        ScanFont(bytes, 0, path, &Register);
        return;
    }
    std::uint32_t fontCount = U32(header + 8);
    if (fontCount > kMaxFontsPerCollection)
    {
        // The cap bounds the allocation below as well: 256 offsets of 4 bytes are 1024 bytes,
        // whatever count the file declares.
        fontCount = kMaxFontsPerCollection;
    }
    std::vector<unsigned char> offsets(static_cast<size_t>(fontCount) * 4);
    if (!offsets.empty() && !bytes.Read(12, static_cast<std::uint32_t>(offsets.size()), offsets.data()))
    {
        return;
    }
    for (std::uint32_t i = 0; i < fontCount; ++i)
    {
        ScanFont(bytes, U32(&offsets[i * 4]), path, &Register);
    }
}

// A subfamily other than the three tested, "regular" and "light" alike, takes the regular slot.
// The last file registered for a slot keeps it.
void LFontFileInfo::Register(const StringT<WCHAR, char>& family, const StringT<WCHAR, char>& subfamily,
                             const StringT<WCHAR, char>& path)
{
    RCPtr<LFontFileInfo> info = FindFamily(family);
    if (!info)
    {
        // The record is already in the table and shared with this pointer, so naming it here names
        // the table's entry.
        info = AddFamily();
        info->m_Family = family;
    }
    int slot = kRegular;
    if (subfamily == u"bold")
    {
        slot = kBold;
    }
    else if (subfamily == u"italic")
    {
        slot = kItalic;
    }
    else if (subfamily == u"bold italic")
    {
        slot = kBoldItalic;
    }
    info->m_Paths[slot] = path;
}

RCPtr<LFontFileInfo> LFontFileInfo::FindFamily(const StringT<WCHAR, char>& family)
{
    const auto& families = Families();
    for (auto it = families.rbegin(); it != families.rend(); ++it)
    {
        if ((*it)->m_Family == family)
        {
            return *it;
        }
    }
    return RCPtr<LFontFileInfo>();
}

// Looks for the family in the cache, then under the font's own name, then under the system
// user-interface font's name. The style picks the slot, and an empty slot is filled from the
// family's other files before the id is formed.
LONG LFontFileInfo::GetFileID(const ConstRCPtr<LFont>& font)
{
    // Picks for each wanted slot, in order of preference.
    static constexpr int kPreference[4][4] = {
        {kRegular, kBold, kItalic, kBoldItalic},
        {kBold, kBoldItalic, kRegular, kItalic},
        {kItalic, kBoldItalic, kRegular, kBold},
        {kBoldItalic, kBold, kItalic, kRegular},
    };

    const FamilyOfFont* cached = Cache().Find(reinterpret_cast<std::uintptr_t>(font.Get()), nullptr);
    RCPtr<LFontFileInfo> info = cached != nullptr ? cached->info : RCPtr<LFontFileInfo>();
    if (!info)
    {
        info = FindFamily(font->GetName());
        StringT<WCHAR, char> systemFamily;
        if (!info && GetSystemUIFamily(systemFamily))
        {
            info = FindFamily(systemFamily);
        }
        if (!info)
        {
            ThrowException<std::runtime_error>("OV::LFontFileInfo::GetFileID",
                                               "Renderer\\FontRenderer\\FontFileInfo", 469);
        }
        // The entry is keyed by the requested font even when the system family stands in for it,
        // so later calls skip both searches.
        Cache().Add({font, info});
    }
    // Bold and italic have the same bit values as the slots; underline and strikeout are masked
    // off. Style 7 (bold, italic, underline) gives slot 3.
    const int slot = static_cast<int>(font->GetStyle() & 3);
    if (info->m_Paths[slot].IsEmpty())
    {
        for (int candidate : kPreference[slot])
        {
            if (!info->m_Paths[candidate].IsEmpty())
            {
                // The substitute is written into the slot because GetFilePath does no
                // substitution. With just a regular file, a bold request copies that path to slot
                // 1. A family without paths keeps an empty slot.
                info->m_Paths[slot] = info->m_Paths[candidate];
                break;
            }
        }
    }
    // Record 5 in bold gives 5 * 4 + 1 = 21; GetFilePath recovers 21 >> 2 = 5 and 21 & 3 = 1.
    return info->m_Index * 4 + slot;
}

const StringT<WCHAR, char>& LFontFileInfo::GetFilePath(LONG fileID)
{
    const auto& families = Families();
    if (fileID < 0 || static_cast<size_t>(fileID >> 2) >= families.size())
    {
        return EmptyPath();
    }
    return families[static_cast<size_t>(fileID >> 2)]->m_Paths[fileID & 3];
}

RCPtr<LFontFileInfo> LFontFileInfo::AddFamily()
{
    auto& families = Families();
    // The index is the position the record is about to take. GetFilePath relies on the two being
    // equal, so records may not be reordered or removed singly.
    RCPtr<LFontFileInfo> info(new LFontFileInfo(static_cast<LONG>(families.size())));
    families.push_back(info);
    return info;
}

void LFontFileInfo::ClearTable()
{
    // Cached records carry indexes of the table being dropped, so both go together; a surviving
    // entry would yield ids that point at other families or none.
    Cache().Clear();
    Families().clear();
}

int LFontFileInfo::GetFamilyCount()
{
    return static_cast<int>(Families().size());
}
} // namespace OV
