// TSockSession against scripted peers on 127.0.0.1.
#include "net/SockSession.h"
#include "core/Application.h"
#include "core/Exception.h"
#include "core/MemoryStream.h"
#include "net/ThreadTimer.h"
#include "platform/sock/Socket.h"
#include "tests/TestSupport.h"
#include "tests/net/SockPeer.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <functional>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// The resolver of this test program: the C library's, except that the look-up of
// SlowLookupName takes SlowLookupTime and then fails, as one that waits for an unreachable
// name server does. The sessions' own look-up code runs unchanged.
namespace {
// Only this exact name is slowed, so a session time-out shorter than SlowLookupTime must end
// Connect before the resolver returns.
constexpr const char* SlowLookupName = "slow-lookup.test";
constexpr auto SlowLookupTime = std::chrono::milliseconds(1000);
} // namespace

extern "C" int getaddrinfo(const char* name, const char* service, const addrinfo* hints,
                           addrinfo** result) {
    if (name != nullptr && std::strcmp(name, SlowLookupName) == 0) {
        std::this_thread::sleep_for(SlowLookupTime);
        // EAI_AGAIN is the resolver's temporary-failure result, which the session sees after the
        // full delay.
        return EAI_AGAIN;
    }
    using Resolver = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    // RTLD_NEXT finds the next getaddrinfo after this one in symbol lookup order. The static local
    // makes that lookup happen once, on the first call, with thread-safe initialisation.
    static const auto next = reinterpret_cast<Resolver>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return next(name, service, hints, result);
}

using plix::test::ClosedPort;
using plix::test::MessageOf;
using plix::test::PeerConnection;
using plix::test::ScriptedPeer;
using namespace std::chrono_literals;

namespace {

// A session connected to peer by dotted address.
void ConnectTo(TSockSession& session, const ScriptedPeer& peer) {
    session.Host = "127.0.0.1";
    session.Port = peer.Port();
    session.Connect();
}

// Counts the ticks of a 1 ms timer: proof that the event loop keeps running during a wait.
class TickCounter {
public:
    // A QTimer fires only while this thread's event loop runs. Ticks counted during a blocking
    // session call therefore prove that the wait processed events. At 1 ms, a 100 ms wait should
    // give far more than the 10 ticks the tests ask for.
    TickCounter() {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { ++ticks; });
        timer_.start();
    }
    int ticks = 0;

private:
    QTimer timer_;
};

// Counts only the calling thread's user and system time, so the peer thread's work is left out.
// Microseconds are summed before dividing: 1 s 600000 µs user plus 0 s 500000 µs system gives 1 +
// 1.1 = 2.1 s.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

// ---- error texts and set-up

TEST(SockSessionTest, LookupErrorMessageUsesTheTable) {
    TSockSession session;
    const struct {
        std::uint16_t code;
        const char* text;
    } cases[] = {
        {10061, "10061:Connection refused"},
        {10004, "10004:Interrupted system call"},
        {10035, "10035:Operation would block"},
        {10065, "10065:No route to Host"},
        {11004, "11004:Valid name, no data record of requested type"},
        {12345, "Unknown Error No. 12345"},
        {0, ""},
    };
    // Known codes map to "code:text", an unknown code to the fallback with its number, and 0 to
    // the empty string.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(session.LookupErrorMessage(row.code), row.text);
    }
}

// EWOULDBLOCK, EAGAIN and EINPROGRESS all become 10035, the would-block code of the table above.
// EPIPE shares ECONNRESET's 10054, so a broken pipe reads as a reset.
TEST(SockSessionTest, ErrnoAndResolverErrorsMapToSocketLibraryCodes) {
    const struct {
        int errnoValue;
        int code;
    } cases[] = {{ECONNREFUSED, 10061}, {ETIMEDOUT, 10060},    {ECONNRESET, 10054},
                 {ENETUNREACH, 10051},  {EHOSTUNREACH, 10065}, {ENOTCONN, 10057},
                 {EWOULDBLOCK, 10035},  {EAGAIN, 10035},       {EINPROGRESS, 10035},
                 {EPIPE, 10054},        {EMFILE, 10024},       {0, 0}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.errnoValue);
        EXPECT_EQ(sock::ErrorFromErrno(row.errnoValue), row.code);
    }
    // An errno outside the table must not turn into a code the session ignores (10035).
    EXPECT_GT(sock::ErrorFromErrno(EDEADLK), 11004);
    // Resolver errors get their own 1100x numbers, which do not overlap the errno mappings above.
    EXPECT_EQ(sock::ErrorFromResolver(EAI_NONAME, 0), 11001);
    EXPECT_EQ(sock::ErrorFromResolver(EAI_AGAIN, 0), 11002);
    EXPECT_EQ(sock::ErrorFromResolver(EAI_FAIL, 0), 11003);
}

