#include "tests/net/SmtpPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

// Loops because send may take only part of the buffer. A closed connection (socket_ -1) skips or
// ends the loop, and the final check then returns false, even for empty text.
bool SmtpPeer::Connection::Send(const std::string& text) {
    std::size_t sent = 0;
    while (socket_ >= 0 && sent < text.size()) {
        // MSG_NOSIGNAL turns a write to a client that has gone into an error return instead of a
        // SIGPIPE that would end the test program.
        const ssize_t n = ::send(socket_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return socket_ >= 0;
}

// Setting socket_ to -1 makes Closed() report it and turns a second Close, such as Serve's final
// one, into a no-op.
void SmtpPeer::Connection::Close() {
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
}

// Sleeps in 5 ms steps so that a stop requested by the destructor is noticed within one step;
// returns false if the stop comes during the wait or is already set at its end.
bool SmtpPeer::Connection::Pause(int milliseconds) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        if (stopping_) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !stopping_;
}

// GREETING is sent on accept before any line is read, and "." answers the end of the message data.
SmtpPeer::Replies SmtpPeer::DefaultReplies() {
    return {{"GREETING", "220 peer.test ready\r\n"},
            {"HELO", "250 peer.test\r\n"},
            {"RSET", "250 OK\r\n"},
            {"MAIL", "250 OK\r\n"},
            {"RCPT", "250 OK\r\n"},
            {"DATA", "354 End data with <CR><LF>.<CR><LF>\r\n"},
            {".", "250 OK queued\r\n"},
            {"QUIT", "221 Bye\r\n"}};
}

SmtpPeer::SmtpPeer(Replies replies, std::map<std::string, Handler> handlers)
    : replies_(DefaultReplies()), handlers_(std::move(handlers)) {
    // Only the keys the caller gives are overwritten, so a test that changes one reply keeps the
    // rest of a normal session.
    for (auto& [key, reply] : replies) {
        replies_[key] = std::move(reply);
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("scripted peer cannot listen");
    }
    port_ = ntohs(address.sin_port);
    // The thread starts last, after port_ and both tables are set, because Run and Serve read them
    // without the mutex.
    thread_ = std::thread([this] { Run(); });
}

// stopping_ must be set before join, because Run leaves its loop only on that flag, and Serve only
// on that flag or the client closing.
SmtpPeer::~SmtpPeer() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

// Returns a copy under the mutex, because the peer thread may be appending at the same moment.
std::vector<std::string> SmtpPeer::Transcript() const {
    const std::lock_guard lock(mutex_);
    return transcript_;
}

void SmtpPeer::Record(std::string line) {
    const std::lock_guard lock(mutex_);
    transcript_.push_back(std::move(line));
}

// The 20 ms poll time-out bounds how long a stop request waits. Connections are served one at a
// time, so a second client waits in the backlog until the first ends.
void SmtpPeer::Run() {
    while (!stopping_) {
        pollfd wait{listener_, POLLIN, 0};
        if (::poll(&wait, 1, 20) <= 0) {
            continue;
        }
        const int socket = ::accept(listener_, nullptr, nullptr);
        if (socket >= 0) {
            ++connections_;
            Serve(socket);
        }
    }
}

// For a verb with no entry, such as NOOP, replies_[key] inserts an empty reply, so the peer
// answers nothing instead of failing.
void SmtpPeer::Answer(Connection& connection, const std::string& key, const std::string& line) {
    if (const auto handler = handlers_.find(key); handler != handlers_.end()) {
        handler->second(connection, line);
        return;
    }
    const std::string& reply = replies_[key];
    if (reply == "<close>") {
        connection.Close();
    } else if (!reply.empty()) {
        connection.Send(reply);
    }
}

void SmtpPeer::Serve(int socket) {
    // The connection holds stopping_ by reference, so a handler's Pause or Stopping sees the
    // destructor's request.
    Connection connection(socket, stopping_);
    Answer(connection, "GREETING", "");
    std::string pending;
    bool inData = false;
    // pending keeps bytes across reads until a whole line or message is there.
    char chunk[65536];
    while (!connection.Closed() && !stopping_) {
        pollfd wait{connection.Socket(), POLLIN, 0};
        if (::poll(&wait, 1, 20) <= 0) {
            continue;
        }
        const ssize_t n = ::recv(connection.Socket(), chunk, sizeof chunk, 0);
        if (n <= 0) {
            break;
        }
        pending.append(chunk, static_cast<std::size_t>(n));
        // Consumes everything complete in pending, because one recv may hold several pipelined
        // commands or only part of one.
        while (!connection.Closed()) {
            if (inData) {
                // The data ends with a line holding only "."; it may be the whole data.
                std::size_t end = std::string::npos;
                if (pending.starts_with(".\r\n")) {
                    end = 0;
                } else if (const auto found = pending.find("\r\n.\r\n");
                           found != std::string::npos) {
                    // Example: pending "Subject: x\r\nbody\r\n.\r\n" finds "\r\n.\r\n" at 16, so
                    // end is 18. The record keeps body's CR LF, and erase(0, 21) also drops
                    // ".\r\n".
                    end = found + 2;
                }
                if (end == std::string::npos) {
                    break;
                }
                Record(pending.substr(0, end));
                Record(".");
                pending.erase(0, end + 3);
                inData = false;
                Answer(connection, ".", ".");
                continue;
            }
            const auto lineEnd = pending.find("\r\n");
            if (lineEnd == std::string::npos) {
                break;
            }
            const std::string line = pending.substr(0, lineEnd);
            pending.erase(0, lineEnd + 2);
            Record(line);
            // The verb ends at the first space or colon: "MAIL FROM:<a>" gives MAIL. A line with
            // neither, like "quit", becomes its own verb after upper-casing.
            std::string verb = line.substr(0, line.find_first_of(" :"));
            for (auto& c : verb) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            Answer(connection, verb, line);
            // Mirrors Answer's choice: the peer closes only when the table answered QUIT with
            // text, otherwise it waits for the client to close.
            if (verb == "QUIT" && !handlers_.contains("QUIT") && !replies_["QUIT"].empty()) {
                connection.Close();
            }
            // Data mode starts only on a table reply beginning 354. A 554 reply, or a DATA
            // handler, leaves the following bytes parsed as ordinary command lines.
            if (verb == "DATA" && replies_["DATA"].starts_with("354") &&
                !handlers_.contains("DATA")) {
                inData = true;
            }
        }
    }
    connection.Close();
}
