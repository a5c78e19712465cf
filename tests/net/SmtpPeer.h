#pragma once
// A scripted SMTP peer for the cases a real server will not produce on demand: it listens on
// a free port of 127.0.0.1, serves connections one after another on its own thread, records
// every line it receives (the message after DATA as one entry) and answers from a table of
// replies by command verb, or through a handler that may send, wait or close as it likes.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SmtpPeer {
public:
    // One accepted connection, as seen by a handler on the peer's thread.
    class Connection {
    public:
        explicit Connection(int socket, const std::atomic<bool>& stopping)
            : socket_(socket), stopping_(stopping) {}
        // Sends all of text; false when the client is gone (or the connection closed).
        bool Send(const std::string& text);
        void Close();
        bool Closed() const { return socket_ < 0; }
        bool Stopping() const { return stopping_; }
        // Sleeps up to milliseconds; returns false when the peer is stopping.
        bool Pause(int milliseconds) const;
        int Socket() const { return socket_; }

    private:
        int socket_;
        const std::atomic<bool>& stopping_;
    };

    // Keys: "GREETING", "HELO", "RSET", "MAIL", "RCPT", "DATA", "." (end of data), "QUIT".
    // A reply is sent as written (give it its CR LF); "" sends nothing; "<close>" closes.
    // After QUIT the peer closes the connection once it has answered from the table; with ""
    // (or a handler) for QUIT it leaves the connection open until the client closes it.
    using Replies = std::map<std::string, std::string>;
    // Called instead of the table for the keys it is given; line is the received line
    // without CR LF (empty for "GREETING").
    using Handler = std::function<void(Connection& connection, const std::string& line)>;

    explicit SmtpPeer(Replies replies = {}, std::map<std::string, Handler> handlers = {});
    ~SmtpPeer();
    SmtpPeer(const SmtpPeer&) = delete;
    SmtpPeer& operator=(const SmtpPeer&) = delete;

    int Port() const { return port_; }
    // Every line received so far, without CR LF; the data of a message is one entry holding
    // the raw bytes between DATA's reply and the end-of-data line.
    std::vector<std::string> Transcript() const;
    int Connections() const { return connections_; }
    // Replies of a normal session.
    static Replies DefaultReplies();

private:
    void Run();
    void Serve(int socket);
    void Answer(Connection& connection, const std::string& key, const std::string& line);
    void Record(std::string line);

    Replies replies_;
    std::map<std::string, Handler> handlers_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> transcript_;
    std::thread thread_;
};