TEST(SockSessionTest, FirstSessionStartsTheLayerAndDescribesIt) {
    // The count must start at 0, so every earlier test in this program must have destroyed its
    // sessions.
    ASSERT_EQ(TSockSession::InstanceCount(), 0);
    {
        auto first = std::make_unique<TSockSession>();
        TSockSession second;
        EXPECT_EQ(TSockSession::InstanceCount(), 2);
        // Only the first live session fills WSAInfo, with six lines. The second one's list stays
        // empty, though it still gets its own socket and the default TimeOut 0 and ReportLevel 1.
        ASSERT_EQ(first->WSAInfo().Count(), 6);
        EXPECT_EQ(first->WSAInfo()[0], "Version= 1.1");
        EXPECT_EQ(first->WSAInfo()[1], "High Version= 1.1");
        EXPECT_EQ(first->WSAInfo()[2].rfind("Description= ", 0), 0u);
        EXPECT_EQ(first->WSAInfo()[3].rfind("System= ", 0), 0u);
        EXPECT_EQ(first->WSAInfo()[4].rfind("Max Sockets= ", 0), 0u);
        EXPECT_EQ(first->WSAInfo()[5], "Max Udp pack size= 65507");
        EXPECT_TRUE(second.WSAInfo().Empty());
        EXPECT_NE(second.SocketHandle(), TSockSession::InvalidSocket);
        EXPECT_FALSE(second.Connected);
        EXPECT_EQ(second.TimeOut, 0);
        EXPECT_EQ(second.ReportLevel, 1);
        first.reset();
        EXPECT_EQ(TSockSession::InstanceCount(), 1);
    }
    EXPECT_EQ(TSockSession::InstanceCount(), 0);
}

TEST(SockSessionTest, SocketThatCannotBeMadeFailsTheSetUp) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers need descriptors of their own for their checks.
    GTEST_SKIP() << "descriptor exhaustion starves the sanitizer runtime";
#endif
    // Lower the descriptor limit to the lowest free descriptor, so that the next socket fails.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest unused descriptor. Closing it again and using its number as the soft
    // limit makes the next descriptor, the session's socket, fail.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const std::string message = MessageOf<ESockError>([] { TSockSession session; });
    // The limit is restored before any EXPECT runs, so reporting a failure cannot itself run out
    // of descriptors.
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(message, "Initializaton of windows sockets failed");
    EXPECT_EQ(TSockSession::InstanceCount(), 0);
}

// ---- reading lines

TEST(SockSessionTest, ReadLnAssemblesLinesHowEverTheyArrive) {
    // The 20 ms pauses make the first segments arrive separately, so ReadLn must join several
    // reads into one line. The final ReadLine holds the peer open until the session's "bye".
    ScriptedPeer peer([](PeerConnection& c) {
        // A greeting in three segments, two lines in one segment, a bare line feed,
        // binary bytes (a zero among them) in a line.
        c.Send("220 mail.exa");
        std::this_thread::sleep_for(20ms);
        c.Send("mple.com ESM");
        std::this_thread::sleep_for(20ms);
        c.Send("TP ready\r\n");
        c.Send("250-first\r\n250 second\r\n");
        c.Send("bare\n");
        // The length 8 is given explicitly because the literal contains a zero byte, where a plain
        // const char* construction would stop.
        c.Send(std::string("bin\0\x01\xff\r\n", 8));
        c.ReadLine();
    });
    TSockSession session;
    ConnectTo(session, peer);
    EXPECT_EQ(session.ReadLn(), "220 mail.example.com ESMTP ready\r\n");
    EXPECT_EQ(session.ReadLn(), "250-first\r\n");
    EXPECT_EQ(session.ReadLn(), "250 second\r\n");
    EXPECT_EQ(session.ReadLn(), "bare\n");
    EXPECT_EQ(session.ReadLn(), std::string("bin\0\x01\xff\r\n", 8));
    session.Writeln("bye");
}

TEST(SockSessionTest, TransactionParsesTheReplyNumber) {
    const struct {
        const char* reply;
        int number;
    } cases[] = {
        {"250 OK\r\n", 250},
        {"354 go ahead\r\n", 354},
        {"hello\r\n", 0},
        {"-12 minus\r\n", 0},
        {"0000000250 ten digits\r\n", 250},
        {"00000000099 eleven digits, cut after ten\r\n", 9},
        {"\r\n", 0},
    };
    // The peer answers one line per command, in table order, and stops early if the session has
    // gone.
    ScriptedPeer peer([&cases](PeerConnection& c) {
        for (const auto& row : cases) {
            if (c.ReadLine().empty()) {
                return;
            }
            c.Send(row.reply);
        }
    });
    TSockSession session;
    ConnectTo(session, peer);
    // Digits are read from the start of the reply, so text and "-12" give 0. Reading stops after
    // ten digits: the eleven-digit row reads "0000000009" and gives 9.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.reply);
        EXPECT_EQ(session.Transaction("NOOP"), row.reply);
        EXPECT_EQ(session.LastReply, row.reply);
        EXPECT_EQ(session.ReplyNumber, row.number);
    }
}

TEST(SockSessionTest, ReplyNumberOutside16BitsIsARangeError) {
    ScriptedPeer peer([](PeerConnection& c) {
        c.ReadLine();
        // 99999 does not fit a 16-bit reply number, so Transaction must throw ERangeError instead
        // of wrapping the value.
        c.Send("99999 too big\r\n");
        c.ReadLine();
    });
    TSockSession session;
    ConnectTo(session, peer);
    EXPECT_THROW(session.Transaction("X"), core::ERangeError);
    session.Disconnect();
}

TEST(SockSessionTest, PeerClosingEndsReadLnWithTheEmptyString) {
    const struct {
        const char* name;
        const char* before; // what the peer sends before closing
    } cases[] = {{"while ReadLn waits", ""}, {"mid-line", "250 half a li"}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ScriptedPeer peer([&row](PeerConnection& c) {
            c.ReadLine();
            c.Send(row.before);
            std::this_thread::sleep_for(50ms);
            c.Close();
        });
        TSockSession session;
        bool disconnected = false;
        session.OnDisconnect = [&](QObject*) { disconnected = true; };
        ConnectTo(session, peer);
        // With no reply and a close, both an empty send and a partial line give "": the unfinished
        // "250 half a li" is not returned as a line.
        EXPECT_EQ(session.Transaction("HELO x"), "");
        EXPECT_EQ(session.ReplyNumber, 0);
        // The close notification replaces the socket; ReadLn on it returns "" again.
        for (int i = 0; i < 50 && session.Connected; ++i) {
            // Runs the event loop for at least 100 ms in total, so the close notification can be
            // handled and clear Connected.
            core::Application::WaitForMessages(2);
        }
        EXPECT_FALSE(session.Connected);
        EXPECT_TRUE(disconnected);
        EXPECT_EQ(session.ReadLn(), "");
    }
}

