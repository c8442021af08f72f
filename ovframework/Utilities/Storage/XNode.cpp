/*
 * Holds a tree of typed property-list nodes and finds, changes, writes and reads them. A node can
 * sit in several containers; it records one parent entry per holding and deletes itself when the
 * last one releases it. Changes mark a node dirty, and the mark climbs to its parents, while
 * clearing goes down to the children. Write walks the tree into an Output that remembers its first
 * error. Parse lets Expat drive three callbacks that build the tree through a shared ReaderState,
 * then clears the marks that building left.
 */
#include "ovframework/Utilities/Storage/XNode.h"

#include "ovframework/Utilities/Storage/StringT.h"
#include "win32/windows.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <expat.h>

namespace OV
{
namespace
{
const char kHeader[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                       "<plist version=\"1.0\">\n";
const char kFooter[] = "</plist>\n";

// Folds ASCII letters only, independent of locale. Equal bytes that are both 0 mean both texts
// ended together; "tru" against "true" fails on the NUL, so neither text is read past its end.
bool EqualsNoCase(const char* a, const char* b)
{
    for (;; ++a, ++b)
    {
        unsigned char x = static_cast<unsigned char>(*a);
        unsigned char y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z')
        {
            x = static_cast<unsigned char>(x + 32);
        }
        if (y >= 'A' && y <= 'Z')
        {
            y = static_cast<unsigned char>(y + 32);
        }
        if (x != y)
        {
            return false;
        }
        if (x == 0)
        {
            return true;
        }
    }
}

// Texts are formatted into growing strings, so no name or value is cut at a buffer size.
void Escape(std::string& out, const std::string& text)
{
    // Works byte by byte: the bytes of a multi-byte UTF-8 character are all above 0x7F, so they
    // match no case and pass unchanged. "a<b" becomes "a&lt;b".
    for (char c : text)
    {
        switch (c)
        {
        case '"':
            out += "&quot;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
}

std::string Printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char small[64];
    va_list copy;
    // The first vsnprintf uses up the list it is given, so it gets a copy and args stays fresh for
    // the second pass.
    va_copy(copy, args);
    int length = std::vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    std::string text;
    // vsnprintf answers the full length without the NUL, even when it had to cut. 63 characters
    // fit here; 64 take the second pass. A negative result leaves the text empty.
    if (length >= 0 && static_cast<size_t>(length) < sizeof(small))
    {
        text.assign(small, static_cast<size_t>(length));
    }
    else if (length >= 0)
    {
        // One extra byte gives vsnprintf room for its NUL, which the last resize drops again.
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(length));
    }
    va_end(args);
    return text;
}

StringT<WCHAR, char> WidePath(const char* path)
{
    return StringT<WCHAR, char>(path);
}
} // namespace

// The first error sticks and later writes do nothing, so callers can check once after several
// writes. The fallback 5 keeps a failure from being recorded as 0 when errno is not set.
void XNode::OutputFile::Write(const char* bytes, size_t length)
{
    if (m_Error == 0 && std::fwrite(bytes, 1, length, m_File) != length)
    {
        m_Error = errno != 0 ? errno : 5;
    }
}

// AddChild ignores the call when container's type takes no children; the new node then has no
// parent and still belongs to the caller.
XNode::XNode(XNode* container, Type type)
{
    SetType(type);
    if (container != nullptr)
    {
        container->AddChild(this);
    }
}

// Releases the children but does not take this node out of its parents. Delete a node directly
// only when no container holds it; otherwise use RemoveChild.
XNode::~XNode()
{
    ClearValue();
}

// Answers 1 when the type changed and 0 when it already matched. A change drops the old value,
// children included, while a match keeps it. Neither marks the node dirty.
int XNode::SetType(Type type)
{
    if (GetType() == type)
    {
        return 0;
    }
    ClearValue();
    m_Flags = (m_Flags & ~kTypeMask) | type;
    return 1;
}

void XNode::ClearValue()
{
    std::vector<XNode*> children;
    // Emptied before the first release, because a release can delete a child: meanwhile this node
    // no longer lists any pointer that is about to go stale.
    children.swap(m_Children);
    for (XNode* child : children)
    {
        // Arrays can have empty slots, left by SetChild or SetArrayCount.
        if (child != nullptr)
        {
            child->ReleaseFrom(this);
        }
    }
    m_Text.clear();
    m_Bool = false;
    m_Int = 0;
    m_Real = 0.0f;
    // Name, visible, locked, volatile and dirty survive; the value and the type go.
    m_Flags &= ~kTypeMask;
}

// A length of 0 means up to the NUL; null or empty text removes the name. The hash has to change
// along with the name, since FindChild rejects a child on its hash before looking at the text.
void XNode::SetName(const char* text, size_t length)
{
    if (text != nullptr && length == 0)
    {
        length = std::strlen(text);
    }
    if (text == nullptr || length == 0)
    {
        m_Name.clear();
        m_HasName = false;
        m_NameHash = 0;
        return;
    }
    m_Name.assign(text, length);
    m_HasName = true;
    m_NameHash = HashName(text, length);
}

// Each character is multiplied by the one before it, so order counts: "ab" gives 98 * 1 + 99 * 98
// = 9800 and "ba" gives 99 * 1 + 98 * 99 = 9801. Setting bit 0x20 makes "AB" hash like "ab". The
// sum is unsigned so that it may wrap, and signed char gives bytes above 0x7F the same value on
// every platform.
std::int32_t XNode::HashName(const char* name, size_t length)
{
    std::uint32_t sum = 0;
    std::uint32_t previous = 0;
    for (size_t i = 0; i < length; ++i)
    {
        auto c = static_cast<std::int32_t>(static_cast<signed char>(name[i] | 0x20));
        sum += static_cast<std::uint32_t>(c + 1) * (previous + 1);
        previous = static_cast<std::uint32_t>(c);
    }
    return static_cast<std::int32_t>(sum);
}

// Reads the text according to the node's present type, so SetType has to come first. A length of 0
// means up to the NUL. Untyped nodes and containers ignore the text.
void XNode::SetValueText(const char* text, size_t length)
{
    if (text == nullptr)
    {
        text = "";
    }
    std::string value = length == 0 ? std::string(text) : std::string(text, length);
    switch (GetType())
    {
    // Text is appended here, while the other types replace their value.
    case kString:
        m_Text += value;
        break;
    case kBoolean:
        // Looks at the first four characters alone, so "TRUE" and "true1" both give true and "yes"
        // gives false.
        m_Bool = value.size() >= 4 && EqualsNoCase(value.substr(0, 4).c_str(), "true");
        break;
    case kInteger:
        // Read as a 32-bit long reads it: out of range gives the nearest limit, whatever the
        // width of this platform's long.
        m_Int = static_cast<std::int32_t>(std::clamp<long long>(std::strtoll(value.c_str(), nullptr, 0),
                                                                INT32_MIN, INT32_MAX));
        break;
    case kReal: {
        float real = 0.0f;
        m_Real = std::sscanf(value.c_str(), "%f", &real) == 1 ? real : 0.0f;
        break;
    }
    case kData:
        m_Text = value;
        break;
    default:
        break;
    }
    SetDirty(true);
}

// Marks the node dirty only if the number differs, so rewriting the same number causes no save;
// SetBool and SetReal ask for the mark on each call.
void XNode::SetInt(std::int32_t value)
{
    SetType(kInteger);
    if (m_Int != value)
    {
        m_Int = value;
        SetDirty(true);
    }
}

void XNode::SetString(const char* text)
{
    // Needed even when the node is already a string, because SetValueText would append to the old
    // text.
    ClearValue();
    SetType(kString);
    SetValueText(text != nullptr ? text : "", 0);
}

void XNode::SetBool(bool value)
{
    SetType(kBoolean);
    m_Bool = value;
    SetDirty(true);
}

void XNode::SetReal(float value)
{
    SetType(kReal);
    m_Real = value;
    SetDirty(true);
}

std::string XNode::GetText() const
{
    return GetType() == kString || GetType() == kData ? m_Text : std::string();
}

// Counts empty array slots too, so it bounds the index for GetChild; CountChildren leaves them
// out.
int XNode::GetChildCount() const
{
    return IsContainer() ? static_cast<int>(m_Children.size()) : 0;
}

// Null means either an index out of range or an empty slot.
XNode* XNode::GetChild(int index) const
{
    if (!IsContainer() || index < 0 || index >= static_cast<int>(m_Children.size()))
    {
        return nullptr;
    }
    return m_Children[static_cast<size_t>(index)];
}

int XNode::CountChildren(bool includeVolatile) const
{
    int count = 0;
    for (XNode* child : m_Children)
    {
        if (child != nullptr && (includeVolatile || !child->IsVolatile()))
        {
            ++count;
        }
    }
    return count;
}

// A container that holds the same node twice is entered twice, to match its two later releases.
void XNode::AddParent(XNode* container)
{
    m_Parents.push_back(container);
    ++m_ParentReferences;
}

// Takes out one entry for container and deletes the node when the count reaches 0. The caller must
// not touch the node afterwards unless it knows of another holder.
void XNode::ReleaseFrom(XNode* container)
{
    auto found = std::find(m_Parents.begin(), m_Parents.end(), container);
    if (found != m_Parents.end())
    {
        m_Parents.erase(found);
    }
    if (--m_ParentReferences <= 0)
    {
        delete this;
    }
}

void XNode::AddChild(XNode* child)
{
    if (!IsContainer() || child == nullptr)
    {
        return;
    }
    child->AddParent(this);
    m_Children.push_back(child);
    // A volatile child is normally left out of what is written, so adding one does not make the
    // container dirty.
    if (!child->IsVolatile())
    {
        SetDirty(true);
    }
}

void XNode::SetChild(int index, XNode* child)
{
    if (GetType() != kArray || index < 0 || child == nullptr)
    {
        return;
    }
    // Counted before the old occupant is released: if child already sits in this slot, releasing
    // it first could delete it.
    child->AddParent(this);
    if (static_cast<size_t>(index) >= m_Children.size())
    {
        // Slots between the old end and index become null: index 5 in an array of 2 gives 6 slots,
        // with 2 to 4 empty.
        m_Children.resize(static_cast<size_t>(index) + 1, nullptr);
    }
    XNode* old = m_Children[static_cast<size_t>(index)];
    m_Children[static_cast<size_t>(index)] = child;
    if (old != nullptr)
    {
        old->ReleaseFrom(this);
    }
    if (!child->IsVolatile())
    {
        SetDirty(true);
    }
}

void XNode::RemoveChild(XNode* child)
{
    auto found = std::find(m_Children.begin(), m_Children.end(), child);
    if (child == nullptr || !IsContainer() || found == m_Children.end())
    {
        return;
    }
    m_Children.erase(found);
    // Read now because the release below may delete the child.
    bool wasVolatile = child->IsVolatile();
    child->ReleaseFrom(this);
    if (!wasVolatile)
    {
        SetDirty(true);
    }
}

void XNode::SetArrayCount(int count)
{
    if (GetType() != kArray || count < 0)
    {
        return;
    }
    if (static_cast<size_t>(count) > m_Children.size())
    {
        m_Children.resize(static_cast<size_t>(count), nullptr);
        SetDirty(true);
        return;
    }
    while (static_cast<int>(m_Children.size()) > count)
    {
        XNode* last = m_Children.back();
        // RemoveChild refuses null, so an empty slot has to be dropped here or the loop would not
        // end.
        if (last == nullptr)
        {
            m_Children.pop_back();
            SetDirty(true);
        }
        else
        {
            RemoveChild(last);
        }
    }
}

// Setting stops at a node that is already dirty, relying on its parents having been marked with
// it. A volatile node neither takes the mark nor passes it up. Clearing covers the whole subtree
// but leaves the parents alone.
void XNode::SetDirty(bool dirty)
{
    if (dirty)
    {
        if ((m_Flags & (kDirty | kVolatile)) == 0)
        {
            m_Flags |= kDirty;
            for (XNode* parent : m_Parents)
            {
                parent->SetDirty(true);
            }
        }
        return;
    }
    m_Flags &= ~kDirty;
    for (XNode* child : m_Children)
    {
        if (child != nullptr)
        {
            child->SetDirty(false);
        }
    }
}

// Compares hash and length before the characters, so most mismatches cost little. The first match
// in child order wins.
XNode* XNode::FindChild(const char* name, size_t length) const
{
    if (name == nullptr)
    {
        return nullptr;
    }
    if (length == 0)
    {
        length = std::strlen(name);
    }
    std::int32_t hash = HashName(name, length);
    for (XNode* child : m_Children)
    {
        if (child == nullptr || child->m_NameHash != hash || child->m_Name.size() != length)
        {
            continue;
        }
        bool equal = true;
        for (size_t i = 0; i < length && equal; ++i)
        {
            // Has to fold exactly as HashName does, or equal names could differ in hash. The fold
            // also joins some signs, such as '[' and '{'.
            equal = (child->m_Name[i] | 0x20) == (name[i] | 0x20);
        }
        if (equal)
        {
            return child;
        }
    }
    return nullptr;
}

// Follows a path of names parted by dots, with indexes in brackets. For "video.modes[1]" it finds
// "video", then "modes" inside it, then that node's second child. An empty path answers this node.
// A missing step gives null, or is built when a create flag is set.
XNode* XNode::FindPath(const char* path, std::uint32_t flags)
{
    if (path == nullptr || *path == 0)
    {
        return this;
    }
    bool create = (flags & (kCreate | kCreateVolatile)) != 0;
    XNode* current = this;
    XNode* previous = nullptr;
    const char* p = path;
    while (*p != 0)
    {
        size_t length = std::strcspn(p, ".[");
        const char* end = p + length;
        if (length > 0)
        {
            XNode* found = current->FindChild(p, length);
            if (found == nullptr)
            {
                if (!create)
                {
                    return nullptr;
                }
                // Creating a name below a node of another type turns that node into a dictionary
                // and drops its value or elements.
                current->SetType(kDictionary);
                found = new XNode();
                found->SetName(p, length);
                bool last = *end == 0;
                // Among names, just the final one becomes volatile; the dictionaries made on the
                // way stay persistent. The flag is set before AddChild so that the container is
                // not marked dirty.
                if ((flags & kCreateVolatile) != 0 && last)
                {
                    found->SetVolatile(true);
                }
                current->AddChild(found);
            }
            previous = current;
            current = found;
        }
        p = end;
        if (*p == '[')
        {
            ++p;
            long index = 0;
            while (*p >= '0' && *p <= '9')
            {
                // Indexes beyond the 32-bit range are refused rather than wrapped.
                index = std::min<long>(index * 10 + (*p - '0'), 0x7FFFFFFF);
                ++p;
            }
            XNode* element = current->GetChild(static_cast<int>(index));
            if (element == nullptr)
            {
                if (!create)
                {
                    return nullptr;
                }
                // A node without children becomes an array and loses any scalar value. One that
                // has children keeps its type and is extended by position.
                if (current->GetChildCount() == 0)
                {
                    current->SetType(kArray);
                }
                // A path cannot grow an array without bound: settings arrays are small.
                if (index < current->GetChildCount() || index >= kMaxCreatedIndex)
                {
                    return nullptr;
                }
                // Builds every slot up to index: with 2 elements, [4] adds 2, 3 and 4, and element
                // ends as the last one added.
                while (current->GetChildCount() <= index)
                {
                    element = new XNode(nullptr, kDictionary);
                    if ((flags & kCreateVolatile) != 0)
                    {
                        element->SetVolatile(true);
                    }
                    current->AddChild(element);
                }
            }
            previous = current;
            current = element;
            if (*p == ']')
            {
                ++p;
            }
            if (*p == '.')
            {
                ++p;
            }
        }
        else if (*p == '.')
        {
            ++p;
        }
    }
    // The removed node is deleted if this was its last holder, so null is the answer even on
    // success. The node the search began at cannot be removed, as previous is then null.
    if ((flags & kRemove) != 0 && previous != nullptr)
    {
        previous->RemoveChild(current);
        return nullptr;
    }
    return current;
}

// Writes one node and, for containers, its subtree. A volatile node is skipped with everything
// below it unless kWriteVolatile is given.
void XNode::WriteNode(Output& output, std::uint32_t flags, int depth, bool documentStart) const
{
    if (IsVolatile() && (flags & kWriteVolatile) == 0)
    {
        return;
    }
    std::string attributes;
    if ((m_Flags & kVisible) != 0)
    {
        attributes += " visible=\"true\"";
    }
    if ((m_Flags & kLocked) != 0)
    {
        attributes += " locked=\"true\"";
    }
    if ((flags & kWriteStateAttributes) != 0)
    {
        if ((m_Flags & kVolatile) != 0)
        {
            attributes += " volatile=\"true\"";
        }
        if ((m_Flags & kDirty) != 0)
        {
            attributes += " dirty=\"true\"";
        }
    }
    std::string line(static_cast<size_t>(depth), '\t');
    bool inArray = !m_Parents.empty() && m_Parents.front()->GetType() == kArray;
    // Array elements go by position and the document's top value has no container, so neither gets
    // a key.
    if (GetType() != kUntyped && m_HasName && !inArray && !documentStart)
    {
        line += "<key>";
        Escape(line, m_Name);
        line += "</key>";
    }
    const char* a = attributes.c_str();
    switch (GetType())
    {
    case kString:
        line += Printf("<string%s>", a);
        Escape(line, m_Text);
        line += "</string>\n";
        break;
    case kBoolean:
        line += Printf("<%s%s/>\n", m_Bool ? "true" : "false", a);
        break;
    case kInteger:
        line += Printf("<integer%s>%" PRId32 "</integer>\n", a, m_Int);
        break;
    case kReal:
        // %f writes six decimals, so 0.25 becomes 0.250000 and smaller fractions are rounded off.
        line += Printf("<real%s>%f</real>\n", a, static_cast<double>(m_Real));
        break;
    case kData:
        // Read data keeps whatever text it had, which need not be base64: escaped like a string,
        // so that what is written reads back.
        line += Printf("<data%s>", a);
        Escape(line, m_Text);
        line += "</data>\n";
        break;
    case kDictionary:
    case kArray: {
        const char* element = GetType() == kDictionary ? "dict" : "array";
        // Counts just the children that will be written, so a dictionary holding nothing but
        // volatile nodes becomes <dict/> in a normal save.
        if (CountChildren((flags & kWriteVolatile) != 0) == 0)
        {
            line += Printf("<%s%s/>\n", element, a);
            break;
        }
        line += Printf("<%s%s>\n", element, a);
        output.Write(line.data(), line.size());
        if (output.GetError() != 0)
        {
            return;
        }
        for (XNode* child : m_Children)
        {
            // Empty slots write nothing, so elements behind a gap move down when read back: x,
            // null, y returns as x, y.
            if (child != nullptr)
            {
                child->WriteNode(output, flags, depth + 1, false);
                if (output.GetError() != 0)
                {
                    return;
                }
            }
        }
        // The opening line is already out by now, so the string is reused for the closing tag.
        line.assign(static_cast<size_t>(depth), '\t');
        line += Printf("</%s>\n", element);
        break;
    }
    default:
        break;
    }
    output.Write(line.data(), line.size());
}

// Answers 0 or the output's first error. Without kWholeDocument it writes the bare node, key
// included, as a fragment.
int XNode::Write(Output& output, std::uint32_t flags) const
{
    bool whole = (flags & kWholeDocument) != 0;
    if (whole)
    {
        // sizeof counts the literal's NUL, which must not reach the output.
        output.Write(kHeader, sizeof(kHeader) - 1);
    }
    if (output.GetError() == 0)
    {
        WriteNode(output, flags, 0, whole);
    }
    if (whole && output.GetError() == 0)
    {
        output.Write(kFooter, sizeof(kFooter) - 1);
    }
    return output.GetError();
}

int XNode::SaveToFile(const char* path, std::uint32_t flags) const
{
    // Cleared so that the checks below do not report an error left by some earlier call.
    errno = 0;
    FILE* file = _wfopen(WidePath(path).GetString(), u"w");
    if (file == nullptr)
    {
        return errno != 0 ? errno : 5;
    }
    OutputFile output(file);
    int result = Write(output, flags | kWholeDocument);
    // Buffered bytes may not reach the disk until the close, so a full disk can show up here
    // first. An earlier write error takes precedence.
    if (std::fclose(file) != 0 && result == 0)
    {
        result = errno != 0 ? errno : 5;
    }
    return result;
}

namespace
{
// The node being filled at one depth. It is null when the next element has to start a new node,
// and it stays set between a key and its value.
struct ReaderLevel
{
    XNode* node = nullptr;
    bool ignoreText = true;
};

// The reader's state: one current node per open dictionary or array level, and the character
// data of the element being read, applied whole at its end however Expat splits it.
struct ReaderState
{
    XML_Parser parser = nullptr;
    XNode* root = nullptr;
    int depth = 0;
    ReaderLevel levels[XNode::kMaxLevels];
    std::string text;
    // Lets Parse report the nesting limit instead of Expat's general message for a stopped parse.
    bool tooDeep = false;
};

// Picks or makes the node an element applies to. In a dictionary, <key> makes an untyped child,
// its end tag names it, and the following <integer> finds the same node and types it. The <plist>
// element makes the root in the same way, and the first value inside it sets the root's type.
void XMLCALL StartElement(void* userData, const XML_Char* name, const XML_Char** attributes)
{
    auto* state = static_cast<ReaderState*>(userData);
    ReaderLevel& level = state->levels[state->depth];
    state->text.clear();
    if (level.node == nullptr)
    {
        if (state->depth > 0)
        {
            level.node = new XNode(state->levels[state->depth - 1].node);
        }
        else if (state->root == nullptr)
        {
            level.node = new XNode();
            state->root = level.node;
        }
    }
    level.ignoreText = true;
    XNode* node = level.node;
    if (node == nullptr)
    {
        // A second top-level value has no container to live in.
        return;
    }
    // Expat passes names and values in turn, ended by null. Only visible and locked are read back;
    // volatile and dirty attributes are ignored.
    for (int i = 0; attributes[i] != nullptr && attributes[i + 1] != nullptr; i += 2)
    {
        bool on = EqualsNoCase(attributes[i + 1], "true");
        if (EqualsNoCase(attributes[i], "visible"))
        {
            node->SetVisible(on);
        }
        else if (EqualsNoCase(attributes[i], "locked"))
        {
            node->SetLocked(on);
        }
    }
    if (EqualsNoCase(name, "key"))
    {
        level.ignoreText = false;
    }
    else if (EqualsNoCase(name, "dict") || EqualsNoCase(name, "array"))
    {
        node->SetType(EqualsNoCase(name, "dict") ? XNode::kDictionary : XNode::kArray);
        // Checked before depth goes up, so depth stays a valid index into levels.
        if (state->depth + 1 >= XNode::kMaxLevels)
        {
            state->tooDeep = true;
            XML_StopParser(state->parser, XML_FALSE);
            return;
        }
        ++state->depth;
        // The entry may still hold a node from an earlier container at this depth, for example a
        // key that had no value.
        state->levels[state->depth] = ReaderLevel();
    }
    else if (EqualsNoCase(name, "integer") || EqualsNoCase(name, "real") || EqualsNoCase(name, "string") ||
             EqualsNoCase(name, "data"))
    {
        level.ignoreText = false;
        // The type is set at the start tag, so an empty <string></string> still becomes a string,
        // and EndElement can tell a value from a key.
        node->SetType(EqualsNoCase(name, "integer")  ? XNode::kInteger
                      : EqualsNoCase(name, "real")   ? XNode::kReal
                      : EqualsNoCase(name, "string") ? XNode::kString
                                                     : XNode::kData);
    }
    else if (EqualsNoCase(name, "true"))
    {
        node->SetBool(true);
    }
    else if (EqualsNoCase(name, "false"))
    {
        node->SetBool(false);
    }
}

void XMLCALL CharacterData(void* userData, const XML_Char* text, int length)
{
    auto* state = static_cast<ReaderState*>(userData);
    const ReaderLevel& level = state->levels[state->depth];
    if (level.node != nullptr && !level.ignoreText)
    {
        // Expat may deliver one text in several pieces, none of them NUL-terminated.
        state->text.append(text, static_cast<size_t>(length));
    }
}

void XMLCALL EndElement(void* userData, const XML_Char* name)
{
    auto* state = static_cast<ReaderState*>(userData);
    ReaderLevel* level = &state->levels[state->depth];
    if (level->node != nullptr && !level->ignoreText && !state->text.empty())
    {
        // No value element has typed the node yet, so this text came from <key>.
        if (level->node->GetType() == XNode::kUntyped)
        {
            level->node->SetName(state->text.data(), state->text.size());
        }
        else
        {
            level->node->SetValueText(state->text.data(), state->text.size());
        }
    }
    state->text.clear();
    // Returns to the level that holds the container itself. The depth test covers </plist> and the
    // end of an ignored second top-level container, neither of which raised the depth.
    if ((EqualsNoCase(name, "plist") || EqualsNoCase(name, "dict") || EqualsNoCase(name, "array")) &&
        state->depth > 0)
    {
        --state->depth;
        level = &state->levels[state->depth];
    }
    level->ignoreText = true;
    // A typed node is complete, so the next element starts a new one; an untyped node has at most
    // its name and waits for its value.
    if (level->node != nullptr && level->node->GetType() != XNode::kUntyped)
    {
        level->node = nullptr;
    }
}
} // namespace

// Answers a tree that the caller owns, or null after reporting the message and line to stderr and,
// if given, as errorNode's string value. A length of 0 means up to the NUL.
XNode* XNode::Parse(const char* text, size_t length, const char* path, XNode* errorNode)
{
    if (text == nullptr)
    {
        text = "";
    }
    if (length == 0)
    {
        length = std::strlen(text);
    }
    ReaderState state;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr)
    {
        return nullptr;
    }
    state.parser = parser;
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, StartElement, EndElement);
    XML_SetCharacterDataHandler(parser, CharacterData);
    // Expat takes the length as an int, so a longer text is refused without calling it. Its error
    // code is then still "none", which has no message, and the "unknown error" fallback applies.
    bool parsed = length <= static_cast<size_t>(INT32_MAX) &&
                  XML_Parse(parser, text, static_cast<int>(length), XML_TRUE) == XML_STATUS_OK;
    if (!parsed)
    {
        const char* message = state.tooDeep ? "nesting too deep" : XML_ErrorString(XML_GetErrorCode(parser));
        if (message == nullptr)
        {
            message = "unknown error";
        }
        // Has to be read before the parser is freed.
        auto line = static_cast<unsigned long>(XML_GetCurrentLineNumber(parser));
        if (errorNode != nullptr)
        {
            std::string report = Printf("XML Load Error \"%s\" line %lu", message, line);
            errorNode->SetString(report.c_str());
        }
        std::fprintf(stderr, "%s:%lu: %s\n", path != nullptr ? path : "XML Load Error", line, message);
        // Deletes the part of the tree built so far; the root's destructor releases the children.
        delete state.root;
        XML_ParserFree(parser);
        return nullptr;
    }
    XML_ParserFree(parser);
    if (state.root != nullptr)
    {
        // Adding children and values set dirty marks on the way; a freshly loaded tree should show
        // no changes.
        state.root->SetDirty(false);
    }
    return state.root;
}

// Reads the whole file into memory and parses it. If the file cannot be opened, the answer is null
// and errorNode stays untouched.
XNode* XNode::LoadFromFile(const char* path, XNode* errorNode)
{
    FILE* file = _wfopen(WidePath(path).GetString(), u"rb");
    if (file == nullptr)
    {
        return nullptr;
    }
    std::string content;
    char chunk[4096];
    size_t read = 0;
    while ((read = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
    {
        content.append(chunk, read);
    }
    std::fclose(file);
    if (content.empty())
    {
        // Length 0 would mean "up to the NUL"; an empty file is malformed.
        return Parse(" ", 1, path, errorNode);
    }
    return Parse(content.data(), content.size(), path, errorNode);
}
} // namespace OV
