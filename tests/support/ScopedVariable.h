#pragma once

// An environment variable set (or, with a null value, unset) while it lives, and given back its
// old value, or unset, afterwards.

#include <optional>
#include <string>

namespace sim
{
class ScopedVariable
{
public:
    ScopedVariable(const char* name, const char* value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_Name;
    std::optional<std::string> m_Old;
};
} // namespace sim
