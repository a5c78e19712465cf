// The socket layer's delivery rules, with a blocking loopback peer made in the test.
#include "platform/sock/Socket.h"
#include "core/Application.h"

#include <QObject>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// One record for each callback the socket layer makes.
struct Delivered {
    sock::Handle socket;
    unsigned event;
    int error;
};

// Handles events until done() holds or the time passes.
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(2)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // Timing out returns false, so an ASSERT_TRUE around it fails instead of hanging the test.
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        // Waits at most 5 ms for messages before checking the condition again.
        core::Application::WaitForMessages(5);
    }
    return true;
}

void Pump(std::chrono::milliseconds time) {
    // The condition never holds, so this always handles events for the whole time and ignores the
    // false result.
    PumpUntil([] { return false; }, time);
}

// A blocking listener on 127.0.0.1 and the connection it accepted.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0, left by the zeroed address, lets the system choose a free port, which
        // getsockname then reads back.
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(fd_, 4);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() {
        if (peer_ >= 0) {
            ::close(peer_);
        }
        ::close(fd_);
    }
    std::uint16_t Port() const { return port_; }
    // Blocks until a connection is pending, and keeps it so the destructor closes it.
    int Accept() { return peer_ = ::accept(fd_, nullptr, nullptr); }
    void ClosePeer() {
        ::close(peer_);
        peer_ = -1;
    }
    void ResetPeer() {
        // Lingering on with a zero timeout makes the close reset the connection instead of
        // shutting it down in order.
        const linger option{1, 0};
        ::setsockopt(peer_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
        ClosePeer();
    }

private:
    int fd_ = -1;
    int peer_ = -1;
    std::uint16_t port_ = 0;
};

class SocketTest : public ::testing::Test {
protected:
    void Open() {
        socket_ = sock::Open(sock::Family::IPv4, sock::CloseMode::Graceful);
        ASSERT_NE(socket_, sock::NoSocket);
        // Every delivered event is recorded with its handle and error code; delivery goes through
        // context_.
        sock::Select(socket_, 0x3D, &context_,
                     [this](sock::Handle socket, unsigned event, int error) {
                         events_.push_back({socket, event, error});
                     });
    }
    void TearDown() override {
        // Closes whatever socket_ holds at the end, including a socket opened again during the
        // test.
        if (socket_ != sock::NoSocket) {
            sock::Close(socket_);
        }
    }
    int Count(unsigned event) const {
        int count = 0;
        for (const Delivered& delivered : events_) {
            count += delivered.event == event ? 1 : 0;
        }
        return count;
    }

    QObject context_;
    sock::Handle socket_ = sock::NoSocket;
    std::vector<Delivered> events_;
};

} // namespace

TEST(SocketAddressTest, DottedDecimalConversion) {
    const struct {
        const char* text;
        std::uint32_t hostOrder;
    } cases[] = {
        {"127.0.0.1", 0x7F000001},  {"127.1", 0x7F000001},
        {"10.0.0.255", 0x0A0000FF}, {"255.255.255.255", 0xFFFFFFFF},
        {"localhost", 0xFFFFFFFF},  {"1.2.3.4.5", 0xFFFFFFFF},
        {"", 0xFFFFFFFF},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ntohl(sock::DottedToAddress(row.text)), row.hostOrder);
    }
}

TEST_F(SocketTest, ConnectReadAndCloseAreEachDeliveredOnce) {
    Listener listener;
    Open();
    // The connect completes in the background: -1 with WouldBlock now, and the result arrives
    // later as a Connect event.
    ASSERT_EQ(sock::Connect(socket_, sock::Address::IPv4(0x7F000001, listener.Port())), -1);
    EXPECT_EQ(sock::LastError(), sock::Error::WouldBlock);
    const int peer = listener.Accept();
    ASSERT_TRUE(PumpUntil([&] { return Count(sock::Event::Connect) == 1; }));
    EXPECT_EQ(events_.back().error, 0);

    ::send(peer, "abc", 3, 0);
    ASSERT_TRUE(PumpUntil([&] { return Count(sock::Event::Read) == 1; }));
    ::send(peer, "def", 3, 0);
    Pump(std::chrono::milliseconds(50));
    // Data that arrives while a read event is still unanswered does not raise another one.
    EXPECT_EQ(Count(sock::Event::Read), 1) << "no second read event before a receive";

    char buffer[16];
    // Peeking leaves the bytes queued, so the removing receive then gets all 6 bytes from both
    // sends.
    EXPECT_EQ(sock::Receive(socket_, {buffer, 2}, sock::ReceiveMode::Peek), 2);
    EXPECT_EQ(sock::Receive(socket_, {buffer, sizeof buffer}, sock::ReceiveMode::Remove), 6);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
    Pump(std::chrono::milliseconds(50));

    listener.ClosePeer();
    ASSERT_TRUE(PumpUntil([&] { return Count(sock::Event::Close) == 1; }));
    EXPECT_EQ(events_.back().error, 0);
    // Once the peer has closed, a receive returns 0 bytes for end of stream.
    EXPECT_EQ(sock::Receive(socket_, {buffer, sizeof buffer}, sock::ReceiveMode::Peek), 0);
    Pump(std::chrono::milliseconds(50));
    // Further pumping brings neither a second Close nor a late second Connect.
    EXPECT_EQ(Count(sock::Event::Close), 1);
    EXPECT_EQ(Count(sock::Event::Connect), 1);
}

