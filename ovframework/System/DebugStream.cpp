/*
 * Carries debug text from the stream buffers to the debugger, a UDP listener or a console. Text
 * written to a debug stream gathers in its basic_debugbuf, whose sync hands it to the owner's
 * Emit; Emit picks the debugger or the datagram sender by the UDP port. Opening the console
 * replaces the current stream pointers with unbuffered streams, so text written through those
 * skips Emit altogether. The record behind DebugOutput::Get owns all of these, and its teardown
 * order matters because the buffers call back into it while they are destroyed.
 */
#include "ovframework/System/DebugStream.h"

#include "ovframework/Utilities/Storage/StringT.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <type_traits>
#include <unistd.h>

// The Win32 stand-in has no sockets: the datagram sender talks to POSIX sockets directly.

template <class C> basic_debugbuf<C>::~basic_debugbuf()
{
    // Without a put area nothing was collected, so there is nothing to emit. Otherwise sync calls
    // the owner, whose host, port and sender must therefore still exist here.
    if (this->pbase() != nullptr)
    {
        sync();
    }
}

// Fills the buffer up to the piece limit and empties it only when more text arrives. With an empty
// buffer, 2500 characters leave as two pieces of 1023, and the last 454 stay pending until the
// next flush or overfull write.
template <class C> std::streamsize basic_debugbuf<C>::xsputn(const C* text, std::streamsize count)
{
    std::streamsize written = 0;
    while (written < count)
    {
        if (Pending() >= kPieceCharacters)
        {
            sync();
        }
        std::streamsize piece = std::min(count - written, kPieceCharacters - Pending());
        written += std::basic_stringbuf<C>::xsputn(text + written, piece);
    }
    return written;
}

template <class C> int basic_debugbuf<C>::sync()
{
    // The copy adds the terminator that Emit relies on, so a null character inside the text ends
    // the piece there.
    std::basic_string<C> pending(this->pbase(), static_cast<size_t>(Pending()));
    m_Owner->Emit(pending.c_str());
    // Resetting the string empties the put area; without it the same text would be sent again and
    // Pending would never fall below the limit.
    this->str(std::basic_string<C>());
    return 0;
}

// The member templates are defined in this source file, so a stream over another character type
// needs its own line here to link.
template class basic_debugbuf<char>;
template class basic_debugbuf<WCHAR>;

namespace OV
{
namespace
{
// Unbuffered: every write goes straight to the console's C stream; wide text leaves as UTF-8.
template <class C> class ConsoleBuffer : public std::basic_streambuf<C>
{
public:
    using int_type = typename std::basic_streambuf<C>::int_type;
    using traits_type = typename std::basic_streambuf<C>::traits_type;

    explicit ConsoleBuffer(FILE* file) : m_File(file) {}

protected:
    std::streamsize xsputn(const C* text, std::streamsize count) override
    {
        if constexpr (std::is_same_v<C, char>)
        {
            std::fwrite(text, 1, static_cast<size_t>(count), m_File);
        }
        else
        {
            // The incoming range need not end in a null, but the converter and fputs work on
            // terminated text, hence the copy.
            std::basic_string<WCHAR> wide(text, static_cast<size_t>(count));
            StringT<char, WCHAR> utf8 = StringT<WCHAR, char>(wide.c_str()).ToUTF8();
            std::fputs(utf8.GetString(), m_File);
        }
        // Reports full success whatever the C stream did, so a failed console write does not put
        // the stream into an error state.
        return count;
    }

    // The buffer sets up no put area, so single characters put into the stream arrive here and are
    // written as a run of one.
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
        {
            const C character = traits_type::to_char_type(c);
            xsputn(&character, 1);
        }
        return traits_type::not_eof(c);
    }

private:
    FILE* m_File;
};

template <class C> class ConsoleStream : public std::basic_ostream<C>
{
public:
    explicit ConsoleStream(FILE* file) : std::basic_ostream<C>(nullptr), m_Buffer(file)
    {
        if constexpr (!std::is_same_v<C, char>)
        {
            this->imbue(WideStreamLocale());
        }
        // The base is built before m_Buffer exists, so it starts with a null buffer, which marks
        // the stream bad. Attaching the real one here also clears that state.
        this->rdbuf(&m_Buffer);
    }

private:
    ConsoleBuffer<C> m_Buffer;
};

// Takes the first IPv4 result, already in network byte order. On failure the address is left
// untouched, and the list is freed only when one was returned.
bool ResolveIPv4(const char* host, std::uint32_t& address)
{
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr)
    {
        return false;
    }
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return true;
}
} // namespace

DebugDatagramSender::~DebugDatagramSender()
{
    if (m_Socket >= 0)
    {
        close(m_Socket);
    }
}

