#include "fuzz/SkinInput.h"

#include "machine/Machine.h"
#include "ovframework/Utilities/Storage/OVFile.h"

namespace skinfuzz
{
OV::RCPtr<OV::LControlFactory> CreateFactory()
{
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
    return true;
}

void ReadStringTables(OV::LControlFactory& factory, const std::uint8_t* data, size_t size, LONG localeId)
{
    const Text folder(u"C:\\Fuzz");
    OV::EnsureDirectory(folder);
    {
        OV::File file(folder, Text(u"Strings.xml"),
                      OV::File::kReadWrite | OV::File::kCreate | OV::File::kTruncate);
        file.Write(data, static_cast<std::uint32_t>(size));
    }
    factory.LoadStringTables(folder + Text(u"\\Strings.xml"), folder + Text(u"\\Missing.xml"), localeId);
}
} // namespace skinfuzz
