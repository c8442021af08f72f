#pragma once

// What the process wrote with OutputDebugString, kept for tests; echoed on stderr when asked.

#include <string>
#include <vector>

namespace sim
{

class DebugOutput
{
public:
    // Each call's text, UTF-8.
    static std::vector<std::string> Pieces();
    static std::string Text();
    static void Clear();
    static void SetEcho(bool toStderr);
};

} // namespace sim
