// Feeds arbitrary bytes to the control factory as a skin document, and now and then as a
// string-table file would reach it (through the machine's drive), then asks the loaded model
// what the program asks of it. Nothing may crash, read out of bounds or allocate without bound,
// and the model must answer consistently.

#include "fuzz/SkinInput.h"

#include <cstddef>
#include <cstdint>

namespace
{
using skinfuzz::Text;

const Text kFolder(u"C:\\Fuzz");

void Check(bool condition)
{
    if (!condition)
    {
        __builtin_trap();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    OV::RCPtr<OV::LControlFactory> factory = skinfuzz::CreateFactory();
    // Through the drive, which costs far more than parsing: only inputs whose second byte has its
    // top bit set (a UTF-16 byte order mark has) take that way. The other bits of the first two
    // bytes choose the locale.
    if (size >= 2 && (data[1] & 0x80) != 0)
    {
        skinfuzz::ReadStringTables(*factory, data, size, static_cast<LONG>(data[0] | (data[1] & 0x7F) << 8));
        factory->GetFrameworkStringTable();
        factory->GetApplicationStringTable();
    }
    factory->SetResourceBase(kFolder + Text(u"\\"));
    if (!skinfuzz::ReadSkin(*factory, data, size))
    {
        return 0;
    }

    Text fontName;
    float fontSize = 0.0f;
    LONG fontStyle = -1;
    const LONG count = factory->GetSkinCount();
    for (LONG index = -2; index <= count + 1; ++index)
    {
        OV::ConstRCPtr<OV::LControlDescriptor> root = factory->GetRootDescriptor(index);
        Check((index >= 0 && index < count) == static_cast<bool>(root));
        factory->SetCurrentSkinIndex(index);
        factory->GetSkinFont(fontName, fontSize, fontStyle);
        if (root && root->GetChildCount() > 0)
        {
            const OV::ConstRCPtr<OV::LControlDescriptor>& first = root->GetChild(0);
            factory->FindTopLevelDescriptor(first->GetName());
            OV::ConstRCPtr<OV::LControlDescriptor> clone =
                factory->CloneControlDescriptor(first, first->GetLayoutDescriptor(), Text(u"clone"));
            Check(!clone || clone->GetChildCount() == first->GetChildCount());
        }
    }
    return 0;
}