TEST(SockSessionTest, PeerResetIsASocketError) {
    ScriptedPeer peer([](PeerConnection& c) {
        c.ReadLine();
        c.Reset();
    });
    TSockSession session;
    std::vector<int> errors;
    session.OnError = [&](QObject*, std::uint16_t number, const std::string&) {
        errors.push_back(number);
    };
    ConnectTo(session, peer);
    session.Writeln("HELO");
    peer.Join();
    // The reset has reached the socket before the read begins, and no event is handled in
    // between: the read itself sees it (a close notification handled first would close the
    // session quietly, as an ordinary close does).
    pollfd arrived{session.SocketHandle(), POLLIN, 0};
    ASSERT_EQ(::poll(&arrived, 1, 5000), 1);
    EXPECT_EQ(MessageOf<ESockError>([&] { session.ReadLn(); }), "10054:Connection reset by peer");
    EXPECT_EQ(session.LastErrorNo, 10054);
    // OnError gets exactly one call, with the same code as the exception and LastErrorNo.
    EXPECT_EQ(errors, std::vector<int>{10054});
}

TEST(SockSessionTest, LineLongerThanTheBufferIsAnError) {
    // 2 * 65536 + 100 bytes without a line end: the first two ReadLn calls each fail on a full
    // 65536-byte buffer, and the third returns the 100 leftover x's with the CR LF.
    ScriptedPeer peer([](PeerConnection& c) {
        c.Send(std::string(2 * 65536 + 100, 'x')); // megabytes would do the same, only slower
        c.Send("\r\nshort\r\n");
        c.ReadLine();
    });
    TSockSession session;
    ConnectTo(session, peer);
    EXPECT_EQ(MessageOf<ESockError>([&] { session.ReadLn(); }), "Line too long");
    // The session is still usable: the next line ends after the rest of the long one.
    EXPECT_EQ(MessageOf<ESockError>([&] { session.ReadLn(); }), "Line too long");
    EXPECT_EQ(session.ReadLn(), std::string(100, 'x') + "\r\n");
    EXPECT_EQ(session.ReadLn(), "short\r\n");
    session.Writeln("done");
}

// ---- time-outs and cancels

TEST(SockSessionTest, SilentPeerTimesOutWithFixedTexts) {
    // The peer stays silent for up to 3 s, far longer than the session's 100 ms time-out, so only
    // the timer can end ReadLn.
    ScriptedPeer peer([](PeerConnection& c) { c.WaitForClose(3s); });
    TSockSession session;
    ConnectTo(session, peer);
    std::vector<std::string> statuses;
    // Level 8 lets the timer's own status texts, "Timer Triggered" and "Abort", reach OnStatus.
    session.ReportLevel = 8;
    session.OnStatus = [&](QObject*, const std::string& text) { statuses.push_back(text); };
    session.TimeOut = 100;
    TickCounter ticker;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MessageOf<EAbortError>([&] { session.ReadLn(); }), "Socket readln aborted");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The lower bound allows 10 ms of timer slack; the 2 s upper bound only catches a wait that
    // ignores the time-out.
    EXPECT_GE(elapsed, 90ms);
    EXPECT_LT(elapsed, 2s);
    // After a ReadLn time-out, TimedOut is set and Canceled is clear. The look-up and connect
    // time-outs below leave Canceled set instead.
    EXPECT_TRUE(session.TimedOut);
    EXPECT_FALSE(session.Canceled);
    EXPECT_GT(ticker.ticks, 10);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Timer Triggered"), statuses.end());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Abort"), statuses.end());
    session.Disconnect();
}

TEST(SockSessionTest, CancelFromAnEventHandlerEndsTheWait) {
    ScriptedPeer peer([](PeerConnection& c) { c.WaitForClose(3s); });
    TSockSession session;
    ConnectTo(session, peer);
    // With TimeOut 0 no timer is set, so only the single-shot cancel, run by the wait's own event
    // loop, can end ReadLn. Afterwards both flags read false.
    ASSERT_EQ(session.TimeOut, 0);
    QTimer::singleShot(50, [&] { session.Cancel(); });
    EXPECT_EQ(MessageOf<EAbortError>([&] { session.ReadLn(); }), "Socket readln aborted");
    EXPECT_FALSE(session.Canceled);
    EXPECT_FALSE(session.TimedOut);
    session.Disconnect();
}

TEST(SockSessionTest, NegativeTimeOutIsARangeError) {
    TSockSession session;
    session.TimeOut = -1;
    // TimerOn checks TimeOut itself, so a negative value fails before any socket is used.
    EXPECT_THROW(session.TimerOn(), core::ERangeError);
}