void DebugDatagramSender::Send(const char* host, int port, const char* text)
{
    // The destination is worked out only while there is no socket. Once it is open, the host and
    // port arguments are ignored; if creating it fails, the next call resolves and tries again.
    if (m_Socket < 0)
    {
        // Without a host that resolves, the computer's own address: the text stays on this
        // machine, and the banner tells a listener which machine it came from.
        std::uint32_t address = 0;
        if (host == nullptr || *host == 0 || !ResolveIPv4(host, address))
        {
            // One byte is held back and the array starts zeroed, so even a cut-off name stays
            // terminated.
            char name[64] = {};
            if (gethostname(name, sizeof(name) - 1) != 0 || !ResolveIPv4(name, address))
            {
                address = htonl(INADDR_LOOPBACK);
            }
        }
        m_Address = address;
        m_Port = htons(static_cast<std::uint16_t>(port));
        m_Socket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (m_Socket >= 0)
        {
            char dotted[INET_ADDRSTRLEN] = {};
            in_addr inAddress = {};
            inAddress.s_addr = m_Address;
            inet_ntop(AF_INET, &inAddress, dotted, sizeof(dotted));
            // These nested calls find m_Socket already set, so they skip the setup and go straight
            // to sendto; that ends the recursion and lets the host be null.
            Send(nullptr, port, "*** APPLICATION Launched on ");
            Send(nullptr, port, dotted);
            Send(nullptr, port, "***\n");
        }
    }
    // The text is tested after the setup, so a first call with empty text still opens the socket
    // and sends the banner.
    if (m_Socket < 0 || text == nullptr || *text == 0)
    {
        return;
    }
    sockaddr_in destination = {};
    destination.sin_family = AF_INET;
    destination.sin_addr.s_addr = m_Address;
    destination.sin_port = m_Port;
    // A failed send is dropped: debug output never stops the program.
    sendto(m_Socket, text, std::strlen(text), 0, reinterpret_cast<const sockaddr*>(&destination),
           sizeof(destination));
}

// Shares its sender with the debug streams: whichever sends first fixes the destination for both.
void SendDebugDatagram(const char* host, int port, const char* text)
{
    DebugOutput::Get().Sender().Send(host, port, text);
}

DebugOutput& DebugOutput::Get()
{
    static DebugOutput output;
    return output;
}

// The streams receive this while the record is still being built, which works because they only
// store the pointer and write nothing yet.
DebugOutput::DebugOutput()
    : m_Stream(this), m_WideStream(this), m_Current(&m_Stream), m_CurrentWide(&m_WideStream)
{
}

DebugOutput::~DebugOutput()
{
    // Flushed while every member is still alive. The console streams then go before the file,
    // since their buffers hold its pointer.
    m_Stream.flush();
    m_WideStream.flush();
    delete m_Console;
    delete m_ConsoleWide;
    if (m_ConsoleFile != nullptr)
    {
        std::fclose(m_ConsoleFile);
    }
}

// Affects where later pieces go, but a sender whose socket is open keeps its old destination. Port
// 0 or 70000 becomes -1, which sends Emit back to the debugger.
void DebugOutput::SetUdpTarget(const char* host, int port)
{
    if (host != nullptr)
    {
        m_UdpHost = host;
    }
    // The port comes from the command line: anything that is no UDP port means no target.
    m_UdpPort = port >= 1 && port <= 65535 ? port : -1;
}

void DebugOutput::Emit(const char* text)
{
    if (m_UdpPort <= 0)
    {
        OutputDebugStringA(text);
        return;
    }
    // An empty host is passed as null, which makes the sender fall back to this computer's
    // address.
    m_Sender.Send(m_UdpHost.empty() ? nullptr : m_UdpHost.c_str(), m_UdpPort, text);
}

void DebugOutput::Emit(const WCHAR* text)
{
    if (m_UdpPort <= 0)
    {
        OutputDebugStringW(text);
        return;
    }
    // Datagrams carry bytes, so wide text is converted first; a piece of 1023 UTF-16 units can
    // grow to 3069 bytes.
    StringT<char, WCHAR> utf8 = StringT<WCHAR, char>(text).ToUTF8();
    m_Sender.Send(m_UdpHost.empty() ? nullptr : m_UdpHost.c_str(), m_UdpPort, utf8.GetString());
}

void DebugOutput::OpenDebugConsole()
{
    // A console that already exists serves as well as a new one.
    AllocConsole();
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    // Succeeds only for a real console buffer; with standard error redirected, the resize is
    // skipped.
    if (GetConsoleScreenBufferInfo(error, &info))
    {
        info.dwSize.Y = 500;
        SetConsoleScreenBufferSize(error, info.dwSize);
    }
    // The file and both streams are made once; a repeated call only makes them current again.
    if (m_ConsoleFile == nullptr)
    {
        const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(error), _O_TEXT);
        FILE* file = descriptor >= 0 ? _fdopen(descriptor, "w") : nullptr;
        if (file == nullptr)
        {
            // Leaves before the current pointers change, so they never point at a missing console
            // stream.
            return;
        }
        // Unbuffered, so each piece appears at once.
        std::setvbuf(file, nullptr, _IONBF, 0);
        m_ConsoleFile = file;
        m_Console = new ConsoleStream<char>(file);
        m_ConsoleWide = new ConsoleStream<WCHAR>(file);
    }
    m_Current = m_Console;
    m_CurrentWide = m_ConsoleWide;
}

void OpenDebugConsole()
{
    DebugOutput::Get().OpenDebugConsole();
}

void SetDebugDatagramTarget(const char* host, int port)
{
    DebugOutput::Get().SetUdpTarget(host, port);
}
} // namespace OV
