// Feeds arbitrary bytes to the control factory as a skin file and as a string-table file would
// reach it (through the machine's drive), then asks the loaded model what the program asks of
// it. Nothing may crash, read out of bounds or allocate without bound.

#include "machine/Machine.h"
#include "ovframework/ControlBase/ControlFactory.h"
#include "ovframework/Utilities/Storage/OVFile.h"

#include <cstddef>
#include <cstdint>

namespace
{
using Text = OV::StringT<WCHAR, char>;

const Text kFolder(u"C:\\Fuzz");
const Text kDocument(u"C:\\Fuzz\\Document.xml");

void Prepare()
{
    static bool prepared = false;
    if (!prepared)
    {
        sim::Machine::Boot();
        OV::EnsureDirectory(kFolder);
        prepared = true;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    Prepare();
    {
        OV::File file(kFolder, Text(u"Document.xml"), OV::File::kReadWrite | OV::File::kCreate | OV::File::kTruncate);
        if (size > 0)
        {
            file.Write(data, static_cast<std::uint32_t>(size));
        }
    }
    // The first two bytes choose the locale the strings are read at.
    const LONG locale = size >= 2 ? static_cast<LONG>(data[0] | data[1] << 8) : 0x0409;
    OV::RCPtr<OV::LControlFactory> factory = OV::LControlFactory::Create(Text(u"Fuzz"));
    factory->LoadStringTables(kDocument, kDocument, locale);
    factory->GetFrameworkStringTable();
    factory->GetApplicationStringTable();
    factory->SetResourceBase(kFolder + Text(u"\\"));
    factory->LoadSkins(kDocument);

    Text fontName;
    float fontSize = 0.0f;
    LONG fontStyle = -1;
    for (LONG index = -1; index <= factory->GetSkinCount(); ++index)
    {
        factory->SetCurrentSkinIndex(index);
        factory->GetSkinFont(fontName, fontSize, fontStyle);
        OV::ConstRCPtr<OV::LControlDescriptor> root = factory->GetRootDescriptor(index);
        if (root && root->GetChildCount() > 0)
        {
            const OV::ConstRCPtr<OV::LControlDescriptor>& first = root->GetChild(0);
            factory->FindTopLevelDescriptor(first->GetName());
            factory->CloneControlDescriptor(first, first->GetLayoutDescriptor(), Text(u"clone"));
        }
    }
    return 0;
}
