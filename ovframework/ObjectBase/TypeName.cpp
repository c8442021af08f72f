#include "ovframework/ObjectBase/TypeName.h"

#include <cctype>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <string_view>

namespace OV
{
namespace
{
bool IsIdentChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

bool IsBuiltinWord(const std::string& word)
{
    static const char* const kWords[] = {"void",     "bool",     "char",     "signed",  "unsigned", "short",
                                         "int",      "long",     "float",    "double",  "wchar_t",  "char8_t",
                                         "char16_t", "char32_t", "__int128", "decltype"};
    for (const char* w : kWords)
    {
        if (word == w)
        {
            return true;
        }
    }
    return false;
}

// Recursive-descent rewrite of the demangler's output; anything it does not recognise is
// copied through unchanged, so an odd name degrades to the demangled text, never fails.
class NameFormatter
{
public:
    explicit NameFormatter(const std::string& text) : m_Text(text) {}

    std::string Run()
    {
        std::string result = ParseType();
        SkipBlanks();
        if (m_Pos < m_Text.size())
        {
            result += m_Text.substr(m_Pos);
        }
        return result;
    }

private:
    void SkipBlanks()
    {
        while (m_Pos < m_Text.size() && m_Text[m_Pos] == ' ')
        {
            ++m_Pos;
        }
    }

    bool Peek(char c)
    {
        SkipBlanks();
        return m_Pos < m_Text.size() && m_Text[m_Pos] == c;
    }

    std::string PeekWord()
    {
        SkipBlanks();
        size_t end = m_Pos;
        while (end < m_Text.size() && IsIdentChar(m_Text[end]))
        {
            ++end;
        }
        return m_Text.substr(m_Pos, end - m_Pos);
    }

    std::string TakeWord()
    {
        std::string word = PeekWord();
        m_Pos += word.size();
        return word;
    }

    std::string ParseList(char open, char close)
    {
        // At `open`: template arguments or a parameter list, up to the matching `close`.
        ++m_Pos;
        std::string out(1, open);
        bool first = true;
        while (!Peek(close) && m_Pos < m_Text.size())
        {
            if (!first)
            {
                out += ",";
            }
            first = false;
            out += ParseType();
            if (Peek(','))
            {
                ++m_Pos;
            }
            else if (!Peek(close))
            {
                break;
            }
        }
        if (Peek(close))
        {
            ++m_Pos;
        }
        return out + close;
    }

    std::string ParseQualifiedName()
    {
        static constexpr std::string_view kAnonymous = "(anonymous namespace)";
        std::string out;
        for (;;)
        {
            SkipBlanks();
            if (m_Text.compare(m_Pos, kAnonymous.size(), kAnonymous) == 0)
            {
                out += kAnonymous;
                m_Pos += kAnonymous.size();
            }
            else
            {
                out += TakeWord();
            }
            if (Peek('<'))
            {
                out += ParseList('<', '>');
            }
            SkipBlanks();
            if (m_Text.compare(m_Pos, 2, "::") == 0)
            {
                m_Pos += 2;
                out += "::";
                continue;
            }
            return out;
        }
    }

    std::string ParseLiteral()
    {
        SkipBlanks();
        std::string out;
        if (m_Text[m_Pos] == '-')
        {
            out += '-';
            ++m_Pos;
        }
        while (m_Pos < m_Text.size() && std::isdigit(static_cast<unsigned char>(m_Text[m_Pos])))
        {
            out += m_Text[m_Pos++];
        }
        // Integer suffixes (u, l, ul, ll, ull) are the demangler's; the framework's texts
        // write plain numbers.
        while (m_Pos < m_Text.size() && (m_Text[m_Pos] == 'u' || m_Text[m_Pos] == 'l'))
        {
            ++m_Pos;
        }
        return out;
    }

    std::string ParseType()
    {
        SkipBlanks();
        if (m_Pos >= m_Text.size())
        {
            return {};
        }
        char c = m_Text[m_Pos];
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '-')
        {
            return ParseLiteral();
        }
        if (c == '(' && m_Text.compare(m_Pos, 21, "(anonymous namespace)") != 0)
        {
            // A cast literal such as "(unsigned char)3": keep the value only.
            size_t close = m_Text.find(')', m_Pos);
            if (close == std::string::npos)
            {
                m_Pos = m_Text.size();
                return {};
            }
            m_Pos = close + 1;
            return ParseLiteral();
        }
        if (c == '&')
        {
            // Address of a function as a template argument.
            ++m_Pos;
            std::string name = ParseQualifiedName();
            if (Peek('('))
            {
                name += ParseList('(', ')');
            }
            name.insert(name.begin(), '&');
            return name;
        }

        bool leadingConst = false;
        bool leadingVolatile = false;
        for (;;)
        {
            std::string word = PeekWord();
            if (word == "const")
            {
                leadingConst = true;
            }
            else if (word == "volatile")
            {
                leadingVolatile = true;
            }
            else
            {
                break;
            }
            TakeWord();
        }

        std::string base;
        std::string word = PeekWord();
        if (word == "true" || word == "false")
        {
            return TakeWord();
        }
        if (IsBuiltinWord(word))
        {
            while (IsBuiltinWord(PeekWord()))
            {
                std::string w = TakeWord();
                if (w == "char16_t")
                {
                    w = "wchar_t";
                }
                if (!base.empty())
                {
                    base += ' ';
                }
                base += w;
            }
        }
        else
        {
            std::string name = ParseQualifiedName();
            if (!name.empty())
            {
                base = "class ";
                base += name;
            }
        }
        if (leadingConst)
        {
            base += " const";
        }
        if (leadingVolatile)
        {
            base += " volatile";
        }

        for (;;)
        {
            SkipBlanks();
            if (m_Pos >= m_Text.size())
            {
                break;
            }
            if (m_Text[m_Pos] == '*')
            {
                base += " *";
                ++m_Pos;
            }
            else if (m_Text.compare(m_Pos, 2, "&&") == 0)
            {
                base += " &&";
                m_Pos += 2;
            }
            else if (m_Text[m_Pos] == '&')
            {
                base += " &";
                ++m_Pos;
            }
            else if (PeekWord() == "const" || PeekWord() == "volatile")
            {
                base += ' ';
                base += TakeWord();
            }
            else
            {
                break;
            }
        }
        return base;
    }

    const std::string& m_Text;
    size_t m_Pos = 0;
};
} // namespace

std::string FormatDemangledTypeName(const std::string& demangled)
{
    return NameFormatter(demangled).Run();
}

std::string TypeNameOf(const std::type_info& type)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    if (status != 0 || !demangled)
    {
        return type.name();
    }
    return FormatDemangledTypeName(demangled.get());
}
} // namespace OV