TEST(SockSessionTest, WaitingUsesLittleCpuAndPicksUpRepliesAtOnce) {
    constexpr int replies = 5;
    // Each PING reply's send time in steady_clock ticks, written by the peer thread and read by
    // the test thread; atomics keep the shared access defined.
    std::atomic<std::int64_t> sentAt[replies];
    ScriptedPeer peer([&](PeerConnection& c) {
        int pings = 0;
        for (;;) {
            const std::string line = c.ReadLine(10s);
            if (line.starts_with("WAIT")) {
                // Two seconds of silence is long enough for busy polling in the session's wait to
                // show up as processor time.
                std::this_thread::sleep_for(2s);
                c.Send("250 after silence\r\n");
            } else if (line.starts_with("PING") && pings < replies) {
                std::this_thread::sleep_for(30ms);
                sentAt[pings++] = std::chrono::steady_clock::now().time_since_epoch().count();
                c.Send("250 reply\r\n");
            } else {
                return;
            }
        }
    });
    TSockSession session;
    ConnectTo(session, peer);
    // Processor time is measured while other tests may run beside this one and slow each
    // wake-up down; their noise only adds, so the least of up to three silent waits counts.
    double cpu = 1e9;
    double processCpu = 1e9;
    double wall = 0;
    // Up to three attempts, stopping as soon as thread CPU is under 5% of wall time; cpu and
    // processCpu each keep the smallest measurement.
    for (int attempt = 0; attempt < 3 && cpu >= 0.05 * wall; ++attempt) {
        const std::clock_t cpuStart = std::clock();
        const double threadCpuStart = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(session.Transaction("WAIT"), "250 after silence\r\n");
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(wall, 1.9);
        cpu = std::min(cpu, CpuSeconds() - threadCpuStart);
        processCpu =
            std::min(processCpu, static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC);
    }
    EXPECT_LT(cpu, 0.05 * wall) << "thread CPU " << cpu << " s in " << wall << " s";
    // std::clock counts the whole process, the peer thread included, so its bound gets an extra 50
    // ms.
    EXPECT_LT(processCpu, 0.05 * wall + 0.05);

    std::vector<double> delays;
    for (int i = 0; i < replies; ++i) {
        session.Transaction("PING");
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        // Each delay is the test's receive time minus the peer's send time. The peer's 30 ms pause
        // before sending means the session is already waiting when the reply arrives.
        delays.push_back(std::chrono::duration<double, std::milli>(
                             std::chrono::steady_clock::duration(now - sentAt[i].load()))
                             .count());
    }
    std::sort(delays.begin(), delays.end());
    // delays[2] is the median of five sorted values, so a single slow wake-up cannot fail the
    // check.
    EXPECT_LT(delays[replies / 2], 5.0) << "median pick-up delay in ms";
    RecordProperty("cpu_percent_while_waiting", std::to_string(100.0 * cpu / wall));
    RecordProperty("median_pickup_ms", std::to_string(delays[replies / 2]));
    session.Writeln("QUIT");
}

// ---- connecting and host look-up

TEST(SockSessionTest, DottedAddressNeedsNoLookup) {
    ScriptedPeer peer([](PeerConnection& c) { c.WaitForClose(); });
    TSockSession session;
    int resolved = 0;
    int connected = 0;
    session.OnHostResolved = [&](QObject*) { ++resolved; };
    // OnConnect must be called exactly once, with the session itself as sender.
    session.OnConnect = [&](QObject* sender) {
        EXPECT_EQ(sender, &session);
        ++connected;
    };
    ConnectTo(session, peer);
    EXPECT_TRUE(session.Connected);
    EXPECT_EQ(resolved, 0);
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(session.RemoteAddress(), "127.0.0.1");
    session.Disconnect();
}

TEST(SockSessionTest, LocalhostIsLookedUpWhileEventsRun) {
    ScriptedPeer peer([](PeerConnection& c) {
        c.Send("220 hi\r\n");
        c.WaitForClose();
    });
    TSockSession session;
    int resolved = 0;
    session.OnHostResolved = [&](QObject*) { ++resolved; };
    session.Host = "localhost";
    session.Port = peer.Port();
    session.Connect();
    EXPECT_EQ(resolved, 1);
    EXPECT_EQ(session.RemoteAddress(), "127.0.0.1");
    EXPECT_EQ(session.ReadLn(), "220 hi\r\n");
    session.Disconnect();
}

TEST(SockSessionTest, NameWithOnlyAnIPv6AddressConnectsOverIPv6) {
    ScriptedPeer peer(
        [](PeerConnection& c) {
            c.Send("220 over six\r\n");
            c.WaitForClose();
        },
        4, ScriptedPeer::Family::IPv6);
    TSockSession session;
    int resolved = 0;
    session.OnHostResolved = [&](QObject*) { ++resolved; };
    session.Host = "::1"; // not dotted-decimal: resolved, and IPv6 only
    session.Port = peer.Port();
    session.Connect();
    EXPECT_EQ(resolved, 1);
    EXPECT_EQ(session.RemoteAddress(), "::1");
    EXPECT_EQ(session.ReadLn(), "220 over six\r\n");
    session.Disconnect();

    // The replacement socket is IPv4 again.
    ScriptedPeer four([](PeerConnection& c) {
        c.Send("220 over four\r\n");
        c.WaitForClose();
    });
    ConnectTo(session, four);
    EXPECT_EQ(session.ReadLn(), "220 over four\r\n");
    session.Disconnect();
}

TEST(SockSessionTest, UnresolvableHostGivesNullRemoteAddress) {
    TSockSession session;
    session.Host = "no-such-host.invalid";
    session.Port = 25;
    // The look-up's own failure, which Connect turns into a missing address.
    EXPECT_EQ(MessageOf<ESockError>([&] { session.ResolveHost(); }), "Host Lookup Failed");
    EXPECT_EQ(session.RemoteAddress(), "");
    EXPECT_EQ(MessageOf<ESockError>([&] { session.Connect(); }), "Null Remote Address");

    // A handler that sets Handled but does not repair the host is asked only once.
    int asked = 0;
    session.OnInvalidHost = [&](QObject*, bool& handled) {
        ++asked;
        handled = true;
    };
    EXPECT_EQ(MessageOf<ESockError>([&] { session.Connect(); }), "Null Remote Address");
    EXPECT_EQ(asked, 1);

    // A handler that repairs the host gets its one more attempt.
    ScriptedPeer peer([](PeerConnection& c) { c.WaitForClose(); });
    session.OnInvalidHost = [&](QObject*, bool& handled) {
        session.Host = "127.0.0.1";
        session.Port = peer.Port();
        handled = true;
    };
    // The host is set back to the bad name so the handler is needed again. The host and port it
    // writes are then used for the single retry.
    session.Host = "no-such-host.invalid";
    session.Connect();
    EXPECT_TRUE(session.Connected);
    session.Disconnect();
}

