#include "fuzz/SkinInput.h"

#include "machine/Machine.h"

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
} // namespace skinfuzz
