/*
 * Collects debug strings as UTF-8 pieces in one process-wide list. Both OutputDebugString forms go
 * through Append, which echoes to stderr if asked and then stores the piece; the DebugOutput
 * methods read, clear or configure that list under the same lock.
 */
#include "win32/DebugOutput.h"

#include "win32/TextConvert.h"
#include "win32/WinBase.h"

#include <cstdio>
#include <mutex>

namespace
{

struct Capture
{
    std::mutex lock;
    std::vector<std::string> pieces;
    bool echo = false;
};

// Never destroyed: the framework's debug stream flushes into it from its own static destructor.
Capture& State()
{
    static Capture* capture = new Capture;
    return *capture;
}

void Append(std::string text)
{
    Capture& capture = State();
    std::lock_guard lock(capture.lock);
    if (capture.echo)
    {
        // The echo comes before the move below, which empties text.
        std::fputs(text.c_str(), stderr);
    }
    capture.pieces.push_back(std::move(text));
}

} // namespace

namespace sim
{

std::vector<std::string> DebugOutput::Pieces()
{
    Capture& capture = State();
    std::lock_guard lock(capture.lock);
    // Returns a copy, so callers can walk it while other threads append.
    return capture.pieces;
}

std::string DebugOutput::Text()
{
    std::string text;
    // Pieces takes the lock itself; holding it here as well would deadlock on the non-recursive
    // mutex.
    for (const auto& piece : Pieces())
    {
        text += piece;
    }
    return text;
}

void DebugOutput::Clear()
{
    Capture& capture = State();
    std::lock_guard lock(capture.lock);
    capture.pieces.clear();
}

void DebugOutput::SetEcho(bool toStderr)
{
    Capture& capture = State();
    std::lock_guard lock(capture.lock);
    capture.echo = toStderr;
}

} // namespace sim

extern "C"
{

    void WINAPI OutputDebugStringA(LPCSTR text)
    {
        // A null pointer is recorded as an empty piece, so the call still counts.
        Append(text == nullptr ? std::string() : std::string(text));
    }

    void WINAPI OutputDebugStringW(LPCWSTR text)
    {
        Append(text == nullptr ? std::string() : sim::Utf16ToUtf8({text, sim::Utf16Length(text)}));
    }

} // extern "C"
