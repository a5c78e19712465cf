#pragma once
// A scripted TCP peer for the socket session tests: it listens on 127.0.0.1 on a free port and
// runs a script on its own thread against the first connection it accepts, with blocking
// POSIX calls. Every wait of the peer is bounded, so that a failing test cannot hang.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <thread>

namespace plix::test {

class PeerConnection {
public:
    explicit PeerConnection(int fd) : fd_(fd) {}
    ~PeerConnection();
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    // Sends all bytes (one write call where the kernel takes them).
    void Send(std::string_view bytes);
    // Reads up to and including the next line feed; "" when the client closed or the
    // time-out passed.
    std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Reads until the client closes or limit bytes came; returns the byte count and, in
    // hash, an FNV-1a hash of the bytes.
    std::uint64_t ReadAll(std::uint64_t& hash,
                          std::uint64_t limit = std::numeric_limits<std::uint64_t>::max(),
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // How the client ended the connection: 0 after an ordinary close, the errno of a reset,
    // -1 when it did not close within the time-out.
    int WaitForClose(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void Close();
    // Closes with a reset (linger on, time 0).
    void Reset();
    int Fd() const { return fd_; }

private:
    int fd_ = -1;
};

class ScriptedPeer {
public:
    using Script = std::function<void(PeerConnection&)>;

    enum class Family { IPv4, IPv6 };
    // Listens on 127.0.0.1, or on ::1 for IPv6.
    explicit ScriptedPeer(Script script, int backlog = 4, Family family = Family::IPv4);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    std::uint16_t Port() const { return port_; }
    // Whether the script ran to its end.
    bool Finished() const { return finished_; }
    // Joins the peer's thread (the destructor does it too).
    void Join();

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens (bound and closed again).
std::uint16_t ClosedPort();

} // namespace plix::test
