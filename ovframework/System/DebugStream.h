#pragma once

// The process's two debug output streams (8-bit and UTF-16). Text collects in a string buffer
// and leaves in pieces of at most 1023 characters: to the debugger, or as UDP datagrams to a
// log listener once a target is set. Written from one thread at a time; nothing here locks.

#include "ovframework/System/WideStreamLocale.h"
#include "win32/windows.h"

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>

namespace OV
{
class DebugOutput;

// Sends UDP datagrams to one destination, fixed at the first use that creates the socket.
class DebugDatagramSender
{
public:
    DebugDatagramSender() = default;
    DebugDatagramSender(const DebugDatagramSender&) = delete;
    DebugDatagramSender& operator=(const DebugDatagramSender&) = delete;
    ~DebugDatagramSender();

    // Without a host (null or empty), or one that does not resolve, the destination is the
    // first address of the computer's own name, else the loopback address. The first send
    // that creates the socket sends the three banner datagrams first. Errors are silent.
    void Send(const char* host, int port, const char* text);
    bool HasSocket() const { return m_Socket >= 0; }

private:
    int m_Socket = -1;
    std::uint32_t m_Address = 0;
    std::uint16_t m_Port = 0;
};

// Through the process record's sender.
void SendDebugDatagram(const char* host, int port, const char* text);
} // namespace OV

template <class C> class basic_debugbuf : public std::basic_stringbuf<C>
{
public:
    // Pending characters that leave as one piece.
    static constexpr std::streamsize kPieceCharacters = 1023;

    explicit basic_debugbuf(OV::DebugOutput* owner)
        : std::basic_stringbuf<C>(std::ios_base::out), m_Owner(owner)
    {
    }
    ~basic_debugbuf() override;

protected:
    std::streamsize xsputn(const C* text, std::streamsize count) override;
    int sync() override;

private:
    std::streamsize Pending() const { return this->pptr() - this->pbase(); }

    OV::DebugOutput* m_Owner;
};

template <class C> class basic_dostream : public std::basic_ostream<C>
{
public:
    explicit basic_dostream(OV::DebugOutput* owner)
        : std::basic_ostream<C>(nullptr), m_Buffer(new basic_debugbuf<C>(owner))
    {
        if constexpr (!std::is_same_v<C, char>)
        {
            this->imbue(OV::WideStreamLocale());
        }
        this->rdbuf(m_Buffer);
    }
    basic_dostream(const basic_dostream&) = delete;
    basic_dostream& operator=(const basic_dostream&) = delete;
    // Deleting the buffer flushes what is pending.
    ~basic_dostream() override { delete m_Buffer; }

private:
    basic_debugbuf<C>* m_Buffer;
};

namespace OV
{
using WideDebugStream = std::basic_ostream<WCHAR>;

class DebugOutput
{
public:
    // The process's record; its streams go to the debugger until a UDP target is set.
    static DebugOutput& Get();

    DebugOutput();
    DebugOutput(const DebugOutput&) = delete;
    DebugOutput& operator=(const DebugOutput&) = delete;
    ~DebugOutput();

    // Host may be null (kept as it was). A port outside 1..65535 means no UDP target.
    void SetUdpTarget(const char* host, int port);
    const std::string& GetUdpHost() const { return m_UdpHost; }
    int GetUdpPort() const { return m_UdpPort; }

    std::ostream& Current() { return *m_Current; }
    WideDebugStream& CurrentWide() { return *m_CurrentWide; }
    basic_dostream<char>& Stream() { return m_Stream; }
    basic_dostream<WCHAR>& WideStream() { return m_WideStream; }

    // Where the buffers' pieces go.
    void Emit(const char* text);
    void Emit(const WCHAR* text);

    // Attaches a console (500 lines) and makes its unbuffered standard error the current debug
    // streams. Console failures are not reported; the streams then stay where they were.
    void OpenDebugConsole();

    DebugDatagramSender& Sender() { return m_Sender; }

private:
    std::string m_UdpHost;
    int m_UdpPort = -1;
    // Declared before the streams: they flush into it when destroyed.
    DebugDatagramSender m_Sender;
    basic_dostream<char> m_Stream;
    basic_dostream<WCHAR> m_WideStream;
    std::ostream* m_Current;
    WideDebugStream* m_CurrentWide;
    // The console's error stream and the two streams over it, made by OpenDebugConsole.
    FILE* m_ConsoleFile = nullptr;
    std::ostream* m_Console = nullptr;
    WideDebugStream* m_ConsoleWide = nullptr;
};

void OpenDebugConsole();
// The UDP target of the debug streams: the host only when one is given (null keeps the one
// set before), and the port.
void SetDebugDatagramTarget(const char* host, int port);
} // namespace OV
