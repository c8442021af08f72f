/*
 * Saves a copy of the old value before changing the variable, since setenv may invalidate the
 * pointer getenv returned.
 */
#include "tests/support/ScopedVariable.h"

#include <cstdlib>

namespace sim
{
ScopedVariable::ScopedVariable(const char* name, const char* value) : m_Name(name)
{
    if (const char* old = std::getenv(name))
    {
        m_Old = old;
    }
    value != nullptr ? setenv(name, value, 1) : unsetenv(name);
}

ScopedVariable::~ScopedVariable()
{
    m_Old ? setenv(m_Name, m_Old->c_str(), 1) : unsetenv(m_Name);
}
} // namespace sim
