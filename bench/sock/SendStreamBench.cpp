// Throughput of TSockSession::SendStream: 64 MiB to a local peer that discards what it reads,
// next to socat (or nc) sending the same bytes from a file to the same kind of peer in the
// same run. Prints MB/s for both and their ratio (ours / theirs); best of three runs each.
#include "core/MemoryStream.h"
#include "net/SockSession.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// 64 << 20 is 67,108,864 bytes. It sets the size of the test data, the point where the peer stops
// reading, and the numerator of every rate.
constexpr std::size_t TotalBytes = 64u << 20;
using Clock = std::chrono::steady_clock;

// Accepts one connection, reads until the sender closes or all bytes came, then answers
// "OK" so that a sender can tell when everything arrived.
class DiscardingPeer {
public:
    // Binding to port 0 with a zeroed address lets the kernel pick a free loopback port, and
    // getsockname reads it back. The reader thread starts at once and blocks in accept, so a
    // sender must connect before Join or the destructor can return.
    DiscardingPeer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("listen");
            std::exit(1);
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            const int fd = ::accept(listener_, nullptr, nullptr);
            std::string buffer(1 << 18, '\0');
            std::size_t total = 0;
            while (total < TotalBytes) {
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) {
                    break;
                }
                total += static_cast<std::size_t>(n);
            }
            // The end time is taken when the last byte arrived, before the reply. Time the sender
            // spends afterwards, such as nc's wait or process exit, is not counted.
            finished_ = Clock::now();
            received_ = total;
            ::send(fd, "OK\r\n", 4, MSG_NOSIGNAL);
            // Keeps the connection open until the sender closes it, so the sender can read "OK"
            // before the peer closes.
            char byte = 0;
            ::recv(fd, &byte, 1, 0); // until the sender closes
            ::close(fd);
        });
    }
    // Join must come before closing the listener, because the thread may still be in accept on it.
    ~DiscardingPeer() {
        Join();
        ::close(listener_);
    }
    void Join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    std::uint16_t Port() const { return port_; }
    std::size_t Received() const { return received_; }
    Clock::time_point Finished() const { return finished_; }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    // Written by the reader thread and read by the owner after Join.
    std::atomic<std::size_t> received_{0};
    Clock::time_point finished_{};
};

// Decimal megabytes: a run of 0.5 s gives 67.108864 / 0.5 = 134.2 MB/s.
double MegabytesPerSecond(double seconds) {
    return static_cast<double>(TotalBytes) / 1e6 / seconds;
}

// Connecting is left out of the timing. The clock stops only when the peer's "OK" is read, so
// bytes still queued in socket buffers are counted as unsent. The same stream object is passed to
// all three runs.
double OurRun(core::MemoryStream& stream) {
    DiscardingPeer peer;
    TSockSession session;
    session.Host = "127.0.0.1";
    session.Port = peer.Port();
    session.Connect();
    const auto start = Clock::now();
    session.SendStream(stream);
    const std::string reply = session.ReadLn();
    const auto end = Clock::now();
    session.Disconnect();
    peer.Join();
    // A short delivery or a wrong reply ends the whole program rather than reporting a rate.
    if (reply != "OK\r\n" || peer.Received() != TotalBytes) {
        std::fprintf(stderr, "SendStream run incomplete: %zu bytes\n", peer.Received());
        std::exit(1);
    }
    return std::chrono::duration<double>(end - start).count();
}

// socat -u copies only from the file to the socket. nc gets the file on stdin and throws the
// peer's reply into /dev/null. The time runs from just before the shell starts to the peer's
// Finished stamp, so process start-up is included.
double ToolRun(const std::string& tool, const std::filesystem::path& file) {
    DiscardingPeer peer;
    const std::string port = std::to_string(peer.Port());
    const std::string command =
        tool == "socat" ? "socat -u OPEN:" + file.string() + " TCP:127.0.0.1:" + port
                        : "nc -q 1 127.0.0.1 " + port + " < " + file.string() + " > /dev/null";
    const auto start = Clock::now();
    // A nonzero exit is only reported. The byte count below decides whether the run counts, and 0
    // tells main to skip it.
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "%s failed\n", tool.c_str());
    }
    peer.Join();
    if (peer.Received() != TotalBytes) {
        std::fprintf(stderr, "%s run incomplete: %zu bytes\n", tool.c_str(), peer.Received());
        return 0;
    }
    return std::chrono::duration<double>(peer.Finished() - start).count();
}

// Each probe runs `command -v` through the shell, and socat is tried first. An empty string means
// neither tool was found.
std::string FindTool() {
    for (const char* tool : {"socat", "nc"}) {
        const std::string probe = std::string("command -v ") + tool + " > /dev/null 2>&1";
        if (std::system(probe.c_str()) == 0) {
            return tool;
        }
    }
    return {};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // Fixed seed 1 gives the same bytes on every run. TotalBytes is a multiple of 4, so the last
    // 4-byte copy stays inside the string.
    std::string data(TotalBytes, '\0');
    std::mt19937 random(1);
    for (std::size_t i = 0; i < data.size(); i += 4) {
        const std::uint32_t value = random();
        std::memcpy(data.data() + i, &value, 4);
    }
    core::MemoryStream stream;
    stream.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));

    // Starting at 1e9 lets the first run's time win, and min keeps the best of three.
    double ours = 1e9;
    for (int run = 0; run < 3; ++run) {
        ours = std::min(ours, OurRun(stream));
    }
    std::printf("SendStream      %8.1f MB/s (64 MiB to a discarding peer on 127.0.0.1)\n",
                MegabytesPerSecond(ours));

    const std::string tool = FindTool();
    if (tool.empty()) {
        std::printf("neither socat nor nc found: no ratio\n");
        return 0;
    }
    // The process id in the name keeps runs happening at the same time from sharing one file.
    const auto file = std::filesystem::temp_directory_path() /
                      ("plix-sendstream-" + std::to_string(::getpid()) + ".bin");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // any tool reads it.
    std::ofstream(file, std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
    // If no run is complete, theirs stays 1e9 seconds and the printed rate rounds to 0.0.
    double theirs = 1e9;
    for (int run = 0; run < 3; ++run) {
        const double seconds = ToolRun(tool, file);
        if (seconds > 0) {
            theirs = std::min(theirs, seconds);
        }
    }
    std::filesystem::remove(file);
    std::printf("%-15s %8.1f MB/s (same bytes from a file)\n", tool.c_str(),
                MegabytesPerSecond(theirs));
    // A ratio of times, theirs over ours, equals the ratio of rates, ours over theirs. Ours 0.1 s
    // and theirs 0.2 s print 2.00.
    std::printf("ratio SendStream / %s = %.2f\n", tool.c_str(), theirs / ours);
    return 0;
}
