#pragma once

// Turns the skin into controls. Holds everything the skin and string-table documents
// describe (named colorizers, parts, looks and look lists, one root descriptor per top-level
// skin, the string tables) and the registry of control types by name. The application keeps
// the one factory of the program. User-interface thread only; no locks.

#include "common/WinTypes.h"
#include "ovframework/ControlBase/ControlDescriptor.h"
#include "ovframework/ControlBase/LookDescriptor.h"
#include "ovframework/ControlBase/VisualPartDescriptor.h"
#include "ovframework/ObjectBase/RCPtr.h"
#include "ovframework/Utilities/Graphics/Colorizer.h"
#include "ovframework/Utilities/Storage/StringT.h"
#include "ovframework/Utilities/Storage/StringTable.h"
#include "ovframework/include/OVResult.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace OV
{
class LControl;
class LRootWindow;

class LControlFactory : public virtual LRefCountedObject
{
public:
    using Text = StringT<WCHAR, char>;
    using AttributeMap = std::map<Text, Text>;

    static RCPtr<LControlFactory> Create(const Text& applicationName);
    ~LControlFactory() override;

    // Reads the framework strings, the application strings and the skin from location: "::"
    // for the program's resources, else a folder. A negative string-table result is answered
    // at once; otherwise the skin's.
    OVRESULT LoadStringTablesAndSkins(const Text& location, LONG localeId);
    // 0, E_FAIL (missing, empty or unreadable document, malformed XML, bad element) or
    // E_OUTOFMEMORY. What was read before a failure stays.
    OVRESULT LoadSkins(const Text& name);
    // Reads both documents at localeId with its fallbacks; 0 unless a buffer could not be
    // allocated (E_OUTOFMEMORY).
    OVRESULT LoadStringTables(const Text& frameworkName, const Text& applicationName, LONG localeId);
    // One parse of a whole document held in memory; 0 or E_FAIL.
    OVRESULT ParseXml(const char* bytes, size_t length);

    // 0; a name registered before keeps its first creator.
    OVRESULT RegisterControlType(const Text& typeName, ControlCreateFunction creator);
    // 0 and the creator; an unknown name throws the runtime error.
    OVRESULT GetControlCreateFunction(const Text& className, ControlCreateFunction& creator) const;
    // Null for a template's copy that its skin's budget of copied controls cannot take any more,
    // or that is not a list's row and would be built inside another copy (menus in a copied menu
    // would multiply at every level); each refusal is reported once per skin.
    RCPtr<LControl> CreateControl(const ConstRCPtr<LControlDescriptor>& descriptor, const RCPtr<LControl>& parent);
    // The top-level control of that name of the current skin, attached to rootWindow.
    RCPtr<LControl> CreateRootControl(const Text& name, const ConstRCPtr<LRootWindow>& rootWindow);
    // The last top-level descriptor of that name in the current skin, else the shared null.
    const ConstRCPtr<LControlDescriptor>& FindTopLevelDescriptor(const Text& name) const;
    // A template's copy: it builds as the template, and the controls built for it count against
    // the budget of the template's skin while the copy lives (see CreateControl).
    ConstRCPtr<LControlDescriptor> CloneControlDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor,
                                                          const ConstRCPtr<LLayoutDescriptor>& layout,
                                                          const Text& newName) const;
    // Copies what the current top-level skin gives of its font; 1 when it gives none of the
    // three, else 0. Outputs not given stay as they were.
    int GetSkinFont(Text& fontName, float& fontSize, LONG& fontStyle) const;
    // Rebuilds a window's top control from the current skin's descriptor of its name.
    OVRESULT RebuildControlForSkin(const RCPtr<LControl>& control);
    // The font name substituted for the locale being read, else the name itself.
    Text TranslateFontName(const Text& fontName) const;

    // Copies of the loaded tables, null when missing.
    ConstRCPtr<LStringTable> GetFrameworkStringTable() const;
    ConstRCPtr<LStringTable> GetApplicationStringTable() const;
    ConstRCPtr<LStringTable> GetControlStringTable(const ConstRCPtr<LControl>& parent, const Text& name) const;
    ConstRCPtr<LStringTable> GetStringTable(const Text& tableId) const;

    int GetSkinCount() const { return static_cast<int>(m_RootDescriptors.size()); }
    LONG GetCurrentSkinIndex() const { return m_CurrentSkinIndex; }
    // The application clamps the index into 0..GetSkinCount() - 1; the look-ups refuse any
    // other value.
    void SetCurrentSkinIndex(LONG index) { m_CurrentSkinIndex = index; }
    // The root descriptor of skin index, null outside the loaded skins.
    ConstRCPtr<LControlDescriptor> GetRootDescriptor(LONG index) const;

    const Text& GetApplicationName() const { return m_ApplicationName; }
    LONG GetLocaleId() const { return m_LocaleId; }
    const Text& GetResourceBase() const { return m_ResourceBase; }
    void SetResourceBase(const Text& base) { m_ResourceBase = base; }

    // The named skin elements, null when unknown.
    ConstRCPtr<LColorizer> FindColorizer(const Text& name) const;
    ConstRCPtr<LVisualPartDescriptor> FindPart(const Text& name) const;
    ConstRCPtr<LLookDescriptor> FindLook(const Text& name) const;
    ConstRCPtr<LookList> FindLookList(const Text& name) const;

    // Element handlers of the reader, reached through the parser's callbacks.
    void XMLStartElement(const Text& name, const AttributeMap& attributes);
    void XMLEndElement(const Text& name);
    void XMLCharacterData(const Text& text);

    // Attribute readers: false, output unchanged, when the attribute is absent.
    static bool GetStringAttribute(const AttributeMap& attributes, const WCHAR* name, Text& value);
    // True only for "True".
    static bool GetBoolAttribute(const AttributeMap& attributes, const WCHAR* name, bool& value);
    // A decimal that is not a finite float (NaN, an infinity, beyond the float range) counts as
    // absent.
    static bool GetFloatAttribute(const AttributeMap& attributes, const WCHAR* name, float& value);
    // "0x" and up to four hexadecimal digits, else a whole decimal number.
    static bool GetIntAttribute(const AttributeMap& attributes, const WCHAR* name, LONG& value);

private:
    explicit LControlFactory(const Text& applicationName);

    // The document's bytes, or E_FAIL / E_OUTOFMEMORY; resources are answered in place.
    OVRESULT ReadDocument(const Text& name, std::vector<char>& file, const char*& bytes, size_t& length) const;
    const LControlDescriptor* CurrentRoot() const;
    const RCPtr<LTemplateBudget>& TemplateBudgetOf(const LControlDescriptor& descriptor) const;
    bool MayBuildCopy(LTemplateCopy& copy) const;

    void StartStringTableElement(const Text& name, const AttributeMap& attributes);
    void StartTopLevelSkin(const AttributeMap& attributes);
    void StartControlSkin(const AttributeMap& attributes);
    void StartFontXLat(const AttributeMap& attributes);
    void StartSubControl(const AttributeMap& attributes);
    void StartLookList(const AttributeMap& attributes);
    void StartLookEntry(const AttributeMap& attributes);
    void StartLook(const AttributeMap& attributes);
    void StartClientPart(const AttributeMap& attributes);
    void StartTextProperties(const AttributeMap& attributes);
    void StartNonClientPart(const AttributeMap& attributes);
    void StartPart(const AttributeMap& attributes);
    void StartColorizer(const AttributeMap& attributes);
    void EndSubControl();
    void AddCollectedText();

    Text m_ApplicationName;
    LONG m_LocaleId = 0;
    Text m_ResourceBase;
    std::vector<RCPtr<LControlDescriptor>> m_RootDescriptors;
    LONG m_CurrentSkinIndex = 0;
    std::map<Text, ControlCreateFunction> m_Creators;
    std::map<Text, LStringTable::StringMap> m_StringTables;
    std::map<Text, ConstRCPtr<LColorizer>> m_Colorizers;
    std::map<Text, ConstRCPtr<LVisualPartDescriptor>> m_Parts;
    std::map<Text, RCPtr<LLookDescriptor>> m_Looks;
    std::map<Text, RCPtr<LookList>> m_LookLists;
    std::map<Text, Text> m_FontSubstitutions;
    // The budget of the copies of each top-level skin's templates, by its root descriptor, and
    // one for descriptors of no skin read here. Each skin has its own: a rebuild into another
    // skin copies the new skin's templates while copies of the old one's still live (children
    // that the new skin does not name go only once those it names are rebuilt), and the skins of
    // a document read later must not find their budget spent by the windows of an earlier one.
    std::map<const LControlDescriptor*, RCPtr<LTemplateBudget>> m_TemplateBudgets;
    RCPtr<LTemplateBudget> m_OtherTemplateBudget;
    // The copies being built, the innermost last: a control made meanwhile is built for it.
    std::vector<LTemplateCopy*> m_CopiesBeingBuilt;

    // Parser state. Handlers never throw into the parser: a failure stops it instead.
    void* m_Parser = nullptr;
    bool m_HandlerFailed = false;
    bool m_SkipRoot = false;
    bool m_StringTableMode = false;
    bool m_InCreateParam = false;
    bool m_InColorizers = false;
    bool m_InParts = false;
    bool m_InLooks = false;
    bool m_InSkins = false;
    LControlDescriptor* m_CurrentDescriptor = nullptr;
    // One entry per open SubControl element: the descriptor current before it, or none for an
    // element that was not read (outside any top-level skin).
    std::vector<std::optional<LControlDescriptor*>> m_OpenSubControls;
    size_t m_ReadingSkinIndex = 0;
    RCPtr<LLookDescriptor> m_CurrentLook;
    RCPtr<LookList> m_CurrentLookList;
    RCPtr<LStringTable> m_CurrentParameters;
    Text m_ParameterId;
    LStringTable::StringMap* m_CurrentTable = nullptr;
    Text m_StringId;
    bool m_CollectingText = false;
    // The runs of the text being collected, added to the table at once when the next element
    // starts or ends: appending each run to the table's text would copy it whole every time.
    std::basic_string<WCHAR> m_CollectedText;
    LONG m_MatchCount = 0;
    // Unset until a FontLocale element: a FontXLat before it applies to no locale.
    std::optional<LONG> m_FontLocale;
    // The font values of the last SubControl, taken by its own Skin element.
    bool m_FontInheritsFromParent = false;
    bool m_FontSizeIsRelative = false;
    Text m_FontName;
    float m_FontSize = 0.0f;
    LONG m_FontStyle = -1;
};
} // namespace OV