TEST_F(SocketTest, RefusedConnectArrivesAsAConnectEventWithItsError) {
    std::uint16_t port = 0;
    {
        Listener closed;
        // The listener is destroyed before the connect, so nothing listens on its port and the
        // connect is refused.
        port = closed.Port();
    }
    Open();
    EXPECT_EQ(sock::Connect(socket_, sock::Address::IPv4(0x7F000001, port)), -1);
    EXPECT_EQ(sock::LastError(), sock::Error::WouldBlock);
    ASSERT_TRUE(PumpUntil([&] { return !events_.empty(); }));
    EXPECT_EQ(events_[0].event, sock::Event::Connect);
    // The refusal is reported only through the event's error, not by Connect.
    EXPECT_EQ(events_[0].error, sock::Error::ConnectionRefused);
}

// A peer may accept and reset before the connect's notification is handled: the connect was
// made, so it is reported as made, and the reset follows as the close.
TEST_F(SocketTest, ResetBeforeTheConnectIsHandledArrivesAsConnectThenClose) {
    Listener listener;
    Open();
    sock::Connect(socket_, sock::Address::IPv4(0x7F000001, listener.Port()));
    ASSERT_GE(listener.Accept(), 0);
    listener.ResetPeer();
    // Gives the reset time to reach the socket before any event is handled, so the connect and the
    // reset are seen together.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(PumpUntil([&] { return Count(sock::Event::Close) == 1; }));
    // Exactly two events, connect then close, with no read event for the reset.
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[0].event, sock::Event::Connect);
    EXPECT_EQ(events_[0].error, 0);
    EXPECT_EQ(events_[1].event, sock::Event::Close);
    // Unlike the orderly close in the first test, whose error is 0.
    EXPECT_EQ(events_[1].error, 10054);
}

TEST_F(SocketTest, NothingArrivesAfterClose) {
    Listener listener;
    Open();
    sock::Connect(socket_, sock::Address::IPv4(0x7F000001, listener.Port()));
    const int peer = listener.Accept();
    ASSERT_TRUE(PumpUntil([&] { return Count(sock::Event::Connect) == 1; }));
    ::send(peer, "x", 1, 0);
    // Let the notifier see the data (its event may be queued), then close before handling it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Handles only what is already queued, without waiting, so `before` counts the read events
    // delivered up to the close.
    core::Application::ProcessMessages();
    const int before = Count(sock::Event::Read);
    EXPECT_EQ(sock::Close(socket_), 0);
    // A new socket may get the same descriptor: old events must not reach it.
    Open();
    Pump(std::chrono::milliseconds(50));
    EXPECT_EQ(Count(sock::Event::Read), before);
    for (const Delivered& delivered : events_) {
        // Closing locally must not produce a Close event for the socket being closed.
        EXPECT_NE(delivered.event, sock::Event::Close);
    }
}

TEST(HostLookupTest, DeliversAddressesOrAnErrorAndNothingOnceDestroyed) {
    QObject context;
    int error = -1;
    std::vector<sock::Address> addresses;
    bool done = false;
    auto lookup = std::make_unique<sock::HostLookup>(
        "localhost", &context, [&](int code, const std::vector<sock::Address>& found) {
            error = code;
            addresses = found;
            done = true;
        });
    ASSERT_TRUE(PumpUntil([&] { return done; }));
    EXPECT_EQ(error, 0);
    ASSERT_FALSE(addresses.empty());
    EXPECT_EQ(addresses.front().ToString(), "127.0.0.1");

    done = false;
    // Names under .invalid are reserved and never resolve, so the lookup must fail with
    // HostNotFound.
    lookup = std::make_unique<sock::HostLookup>("no-such-host.invalid", &context,
                                                [&](int code, const std::vector<sock::Address>&) {
                                                    error = code;
                                                    done = true;
                                                });
    ASSERT_TRUE(PumpUntil([&] { return done; }));
    EXPECT_EQ(error, sock::Error::HostNotFound);

    done = false;
    lookup = std::make_unique<sock::HostLookup>(
        "localhost", &context, [&](int, const std::vector<sock::Address>&) { done = true; });
    // Destroying the lookup before its answer arrives must stop the callback; 100 ms of pumping
    // shows that it never runs.
    lookup.reset();
    Pump(std::chrono::milliseconds(100));
    EXPECT_FALSE(done);
}
