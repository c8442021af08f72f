// Arbitrary bytes as a font file or collection for the font file table's name-table parser.

#include "ovframework/Renderer/FontRenderer/FontFileInfo.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{
class FuzzBytes : public OV::LFontFileInfo::IFontBytes
{
public:
    FuzzBytes(const std::uint8_t* data, std::size_t size)
        : m_Data(data), m_Size(static_cast<std::uint32_t>(size))
    {
    }
    std::uint32_t GetSize() const override { return m_Size; }
    bool Read(std::uint32_t offset, std::uint32_t bytes, void* out) override
    {
        if (static_cast<std::uint64_t>(offset) + bytes > m_Size)
        {
            return false;
        }
        std::memcpy(out, m_Data + offset, bytes);
        return true;
    }

private:
    const std::uint8_t* m_Data;
    std::uint32_t m_Size;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzBytes bytes(data, size);
    OV::LFontFileInfo::ScanFontFile(bytes, u"C:\\Windows\\Fonts\\fuzz.ttc");
    // A family takes a name record of its own and one of its style, 12 bytes each, after the
    // 6-byte name table header; a collection may show the same bytes as up to its cap of fonts.
    const int count = OV::LFontFileInfo::GetFamilyCount();
    const bool collection = size >= 4 && std::memcmp(data, "ttcf", 4) == 0;
    const std::size_t perFont = size >= 6 ? (size - 6) / 24 : 0;
    if (static_cast<std::size_t>(count) > perFont * (collection ? OV::LFontFileInfo::kMaxFontsPerCollection : 1))
    {
        __builtin_trap();
    }
    for (int i = -4; i < count * 4 + 8; ++i)
    {
        const bool inside = i >= 0 && i < count * 4;
        if (!inside && !OV::LFontFileInfo::GetFilePath(i).IsEmpty())
        {
            __builtin_trap();
        }
    }
    OV::LFontFileInfo::ClearTable();
    if (OV::LFontFileInfo::GetFamilyCount() != 0 || !OV::LFontFileInfo::GetFilePath(0).IsEmpty())
    {
        __builtin_trap();
    }
    return 0;
}
