/*
 * Turns a byte buffer into work for a control factory, either parsed in place as XML or written to
 * a file under C:\Fuzz and loaded from there by path. CreateFactory comes first, because it boots
 * the simulated machine whose drive ReadStringTables and ImageFolder write to. The images are two
 * embedded PNGs and two bitmaps composed in memory; they are written once per process, so later
 * inputs share them.
 */
#include "fuzz/SkinInput.h"

#include "machine/Machine.h"
#include "ovframework/Utilities/Storage/OVFile.h"

#include <vector>

namespace skinfuzz
{
namespace
{
constexpr std::uint8_t kRgbaPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x08, 0x06, 0x00, 0x00, 0x00, 0xa9,
    0xf1, 0x9e, 0x7e, 0x00, 0x00, 0x00, 0x2e, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x15, 0xc8,
    0x31, 0x01, 0x00, 0x30, 0x10, 0x02, 0x31, 0xa4, 0x21, 0x0d, 0x29, 0x48, 0xc1, 0x59, 0x7b,
    0x3f, 0x64, 0x89, 0xa4, 0xca, 0xea, 0x0b, 0xa6, 0x46, 0x72, 0x9f, 0x11, 0xcc, 0x17, 0x21,
    0x10, 0x2c, 0x17, 0x23, 0x10, 0x6c, 0xcd, 0x07, 0x1c, 0x22, 0x22, 0xf6, 0x1b, 0x5d, 0xbf,
    0xce, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

constexpr std::uint8_t kPalettePng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x08, 0x03, 0x00, 0x00, 0x00, 0xaa, 0xaa, 0x96,
    0x28, 0x00, 0x00, 0x00, 0x09, 0x50, 0x4c, 0x54, 0x45, 0xff, 0x00, 0x00, 0x00, 0xff, 0x00, 0x00,
    0x00, 0xff, 0x2d, 0x4a, 0xcd, 0x8a, 0x00, 0x00, 0x00, 0x03, 0x74, 0x52, 0x4e, 0x53, 0xff, 0x00,
    0xff, 0x69, 0xec, 0x1f, 0xbe, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63,
    0x60, 0x60, 0x64, 0x62, 0x60, 0x62, 0x64, 0x00, 0x00, 0x00, 0x20, 0x00, 0x07, 0xf5, 0x2a, 0xdf,
    0x2f, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Appends the low count bytes of value, lowest byte first, as bitmap headers store their numbers:
// 54 in four bytes becomes 36 00 00 00. A count of 0 appends nothing; count may not exceed 4,
// since a shift by 32 bits or more is undefined here.
void Put(std::vector<std::uint8_t>& bytes, std::uint32_t value, int count)
{
    for (int i = 0; i < count; ++i)
    {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// An uncompressed bitmap file of side x side pixels, each a different colour; a negative height
// in the header stores the rows top-down.
std::vector<std::uint8_t> BmpFile(int side, int bitsPerPixel, bool topDown)
{
    const int bytesPerPixel = bitsPerPixel / 8;
    // Bitmap rows end on a four-byte boundary: 3 pixels of 24 bits fill 9 bytes and get a stride
    // of 12, while 2 pixels of 32 bits fill 8 and need no padding.
    const int stride = (side * bytesPerPixel + 3) / 4 * 4;
    const std::uint32_t pixelBytes = static_cast<std::uint32_t>(stride * side);
    std::vector<std::uint8_t> bytes{'B', 'M'};
    // 54 is the 14-byte file header plus the 40-byte info header, so it also serves below as the
    // offset of the pixels. A 3 x 3 bitmap of 24 bits comes to 54 + 36 = 90 bytes.
    Put(bytes, 54 + pixelBytes, 4);
    Put(bytes, 0, 4);
    Put(bytes, 54, 4);
    Put(bytes, 40, 4);
    Put(bytes, static_cast<std::uint32_t>(side), 4);
    Put(bytes, static_cast<std::uint32_t>(topDown ? -side : side), 4);
    Put(bytes, 1, 2);
    Put(bytes, static_cast<std::uint32_t>(bitsPerPixel), 2);
    Put(bytes, 0, 4);
    Put(bytes, pixelBytes, 4);
    Put(bytes, 2835, 4);
    Put(bytes, 2835, 4);
    Put(bytes, 0, 4);
    Put(bytes, 0, 4);
    for (int y = 0; y < side; ++y)
    {
        for (int x = 0; x < side; ++x)
        {
            // Lowest byte first gives blue, green, red, then alpha, which drops out at three bytes
            // per pixel. Steps of 0x70 reach 0xE0 at index 2 and would spill into the next channel
            // at 3, so side may be at most 3.
            Put(bytes, 0xFF000000u | static_cast<std::uint32_t>(x * 0x70 << 16 | y * 0x70 << 8 | 0x40),
                bytesPerPixel);
        }
        Put(bytes, 0, stride - side * bytesPerPixel);
    }
    return bytes;
}

void WriteFile(const Text& folder, const Text& name, const std::uint8_t* data, size_t size)
{
    OV::File file(folder, name, OV::File::kReadWrite | OV::File::kCreate | OV::File::kTruncate);
    file.Write(data, static_cast<std::uint32_t>(size));
}
} // namespace

OV::RCPtr<OV::LControlFactory> CreateFactory()
{
    // The static's initialiser runs once per process, so later calls only create another factory.
    static const bool booted = [] {
        sim::Machine::Boot();
        return true;
    }();
    (void)booted;
    return OV::LControlFactory::Create(Text(u"Fuzz"));
}

bool ReadSkin(OV::LControlFactory& factory, const std::uint8_t* data, size_t size)
{
    // A length of 0 asks the parser to measure a NUL-terminated text.
    if (size == 0)
    {
        return false;
    }
    factory.ParseXml(reinterpret_cast<const char*>(data), size);
    // True means that the parser was given the input, not that it found a valid document.
    return true;
}

void ReadStringTables(OV::LControlFactory& factory, const std::uint8_t* data, size_t size, LONG localeId)
{
    const Text folder(u"C:\\Fuzz");
    OV::EnsureDirectory(folder);
    {
        // The inner scope ends the file object's life before the factory loads the same path.
        OV::File file(folder, Text(u"Strings.xml"),
                      OV::File::kReadWrite | OV::File::kCreate | OV::File::kTruncate);
        file.Write(data, static_cast<std::uint32_t>(size));
    }
    // Nothing here writes Missing.xml; its absence is what leaves the factory without an
    // application document.
    factory.LoadStringTables(folder + Text(u"\\Strings.xml"), folder + Text(u"\\Missing.xml"), localeId);
}

const Text& ImageFolder()
{
    static const Text folder = [] {
        const Text images(u"C:\\Fuzz\\Images");
        OV::EnsureDirectory(Text(u"C:\\Fuzz"));
        OV::EnsureDirectory(images);
        WriteFile(images, Text(u"a.png"), kRgbaPng, sizeof(kRgbaPng));
        WriteFile(images, Text(u"b.png"), kPalettePng, sizeof(kPalettePng));
        const std::vector<std::uint8_t> rows = BmpFile(3, 24, false);
        WriteFile(images, Text(u"c.bmp"), rows.data(), rows.size());
        const std::vector<std::uint8_t> topDown = BmpFile(2, 32, true);
        WriteFile(images, Text(u"d.bmp"), topDown.data(), topDown.size());
        return images + Text(u"\\");
    }();
    return folder;
}
} // namespace skinfuzz
