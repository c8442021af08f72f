// The skin and string-table reader of the control factory: Expat events turned into the skin
// model and the string tables.

#include "ovframework/ControlBase/ControlFactory.h"

#include "ovframework/ControlBase/SkinTemplate.h"
#include "ovframework/ObjectBase/Exception.h"
#include "ovframework/Utilities/Storage/OVFile.h"
#include "win32/windows.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <expat.h>
#include <new>
#include <stdexcept>

namespace OV
{
namespace
{
using Text = LControlFactory::Text;
using AttributeMap = LControlFactory::AttributeMap;

// The largest look list a skin may ask for: what a four-digit hexadecimal number can give.
constexpr LONG kMaxLooks = 0x10000;
// Reads the skin and string-table documents with Expat and fills the factory's maps.
// LoadStringTablesAndSkins loads the strings first, because that settles m_LocaleId, which the
// skin's font substitutions are compared with. ReadDocument fetches the bytes, and ParseXml turns
// parser events into XMLStartElement, XMLEndElement and XMLCharacterData, which hand on to the
// Start methods. Elements find their context in shared members such as m_CurrentDescriptor and
// m_CurrentLook. Names are resolved at once, so a document has to list colorizers before parts,
// parts before looks, looks before look lists, and look lists before the skins that name them.
constexpr LONG kEnglish = 9;
// The deepest nesting of SubControl elements a skin may have. Control-tree operations walk a
// control's ancestors or recurse into its children, so a tree's cost grows with its depth; real
// skins nest about ten levels.
constexpr size_t kMaxSubControlNesting = 256;

// A copy of a template builds the template's whole subtree, so a template inside another is
// copied once for every copy of the outer one: nested, their number grows as a power of the
// nesting. The template that a template of this name may not lie inside, else null; the root
// descriptor, named after the application, is no template.
const LControlDescriptor* EnclosingTemplate(const Text& name, const LControlDescriptor* descriptor)
{
    // The walk starts at the descriptor that would become the parent and stops before the root,
    // the one without a parent. It goes outwards, so the innermost conflicting template is
    // returned.
    for (; descriptor != nullptr && descriptor->GetParent() != nullptr; descriptor = descriptor->GetParent())
    {
        if (IsTemplateName(descriptor->GetName()) && !MayTemplateLieInside(name, descriptor->GetName()))
        {
            return descriptor;
        }
    }
    return nullptr;
}

bool Is(const Text& name, const WCHAR* expected)
{
    return name == expected;
}

// Whole number as the C run-time reads one: blanks, a sign, decimal digits.
bool GetWholeAttribute(const AttributeMap& attributes, const WCHAR* name, LONG& value)
{
    auto found = attributes.find(Text(name));
    if (found == attributes.end())
    {
        return false;
    }
    value = found->second.ToInt();
    return true;
}

// Layout distances are written as whole numbers but kept as doubles. An absent attribute leaves
// value alone, so the layout's default stays.
bool GetWholeAsDouble(const AttributeMap& attributes, const WCHAR* name, double& value)
{
    LONG whole = 0;
    if (!GetWholeAttribute(attributes, name, whole))
    {
        return false;
    }
    value = whole;
    return true;
}

// Presence alone decides the result, not what FromText makes of the text.
bool GetColorAttribute(const AttributeMap& attributes, const WCHAR* name, ColorT<float>& color)
{
    Text text;
    if (!LControlFactory::GetStringAttribute(attributes, name, text))
    {
        return false;
    }
    color.FromText(text.ToUTF8().GetString());
    return true;
}

// Reads one axis of a position; the caller passes the X or the Y attribute names. A field is
// written only when its attribute is present, so the defaults of a new layout hold for the rest.
// XPositionToControl="Client" with XPositionAbs="10" gives kClient and abs 10.0, and rel stays as
// it was.
void ReadPosition(const AttributeMap& attributes, const WCHAR* anchor, const WCHAR* docked, const WCHAR* toControl,
                  const WCHAR* rel, const WCHAR* abs, LayoutPosition& position)
{
    LControlFactory::GetFloatAttribute(attributes, anchor, position.anchor);
    LControlFactory::GetBoolAttribute(attributes, docked, position.isDocked);
    Text reference;
    if (LControlFactory::GetStringAttribute(attributes, toControl, reference))
    {
        if (reference == u"Parent" || reference == u"Screen")
        {
            position.kind = LayoutPosition::kParent;
        }
        else if (reference == u"Client" || reference == u"Active Window")
        {
            position.kind = LayoutPosition::kClient;
        }
        else
        {
            // Other text is taken as the name of a control; name is set for this kind only.
            position.kind = LayoutPosition::kControl;
            position.name = reference;
        }
    }
    LControlFactory::GetFloatAttribute(attributes, rel, position.rel);
    GetWholeAsDouble(attributes, abs, position.abs);
}

// Works for one axis of the size as ReadPosition does for the position, with "Self" as a further
// reference.
void ReadSize(const AttributeMap& attributes, const WCHAR* toControl, const WCHAR* rel, const WCHAR* abs,
              LayoutSize& size)
{
    Text reference;
    if (LControlFactory::GetStringAttribute(attributes, toControl, reference))
    {
        if (reference == u"Parent" || reference == u"Screen")
        {
            size.kind = LayoutSize::kParent;
        }
        else if (reference == u"Client" || reference == u"Active Window")
        {
            size.kind = LayoutSize::kClient;
        }
        else if (reference == u"Self")
        {
            size.kind = LayoutSize::kSelf;
        }
        else
        {
            size.kind = LayoutSize::kControl;
            size.name = reference;
        }
    }
    LControlFactory::GetFloatAttribute(attributes, rel, size.rel);
    GetWholeAsDouble(attributes, abs, size.abs);
}

// Limits know only two kinds of reference. "Self" clears toControl; other text is stored as a
// control's name, even "Parent" or "Client", which have no special meaning here.
void ReadLimit(const AttributeMap& attributes, const WCHAR* toControl, const WCHAR* rel, const WCHAR* abs,
               LayoutSizeLimit& limit)
{
    Text reference;
    if (LControlFactory::GetStringAttribute(attributes, toControl, reference))
    {
        limit.toControl = !(reference == u"Self");
        if (limit.toControl)
        {
            limit.name = reference;
        }
    }
    LControlFactory::GetFloatAttribute(attributes, rel, limit.rel);
    GetWholeAsDouble(attributes, abs, limit.abs);
}

// Carries a SubControl's attributes into its new layout descriptor. Setters are called only for
// attributes that are present, so whatever LLayoutDescriptor::Create set remains for the others.
// Index 0 is the X axis, index 1 the Y axis.
void ReadLayout(const AttributeMap& attributes, bool topLevel, LLayoutDescriptor& layout)
{
    bool flag = false;
    LONG value = 0;
    if (LControlFactory::GetBoolAttribute(attributes, u"ClipToParent", flag))
    {
        layout.SetClipToParent(flag);
    }
    if (GetWholeAttribute(attributes, u"Z_Order", value))
    {
        layout.SetZOrder(value);
    }
    // Top-level controls are focus roots and always shown.
    if (!topLevel && GetWholeAttribute(attributes, u"TabStop", value))
    {
        layout.SetTabStop(value);
    }
    // Unlike Z_Order and TabStop, this goes through GetIntAttribute and may also be hexadecimal:
    // "0x10" gives 16.
    if (LControlFactory::GetIntAttribute(attributes, u"LayoutOrder", value))
    {
        layout.SetLayoutOrder(value);
    }
    if (!topLevel && LControlFactory::GetBoolAttribute(attributes, u"IsVisible", flag))
    {
        layout.SetIsVisible(flag);
    }
    ReadPosition(attributes, u"XPlacementAnchor", u"XIsDocked", u"XPositionToControl", u"XPositionRel",
                 u"XPositionAbs", layout.Position(0));
    ReadPosition(attributes, u"YPlacementAnchor", u"YIsDocked", u"YPositionToControl", u"YPositionRel",
                 u"YPositionAbs", layout.Position(1));
    ReadSize(attributes, u"XSizeToControl", u"XSizeRel", u"XSizeAbs", layout.Size(0));
    ReadSize(attributes, u"YSizeToControl", u"YSizeRel", u"YSizeAbs", layout.Size(1));
    ReadLimit(attributes, u"XMinSizeToControl", u"XMinSizeRel", u"XMinSizeAbs", layout.MinimumSize(0));
    ReadLimit(attributes, u"YMinSizeToControl", u"YMinSizeRel", u"YMinSizeAbs", layout.MinimumSize(1));
    ReadLimit(attributes, u"XMaxSizeToControl", u"XMaxSizeRel", u"XMaxSizeAbs", layout.MaximumSize(0));
    ReadLimit(attributes, u"YMaxSizeToControl", u"YMaxSizeRel", u"YMaxSizeAbs", layout.MaximumSize(1));
    Text text;
    if (LControlFactory::GetStringAttribute(attributes, u"TextDecoration", text))
    {
        layout.SetTextDecoration(text);
    }
    // An unknown word leaves the type as it was.
    if (LControlFactory::GetStringAttribute(attributes, u"TextOverflowXType", text))
    {
        if (text == u"Clip")
        {
            layout.SetTextOverflowXType(LLayoutDescriptor::kClip);
        }
        else if (text == u"Expand")
        {
            layout.SetTextOverflowXType(LLayoutDescriptor::kExpand);
        }
        else if (text == u"Wrap")
        {
            layout.SetTextOverflowXType(LLayoutDescriptor::kWrap);
        }
    }
    // Vertical overflow knows no "Wrap"; that word is ignored here.
    if (LControlFactory::GetStringAttribute(attributes, u"TextOverflowYType", text))
    {
        if (text == u"Clip")
        {
            layout.SetTextOverflowYType(LLayoutDescriptor::kClip);
        }
        else if (text == u"Expand")
        {
            layout.SetTextOverflowYType(LLayoutDescriptor::kExpand);
        }
    }
}

// The value of one hexadecimal digit in either case, or -1 for a character that ends the number,
// such as the terminating zero. 'c' gives 12, and '7' (0x37) gives 7 through its low four bits.
int HexDigitValue(WCHAR c)
{
    if (c >= u'a' && c <= u'f')
    {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F')
    {
        return c - u'A' + 10;
    }
    // '*' to '?' count their low four bits, which covers '0' to '9'.
    if (c >= u'*' && c <= u'?')
    {
        return c & 0xF;
    }
    return -1;
}

// Expat hands back the pointer that ParseXml set as user data, which is the factory itself.
LControlFactory* FactoryOf(void* userData)
{
    return static_cast<LControlFactory*>(userData);
}
} // namespace

// An attribute that is present but empty counts as found and gives an empty text. Callers that
// cannot use one test for it themselves, as StartPart does for file names.
bool LControlFactory::GetStringAttribute(const AttributeMap& attributes, const WCHAR* name, Text& value)
{
    auto found = attributes.find(Text(name));
    if (found == attributes.end())
    {
        return false;
    }
    value = found->second;
    return true;
}

// A present attribute with other text, such as "1", still returns true and sets value to false, so
// it overrides a default of true.
bool LControlFactory::GetBoolAttribute(const AttributeMap& attributes, const WCHAR* name, bool& value)
{
    Text text;
    if (!GetStringAttribute(attributes, name, text))
    {
        return false;
    }
    value = text == u"True";
    return true;
}

bool LControlFactory::GetFloatAttribute(const AttributeMap& attributes, const WCHAR* name, float& value)
{
    Text text;
    if (!GetStringAttribute(attributes, name, text))
    {
        return false;
    }
    // Infinities, NaN and numbers beyond the float range would reach layout and painting as
    // such: they count as absent.
    const double number = text.ToFloat();
    // The test is negated because comparisons with NaN are false: written as fabs(number) >
    // FLT_MAX it would let NaN through. It also keeps the cast below within the range of float.
    if (!(std::fabs(number) <= FLT_MAX))
    {
        return false;
    }
    value = static_cast<float>(number);
    return true;
}

// For numbers that a document may write either way: "0x0409" and "1033" give the same value.
bool LControlFactory::GetIntAttribute(const AttributeMap& attributes, const WCHAR* name, LONG& value)
{
    Text text;
    if (!GetStringAttribute(attributes, name, text))
    {
        return false;
    }
    const WCHAR* chars = text.GetString();
    if (chars[0] == u'0' && chars[1] == u'x')
    {
        LONG number = 0;
        // Four digits at most, so the result lies between 0 and 0xFFFF and cannot overflow. "0x1F"
        // gives 1, then 1 * 16 + 15 = 31; in "0x12345" the 5 is ignored and 0x1234 remains. The
        // terminating zero ends the loop, so a short text is not read past its end.
        for (int i = 2; i < 6; ++i)
        {
            const int digit = HexDigitValue(chars[i]);
            if (digit < 0)
            {
                break;
            }
            number = number * 16 + digit;
        }
        value = number;
        return true;
    }
    value = text.ToInt();
    return true;
}

// Missing string tables do not keep the skin from loading, since LoadStringTables answers a
// negative result only when memory ran out.
OVRESULT LControlFactory::LoadStringTablesAndSkins(const Text& location, LONG localeId)
{
    const bool resources = location == u"::";
    // The base is kept because StartPart puts it in front of image files. A folder "Blue" becomes
    // "Blue\", and the skin is read from "Blue\Skins.xml"; with "::" it is read from
    // "::APP_SKINS".
    m_ResourceBase = resources ? location : location + Text(u"\\");
    OVRESULT result =
        LoadStringTables(m_ResourceBase + Text(resources ? u"FRAMEWORK_STRINGS" : u"FrameworkStrings.xml"),
                         m_ResourceBase + Text(resources ? u"APP_STRINGS" : u"StringTables.xml"), localeId);
    if (result < 0)
    {
        return result;
    }
    return LoadSkins(m_ResourceBase + Text(resources ? u"APP_SKINS" : u"Skins.xml"));
}

// Finds a document in the program's resources or on disk. For a file, bytes points into file, so
// the caller's vector must live until parsing ends; for a resource it points into the loaded
// module, and file stays empty.
OVRESULT LControlFactory::ReadDocument(const Text& name, std::vector<char>& file, const char*& bytes,
                                       size_t& length) const
{
    const WCHAR* chars = name.GetString();
    if (chars[0] == u':' && chars[1] == u':')
    {
        // "::APP_SKINS" is looked up as APP_SKINS among the OVXML resources of the running
        // program.
        Text resourceName = name.Mid(2).ToUpper();
        resourceName.ReplaceAny(u". ", u'_');
        HMODULE module = GetModuleHandleW(nullptr);
        HRSRC resource = FindResourceW(module, resourceName.GetString(), u"OVXML");
        if (resource == nullptr)
        {
            return E_FAIL;
        }
        const DWORD size = SizeofResource(module, resource);
        HGLOBAL loaded = LoadResource(module, resource);
        const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
        if (data == nullptr || size == 0)
        {
            return E_FAIL;
        }
        // Resource memory belongs to the module and needs no release.
        bytes = static_cast<const char*>(data);
        length = size;
        return 0;
    }
    // The file object leaves a file it cannot open closed, with a length of 0: both are
    // refused here rather than parsed.
    File document(name, Text(), File::kRead);
    const std::uint32_t size = document.GetLength();
    if (!document.IsOpen() || size == 0)
    {
        return E_FAIL;
    }
    try
    {
        // Has its own result because LoadStringTables passes on E_OUTOFMEMORY but carries on after
        // a document that is merely missing.
        file.resize(size);
    }
    catch (const std::bad_alloc&)
    {
        document.Close();
        return E_OUTOFMEMORY;
    }
    size_t total = 0;
    // Read may deliver less than asked for, so it is repeated. A file that ends or fails early is
    // parsed as far as it was read: the length answered is total, not size.
    while (total < size)
    {
        const int read = document.Read(file.data() + total, static_cast<std::uint32_t>(size - total));
        if (read <= 0)
        {
            break;
        }
        total += static_cast<size_t>(read);
    }
    document.Close();
    if (total == 0)
    {
        return E_FAIL;
    }
    bytes = file.data();
    length = total;
    return 0;
}

// Touches the reader's state only once the document's bytes are there, so a missing document
// leaves the current skin index as it was. New skins are added after those already loaded.
OVRESULT LControlFactory::LoadSkins(const Text& name)
{
    std::vector<char> file;
    const char* bytes = nullptr;
    size_t length = 0;
    OVRESULT result = E_FAIL;
    try
    {
        result = ReadDocument(name, file, bytes, length);
    }
    catch (...)
    {
        // Exceptions from fetching the document become a result code here, as those from the
        // handlers do in ParseXml.
        return E_FAIL;
    }
    if (result != 0)
    {
        return result;
    }
    // Back to the starting state: element flags, a current descriptor or a FontLocale left from an
    // earlier document would otherwise apply to this one.
    m_StringTableMode = false;
    m_InCreateParam = false;
    m_InColorizers = m_InParts = m_InLooks = m_InSkins = false;
    m_CurrentDescriptor = nullptr;
    m_OpenSubControls.clear();
    m_FontLocale.reset();
    result = ParseXml(bytes, length);
    // Set even when the parse failed, since skins read before the failure are kept.
    m_CurrentSkinIndex = 0;
    return result;
}

// Tries a document at the locale asked for and, while no Locale element matches, at broader ones.
// The application document starts from the locale at which the framework document ended.
// m_LocaleId stays at the last one tried, and the skin's font substitutions are chosen by it.
OVRESULT LControlFactory::LoadStringTables(const Text& frameworkName, const Text& applicationName, LONG localeId)
{
    m_StringTableMode = true;
    // Without a framework document the application document starts from the locale asked for.
    m_LocaleId = localeId;
    // Parses one document at the present m_LocaleId and counts the matches. The result tells only
    // whether the document could be read: a malformed one still answers 0 and keeps the strings
    // read before the error.
    auto parse = [this](const Text& name) {
        std::vector<char> file;
        const char* bytes = nullptr;
        size_t length = 0;
        OVRESULT result = ReadDocument(name, file, bytes, length);
        if (result == 0)
        {
            m_MatchCount = 0;
            ParseXml(bytes, length);
        }
        return result;
    };
    OVRESULT result = parse(frameworkName);
    if (result == E_OUTOFMEMORY)
    {
        m_StringTableMode = false;
        return result;
    }
    // A further parse follows only one without a match, so no text is appended to itself.
    if (result == 0 && m_MatchCount == 0)
    {
        const bool traditional = localeId == 0x0404 || localeId == 0x0C04 || localeId == 0x1404;
        // Keeps the low byte, so 0x0409 becomes 0x09. The three locales tested above would all
        // become 0x04 that way and get 0x7C04 instead.
        m_LocaleId = traditional ? 0x7C04 : (localeId & 0xFF);
        parse(frameworkName);
        if (m_MatchCount == 0)
        {
            m_LocaleId = kEnglish;
            parse(frameworkName);
        }
    }
    // This document has no low-byte step of its own. If 0x0407 was asked for and matched in the
    // framework document, an application document without it is read next at 9, not at 0x07.
    result = parse(applicationName);
    if (result == 0 && m_MatchCount == 0)
    {
        m_LocaleId = kEnglish;
        parse(applicationName);
    }
    m_StringTableMode = false;
    // A document that could not be read is no error here; its tables are simply missing.
    return result == E_OUTOFMEMORY ? result : 0;
}

// Runs one document through a parser of its own; when XML_Parse returns, the handlers have done
// their work. Only state belonging to a single document is reset here. LoadSkins and
// LoadStringTables set m_StringTableMode beforehand, as it decides how the elements are
// understood.
OVRESULT LControlFactory::ParseXml(const char* bytes, size_t length)
{
    if (bytes == nullptr)
    {
        return E_FAIL;
    }
    if (length == 0)
    {
        // A length of 0 means that bytes is a zero-terminated text.
        length = std::strlen(bytes);
    }
    // XML_Parse takes the length as an int, so a longer document cannot be passed in one call.
    if (length > static_cast<size_t>(INT_MAX))
    {
        return E_FAIL;
    }
    // The outermost element only wraps the rest; XMLStartElement passes over it once, whatever its
    // name.
    m_SkipRoot = true;
    m_HandlerFailed = false;
    m_CurrentTable = nullptr;
    m_StringId.Empty();
    m_CollectingText = false;
    m_CollectedText.clear();

    // No encoding is forced, so the document's own declaration counts.
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr)
    {
        return E_FAIL;
    }
    // The callbacks need the handle to stop the parser when a handler throws.
    m_Parser = parser;
    XML_SetUserData(parser, this);
    // Exceptions end inside the callbacks because they must not unwind through Expat's C frames. A
    // callback notes the failure and stops the parser for good (XML_FALSE: not resumable), which
    // makes XML_Parse return an error.
    XML_SetElementHandler(
        parser,
        [](void* userData, const XML_Char* name, const XML_Char** attributes) {
            LControlFactory* factory = FactoryOf(userData);
            try
            {
                AttributeMap map;
                // Expat passes names and values in turn, closed by a null pointer.
                for (int i = 0; attributes[i] != nullptr && attributes[i + 1] != nullptr; i += 2)
                {
                    map.emplace(Text(attributes[i]), Text(attributes[i + 1]));
                }
                factory->XMLStartElement(Text(name), map);
            }
            catch (...)
            {
                factory->m_HandlerFailed = true;
                XML_StopParser(static_cast<XML_Parser>(factory->m_Parser), XML_FALSE);
            }
        },
        [](void* userData, const XML_Char* name) {
            LControlFactory* factory = FactoryOf(userData);
            try
            {
                factory->XMLEndElement(Text(name));
            }
            catch (...)
            {
                factory->m_HandlerFailed = true;
                XML_StopParser(static_cast<XML_Parser>(factory->m_Parser), XML_FALSE);
            }
        });
    XML_SetCharacterDataHandler(parser, [](void* userData, const XML_Char* text, int length) {
        LControlFactory* factory = FactoryOf(userData);
        try
        {
            Text run;
            // The run is not zero-terminated; length alone bounds it.
            run.Assign(text, length);
            factory->XMLCharacterData(run);
        }
        catch (...)
        {
            factory->m_HandlerFailed = true;
            XML_StopParser(static_cast<XML_Parser>(factory->m_Parser), XML_FALSE);
        }
    });
    // XML_TRUE marks this as the last piece, so elements still open at its end are an error.
    const XML_Status status = XML_Parse(parser, bytes, static_cast<int>(length), XML_TRUE);
    // A document that stops inside a text keeps what was read of it.
    try
    {
        // An exception is held back here so that the parser is still freed below.
        AddCollectedText();
    }
    catch (...)
    {
        m_HandlerFailed = true;
    }
    const bool failed = status != XML_STATUS_OK || m_HandlerFailed || XML_GetErrorCode(parser) != XML_ERROR_NONE;
    XML_ParserFree(parser);
    m_Parser = nullptr;
    m_CollectingText = false;
    m_InCreateParam = false;
    if (failed)
    {
        // Elements a refused document left open must not take in the next document's.
        m_OpenSubControls.clear();
        m_CurrentDescriptor = nullptr;
    }
    return failed ? E_FAIL : 0;
}

// Sends an element to its handler. Unlisted names are passed over, but their children are still
// looked at, so an unknown wrapper does not hide what it holds.
void LControlFactory::XMLStartElement(const Text& name, const AttributeMap& attributes)
{
    // Has to come first: the handlers may change m_CurrentTable or m_StringId, and the text
    // collected so far belongs to the old ones.
    AddCollectedText();
    if (m_SkipRoot)
    {
        m_SkipRoot = false;
        return;
    }
    // Valid in both kinds of document, hence before the mode is tested. Root descriptors created
    // afterwards take this name, and it begins the keys of the top-level controls' string tables.
    if (Is(name, u"Application"))
    {
        Text application;
        GetStringAttribute(attributes, u"Name", application);
        m_ApplicationName = application;
        return;
    }
    if (m_StringTableMode)
    {
        StartStringTableElement(name, attributes);
        return;
    }
    if (Is(name, u"Skins"))
    {
        m_InSkins = true;
    }
    else if (Is(name, u"Skin"))
    {
        // One element name, two meanings: with no current descriptor it opens a top-level skin,
        // otherwise it gives the current descriptor its skin.
        if (m_CurrentDescriptor == nullptr)
        {
            StartTopLevelSkin(attributes);
        }
        else
        {
            StartControlSkin(attributes);
        }
    }
    else if (Is(name, u"FontLocale"))
    {
        LONG locale = 0;
        // Holds for the FontXLat elements that follow, until the next FontLocale with an LCID.
        if (GetIntAttribute(attributes, u"LCID", locale))
        {
            m_FontLocale = locale;
        }
    }
    else if (Is(name, u"FontXLat"))
    {
        StartFontXLat(attributes);
    }
    else if (Is(name, u"SubControl"))
    {
        StartSubControl(attributes);
    }
    else if (Is(name, u"CreateParamList"))
    {
        // A new table for every list, since the finished one is handed to its descriptor at the
        // end element.
        m_CurrentParameters = LStringTable::Create({});
    }
    else if (Is(name, u"CreateParam"))
    {
        // Without an ID there is no key to store under, so the element's text is ignored.
        m_InCreateParam = GetStringAttribute(attributes, u"ID", m_ParameterId);
    }
    else if (Is(name, u"LookList"))
    {
        StartLookList(attributes);
    }
    else if (Is(name, u"LookLists"))
    {
        // Lists in here are shared by name. With no current descriptor, StartLookList attaches
        // them to no skin.
        m_CurrentDescriptor = nullptr;
    }
    else if (Is(name, u"Look"))
    {
        // Inside Looks the element defines a look; elsewhere it puts a defined look into the
        // current look list.
        if (m_InLooks)
        {
            StartLook(attributes);
        }
        else
        {
            StartLookEntry(attributes);
        }
    }
    else if (Is(name, u"Looks"))
    {
        m_InLooks = true;
    }
    else if (Is(name, u"ClientPart"))
    {
        StartClientPart(attributes);
    }
    else if (Is(name, u"TextProperties"))
    {
        StartTextProperties(attributes);
    }
    else if (Is(name, u"NonClientPart"))
    {
        StartNonClientPart(attributes);
    }
    else if (Is(name, u"Parts"))
    {
        m_InParts = true;
    }
    else if (Is(name, u"Part"))
    {
        StartPart(attributes);
    }
    else if (Is(name, u"Colorizers"))
    {
        m_InColorizers = true;
    }
    else if (Is(name, u"Colorizer"))
    {
        StartColorizer(attributes);
    }
}

// Only elements that leave state open need work at their end; a Part or a Colorizer, for example,
// is complete once it has started.
void LControlFactory::XMLEndElement(const Text& name)
{
    if (m_StringTableMode)
    {
        // The text before this tag is added while its string is still the current one. Collecting
        // then stops, so blanks between elements stay out of the strings.
        AddCollectedText();
        m_CollectingText = false;
        return;
    }
    if (Is(name, u"SubControl"))
    {
        EndSubControl();
    }
    else if (Is(name, u"Skin"))
    {
        // Ends a top-level skin only. Inside a SubControl the current descriptor is the control's
        // and not the root, so the end of a control's own Skin leaves it in place for the elements
        // that follow.
        if (m_CurrentDescriptor != nullptr && m_CurrentDescriptor == CurrentRoot())
        {
            m_CurrentDescriptor = nullptr;
        }
    }
    else if (Is(name, u"Skins"))
    {
        m_InSkins = false;
    }
    else if (Is(name, u"Looks"))
    {
        m_InLooks = false;
    }
    else if (Is(name, u"Parts"))
    {
        m_InParts = false;
    }
    else if (Is(name, u"Colorizers"))
    {
        m_InColorizers = false;
    }
    else if (Is(name, u"CreateParamList"))
    {
        if (m_CurrentDescriptor != nullptr)
        {
            // Attached at the end, when the list's parameters have been read, to the descriptor
            // that is current around the list.
            m_CurrentDescriptor->SetCreateParameters(m_CurrentParameters);
        }
    }
    else if (Is(name, u"CreateParam"))
    {
        m_InCreateParam = false;
    }
}

// Text counts in two places: in a matching Locale of a string table and in a CreateParam with an
// ID. The rest, such as the blanks between elements, is dropped.
void LControlFactory::XMLCharacterData(const Text& text)
{
    if (m_StringTableMode)
    {
        if (m_CollectingText && m_CurrentTable != nullptr)
        {
            // A text with a reference in its middle comes as several runs; they are joined here
            // and reach the table as one.
            m_CollectedText.append(text.GetString(), static_cast<size_t>(text.GetLength()));
        }
        return;
    }
    // The parser splits a text at line breaks and references; each run replaces the value.
    if (m_InCreateParam && m_CurrentParameters)
    {
        m_CurrentParameters->SetString(m_ParameterId, text);
    }
}

// Moves the collected text into the current string. It does nothing when no text waits, so it can
// be called at every element and once more after the parse.
void LControlFactory::AddCollectedText()
{
    if (m_CollectedText.empty())
    {
        return;
    }
    // The table and the string ID change only at an element, so the runs belong to the current
    // ones. The parser stops long before a text reaches 2^31 characters.
    if (m_CurrentTable != nullptr)
    {
        Text text;
        // Assign takes an int, so the length is capped before the cast.
        text.Assign(m_CollectedText.data(), static_cast<int>(std::min<size_t>(m_CollectedText.size(), INT_MAX - 1)));
        (*m_CurrentTable)[m_StringId] += text;
    }
    // Cleared even without a table, so that the runs cannot turn up in a later string.
    m_CollectedText.clear();
}

// Follows the nesting StringTable, String, Locale: the first two only note where a text goes, and
// a matching Locale starts collecting it. A string without the wanted locale makes no entry.
void LControlFactory::StartStringTableElement(const Text& name, const AttributeMap& attributes)
{
    if (Is(name, u"StringTable"))
    {
        Text id;
        GetStringAttribute(attributes, u"ID", id);
        // Makes the table or finds the one of the same ID, so the application document can add to
        // a framework table. The pointer stays valid while the map grows, since std::map does not
        // move its elements.
        m_CurrentTable = &m_StringTables[id];
    }
    else if (Is(name, u"String"))
    {
        GetStringAttribute(attributes, u"ID", m_StringId);
    }
    else if (Is(name, u"Locale"))
    {
        LONG locale = 0;
        // The comparison is exact: at 0x0409 a text for 0x09 is not taken. Broader locales are
        // reached only when LoadStringTables parses the document again.
        if (!GetIntAttribute(attributes, u"LCID", locale) || locale != m_LocaleId)
        {
            return;
        }
        // Counted even outside a table; this number decides whether LoadStringTables tries another
        // locale.
        ++m_MatchCount;
        if (m_CurrentTable != nullptr)
        {
            // A second text of the same locale is appended to the first.
            m_CurrentTable->try_emplace(m_StringId);
            // The entry exists by now, so a Locale without text gives an empty string instead of a
            // missing one.
            m_CollectingText = true;
        }
    }
}

// The root of the skin read last, by m_ReadingSkinIndex, and not that of the skin in use,
// m_CurrentSkinIndex. Null before the first skin.
const LControlDescriptor* LControlFactory::CurrentRoot() const
{
    return m_ReadingSkinIndex < m_RootDescriptors.size() ? m_RootDescriptors[m_ReadingSkinIndex].Get() : nullptr;
}

// Opens a skin: its root descriptor becomes the current one, and the SubControls that follow
// become its children. Without a Name no root is made.
void LControlFactory::StartTopLevelSkin(const AttributeMap& attributes)
{
    Text name;
    if (!GetStringAttribute(attributes, u"Name", name))
    {
        return;
    }
    RCPtr<LSkinDescriptor> skin = LSkinDescriptor::Create(name);
    Text fontName;
    if (GetStringAttribute(attributes, u"FontName", fontName))
    {
        skin->SetFontName(fontName);
    }
    float fontSize = 0.0f;
    if (GetFloatAttribute(attributes, u"FontSize", fontSize))
    {
        skin->SetFontSize(fontSize);
    }
    LONG fontStyle = -1;
    if (GetIntAttribute(attributes, u"FontStyle", fontStyle))
    {
        skin->SetFontStyle(fontStyle);
    }
    // StartSubControl recognises top-level controls by this class name of their parent. The root
    // takes the application name known at this moment, so the name has to be read before the
    // skins.
    RCPtr<LControlDescriptor> root = LControlDescriptor::Create(Text(u"Application"), m_ApplicationName, nullptr);
    root->SetSkin(skin);
    // This vector keeps the root alive. m_CurrentDescriptor and the key in m_TemplateBudgets are
    // plain pointers to it and are good only while it stays here.
    m_RootDescriptors.push_back(root);
    m_TemplateBudgets.emplace(root.Get(), LTemplateBudget::Create());
    m_ReadingSkinIndex = m_RootDescriptors.size() - 1;
    m_CurrentDescriptor = root.Get();
    // Substitutions belong to one skin; those of the skin before must not rename this one's fonts.
    m_FontSubstitutions.clear();
}

// Joins two elements: the name and look list come from Skin, the font values from the SubControl
// around it, left in members by StartSubControl. Skin therefore has to come before a nested
// SubControl, which overwrites them.
void LControlFactory::StartControlSkin(const AttributeMap& attributes)
{
    Text name;
    if (!GetStringAttribute(attributes, u"Name", name))
    {
        return;
    }
    RCPtr<LSkinDescriptor> skin = LSkinDescriptor::Create(name);
    // Only substitutions read so far apply, so a skin's FontXLat elements have to precede its
    // controls.
    skin->SetFontName(TranslateFontName(m_FontName));
    skin->SetFontSize(m_FontSize);
    skin->SetFontStyle(m_FontStyle);
    skin->SetFontInheritsFromParent(m_FontInheritsFromParent);
    skin->SetFontSizeIsRelative(m_FontSizeIsRelative);
    Text lookList;
    if (GetStringAttribute(attributes, u"LookList", lookList))
    {
        skin->SetLookList(FindLookList(lookList));
    }
    m_CurrentDescriptor->SetSkin(skin);
}

// Notes one font replacement and applies it to the current skin as well, because that skin took
// its FontName before its FontXLat children were read. If the skin names font A and A maps to B,
// its font becomes B here, and controls naming A get B in StartControlSkin.
void LControlFactory::StartFontXLat(const AttributeMap& attributes)
{
    // Substitutions belong to a top-level skin and to the locale the strings were read at.
    if (m_CurrentDescriptor == nullptr || !m_FontLocale || *m_FontLocale != m_LocaleId)
    {
        return;
    }
    Text name;
    Text substitute;
    GetStringAttribute(attributes, u"Name", name);
    GetStringAttribute(attributes, u"XLat", substitute);
    // The first substitute for a name stays; a later one does not replace it in the map.
    m_FontSubstitutions.try_emplace(name, substitute);
    const ConstRCPtr<LSkinDescriptor>& skin = m_CurrentDescriptor->GetSkin();
    if (skin && skin->GetFontName() == name)
    {
        skin.GetMutable()->SetFontName(substitute);
    }
}

// Makes the element's descriptor, hangs it under the current one and makes it current. An
// exception here refuses the document: the callback in ParseXml catches it and stops the parser.
// The checks come before AddChild, so a refused control is not linked into the tree.
void LControlFactory::StartSubControl(const AttributeMap& attributes)
{
    Text className;
    Text name;
    if (!GetStringAttribute(attributes, u"Class", className) || !GetStringAttribute(attributes, u"Name", name))
    {
        ThrowException<std::runtime_error>("Bad Subcontrol Element", "OV::LControlFactory::XMLStartElement",
                                           "ControlBase\\ControlFactory", 1089);
    }
    // Tested before the push, so 256 elements may be open and the next one is refused. Elements
    // that are not read count too, as they lie on the same stack.
    if (m_OpenSubControls.size() >= kMaxSubControlNesting)
    {
        OutputDebugStringW(u"LControlFactory: SubControl elements nest deeper than 256 levels; skin document "
                           u"refused\n");
        throw std::length_error("SubControl elements nest deeper than 256 levels");
    }
    if (m_CurrentDescriptor == nullptr)
    {
        // An empty entry keeps starts and ends in step: EndSubControl pops it and learns that
        // there is no descriptor to close.
        m_OpenSubControls.emplace_back(std::nullopt);
        return;
    }
    // Refusing the nesting while reading means that no copies of such templates are ever made. The
    // walk up the parents is needed for template names only.
    if (IsTemplateName(name))
    {
        if (const LControlDescriptor* outer = EnclosingTemplate(name, m_CurrentDescriptor))
        {
            const Text refusal = Text(u"a ") + name + Text(u" SubControl lies inside ") +
                                 Text(outer->GetName() == name ? u"another " : u"a ") + outer->GetName();
            OutputDebugStringW(
                (Text(u"LControlFactory: ") + refusal + Text(u"; skin document refused\n")).GetString());
            throw std::length_error(refusal.ToUTF8().GetString());
        }
    }
    // Top-level controls are the direct children of a root; ReadLayout ignores their TabStop and
    // IsVisible.
    const bool topLevel = m_CurrentDescriptor->GetClassName() == u"Application";
    RCPtr<LControlDescriptor> descriptor = LControlDescriptor::Create(className, name, m_CurrentDescriptor);
    RCPtr<LLayoutDescriptor> layout = LLayoutDescriptor::Create();
    ReadLayout(attributes, topLevel, *layout);
    descriptor->SetLayoutDescriptor(layout);
    // The parent has to hold a reference from here on, because m_CurrentDescriptor is a plain
    // pointer that is used after the local one is gone.
    m_CurrentDescriptor->AddChild(descriptor);
    m_OpenSubControls.emplace_back(m_CurrentDescriptor);
    m_CurrentDescriptor = descriptor.Get();

    // Set back before reading: an attribute missing here would otherwise leave the previous
    // SubControl's value for this one's Skin.
    m_FontInheritsFromParent = false;
    GetBoolAttribute(attributes, u"FontInheritsFromParent", m_FontInheritsFromParent);
    m_FontSizeIsRelative = false;
    GetBoolAttribute(attributes, u"FontSizeIsRelative", m_FontSizeIsRelative);
    m_FontName.Empty();
    GetStringAttribute(attributes, u"FontName", m_FontName);
    m_FontSize = 0.0f;
    if (!GetFloatAttribute(attributes, u"FontSize", m_FontSize))
    {
        // A relative size needs a number; when FontSize is absent or not finite, the flag is
        // dropped and the size stays 0.
        m_FontSizeIsRelative = false;
    }
    m_FontStyle = -1;
    GetIntAttribute(attributes, u"FontStyle", m_FontStyle);
}

// Undoes StartSubControl by making the descriptor that was current before it current again.
void LControlFactory::EndSubControl()
{
    if (m_OpenSubControls.empty())
    {
        return;
    }
    std::optional<LControlDescriptor*> enclosing = m_OpenSubControls.back();
    m_OpenSubControls.pop_back();
    if (!enclosing)
    {
        return;
    }
    // Null when a LookLists element inside the SubControl cleared it.
    if (m_CurrentDescriptor != nullptr)
    {
        // Sorting waits for the end tag, when the control's children are complete.
        m_CurrentDescriptor->SortChildrenByLayoutOrder();
    }
    // Taken from the stack and not from the descriptor's parent, so it is right even after
    // m_CurrentDescriptor was cleared.
    m_CurrentDescriptor = *enclosing;
}

// Makes a look list or finds the one of that name, then gives it to the current descriptor's skin,
// if there is one. The first list of a name wins: a later element only refers to it, and its
// NumLooks is not used.
void LControlFactory::StartLookList(const AttributeMap& attributes)
{
    Text name;
    LONG count = 0;
    if (!GetStringAttribute(attributes, u"Name", name) || !GetIntAttribute(attributes, u"NumLooks", count))
    {
        return;
    }
    RCPtr<LookList> list;
    auto found = m_LookLists.find(name);
    if (found == m_LookLists.end())
    {
        // Checked before CreateLookList makes room for that many looks. Both 0 and 0x10000 pass.
        if (count < 0 || count > kMaxLooks)
        {
            return;
        }
        list = CreateLookList(name, count);
        m_LookLists.emplace(name, list);
        m_CurrentLookList = list;
    }
    else
    {
        list = found->second;
        // With no current list, StartLookEntry ignores the looks that follow, so the known list is
        // not changed.
        m_CurrentLookList = nullptr;
    }
    if (m_CurrentDescriptor != nullptr && m_CurrentDescriptor->GetSkin())
    {
        m_CurrentDescriptor->GetSkin().GetMutable()->SetLookList(list);
    }
}

// Puts a look into one place of the list being read. Index gives the place, not the order of the
// elements; an unknown look leaves the place as it was.
void LControlFactory::StartLookEntry(const AttributeMap& attributes)
{
    Text name;
    LONG index = 0;
    if (!m_CurrentLookList || !GetStringAttribute(attributes, u"Name", name) ||
        !GetWholeAttribute(attributes, u"Index", index))
    {
        return;
    }
    // The test against 0 must come before the cast to unsigned below, which would turn -1 into a
    // huge index.
    if (index < 0 || index >= m_CurrentLookList->GetCount())
    {
        return;
    }
    auto found = m_Looks.find(name);
    if (found != m_Looks.end())
    {
        m_CurrentLookList->ElementAt(static_cast<unsigned>(index)) = found->second;
    }
}

// Makes the look that the ClientPart, TextProperties and NonClientPart elements after it fill.
void LControlFactory::StartLook(const AttributeMap& attributes)
{
    Text name;
    if (!GetStringAttribute(attributes, u"Name", name))
    {
        return;
    }
    // A second look of a known name is read into a look that is not kept.
    m_CurrentLook = LLookDescriptor::Create(name);
    // The map and m_CurrentLook share one object, so parts added later reach the stored look. For
    // a repeated name try_emplace changes nothing, and the first look stays as it was read.
    m_Looks.try_emplace(name, m_CurrentLook);
}

// A client part needs its name and all four offsets, else the element is ignored. That is why the
// mask can be kAll without a look at the single edges.
void LControlFactory::StartClientPart(const AttributeMap& attributes)
{
    Text name;
    DockedPartOffsets offsets;
    if (!m_CurrentLook || !GetStringAttribute(attributes, u"Name", name) ||
        !GetIntAttribute(attributes, u"OffsetLeft", offsets.left) ||
        !GetIntAttribute(attributes, u"OffsetTop", offsets.top) ||
        !GetIntAttribute(attributes, u"OffsetRight", offsets.right) ||
        !GetIntAttribute(attributes, u"OffsetBottom", offsets.bottom))
    {
        return;
    }
    ConstRCPtr<LVisualPartDescriptor> part = FindPart(name);
    if (!part)
    {
        return;
    }
    offsets.mask = DockedPartOffsets::kAll;
    m_CurrentLook->SetClientPart(LDockedPart::Create(part, offsets));
}

// All or nothing: the eleven attributes are read into local values, and the look changes only when
// they are all present and the foreground part is known. A float that is not finite counts as
// missing and so drops the whole element.
void LControlFactory::StartTextProperties(const AttributeMap& attributes)
{
    LookTextProperties text;
    Text foreground;
    if (!m_CurrentLook || !GetFloatAttribute(attributes, u"TextLeftRel", text.leftRel) ||
        !GetIntAttribute(attributes, u"TextLeftAbs", text.leftAbs) ||
        !GetFloatAttribute(attributes, u"TextRightRel", text.rightRel) ||
        !GetIntAttribute(attributes, u"TextRightAbs", text.rightAbs) ||
        !GetFloatAttribute(attributes, u"TextHAlign", text.hAlign) ||
        !GetFloatAttribute(attributes, u"TextTopRel", text.topRel) ||
        !GetIntAttribute(attributes, u"TextTopAbs", text.topAbs) ||
        !GetFloatAttribute(attributes, u"TextBottomRel", text.bottomRel) ||
        !GetIntAttribute(attributes, u"TextBottomAbs", text.bottomAbs) ||
        !GetFloatAttribute(attributes, u"TextVAlign", text.vAlign) ||
        !GetStringAttribute(attributes, u"TextForegroundPart", foreground))
    {
        return;
    }
    ConstRCPtr<LVisualPartDescriptor> part = FindPart(foreground);
    if (part)
    {
        m_CurrentLook->SetTextProperties(text, part);
    }
}

// Unlike a client part, a non-client part may leave edges out; the mask records which ones were
// given. More than one can be added to a look.
void LControlFactory::StartNonClientPart(const AttributeMap& attributes)
{
    Text name;
    if (!m_CurrentLook || !GetStringAttribute(attributes, u"Name", name))
    {
        return;
    }
    ConstRCPtr<LVisualPartDescriptor> part = FindPart(name);
    if (!part)
    {
        return;
    }
    DockedPartOffsets offsets;
    const struct
    {
        const WCHAR* name;
        LONG bit;
        LONG* value;
    } edges[] = {{u"OffsetLeft", DockedPartOffsets::kLeft, &offsets.left},
                 {u"OffsetTop", DockedPartOffsets::kTop, &offsets.top},
                 {u"OffsetRight", DockedPartOffsets::kRight, &offsets.right},
                 {u"OffsetBottom", DockedPartOffsets::kBottom, &offsets.bottom}};
    for (const auto& edge : edges)
    {
        // A given 0 differs from no offset: OffsetLeft="0" with OffsetTop="5" sets kLeft | kTop,
        // left 0 and top 5, and the other two bits stay clear.
        if (GetIntAttribute(attributes, edge.name, *edge.value))
        {
            offsets.mask |= edge.bit;
        }
    }
    GetIntAttribute(attributes, u"Width", offsets.width);
    GetIntAttribute(attributes, u"Height", offsets.height);
    // A width or height of 0 or less counts as not given.
    offsets.hasWidth = offsets.width > 0;
    offsets.hasHeight = offsets.height > 0;
    m_CurrentLook->AddNonClientPart(LDockedPart::Create(part, offsets));
}

// Builds a part from an image or, without one, from a colorizer alone. Name, size and resize type
// are required; the mask is optional in both cases, as is a colorizer on an image.
void LControlFactory::StartPart(const AttributeMap& attributes)
{
    Text name;
    LONG width = 0;
    LONG height = 0;
    Text resize;
    if (!GetStringAttribute(attributes, u"Name", name) || !GetIntAttribute(attributes, u"Width", width) ||
        !GetIntAttribute(attributes, u"Height", height) || !GetStringAttribute(attributes, u"ResizeType", resize))
    {
        return;
    }
    // Words other than "Tile" and "Center" give stretching.
    LONG resizeType = LVisualPartDescriptor::kStretch;
    if (resize == u"Tile")
    {
        resizeType = LVisualPartDescriptor::kTile;
    }
    else if (resize == u"Center")
    {
        resizeType = LVisualPartDescriptor::kCenter;
    }
    PartImage image;
    Text file;
    // The image counts only with its file and both coordinates. Otherwise its path stays unset,
    // and the part is made by CreateFromColorizer below.
    if (GetStringAttribute(attributes, u"ImageFile", file) && !file.IsEmpty() &&
        GetIntAttribute(attributes, u"ImageLocX", image.x) && GetIntAttribute(attributes, u"ImageLocY", image.y))
    {
        // With the base "::" an ImageFile of "Button.png" becomes "::button.png".
        image.path = m_ResourceBase + file.ToLower();
        image.width = width;
        image.height = height;
    }
    ConstRCPtr<LColorizer> colorizer;
    Text colorizerName;
    if (GetStringAttribute(attributes, u"ColorizerName", colorizerName))
    {
        // Null for an unknown name; the part is still attempted.
        colorizer = FindColorizer(colorizerName);
    }
    float alphaModifier = 1.0f;
    GetFloatAttribute(attributes, u"ColorizerAlphaMod", alphaModifier);
    PartImage mask;
    Text maskFile;
    // Only the mask's place in its file is read; its size is that of the part.
    if (GetStringAttribute(attributes, u"ColorizerMaskFile", maskFile) && !maskFile.IsEmpty() &&
        GetIntAttribute(attributes, u"MaskLocX", mask.x) && GetIntAttribute(attributes, u"MaskLocY", mask.y))
    {
        mask.path = m_ResourceBase + maskFile;
        mask.width = width;
        mask.height = height;
    }
    ConstRCPtr<LVisualPartDescriptor> part =
        !image.IsEmpty()
            ? LVisualPartDescriptor::CreateFromImage(name, image, resizeType, colorizer, alphaModifier, mask)
            : LVisualPartDescriptor::CreateFromColorizer(name, colorizer, width, height, resizeType, alphaModifier,
                                                         mask);
    // Keeps null out of the map, since the callers of FindPart take null to mean an unknown name.
    // The first part of a name stays.
    if (part)
    {
        m_Parts.try_emplace(name, part);
    }
}

// Name, type and colour are required. A type other than the two gradients counts as a solid fill.
void LControlFactory::StartColorizer(const AttributeMap& attributes)
{
    Text name;
    Text typeName;
    ColorT<float> color;
    if (!GetStringAttribute(attributes, u"Name", name) || !GetStringAttribute(attributes, u"ColorType", typeName) ||
        !GetColorAttribute(attributes, u"Color", color))
    {
        return;
    }
    LONG type = LColorizer::kSolidFill;
    if (typeName == u"LinearGradient")
    {
        type = LColorizer::kLinearGradient;
    }
    else if (typeName == u"RadialGradient")
    {
        type = LColorizer::kRadialGradient;
    }
    ColorT<float> endColor;
    float startX = 0.0f;
    float startY = 0.0f;
    float endX = 0.0f;
    float endY = 0.0f;
    if (type != LColorizer::kSolidFill)
    {
        // A gradient needs its end colour and all four coordinates. If one is missing, the
        // colorizer becomes a solid fill of Color instead of being dropped, so parts naming it
        // still find it.
        const bool complete = GetColorAttribute(attributes, u"GradientEndColor", endColor) &&
                              GetFloatAttribute(attributes, u"GradientStartX", startX) &&
                              GetFloatAttribute(attributes, u"GradientStartY", startY) &&
                              GetFloatAttribute(attributes, u"GradientEndX", endX) &&
                              GetFloatAttribute(attributes, u"GradientEndY", endY);
        if (!complete)
        {
            type = LColorizer::kSolidFill;
        }
    }
    // Looked up first, so a repeated name does not create a colorizer only to drop it; the first
    // definition stays.
    if (m_Colorizers.find(name) == m_Colorizers.end())
    {
        m_Colorizers.emplace(name, LColorizer::Create(name, type, color, endColor, startX, startY, endX, endY));
    }
}
} // namespace OV
