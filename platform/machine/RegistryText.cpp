/*
 * Converts between registry text and a list of keys whose values hold raw bytes. Parsing goes line
 * by line: a bracketed line starts a key, with its short or long root name expanded, and the value
 * lines after it are added to that key. Formatting uses a readable form only when parsing it would
 * give the same bytes back, and falls back to hex with the type number otherwise. The two
 * directions mirror each other, so a change to a value form must be made in both.
 */
#include "machine/RegistryText.h"

#include "win32/TextConvert.h"

#include <cstdio>
#include <cstdlib>

namespace sim
{

namespace
{

struct Prefix
{
    std::string_view text;
    std::u16string_view path;
};

constexpr Prefix kPrefixes[] = {
    {"HKLM", u"\\REGISTRY\\MACHINE"},
    {"HKEY_LOCAL_MACHINE", u"\\REGISTRY\\MACHINE"},
    {"HKCU", u"\\REGISTRY\\USER\\CurrentUser"},
    {"HKEY_CURRENT_USER", u"\\REGISTRY\\USER\\CurrentUser"},
    {"HKU", u"\\REGISTRY\\USER"},
    {"HKEY_USERS", u"\\REGISTRY\\USER"},
    {"HKCR", u"\\REGISTRY\\MACHINE\\SOFTWARE\\Classes"},
    {"HKEY_CLASSES_ROOT", u"\\REGISTRY\\MACHINE\\SOFTWARE\\Classes"},
};

// Dropping '\r' lets files with CRLF line ends parse, since lines are split at '\n' alone. The
// result is a view into the caller's text.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
    {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    {
        s.remove_suffix(1);
    }
    return s;
}

// Folds ASCII letters only, whatever the locale.
bool StartsWithNoCase(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size())
    {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i)
    {
        char a = s[i];
        char b = prefix[i];
        if (a >= 'a' && a <= 'z')
        {
            a = static_cast<char>(a - 32);
        }
        if (b >= 'a' && b <= 'z')
        {
            b = static_cast<char>(b - 32);
        }
        if (a != b)
        {
            return false;
        }
    }
    return true;
}

// "HKLM\Software\X" becomes "\REGISTRY\MACHINE\Software\X". An empty result means the root is
// unknown, and the parser reports the line.
std::u16string KeyPath(std::string_view text)
{
    for (const auto& prefix : kPrefixes)
    {
        // The root name must be a whole component, so "HKLMX" does not pass as HKLM.
        if (StartsWithNoCase(text, prefix.text) &&
            (text.size() == prefix.text.size() || text[prefix.text.size()] == '\\'))
        {
            return std::u16string(prefix.path) + Utf8ToUtf16(text.substr(prefix.text.size()));
        }
    }
    if (StartsWithNoCase(text, "\\REGISTRY"))
    {
        return Utf8ToUtf16(text);
    }
    return {};
}

// Reads a quoted text at s (which starts at the opening quote); advances s past the closing quote.
bool ReadQuoted(std::string_view& s, std::string& out)
{
    if (s.empty() || s.front() != '"')
    {
        return false;
    }
    out.clear();
    for (std::size_t i = 1; i < s.size(); ++i)
    {
        // A backslash escapes only a quote or another backslash and is plain text elsewhere, so
        // "C:\dir" reads the same as "C:\\dir".
        if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\'))
        {
            out += s[++i];
        }
        else if (s[i] == '"')
        {
            s.remove_prefix(i + 1);
            return true;
        }
        else
        {
            out += s[i];
        }
    }
    // Without a closing quote s stays where it was, though out may hold part of the text.
    return false;
}

std::string Quote(std::u16string_view text)
{
    std::string out = "\"";
    // Working on bytes is fine here, as UTF-8 never uses the codes of '"' or '\' inside a longer
    // character.
    for (char c : Utf16ToUtf8(text))
    {
        if (c == '"' || c == '\\')
        {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// Writes little-endian units and a closing NUL: "A" becomes 41 00 00 00.
void AppendUnits(std::vector<BYTE>& data, std::u16string_view text)
{
    for (char16_t c : text)
    {
        data.push_back(static_cast<BYTE>(c & 0xFF));
        data.push_back(static_cast<BYTE>(c >> 8));
    }
    data.push_back(0);
    data.push_back(0);
}

bool ParseNumber(std::string_view text, unsigned long long max, unsigned long long& value)
{
    const std::string s(Trim(text));
    // strtoull would accept a minus sign and wrap the number round, so it is refused first.
    if (s.empty() || s.front() == '-')
    {
        return false;
    }
    char* end = nullptr;
    // Base 0 takes "0x10" as 16 and "010" as octal 8. On overflow the result is the largest value,
    // which is above the limits passed here, and the end check refuses trailing characters.
    value = std::strtoull(s.c_str(), &end, 0);
    return end == s.c_str() + s.size() && value <= max;
}

bool ParseData(std::string_view s, RegistryValue& value)
{
    // The first colon ends the kind, so colons inside quoted text do no harm.
    const std::size_t colon = s.find(':');
    if (colon == std::string_view::npos)
    {
        return false;
    }
    const std::string_view kind = Trim(s.substr(0, colon));
    std::string_view rest = Trim(s.substr(colon + 1));
    value.data.clear();
    std::string text;
    if (kind == "sz" || kind == "expand_sz")
    {
        value.type = kind == "sz" ? kRegSz : kRegExpandSz;
        // ReadQuoted moves rest past the closing quote, so the second test sees only what follows
        // it and refuses leftovers.
        if (!ReadQuoted(rest, text) || !Trim(rest).empty())
        {
            return false;
        }
        AppendUnits(value.data, Utf8ToUtf16(text));
        return true;
    }
    if (kind == "multi_sz")
    {
        value.type = kRegMultiSz;
        while (!rest.empty())
        {
            if (!ReadQuoted(rest, text))
            {
                return false;
            }
            AppendUnits(value.data, Utf8ToUtf16(text));
            rest = Trim(rest);
            if (!rest.empty())
            {
                if (rest.front() != ',')
                {
                    return false;
                }
                rest = Trim(rest.substr(1));
            }
        }
        // The list gets its own NUL after those of its items: "a","b" is stored as a, NUL, b, NUL,
        // NUL, and an empty list as a single NUL.
        value.data.push_back(0);
        value.data.push_back(0);
        return true;
    }
    if (kind == "dword")
    {
        unsigned long long number = 0;
        if (!ParseNumber(rest, 0xFFFFFFFFull, number))
        {
            return false;
        }
        value.type = kRegDword;
        for (int i = 0; i < 4; ++i)
        {
            // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
            value.data.push_back(static_cast<BYTE>(number >> (8 * i)));
        }
        return true;
    }
    if (kind.size() > 5 && kind.substr(0, 4) == "hex(" && kind.back() == ')')
    {
        unsigned long long type = 0;
        // Cuts off "hex(" and the final bracket: "hex(3)" has 6 characters, which leaves 1, the
        // "3".
        if (!ParseNumber(kind.substr(4, kind.size() - 5), 0xFFFFFFFFull, type))
        {
            return false;
        }
        value.type = static_cast<DWORD>(type);
        while (!rest.empty())
        {
            const std::size_t comma = std::min(rest.find(','), rest.size());
            unsigned long long byte = 0;
            // The added prefix makes bare digits hexadecimal, so "41" is 65. An empty item between
            // commas leaves just "0x" and is refused, while a comma at the very end is accepted.
            if (!ParseNumber("0x" + std::string(Trim(rest.substr(0, comma))), 0xFF, byte))
            {
                return false;
            }
            value.data.push_back(static_cast<BYTE>(byte));
            rest = comma < rest.size() ? Trim(rest.substr(comma + 1)) : std::string_view();
        }
        return true;
    }
    return false;
}

bool ParseValueLine(std::string_view line, RegistryValue& value)
{
    std::string name;
    // "@" stands for the value with the empty name. Otherwise the quoted name is consumed before
    // '=' is looked for, so a name may contain one.
    if (!line.empty() && line.front() == '@')
    {
        line.remove_prefix(1);
    }
    else if (!ReadQuoted(line, name))
    {
        return false;
    }
    value.name = Utf8ToUtf16(name);
    line = Trim(line);
    if (line.empty() || line.front() != '=')
    {
        return false;
    }
    return ParseData(Trim(line.substr(1)), value);
}

// The text units of a string value's bytes, when they are whole units ending in a NUL.
bool Units(const std::vector<BYTE>& data, std::u16string& units)
{
    if (data.size() < 2 || data.size() % 2 != 0 || data[data.size() - 1] != 0 || data[data.size() - 2] != 0)
    {
        return false;
    }
    units.clear();
    // The bound leaves out the closing NUL but keeps inner ones, which the multi_sz form needs to
    // find its items.
    for (std::size_t i = 0; i + 2 < data.size(); i += 2)
    {
        const auto c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        units += c;
    }
    return true;
}

bool Printable(std::u16string_view text)
{
    for (char16_t c : text)
    {
        // A line break would end the line in the text form, and a NUL inside a string would not be
        // seen.
        if (c < 0x20 || c == 0x7F)
        {
            return false;
        }
    }
    // Refuses text that the conversion to UTF-8 and back would change; such values are written as
    // hex.
    return Utf8ToUtf16(Utf16ToUtf8(text)) == text;
}

std::string FormatData(const RegistryValue& value)
{
    std::u16string units;
    // Reading "sz:" adds a NUL, so a string stored without one must not take this form.
    if ((value.type == kRegSz || value.type == kRegExpandSz) && Units(value.data, units) && Printable(units))
    {
        return (value.type == kRegSz ? "sz:" : "expand_sz:") + Quote(units);
    }
    if (value.type == kRegMultiSz && value.data.size() >= 4 && Units(value.data, units) && !units.empty() &&
        units.back() == 0)
    {
        // Units removed the list's NUL and this removes the last item's, leaving a, NUL, b for two
        // items.
        units.pop_back();
        std::string out = "multi_sz:";
        bool ok = true;
        std::size_t start = 0;
        // With <=, an empty item at the very end is visited too and sends the value to hex; with <
        // its NUL would be lost.
        while (ok && start <= units.size())
        {
            const std::size_t end = std::min(units.find(u'\0', start), units.size());
            const std::u16string_view item = std::u16string_view(units).substr(start, end - start);
            // An empty item would end the list early when read back.
            ok = !item.empty() && Printable(item);
            out += (start == 0 ? "" : ",") + Quote(item);
            start = end + 1;
        }
        if (ok)
        {
            return out;
        }
    }
    // A dword of any other size falls through to hex(4), which keeps its exact bytes.
    if (value.type == kRegDword && value.data.size() == 4)
    {
        char text[24];
        std::snprintf(text, sizeof text, "dword:0x%08X",
                      static_cast<unsigned>(value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                                            (static_cast<unsigned>(value.data[3]) << 24)));
        return text;
    }
    // Bytes 01 and ff of type 3 give "hex(3):01,ff"; empty data leaves nothing after the colon and
    // reads back as empty.
    std::string out = "hex(" + std::to_string(value.type) + "):";
    char byte[4];
    for (std::size_t i = 0; i < value.data.size(); ++i)
    {
        std::snprintf(byte, sizeof byte, "%02x", value.data[i]);
        out += (i == 0 ? "" : ",") + std::string(byte);
    }
    return out;
}

} // namespace

bool ParseRegistryText(std::string_view text, std::vector<RegistryTextKey>& keys, std::string* error)
{
    keys.clear();
    std::size_t lineNo = 0;
    while (!text.empty())
    {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = Trim(text.substr(0, end));
        // The last line may lack a line break, and then end + 1 would pass the end of the text.
        text.remove_prefix(std::min(end + 1, text.size()));
        ++lineNo;
        if (line.empty() || line.front() == '#' || line.front() == ';')
        {
            continue;
        }
        // Stays false for a value line that comes before the first key, so it is reported as an
        // error.
        bool ok = false;
        if (line.front() == '[' && line.back() == ']')
        {
            std::u16string path = KeyPath(Trim(line.substr(1, line.size() - 2)));
            ok = !path.empty();
            keys.push_back({std::move(path), {}});
        }
        else if (!keys.empty())
        {
            RegistryValue value;
            ok = ParseValueLine(line, value);
            keys.back().values.push_back(std::move(value));
        }
        if (!ok)
        {
            if (error != nullptr)
            {
                *error = "line " + std::to_string(lineNo) + ": " + std::string(line);
            }
            // The keys read so far, with the failing entry, are still in the list, so the caller
            // must not use it after false.
            return false;
        }
    }
    return true;
}

std::string FormatRegistryText(const std::vector<RegistryTextKey>& keys)
{
    std::string out;
    for (const auto& key : keys)
    {
        // Paths are written in full, as stored, and KeyPath accepts that form unchanged.
        out += "[" + Utf16ToUtf8(key.path) + "]\n";
        for (const auto& value : key.values)
        {
            out += (value.name.empty() ? std::string("@") : Quote(value.name)) + " = " + FormatData(value) +
                   "\n";
        }
    }
    return out;
}

} // namespace sim