TEST(SockSessionTest, SlowHostLookupTimesOut) {
    TSockSession session;
    session.Host = SlowLookupName;
    session.Port = 25;
    session.TimeOut = 100;
    int resolved = 0;
    session.OnHostResolved = [&](QObject*) { ++resolved; };
    TickCounter ticker;
    const auto start = std::chrono::steady_clock::now();
    // Connect passes the time-out of the look-up on, with no further attempt.
    EXPECT_EQ(MessageOf<ESockError>([&] { session.Connect(); }), "Host Lookup Timed Out");
    // Ending before SlowLookupTime (1000 ms) shows the session stopped waiting instead of waiting
    // for the resolver to return.
    EXPECT_LT(std::chrono::steady_clock::now() - start, SlowLookupTime);
    EXPECT_TRUE(session.TimedOut);
    EXPECT_TRUE(session.Canceled); // a time-out is also a cancel, and it stays set
    EXPECT_EQ(resolved, 0);
    EXPECT_GT(ticker.ticks, 10); // the event loop ran during the wait
    EXPECT_EQ(session.RemoteAddress(), "");
}

TEST(SockSessionTest, CancelDuringHostLookup) {
    TSockSession session;
    session.Host = "localhost";
    session.Port = 25;
    session.ReportLevel = 8;
    // "Timer On" is reported inside ResolveHost just before its wait.
    session.OnStatus = [&](QObject*, const std::string& text) {
        if (text == "Timer On") {
            session.Cancel();
        }
    };
    // The look-up of localhost would succeed on its own; only the cancel from the status handler
    // makes Connect fail with this text.
    EXPECT_EQ(MessageOf<ESockError>([&] { session.Connect(); }), "Host Lookup Canceled");
    EXPECT_TRUE(session.Canceled); // stays set after a cancelled look-up
}

TEST(SockSessionTest, RefusedConnectionFailsAndTheSessionStaysUsable) {
    TSockSession session;
    int failed = 0;
    session.OnConnectionFailed = [&](QObject*) { ++failed; };
    session.Host = "127.0.0.1";
    // Nothing listens on ClosedPort, so the kernel refuses at once, and OnConnectionFailed fires
    // once.
    session.Port = ClosedPort();
    EXPECT_EQ(MessageOf<ESockError>([&] { session.Connect(); }), "Connection Failed");
    EXPECT_EQ(failed, 1);
    EXPECT_FALSE(session.Connected);

    ScriptedPeer peer([](PeerConnection& c) {
        c.Send("220 second try\r\n");
        c.WaitForClose();
    });
    ConnectTo(session, peer);
    EXPECT_EQ(session.ReadLn(), "220 second try\r\n");
    // Connecting a session that is already connected is refused with its own message.
    EXPECT_EQ(MessageOf<ESockError>([&] { session.Connect(); }), "Already connected");
    session.Disconnect();
}

TEST(SockSessionTest, ConnectThatNeverCompletesTimesOutOrIsCancelled) {
    // A listener whose backlog is full and that never accepts: further SYNs are dropped,
    // so a connect stays pending.
    std::uint16_t port = 0;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    // With backlog 0 and no accept, the four non-blocking connects are there to fill the queue.
    // The 50 ms sleep lets their handshakes settle before the session tries.
    ASSERT_EQ(::listen(listener, 0), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), length);
        fillers.push_back(fd);
    }
    std::this_thread::sleep_for(50ms);

    TSockSession session;
    session.Host = "127.0.0.1";
    session.Port = port;
    session.TimeOut = 150;
    TickCounter ticker;
    EXPECT_EQ(MessageOf<ESockError>([&] { session.Connect(); }), "Connection Timed out");
    EXPECT_GT(ticker.ticks, 10);   // the event loop ran during the wait
    EXPECT_TRUE(session.Canceled); // a time-out is also a cancel, and it stays set

    // With no time-out, only Abort from the event loop ends the pending connect, and the message
    // differs from the time-out's.
    session.TimeOut = 0;
    QTimer::singleShot(50, [&] { session.Abort(); });
    EXPECT_EQ(MessageOf<ESockError>([&] { session.Connect(); }), "Connection Canceled");

    // The fillers and the listener stay open until both connects are done; closing them earlier
    // could let a pending connect finish or be refused.
    for (const int fd : fillers) {
        ::close(fd);
    }
    ::close(listener);
}

// ---- closing

