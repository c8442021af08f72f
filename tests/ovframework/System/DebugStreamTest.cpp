/*
 * Checks where text written to a debug output ends up: the debugger, a UDP target or a console.
 * Each test writes through the narrow stream, the wide stream or both, then compares what was
 * captured, piece by piece, with the UTF-8 text expected. Except on a console, text waits in the
 * stream's buffer until a flush or until the buffer is full, so the flushes decide where one piece
 * ends and the next begins.
 */
#include "ovframework/System/DebugStream.h"

#include "tests/support/MachineFixture.h"
#include "win32/DebugOutput.h"

#include <arpa/inet.h>
#include <iomanip>
#include <netdb.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{
using OV::DebugOutput;

class DebugStreamTest : public sim::MachineFixture
{
protected:
    void SetUp() override
    {
        sim::MachineFixture::SetUp();
        // The captured pieces are shared by all outputs, so text from an earlier test would
        // otherwise be counted here.
        sim::DebugOutput::Clear();
    }
};

// A listener on every local address; datagrams sent to this machine are queued before sendto
// returns.
class Listener
{
public:
    Listener()
    {
        m_Socket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        // The port in the zeroed address is 0, so the system picks a free one; getsockname is
        // needed to learn which.
        bind(m_Socket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        getsockname(m_Socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_Port = ntohs(address.sin_port);
    }
    ~Listener() { close(m_Socket); }

    int Port() const { return m_Port; }

    std::vector<std::string> Received() const
    {
        std::vector<std::string> datagrams;
        char buffer[2048];
        ssize_t bytes = 0;
        // MSG_DONTWAIT makes recv answer -1 once the queue is empty, which ends the loop, while an
        // empty datagram answers 0 and is kept. Reading drains the queue, so a later call returns
        // only what came since.
        while ((bytes = recv(m_Socket, buffer, sizeof(buffer), MSG_DONTWAIT)) >= 0)
        {
            datagrams.emplace_back(buffer, static_cast<size_t>(bytes));
        }
        return datagrams;
    }

private:
    int m_Socket;
    int m_Port = 0;
};

// The dotted first IPv4 address of this computer's name, as a listener sees it in the banner.
std::string OwnAddress()
{
    char name[64] = {};
    // One byte is held back so that a cut-off name still ends in a zero.
    gethostname(name, sizeof(name) - 1);
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr)
    {
        return "127.0.0.1";
    }
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, dotted, sizeof(dotted));
    freeaddrinfo(found);
    return dotted;
}

TEST_F(DebugStreamTest, WideStreamWritesNumbersBetweenText)
{
    DebugOutput output;
    output.CurrentWide() << u"a=" << 42 << u" b=" << -7L << u" c=" << 2.5 << u" d=" << 4000000000u << u" e="
                         << std::hex << std::setw(6) << std::setfill(u'0') << 255 << std::dec << u" end"
                         << std::endl;
    // A stream whose locale lacks number formatting for its character type sets badbit, so this
    // covers the numbers above as well.
    EXPECT_TRUE(output.CurrentWide().good());
    output.CurrentWide() << u"after " << 1 << std::flush;
    EXPECT_EQ((std::vector<std::string>{"a=42 b=-7 c=2.5 d=4000000000 e=0000ff end\n", "after 1"}),
              sim::DebugOutput::Pieces());
}

TEST_F(DebugStreamTest, BulkWritesLeaveInPiecesOf1023)
{
    DebugOutput output;
    output.Current() << std::string(2500, 'x');
    std::vector<std::string> pieces = sim::DebugOutput::Pieces();
    // 2500 = 1023 + 1023 + 454: two full pieces leave by themselves, and the last 454 characters
    // wait for the flush.
    ASSERT_EQ(2u, pieces.size());
    EXPECT_EQ(1023u, pieces[0].size());
    EXPECT_EQ(1023u, pieces[1].size());
    output.Current() << std::flush;
    pieces = sim::DebugOutput::Pieces();
    ASSERT_EQ(3u, pieces.size());
    EXPECT_EQ(454u, pieces[2].size());

    // Flushing an empty buffer still sends a piece, the empty one checked below.
    output.Current() << std::flush;
    output.CurrentWide() << u"w\u00e9" << std::flush;
    pieces = sim::DebugOutput::Pieces();
    ASSERT_EQ(5u, pieces.size());
    EXPECT_EQ("", pieces[3]);
    EXPECT_EQ("w\xC3\xA9", pieces[4]);
}

