/*
 * Implements the scripted TCP peer. Listen binds a loopback socket to a kernel-chosen port.
 * ScriptedPeer's thread waits up to 10 s for one connection, wraps it in a PeerConnection and runs
 * the script on it, and the destructor joins that thread before it closes the listener.
 * PeerConnection owns the accepted descriptor and closes it when destroyed; it gives the script
 * bounded line reads, a hashing bulk read, a close detector and an abortive close. ClosedPort
 * reuses Listen to find a port and releases it at once.
 */
#include "tests/net/SockPeer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace plix::test {

namespace {

bool WaitReadable(int fd, std::chrono::milliseconds timeout) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
}

// Both address structures are filled, and the family picks which one is bound. Port 0 in them
// makes bind take a free port, and getsockname writes it back into the same structure. On failure
// the descriptor is closed before throwing.
int Listen(int backlog, std::uint16_t& port, bool ipv6 = false) {
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("peer: socket failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in6 address6{};
    address6.sin6_family = AF_INET6;
    address6.sin6_addr = in6addr_loopback;
    auto* bound =
        ipv6 ? reinterpret_cast<sockaddr*>(&address6) : reinterpret_cast<sockaddr*>(&address);
    socklen_t length = ipv6 ? sizeof address6 : sizeof address;
    if (::bind(fd, bound, length) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, bound, &length) != 0) {
        ::close(fd);
        throw std::runtime_error("peer: cannot listen");
    }
    port = ntohs(ipv6 ? address6.sin6_port : address.sin_port);
    return fd;
}

} // namespace

PeerConnection::~PeerConnection() {
    Close();
}

// Returns silently on an error or a closed descriptor; MSG_NOSIGNAL keeps a vanished client from
// raising SIGPIPE.
void PeerConnection::Send(std::string_view bytes) {
    while (!bytes.empty() && fd_ >= 0) {
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// Reads one byte at a time, so nothing past the line feed is taken from the socket. The time left
// is recomputed before each byte, so the time-out covers the whole line. A partial line at
// time-out or close is dropped, and "" is returned.
std::string PeerConnection::ReadLine(std::chrono::milliseconds timeout) {
    std::string line;
    char byte = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (fd_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !WaitReadable(fd_, left)) {
            return {};
        }
        if (::recv(fd_, &byte, 1, 0) != 1) {
            return {};
        }
        line.push_back(byte);
        if (byte == '\n') {
            return line;
        }
    }
    return {};
}

std::uint64_t PeerConnection::ReadAll(std::uint64_t& hash, std::uint64_t limit,
                                      std::chrono::milliseconds timeout) {
    // FNV-1a 64-bit offset basis; the loop below XORs in each byte and then multiplies by the FNV
    // prime.
    hash = 14695981039346656037ull;
    std::uint64_t total = 0;
    std::string buffer(1 << 16, '\0');
    // The timeout applies to each wait for data, not to the whole read, so a steady sender is read
    // until it closes or limit is reached.
    while (fd_ >= 0 && total < limit && WaitReadable(fd_, timeout)) {
        // wanted never exceeds what is left of limit, so no byte past it is consumed. For example,
        // limit 70000 reads at most 65536 and then 4464.
        const std::size_t wanted = std::min<std::uint64_t>(buffer.size(), limit - total);
        const ssize_t n = ::recv(fd_, buffer.data(), wanted, 0);
        if (n <= 0) {
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            hash = (hash ^ static_cast<unsigned char>(buffer[static_cast<std::size_t>(i)])) *
                   1099511628211ull;
        }
        total += static_cast<std::uint64_t>(n);
    }
    return total;
}

// Data still arriving is read and discarded. recv returning 0 is the client's orderly close, and a
// negative result returns errno, such as ECONNRESET after a reset.
int PeerConnection::WaitForClose(std::chrono::milliseconds timeout) {
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (fd_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !WaitReadable(fd_, left)) {
            return -1;
        }
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n == 0) {
            return 0;
        }
        if (n < 0) {
            return errno;
        }
    }
    return -1;
}

void PeerConnection::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// SO_LINGER on with time 0 makes close send a reset instead of a FIN and discard unsent data; the
// client then sees ECONNRESET.
void PeerConnection::Reset() {
    if (fd_ >= 0) {
        const linger option{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
        Close();
    }
}

ScriptedPeer::ScriptedPeer(Script script, int backlog, Family family) {
    listener_ = Listen(backlog, port_, family == Family::IPv6);
    // If no client connects within 10 s, or accept fails, the thread ends without running the
    // script, and Finished stays false.
    thread_ = std::thread([this, script = std::move(script)] {
        if (!WaitReadable(listener_, std::chrono::seconds(10))) {
            return;
        }
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        // The connection is destroyed when the lambda returns, which closes any descriptor the
        // script left open.
        PeerConnection connection(fd);
        script(connection);
        finished_ = true;
    });
}

ScriptedPeer::~ScriptedPeer() {
    Join();
    ::close(listener_);
}

// The joinable check lets a test call Join and the destructor call it again.
void ScriptedPeer::Join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Nothing listens on the port after close, so a connect there is refused unless another socket
// takes the port in between.
std::uint16_t ClosedPort() {
    std::uint16_t port = 0;
    const int fd = Listen(1, port);
    ::close(fd);
    return port;
}

} // namespace plix::test