TEST(SockSessionTest, FirstSocketClosesWithAResetReplacementsNormally) {
    std::vector<int> closes;
    std::mutex mutex;
    // Records how each session socket was closed, under a mutex, because each peer runs the script
    // on its own thread.
    auto script = [&](PeerConnection& c) {
        const int how = c.WaitForClose();
        const std::lock_guard lock(mutex);
        closes.push_back(how);
    };
    TSockSession session;
    int disconnects = 0;
    session.OnDisconnect = [&](QObject*) { ++disconnects; };
    {
        ScriptedPeer peer(script);
        ConnectTo(session, peer);
        session.Disconnect();
    }
    {
        ScriptedPeer peer(script);
        ConnectTo(session, peer);
        session.Disconnect();
    }
    // The first socket ends with a reset, seen as ECONNRESET, and the replacement with an ordinary
    // close (0). Both Disconnects fire OnDisconnect, and a fresh socket is ready afterwards.
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_EQ(closes[0], ECONNRESET);
    EXPECT_EQ(closes[1], 0);
    EXPECT_EQ(disconnects, 2);
    EXPECT_NE(session.SocketHandle(), TSockSession::InvalidSocket);
}

TEST(SockSessionTest, CheckConnectionGivesItsHandlerOneChance) {
    TSockSession session;
    EXPECT_EQ(MessageOf<core::Exception>([&] { session.CheckConnection(); }), "Not Connected");

    ScriptedPeer peer([](PeerConnection& c) { c.WaitForClose(); });
    // The handler connects on demand and sets handled, so CheckConnection returns without
    // throwing.
    session.OnConnectionRequired = [&](QObject*, bool& handled) {
        ConnectTo(session, peer);
        handled = true;
    };
    session.CheckConnection();
    EXPECT_TRUE(session.Connected);
    session.Disconnect();
}

TEST(SockSessionTest, SendingWithoutAConnectionIsASocketError) {
    TSockSession session;
    std::vector<std::pair<int, std::string>> errors;
    session.OnError = [&](QObject*, std::uint16_t number, const std::string& text) {
        errors.emplace_back(number, text);
    };
    EXPECT_EQ(MessageOf<ESockError>([&] { session.Writeln("HELO"); }),
              "10057:Socket is not connected");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, 10057);
    EXPECT_EQ(errors[0].second, "10057:Socket is not connected");
    EXPECT_EQ(session.LastErrorNo, 10057);
    // After the failed send, reading gives "" and reports no data instead of throwing again.
    EXPECT_EQ(session.ReadLn(), "");
    EXPECT_FALSE(session.DataAvailable());
}

// ---- sending

TEST(SockSessionTest, SendStreamSendsEveryByte) {
    // The fixed seed 7 makes the data repeatable. 3 * 65536 + 1234 bytes span more than three 64
    // KiB blocks and end in a partial one.
    std::mt19937 random(7);
    std::string data(3 * 65536 + 1234, '\0');
    for (char& byte : data) {
        byte = static_cast<char>(random());
    }
    // The same FNV-1a steps as PeerConnection::ReadAll, so equal hashes mean the peer got every
    // byte, in order.
    std::uint64_t expectedHash = 14695981039346656037ull;
    for (const char byte : data) {
        expectedHash = (expectedHash ^ static_cast<unsigned char>(byte)) * 1099511628211ull;
    }
    std::uint64_t received = 0;
    std::uint64_t hash = 0;
    // The peer confirms what it got: the session's first socket closes with a reset,
    // which drops whatever is still unsent.
    ScriptedPeer peer([&](PeerConnection& c) {
        // With the limit set to data.size(), ReadAll returns as soon as everything has arrived,
        // without waiting for a close.
        received = c.ReadAll(hash, data.size());
        c.Send("250 got it\r\n");
        c.WaitForClose();
    });
    TSockSession session;
    int packets = 0;
    session.OnPacketSent = [&](QObject*) { ++packets; };
    ConnectTo(session, peer);
    core::MemoryStream stream;
    stream.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    session.SendStream(stream);
    EXPECT_EQ(session.BytesSent, static_cast<std::int32_t>(data.size()));
    EXPECT_EQ(session.BytesTotal, static_cast<std::int32_t>(data.size()));
    EXPECT_GE(packets, 4);

    // Reading the peer's reply before going on shows the peer holds all the data, so the reset of
    // the first socket on Disconnect cannot lose any.
    EXPECT_EQ(session.ReadLn(), "250 got it\r\n");
    core::MemoryStream empty;
    packets = 0;
    // An empty stream sets BytesSent back to 0 and fires no packet event.
    session.SendStream(empty);
    EXPECT_EQ(session.BytesSent, 0);
    EXPECT_EQ(packets, 0);

    session.Disconnect();
    peer.Join();
    EXPECT_EQ(received, data.size());
    EXPECT_EQ(hash, expectedHash);
}

TEST(SockSessionTest, WriteStopsAtAZeroCharacter) {
    std::string line;
    ScriptedPeer peer([&](PeerConnection& c) { line = c.ReadLine(1s); });
    TSockSession session;
    ConnectTo(session, peer);
    // The string is built with its length so that the zero byte is really in it. Write sends only
    // "AB", so the peer's line is "AB\n".
    session.Write(std::string("AB\0CD", 5));
    session.Write("\n");
    peer.Join();
    EXPECT_EQ(line, "AB\n");
    session.Disconnect();
}

