/*
 * Collects the report in memory and writes it in one go. Section, Line, Check and NotJudged each
 * append one entry, and Print walks the entries twice in call order, first for the column width
 * and then for the text. Only Check moves the failure count, which decides the closing verdict.
 */
#include "Report.h"

#include <cstdarg>
#include <cstdio>

namespace demo
{
void Report::Section(const std::string& title)
{
    m_Entries.push_back({Entry::Title, title, {}, true});
}

void Report::Line(const std::string& key, const std::string& value)
{
    m_Entries.push_back({Entry::Value, key, value, true});
}

bool Report::Check(const std::string& name, bool passed, const std::string& detail)
{
    m_Entries.push_back({Entry::Test, name, detail, passed});
    m_Failed += passed ? 0 : 1;
    return passed;
}

void Report::NotJudged(const std::string& name, const std::string& reason)
{
    m_Entries.push_back({Entry::Unjudged, name, reason, true});
}

void Report::Print(std::ostream& out) const
{
    size_t width = 0;
    for (const Entry& e : m_Entries)
    {
        // One width serves the whole report, so values line up across sections. Being the longest
        // Value key, it also keeps the padding count below from going under one.
        width = e.What == Entry::Value && e.Key.size() > width ? e.Key.size() : width;
    }
    bool first = true;
    for (const Entry& e : m_Entries)
    {
        switch (e.What)
        {
        case Entry::Title:
            out << (first ? "" : "\n") << e.Key << '\n';
            break;
        case Entry::Value:
            out << "  " << e.Key << std::string(width - e.Key.size() + 1, ' ') << e.Text << '\n';
            break;
        case Entry::Test:
            out << "  [" << (e.Passed ? " ok " : "FAIL") << "] " << e.Key << (e.Text.empty() ? "" : ": ")
                << e.Text << '\n';
            break;
        case Entry::Unjudged:
            out << "  [skip] " << e.Key << ": " << e.Text << '\n';
            break;
        }
        first = false;
    }
    out << '\n' << (m_Failed == 0 ? "PASS" : "FAIL");
    if (m_Failed != 0)
    {
        out << " (" << m_Failed << " check" << (m_Failed == 1 ? "" : "s") << " failed)";
    }
    out << '\n';
}

std::string Report::Format(const char* format, ...)
{
    // Longer results are cut to 255 characters, as vsnprintf keeps room for the terminator.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

} // namespace demo
