#pragma once

// The demo's report: sections of aligned key/value lines and named checks, printed at the end.
// A report passes when every check did.

#include <ostream>
#include <string>
#include <vector>

namespace demo
{

class Report
{
public:
    void Section(const std::string& title);
    void Line(const std::string& key, const std::string& value);
    // Records a check with what was seen; returns passed.
    bool Check(const std::string& name, bool passed, const std::string& detail = {});
    // A check that could not be judged this run, with the reason; it neither passes nor fails.
    void NotJudged(const std::string& name, const std::string& reason);
    bool Passed() const { return m_Failed == 0; }
    void Print(std::ostream& out) const;

    // printf-style formatting for values.
    static std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

private:
    struct Entry
    {
        enum Kind
        {
            Title,
            Value,
            Test,
            Unjudged,
        } What;
        std::string Key;
        std::string Text;
        bool Passed;
    };

    std::vector<Entry> m_Entries;
    unsigned m_Failed = 0;
};

} // namespace demo