TEST(SockSessionTest, SendToAPeerThatNeverReadsCanBeCancelled) {
    std::atomic<bool> done{false};
    // The peer never reads, so the socket buffers fill up and the send blocks until the cancel at
    // 100 ms.
    ScriptedPeer peer([&done](PeerConnection&) {
        while (!done) {
            std::this_thread::sleep_for(10ms);
        }
    });
    TSockSession session;
    ConnectTo(session, peer);
    core::MemoryStream stream;
    // 64 blocks of 1 MiB, far more than the socket buffers of both ends can hold.
    const std::string block(1 << 20, 'z');
    for (int i = 0; i < 64; ++i) {
        stream.WriteBuffer(block.data(), static_cast<std::int64_t>(block.size()));
    }
    QTimer::singleShot(100, [&] { session.Cancel(); });
    TickCounter ticker;
    EXPECT_EQ(MessageOf<EAbortError>([&] { session.SendStream(stream); }), "Socket send aborted");
    EXPECT_LT(session.BytesSent, session.BytesTotal);
    EXPECT_GT(ticker.ticks, 10);

    // Write has its time-out too.
    session.TimeOut = 100;
    const std::string text(60000, 'w');
    EXPECT_EQ(MessageOf<EAbortError>([&] {
                  // 1000 writes of 60000 bytes go past what the full buffers can take, so one of
                  // them blocks past the 100 ms time-out.
                  for (int i = 0; i < 1000; ++i) {
                      session.Write(text);
                  }
              }),
              "Socket send aborted");
    EXPECT_TRUE(session.TimedOut);
    // done lets the peer's script return, so the ScriptedPeer destructor's join can finish.
    done = true;
    session.Disconnect();
}

// ---- status reporting

TEST(SockSessionTest, ReportLevelFiltersStatusTexts) {
    const struct {
        int level;
        std::vector<std::string> expected;
    } cases[] = {
        {0, {}},
        {1, {"250 OK\r\n"}},
        {4, {"Sending Buffer", "250 OK\r\n", "Request Close Socket"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.level);
        ScriptedPeer peer([](PeerConnection& c) {
            c.ReadLine();
            c.Send("250 OK\r\n");
            c.WaitForClose();
        });
        TSockSession session;
        ConnectTo(session, peer);
        std::vector<std::string> statuses;
        // ReportLevel and OnStatus are set after connecting, so these lists hold no connect texts.
        session.ReportLevel = row.level;
        session.OnStatus = [&](QObject*, const std::string& text) { statuses.push_back(text); };
        session.Transaction("NOOP");
        session.Disconnect();
        EXPECT_EQ(statuses, row.expected);
    }

    ScriptedPeer peer([](PeerConnection& c) { c.WaitForClose(); });
    TSockSession session;
    std::vector<std::string> statuses;
    session.ReportLevel = 8;
    session.OnStatus = [&](QObject*, const std::string& text) { statuses.push_back(text); };
    ConnectTo(session, peer);
    session.Disconnect();
    for (const char* text : {"Connecting", "Resolve Host", "Timer On", "Timer Off", "Disconnecting",
                             "Request Close Socket"}) {
        EXPECT_NE(std::find(statuses.begin(), statuses.end(), text), statuses.end()) << text;
    }
    // Status keeps the last text reported, here the one from Disconnect.
    EXPECT_EQ(session.Status, "Request Close Socket");
}

TEST(SockSessionTest, StatusHandlerExceptionsAreDiscarded) {
    ScriptedPeer peer([](PeerConnection& c) {
        c.ReadLine();
        c.Send("250 OK\r\n");
        c.WaitForClose();
    });
    TSockSession session;
    session.ReportLevel = 8;
    // Every status text at level 8 throws, yet the transaction must still return the reply.
    session.OnStatus = [](QObject*, const std::string&) { throw core::Exception("handler"); };
    ConnectTo(session, peer);
    EXPECT_EQ(session.Transaction("NOOP"), "250 OK\r\n");
    session.Disconnect();
}

// ---- accepting

TEST(SockSessionTest, AcceptTakesAnIncomingConnection) {
    TSockSession session;
    const auto handle = static_cast<sock::Handle>(session.SocketHandle());
    ASSERT_EQ(sock::Listen(handle, sock::Address::IPv4(0x7F000001), 1), 0);
    const auto local = sock::LocalAddress(handle);
    ASSERT_TRUE(local.has_value());
    std::thread client([port = local->port] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::send(fd, "hello\n", 6, 0);
        std::this_thread::sleep_for(100ms);
        ::close(fd);
    });
    int accepts = 0;
    session.OnAccept = [&](QObject*) { ++accepts; };
    // A 2 s TimeOut bounds Accept in case the client thread never connects.
    session.TimeOut = 2000;
    const std::uint16_t accepted = session.Accept();
    EXPECT_NE(accepted, TSockSession::InvalidSocket);
    EXPECT_EQ(accepts, 1);
    EXPECT_EQ(session.RemoteAddress(), "127.0.0.1");
    char buffer[16] = {};
    long n = -1;
    // Tries up to 100 times, 5 ms apart, because the accepted socket may be read before the
    // client's bytes arrive.
    for (int i = 0; i < 100 && n <= 0; ++i) {
        n = sock::Receive(accepted, {buffer, sizeof buffer}, sock::ReceiveMode::Remove);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "hello\n");
    client.join();
    // The handle returned by Accept belongs to the test, which closes it here.
    sock::Close(accepted);
}

