/*
 * Turns a halt of the simulated machine into a C++ exception carrying the code, its four
 * parameters and a readable location. VerifierFail goes through RaiseBugCheck, which has Locate
 * add the running context, its IRQL and a call stack before throwing. Locate reads the current
 * context, so a failure has to be raised on the context that caused it.
 */
#include "machine/BugCheck.h"

#include "machine/Scheduler.h"

#include <cstdio>
#include <cstdlib>
#include <execinfo.h>
#include <sstream>

namespace sim
{

namespace
{

std::string Describe(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4,
                     const std::string& where)
{
    char head[160];
    // The longest possible head is 101 characters, so the buffer never cuts it short.
    std::snprintf(head, sizeof head, "bug check 0x%X (0x%llX, 0x%llX, 0x%llX, 0x%llX)", code,
                  static_cast<unsigned long long>(p1), static_cast<unsigned long long>(p2),
                  static_cast<unsigned long long>(p3), static_cast<unsigned long long>(p4));
    return std::string(head) + ": " + where;
}

// Where the context is and how it got there.
std::string Locate(const std::string& what)
{
    std::ostringstream out;
    out << what;
    const ExecutionContext& context = Current();
    out << "\n  on "
        << (context.IsProcessor ? "the processor (DPC or timed event)"
                                : "thread '" + context.Owner->Name + "'")
        << " at IRQL " << static_cast<int>(context.Irql) << "\n  stack:";
    void* frames[32];
    int count = backtrace(frames, 32);
    char** symbols = backtrace_symbols(frames, count);
    // Without inlining, frames 0 and 1 are Locate and RaiseBugCheck, which say nothing about the
    // failure.
    for (int i = 2; i < count && symbols != nullptr; ++i)
    {
        out << "\n    " << symbols[i];
    }
    // The symbols come as one malloc block, so the single strings are not freed; a null result is
    // fine here.
    std::free(symbols);
    return out.str();
}

} // namespace

// The base class is initialised first, so the message is built from where before the last member
// moves it away.
BugCheck::BugCheck(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4, std::string where)
    : std::runtime_error(Describe(code, p1, p2, p3, p4, where)), Code(code), Parameters{p1, p2, p3, p4},
      Where(std::move(where))
{
}

void RaiseBugCheck(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4,
                   const std::string& where)
{
    throw BugCheck(code, p1, p2, p3, p4, Locate(where));
}

void VerifierFail(VerifierRule rule, const std::string& what, ULONG_PTR p2, ULONG_PTR p3)
{
    RaiseBugCheck(kBugCheckDriverVerifierDetectedViolation, rule, p2, p3, 0, "verifier: " + what);
}

} // namespace sim