TEST_F(DebugStreamTest, PortsThatNameNoTargetKeepTheDebugger)
{
    // Valid ports end at 65535; 70000 cut to 16 bits would be 4464, so it has to be rejected
    // before any narrowing.
    for (int port : {0, -5, 70000})
    {
        SCOPED_TRACE(port);
        sim::DebugOutput::Clear();
        DebugOutput output;
        output.SetUdpTarget("127.0.0.1", port);
        output.Current() << "text" << std::flush;
        EXPECT_EQ(std::vector<std::string>{"text"}, sim::DebugOutput::Pieces());
        EXPECT_FALSE(output.Sender().HasSocket());
    }
}

TEST_F(DebugStreamTest, UdpTargetGetsBannerThenText)
{
    Listener listener;
    DebugOutput output;
    output.SetUdpTarget(nullptr, listener.Port());
    // The first flush sends the banner as three datagrams even though no text is waiting.
    output.Current() << std::flush;
    EXPECT_EQ((std::vector<std::string>{"*** APPLICATION Launched on ", OwnAddress(), "***\n"}),
              listener.Received());

    output.Current() << "hello" << std::flush;
    output.CurrentWide() << u"\u00e9" << std::flush;
    // The earlier call drained the banner, so this also shows that it is not sent again.
    EXPECT_EQ((std::vector<std::string>{"hello", "\xC3\xA9"}), listener.Received());
    EXPECT_TRUE(sim::DebugOutput::Pieces().empty());
}

TEST_F(DebugStreamTest, ExplicitLoopbackHostAndFixedDestination)
{
    Listener listener;
    Listener other;
    DebugOutput output;
    output.SetUdpTarget("127.0.0.1", listener.Port());
    output.Current() << "first" << std::flush;
    // The destination is fixed by the first datagram.
    output.SetUdpTarget(nullptr, other.Port());
    output.Current() << "second" << std::flush;
    std::vector<std::string> received = listener.Received();
    // Three banner datagrams and two texts; the texts therefore start at index 3.
    ASSERT_EQ(5u, received.size());
    EXPECT_EQ("first", received[3]);
    EXPECT_EQ("second", received[4]);
    EXPECT_TRUE(other.Received().empty());
}

TEST_F(DebugStreamTest, DebugConsoleSendsTextToANewConsole)
{
    {
        // The block destroys the output, and with it its console streams, before the console is
        // freed.
        DebugOutput output;
        output.OpenDebugConsole();
        // Opening the console switches the current streams only; Stream and WideStream still lead
        // to the debugger.
        EXPECT_NE(&output.Stream(), &output.Current());
        EXPECT_NE(&output.WideStream(), &output.CurrentWide());
        // Unbuffered: the text is on the console without a flush.
        output.Current() << "narrow " << 'x';
        output.CurrentWide() << u" w\u00e9 " << 12 << u"\n";
        EXPECT_EQ("narrow x w\xC3\xA9 12\n", sim::ConsoleText());
        output.Stream() << "still debugger" << std::flush;
        EXPECT_EQ(std::vector<std::string>{"still debugger"}, sim::DebugOutput::Pieces());

        HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
        CONSOLE_SCREEN_BUFFER_INFO info = {};
        ASSERT_TRUE(GetConsoleScreenBufferInfo(error, &info));
        EXPECT_EQ(500, info.dwSize.Y);

        // A second call reuses the console that is already there.
        output.OpenDebugConsole();
        output.Current() << "again";
        // The earlier text is still there, so the second call neither cleared nor replaced the
        // console.
        EXPECT_EQ("narrow x w\xC3\xA9 12\nagain", sim::ConsoleText());
    }
    EXPECT_TRUE(FreeConsole());
}
} // namespace