TEST(SockSessionTest, AcceptEndsWithACancelOrAnAcceptThatFails) {
    TSockSession session;
    const auto handle = static_cast<sock::Handle>(session.SocketHandle());
    ASSERT_EQ(sock::Listen(handle, sock::Address::IPv4(0x7F000001), 1), 0);
    const auto local = sock::LocalAddress(handle);
    ASSERT_TRUE(local.has_value());

    // No client has connected yet, so only the cancel can end Accept.
    QTimer::singleShot(50, [&] { session.Cancel(); });
    EXPECT_EQ(MessageOf<ESockError>([&] { session.Accept(); }), "Accepting Canceled");
    EXPECT_TRUE(session.Canceled); // stays set after a cancelled accept
    // Canceled is cleared by hand so the last check shows that the failed accept does not set it.
    session.Canceled = false;

    // A connection is pending, but no descriptor is left for it when it is accepted.
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(client, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(local->port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The same descriptor-limit trick as in the set-up test: the accept finds the pending
    // connection but cannot get a descriptor for it.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const std::string message = MessageOf<ESockError>([&] { session.Accept(); });
    setrlimit(RLIMIT_NOFILE, &saved);
    ::close(client);
    EXPECT_EQ(message, "Error creating Data Connection");
    EXPECT_FALSE(session.Canceled);
}

// ---- bad input from the peer

TEST(SockSessionTest, BadPeersEndInAKnownOutcomeAndTheSessionStaysUsable) {
    const struct {
        const char* name;
        std::function<void(PeerConnection&)> script;
    } cases[] = {
        {"closes at once", [](PeerConnection& c) { c.Close(); }},
        {"resets at once", [](PeerConnection& c) { c.Reset(); }},
        {"binary without a line feed, then closes",
         [](PeerConnection& c) {
             std::string noise(5000, '\0');
             std::mt19937 random(3);
             for (char& byte : noise) {
                 byte = static_cast<char>(random() % 255 + (random() % 2)); // never 10
                 // The sum above ranges over all byte values 0 to 255, and any line feed is
                 // replaced, so the noise has no line end.
                 if (byte == '\n') {
                     byte = 'n';
                 }
             }
             c.Send(noise);
             c.Close();
         }},
        {"megabytes without a line feed",
         [](PeerConnection& c) {
             // 3 MiB, many times the 65536-byte line buffer, so several "Line too long" errors
             // come before the close.
             c.Send(std::string(3 << 20, 'm'));
             c.Close();
         }},
        {"resets mid-line",
         [](PeerConnection& c) {
             c.Send("250 half");
             std::this_thread::sleep_for(30ms);
             c.Reset();
         }},
    };
    // Every case must end in one of these: "" from a closed peer, a line too long, or a reset.
    const std::vector<std::string> outcomes = {"", "Line too long",
                                               "10054:Connection reset by peer"};
    TSockSession session;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ScriptedPeer peer(row.script);
        ConnectTo(session, peer);
        std::string outcome = "no end";
        // Up to 200 reads. "Line too long" does not end the case, since the session stays usable
        // after it; any other error, or an empty read, does.
        for (int i = 0; i < 200; ++i) {
            try {
                if (session.ReadLn().empty()) {
                    outcome = "";
                    break;
                }
            } catch (const ESockError& error) {
                outcome = error.what();
                if (outcome != "Line too long") {
                    break;
                }
            }
        }
        EXPECT_NE(std::find(outcomes.begin(), outcomes.end(), outcome), outcomes.end()) << outcome;
        // Disconnect only when the peer's close has not already been handled by the session.
        if (session.Connected) {
            session.Disconnect();
        }
        peer.Join();
    }
    // Usable for a new connection after all of them.
    ScriptedPeer peer([](PeerConnection& c) {
        c.Send("220 fine\r\n");
        c.WaitForClose();
    });
    ConnectTo(session, peer);
    EXPECT_EQ(session.ReadLn(), "220 fine\r\n");
    session.Disconnect();
}

// ---- the timer

TEST(ThreadTimerTest, TicksOnlyWhenEnabledWithIntervalAndHandler) {
    TThreadTimer timer;
    // A new timer is enabled, with a 1000 ms interval and no handler.
    EXPECT_TRUE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 1000u);
    int ticks = 0;
    timer.SetInterval(5);
    timer.SetOnTimer([&](QObject* sender) {
        EXPECT_EQ(sender, &timer);
        ++ticks;
    });
    const auto until = std::chrono::steady_clock::now() + 100ms;
    while (std::chrono::steady_clock::now() < until) {
        // The timer fires only while WaitForMessages runs the event loop, so the loop is pumped
        // for 100 ms.
        core::Application::WaitForMessages(5);
    }
    EXPECT_GE(ticks, 3); // it repeats
    timer.SetEnabled(false);
    ticks = 0;
    for (int i = 0; i < 10; ++i) {
        core::Application::WaitForMessages(5);
    }
    EXPECT_EQ(ticks, 0);
    timer.SetEnabled(true);
    // Interval 0 stops the ticks even while the timer is enabled.
    timer.SetInterval(0);
    for (int i = 0; i < 10; ++i) {
        core::Application::WaitForMessages(5);
    }
    EXPECT_EQ(ticks, 0);
}

TEST(ThreadTimerTest, ThreadWithoutAnEventLoopHasNoTimer) {
    // A session used on a thread that runs no event loop: its first wait with a time-out
    // cannot set the timer.
    std::string message;
    bool socketError = false;
    std::thread([&] {
        TSockSession session;
        session.TimeOut = 100;
        try {
            session.ReadLn();
        } catch (const ESockError&) {
            socketError = true;
        } catch (const core::Exception& error) {
            message = error.what();
        }
    }).join();
    EXPECT_FALSE(socketError) << "raised with the framework's own exception class";
    EXPECT_EQ(message, "No Timer");
}

TEST(ThreadTimerTest, HandlerExceptionGoesToTheExceptionReport) {
    // Drains reports left by earlier tests, so only this test's message is compared.
    plix::test::TakeMessages();
    TThreadTimer timer;
    timer.SetInterval(1);
    timer.SetOnTimer([&](QObject*) {
        // Disabling inside the handler makes it fire once, so exactly one message is reported, and
        // the loop below ends when Enabled turns false.
        timer.SetEnabled(false);
        throw core::Exception("tick failed");
    });
    for (int i = 0; i < 50 && timer.Enabled(); ++i) {
        core::Application::WaitForMessages(5);
    }
    EXPECT_EQ(plix::test::TakeMessages(), std::vector<std::string>{"tick failed"});
}
