#pragma once

// The table of installed font files: one record per family (name id 1, case-sensitive) with the
// paths of its regular, bold, italic and bold italic files, read from the name tables of the
// "*.ttf" and "*.ttc" files of the system fonts folder by a parser of its own. A file id
// (record index x 4 + slot) names one path; it is the face id of the FreeType cache. The table
// and its font-to-family cache are process-wide. User-interface thread only.

#include "common/WinTypes.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/Renderer/Font.h"
#include "ovframework/Utilities/Storage/StringT.h"
#include "ovframework/include/OVResult.h"

#include <cstdint>

namespace OV
{
class LFontFileInfo : public virtual LRefCountedObject
{
public:
    enum Slot : int
    {
        kRegular = 0,
        kBold = 1,
        kItalic = 2,
        kBoldItalic = 3,
    };

    // The bytes of one font file at absolute offsets.
    class IFontBytes
    {
    public:
        virtual ~IFontBytes() = default;
        virtual std::uint32_t GetSize() const = 0;
        // false unless all bytes of the range exist and were read.
        virtual bool Read(std::uint32_t offset, std::uint32_t bytes, void* out) = 0;
    };

    // Caps on what one file may declare; a file beyond them is cut to them.
    static constexpr std::uint32_t kMaxFontsPerCollection = 256;
    static constexpr std::uint32_t kMaxTables = 1024;

    // Empties the cache and the table and scans the fonts folder: 0, or E_FAIL without a system
    // version or fonts folder.
    static OVRESULT BuildTable();
    // Registers the families named in one file (a font or a collection) under path. Structures
    // that end outside the file make the font contribute nothing.
    static void ScanFontFile(IFontBytes& bytes, const StringT<WCHAR, char>& path);
    // Throws when neither the font's family nor the system user-interface font's is known.
    static LONG GetFileID(const ConstRCPtr<LFont>& font);
    // The empty string for an id outside the table.
    static const StringT<WCHAR, char>& GetFilePath(LONG fileID);
    static RCPtr<LFontFileInfo> AddFamily();
    static void ClearTable();
    static int GetFamilyCount();

    const StringT<WCHAR, char>& GetFamily() const { return m_Family; }
    const StringT<WCHAR, char>& GetPath(int slot) const { return m_Paths[slot & 3]; }
    LONG GetIndex() const { return m_Index; }

private:
    explicit LFontFileInfo(LONG index) : m_Index(index) {}

    static RCPtr<LFontFileInfo> FindFamily(const StringT<WCHAR, char>& family);
    static void Register(const StringT<WCHAR, char>& family, const StringT<WCHAR, char>& subfamily,
                         const StringT<WCHAR, char>& path);

    StringT<WCHAR, char> m_Family;
    StringT<WCHAR, char> m_Paths[4];
    LONG m_Index;
};
} // namespace OV
