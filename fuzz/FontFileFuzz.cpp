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
    for (int i = 0; i < OV::LFontFileInfo::GetFamilyCount() * 4; ++i)
    {
        OV::LFontFileInfo::GetFilePath(i);
    }
    OV::LFontFileInfo::ClearTable();
    return 0;
}
