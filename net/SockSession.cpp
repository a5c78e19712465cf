/*
 * Implements a socket session that waits on socket notifications inside the application's event
 * loop. Private holds the socket, its look-up and its timer. OpenSocket routes each socket event
 * through WndProc, which sets Connected, DataGate and Succeed. The waiting operations
 * (ResolveHost, Connect, SendBuffer, ReadLn, Accept) loop on WaitForEvents until one of those
 * flags, TimedOut or Canceled changes. TimerGuard brackets each timed wait with TimerOn and
 * TimerOff, so TimerTriggered can set TimedOut and cancel. A shared instance count starts the
 * socket layer with the first session and cleans it up with the last.
 */
#include "net/SockSession.h"

#include "core/Application.h"
#include "core/Stream.h"
#include "net/ThreadTimer.h"
#include "platform/sock/Socket.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Sessions that hold the socket layer; the first one started it.
int instanceCount = 0;

// Longest time a wait blocks in the event loop before it looks at its condition again.
// Every condition changes through an event that also ends the block, so this only bounds
// the delay for conditions set outside the event loop. Each wake-up costs about 0.1 ms of
// processor time here, so a silent server costs about 1 % of a core.
constexpr int WaitSliceMilliseconds = 10;

// Events asked for on every socket: read, out-of-band, accept, connect, close.
constexpr unsigned SelectMask = 0x3D;

// One row of ErrorTexts: a socket error code and the text LookupErrorMessage joins to it.
struct ErrorText {
    std::int32_t code;
    const char* text;
};

// Searched in order by LookupErrorMessage. The closing row with code 0 is never matched there,
// because code 0 returns an empty text before the search starts.
constexpr std::array<ErrorText, 51> ErrorTexts{{
    {10004, "Interrupted system call"},
    {10009, "Bad file number"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Operation would block"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Wrong protocol type for socket"},
    {10042, "Bad protocol option"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported on socket"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Can't assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Network dropped connection or reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Can't send after socket shutdown"},
    {10059, "Too many references, can't splice"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "Too many levels of symbolic links"},
    {10063, "File name too long"},
    {10064, "Host is down"},
    {10065, "No route to Host"},
    {10066, "Directory not empty"},
    {10067, "Too many processes"},
    {10068, "Too many users"},
    {10069, "Disc quota exceeded"},
    {10070, "Stale NFS file handle"},
    {10071, "Too many levels of remote in path"},
    {10091, "Network subsystem is unavailable"},
    {10092, "Incompatible version of WINSOCK.DLL"},
    {10093, "Successful WSAStartup not yet performed"},
    {11001, "Host not found"},
    {11002, "Non-Authoritative Host not found"},
    {11003, "Non-Recoverable error: FORMERR, REFUSED, NOTIMP"},
    {11004, "Valid name, no data record of requested type"},
    {0, "Unrecognized error code"},
}};

// Formats a packed version as major.minor from its high and low byte: 0x0202 gives "2.2".
std::string VersionText(std::uint16_t version) {
    return std::to_string(version >> 8) + "." + std::to_string(version & 0xFF);
}

// Raised wherever a value does not fit the narrower type it is stored in: handles, ports,
// time-outs, sizes and reply numbers.
[[noreturn]] void RangeError() {
    throw core::ERangeError("Range check error");
}

// Blocks in the event loop until an event arrives (at most one slice) and handles it.
void WaitForEvents() {
    core::Application::WaitForMessages(WaitSliceMilliseconds);
}

} // namespace

// The session's state behind d_: its socket and how it closes, the remote address, the host
// look-up and its results, the time-out timer, and the socket-layer details gathered at start-up.
struct TSockSession::Private {
    // Shared by Write, ReadLn, SendStream and ResolveHost; one byte more for a terminating zero.
    std::array<char, LineBufferSize + 1> line{};
    // NoSocket after a failed open or a close; SocketHandle reports that as InvalidSocket.
    sock::Handle socket = sock::NoSocket;
    // Reused by ReplaceSocket, so a replacement keeps the mode the last OpenSocket chose.
    sock::CloseMode closeMode = sock::CloseMode::Reset;
    sock::Address remote;
    // Filled by the look-up callback; ResolveHost picks the remote address from it.
    std::vector<sock::Address> hostEntry;
    std::unique_ptr<sock::HostLookup> lookup;
    std::unique_ptr<TThreadTimer> timer;
    core::StringList wsaInfo;
    sock::LibraryInfo libraryData;
    // Set first in the destructor, so that StatusMessage and RequestCloseSocket fire no handlers
    // on a session that is being torn down.
    bool beingDestroyed = false;

    // Opens a socket of the family, asks for its events and makes it the session's socket.
    // A failure leaves no socket and the error in sock::LastError.
    static void OpenSocket(TSockSession& session, sock::Family family, sock::CloseMode mode) {
        Private& d = *session.d_;
        // The handle and mode are stored even when the open fails, so the caller finds NoSocket in
        // d.socket.
        const sock::Handle handle = sock::Open(family, mode);
        d.socket = handle;
        d.closeMode = mode;
        if (handle == sock::NoSocket) {
            return;
        }
        // A handle must fit the 16-bit value that SocketHandle and Accept return. One at or above
        // InvalidSocket is closed and refused with a range error.
        if (handle >= InvalidSocket) {
            sock::Close(handle);
            d.socket = sock::NoSocket;
            RangeError();
        }
        // Each notification is packed the way WndProc reads it: the socket in WParam, the event in
        // the low 16 bits of LParam and the error in the high 16 bits. An error of 0 makes Succeed
        // true.
        sock::Select(handle, SelectMask, &session,
                     [&session](sock::Handle socket, unsigned event, int error) {
                         TSockMessage message;
                         message.Msg = SocketMessage;
                         message.WParam = static_cast<std::uintptr_t>(socket);
                         message.LParam = static_cast<std::intptr_t>(
                             (static_cast<std::uint32_t>(error & 0xFFFF) << 16) | (event & 0xFFFF));
                         session.WndProc(message);
                     });
    }

    // Swaps the socket for a fresh one of the family without reporting a close: after a
    // failed connect (a socket whose connect failed or is still pending cannot connect
    // again) and before connecting over the other address family.
    static void ReplaceSocket(TSockSession& session, sock::Family family) {
        Private& d = *session.d_;
        if (d.socket != sock::NoSocket) {
            sock::Close(d.socket);
            d.socket = sock::NoSocket;
        }
        // Connected is cleared directly rather than through RequestCloseSocket, so no OnDisconnect
        // fires.
        session.Connected = false;
        OpenSocket(session, family, d.closeMode);
    }
};

// InitializeWinsock runs last and raises when no socket opens, so a constructed session holds a
// socket.
TSockSession::TSockSession(QObject* owner) : Component(owner), d_(std::make_unique<Private>()) {
    StatusMessage(8, "Create");
    d_->timer = std::make_unique<TThreadTimer>(this);
    d_->timer->SetEnabled(false);
    d_->timer->SetOnTimer([this](QObject* sender) { TimerTriggered(sender); });
    TimeOut = 0;
    ReportLevel = 1;
    Canceled = false;
    Destroying = false;
    Connected = false;
    InitializeWinsock();
}

// Cancels any wait and drops the look-up and the timer before closing. Destroying is set so that
// RequestCloseSocket opens no replacement. Whatever raises, the socket is then closed, and the
// last session cleans up the socket layer.
TSockSession::~TSockSession() {
    d_->beingDestroyed = true;
    try {
        StatusMessage(8, "Destroy");
        Abort();
        Cancel();
        d_->lookup.reset();
        d_->timer.reset();
        Destroying = true;
        RequestCloseSocket();
    } catch (...) {
        // A destructor reports nothing; the socket is released below in any case.
    }
    if (d_->socket != sock::NoSocket) {
        sock::Close(d_->socket);
        d_->socket = sock::NoSocket;
    }
    if (--instanceCount == 0) {
        sock::Cleanup();
    }
}

core::StringList& TSockSession::WSAInfo() {
    return d_->wsaInfo;
}

TThreadTimer& TSockSession::Timer() {
    return *d_->timer;
}

std::uint16_t TSockSession::SocketHandle() const {
    return d_->socket == sock::NoSocket ? InvalidSocket : static_cast<std::uint16_t>(d_->socket);
}

std::string TSockSession::RemoteAddress() const {
    return d_->remote.IsZero() ? std::string() : d_->remote.ToString();
}

int TSockSession::InstanceCount() {
    return instanceCount;
}

// ---- set-up

void TSockSession::InitializeWinsock() {
    StatusMessage(8, "Initializing Winsock");
    try {
        // The count is raised before start-up, so the first session starts the layer. Any failure
        // after this lowers the count again and cleans up when this was the only session.
        ++instanceCount;
        try {
            if (instanceCount == 1) {
                d_->libraryData = sock::Startup();
                const sock::LibraryInfo& data = d_->libraryData;
                d_->wsaInfo.Add("Version= " + VersionText(data.version));
                d_->wsaInfo.Add("High Version= " + VersionText(data.highVersion));
                d_->wsaInfo.Add("Description= " + data.description);
                d_->wsaInfo.Add("System= " + data.systemStatus);
                d_->wsaInfo.Add("Max Sockets= " + std::to_string(data.maxSockets));
                d_->wsaInfo.Add("Max Udp pack size= " + std::to_string(data.maxDatagram));
            }
            // Every session, not only the first, opens its own IPv4 socket with a reset close.
            Private::OpenSocket(*this, sock::Family::IPv4, sock::CloseMode::Reset);
            if (d_->socket == sock::NoSocket) {
                std::string text;
                // CheckSocketError raises, firing OnError, for most errors. The one it ignores
                // falls through to the throw below with an empty text.
                CheckSocketError(10035, text);
                // Even an ignored error leaves the session without a socket.
                throw ESockError(text);
            }
        } catch (...) {
            if (--instanceCount == 0) {
                sock::Cleanup();
            }
            throw;
        }
    } catch (const std::exception&) {
        // Any failure derived from std::exception is replaced by this one message; other
        // exceptions pass unchanged.
        throw ESockError("Initializaton of windows sockets failed");
    }
}

// ---- status, errors and time-out

void TSockSession::StatusMessage(std::uint8_t level, std::string_view text) {
    // Higher levels are more detailed. A message is kept only when its level is at most
    // ReportLevel, so the default 1 keeps reply lines (level 1) and drops the level 8 trace.
    if (level > ReportLevel) {
        return;
    }
    Status = std::string(text);
    // Status is still updated during destruction, but OnStatus is not fired then.
    if (d_ && d_->beingDestroyed) {
        return;
    }
    try {
        core::Fire(OnStatus, this, Status);
    } catch (...) {
        // A status handler cannot break the operation that reports.
    }
}

// Gives "code:text" for a listed code (10061 gives "10061:Connection refused"), an empty text for
// 0, and "Unknown Error No. n" for any other code.
std::string TSockSession::LookupErrorMessage(std::uint16_t code) {
    StatusMessage(8, "Looking Up Error Message");
    if (code == 0) {
        return {};
    }
    for (const ErrorText& row : ErrorTexts) {
        if (row.code == code) {
            return std::to_string(code) + ":" + row.text;
        }
    }
    return "Unknown Error No. " + std::to_string(code);
}

// Records the last socket error in LastErrorNo. It raises only for codes above 10000 other than
// ignored, and text stays empty when nothing is raised. Callers pass 10035, which the table names
// "Operation would block", so that result is not a failure.
void TSockSession::CheckSocketError(std::uint16_t ignored, std::string& text) {
    const int code = sock::LastError();
    LastErrorNo = code;
    text.clear();
    if (code != ignored && code > 10000) {
        const auto number = static_cast<std::uint16_t>(code);
        text = LookupErrorMessage(number);
        core::Fire(OnError, this, number, text);
        throw ESockError(text);
    }
}

// Resets TimedOut so each wait starts fresh. A negative TimeOut is a range error before the timer
// is armed.
void TSockSession::TimerOn() {
    StatusMessage(8, "Timer On");
    TimedOut = false;
    if (TimeOut < 0) {
        RangeError();
    }
    d_->timer->SetInterval(static_cast<std::uint32_t>(TimeOut));
    d_->timer->SetEnabled(true);
}

void TSockSession::TimerOff() {
    StatusMessage(8, "Timer Off");
    if (d_->timer) {
        d_->timer->SetEnabled(false);
    }
}

// Runs from the timer. It sets TimedOut and DataGate so every waiting loop has a reason to stop,
// and Abort sets Canceled.
void TSockSession::TimerTriggered(QObject*) {
    StatusMessage(8, "Timer Triggered");
    TimerOff();
    TimedOut = true;
    DataGate = true;
    Abort();
}

namespace {
// Stops the time-out timer on every way out of a waiting operation.
class TimerGuard {
public:
    // The timer is armed on construction, so the guard is created right before the wait it bounds.
    explicit TimerGuard(TSockSession& session) : session_(session) { session_.TimerOn(); }
    ~TimerGuard() {
        try {
            session_.TimerOff();
        } catch (...) {
            // Stopping a timer cannot fail in a way worth more than the error in flight.
        }
    }
    TimerGuard(const TimerGuard&) = delete;
    TimerGuard& operator=(const TimerGuard&) = delete;

private:
    TSockSession& session_;
};
} // namespace

// ---- notifications

void TSockSession::WndProc(TSockMessage& message) {
    try {
        // Succeed follows the error half of LParam for every message, socket events and look-up
        // completion alike, so the latest notification decides it.
        const auto parameter = static_cast<std::uint32_t>(message.LParam);
        Succeed = (parameter >> 16) == 0;
        if (message.Msg == SocketMessage) {
            // Tells notifications of the session's own socket apart from those of other sockets,
            // such as an accepted data connection.
            const bool ownSocket = static_cast<sock::Handle>(message.WParam) == d_->socket;
            switch (parameter & 0xFFFF) {
            // Errors raised by OnDataReady are swallowed here. Those raised by OnAccept and
            // OnConnect are caught by the outer block.
            case FdRead:
                try {
                    core::Fire(OnDataReady, this);
                } catch (...) {
                }
                break;
            case FdAccept:
                Connected = true;
                // Also ends the wait of Accept, which watches DataGate.
                DataGate = true;
                core::Fire(OnAccept, this);
                break;
            case FdConnect:
                // A failed connect leaves Connected false and Succeed false, and that ends
                // Connect's wait.
                if (Succeed && ownSocket) {
                    Connected = true;
                    core::Fire(OnConnect, this);
                }
                break;
            case FdClose:
                // A close of an accepted data connection does not end the session's own.
                if (ownSocket && !DataAvailable()) {
                    RequestCloseSocket();
                }
                break;
            default:
                break;
            }
        } else if (message.Msg == LookupDoneMessage) {
            // Ends ResolveHost's wait; Succeed was already set from the look-up's error above.
            DataGate = true;
        }
    } catch (...) {
        // Nothing raised while handling a notification reaches the event loop.
    }
}

// ---- operations

void TSockSession::Cancel() {
    StatusMessage(8, "Canceling");
    Canceled = true;
}

// Only cancels. TimerTriggered and the destructor rely on it to stop a running wait.
void TSockSession::Abort() {
    StatusMessage(8, "Abort");
    Cancel();
}

// Gives OnConnectionRequired one chance to connect the session. If the handler leaves handled
// false, or Connected is still false after it, this raises "Not Connected".
void TSockSession::CheckConnection() {
    StatusMessage(8, "Checking Connection");
    int attempts = 0;
    while (!Connected) {
        if (attempts > 0 || !OnConnectionRequired) {
            throw core::Exception("Not Connected");
        }
        bool handled = false;
        OnConnectionRequired(this, handled);
        if (!handled) {
            throw core::Exception("Not Connected");
        }
        ++attempts;
    }
}

void TSockSession::ResolveHost() {
    StatusMessage(8, "Resolve Host");
    auto& line = d_->line;
    // Host is cut to the line buffer and at its first zero character before it is parsed.
    const std::size_t length = std::min(Host.size(), LineBufferSize);
    std::memcpy(line.data(), Host.data(), length);
    line[length] = '\0';
    const std::string name(line.data()); // up to the first zero character
    const std::uint32_t dotted = sock::DottedToAddress(name);
    // A name that parses as a dotted address (any result but all ones) is used as is, with no
    // look-up and no OnHostResolved.
    if (dotted != 0xFFFFFFFFu) {
        d_->remote = sock::Address{};
        std::memcpy(d_->remote.bytes.data(), &dotted, 4);
        return;
    }

    d_->remote = sock::Address{};
    d_->hostEntry.clear();
    {
        TimerGuard timer(*this);
        DataGate = false;
        // The callback stores the addresses and the error, then passes a look-up-done message to
        // WndProc, which sets DataGate and Succeed.
        d_->lookup = std::make_unique<sock::HostLookup>(
            name, this, [this](int error, const std::vector<sock::Address>& addresses) {
                d_->hostEntry = addresses;
                sock::SetLastError(error);
                TSockMessage message;
                message.Msg = LookupDoneMessage;
                message.LParam =
                    static_cast<std::intptr_t>(static_cast<std::uint32_t>(error & 0xFFFF) << 16);
                WndProc(message);
            });
        // Waits until the look-up is done, the timer fires or the session is cancelled; TimerGuard
        // stops the timer on leaving the block.
        while (!DataGate && !TimedOut && !Canceled) {
            WaitForEvents();
        }
    }
    // A look-up still running is abandoned; its result can no longer arrive.
    d_->lookup.reset();
    if (TimedOut) {
        throw ESockError("Host Lookup Timed Out");
    }
    if (Canceled) {
        throw ESockError("Host Lookup Canceled");
    }
    // Succeed false means the look-up reported an error; an empty result is treated the same way.
    if (!Succeed || d_->hostEntry.empty()) {
        throw ESockError("Host Lookup Failed");
    }
    // The first IPv4 address; a name with only IPv6 addresses connects over IPv6.
    const auto& entries = d_->hostEntry;
    const auto ipv4 = std::find_if(entries.begin(), entries.end(), [](const sock::Address& a) {
        return a.family == sock::Family::IPv4;
    });
    d_->remote = ipv4 != entries.end() ? *ipv4 : entries.front();
    // The port is cleared here; Connect sets it from Port.
    d_->remote.port = 0;
    core::Fire(OnHostResolved, this);
}

// Resolves the host, replaces the socket when its family is wrong, starts the connect, and waits
// for the connect notification, the time-out or a cancel.
void TSockSession::Connect() {
    StatusMessage(8, "Connecting");
    Canceled = false;
    if (Connected) {
        throw ESockError("Already connected");
    }
    int attempts = 0;
    for (;;) {
        try {
            ResolveHost();
        } catch (const ESockError& error) {
            if (error.Message() == "Host Lookup Timed Out" ||
                error.Message() == "Host Lookup Canceled") {
                throw;
            }
        }
        if (!d_->remote.IsZero()) {
            break;
        }
        // OnInvalidHost gets one chance to correct Host. After a first failure, a handler that
        // sets handled leads to one more resolve; a second failure raises.
        if (attempts > 0 || !OnInvalidHost) {
            throw ESockError("Null Remote Address");
        }
        bool handled = false;
        OnInvalidHost(this, handled);
        if (!handled) {
            throw ESockError("Null Remote Address");
        }
        ++attempts;
    }

    if (Port < 0 || Port > 0xFFFF) {
        RangeError();
    }
    d_->remote.port = static_cast<std::uint16_t>(Port);
    // An IPv6 result needs an IPv6 socket. The socket is also recreated when none is open.
    if (d_->socket == sock::NoSocket || sock::FamilyOf(d_->socket) != d_->remote.family) {
        Private::ReplaceSocket(*this, d_->remote.family);
    }
    DataGate = false;
    // Succeed is set before the connect, so only a failing connect notification ends the wait
    // early.
    Succeed = true;
    // A non-zero result with the would-block code means the connect goes on in the background; any
    // other error raises here.
    if (sock::Connect(d_->socket, d_->remote) != 0) {
        std::string text;
        CheckSocketError(10035, text);
    }
    {
        TimerGuard timer(*this);
        while (!Connected && !TimedOut && !Canceled && Succeed) {
            WaitForEvents();
        }
    }
    if (!TimedOut && !Canceled && Succeed) {
        return;
    }
    core::Fire(OnConnectionFailed, this);
    // The failed or still pending connect leaves a socket that cannot connect again.
    Private::ReplaceSocket(*this, sock::Family::IPv4);
    if (TimedOut) {
        throw ESockError("Connection Timed out");
    }
    if (Canceled) {
        throw ESockError("Connection Canceled");
    }
    throw ESockError("Connection Failed");
}

// Through RequestCloseSocket this closes the socket, fires OnDisconnect and opens a fresh socket
// for the next Connect.
void TSockSession::Disconnect() {
    StatusMessage(8, "Disconnecting");
    RequestCloseSocket();
}

// The text is cut to LineBufferSize bytes and at its first zero character, because SendBuffer gets
// length 0 and measures the text with strlen.
void TSockSession::Write(std::string_view text) {
    StatusMessage(8, "Write");
    auto& line = d_->line;
    const std::size_t length = std::min(text.size(), LineBufferSize);
    std::memcpy(line.data(), text.data(), length);
    line[length] = '\0';
    SendBuffer(line.data(), 0);
}

// The line end counts toward Write's limit of LineBufferSize bytes.
void TSockSession::Writeln(std::string_view text) {
    StatusMessage(8, "Writeln");
    std::string withLineEnd;
    withLineEnd.reserve(text.size() + 2);
    withLineEnd.append(text);
    withLineEnd.append("\r\n");
    Write(withLineEnd);
}

// Sends length bytes, or up to the first zero when length is 0. A result of 0 from Send ends the
// send quietly. A would-block result waits one slice and retries.
void TSockSession::SendBuffer(const char* buffer, std::uint16_t length) {
    StatusMessage(4, "Sending Buffer");
    {
        TimerGuard timer(*this);
        if (!Canceled) {
            std::size_t remaining = length;
            if (remaining == 0) {
                remaining = std::strlen(buffer);
                if (remaining > 0xFFFF) {
                    RangeError();
                }
            }
            const char* next = buffer;
            do {
                const long sent = sock::Send(d_->socket, {next, remaining});
                if (sent == 0) {
                    break;
                }
                if (sent < 0) {
                    std::string text;
                    CheckSocketError(10035, text);
                    // The socket's buffer is full: wait for room while the application
                    // keeps running, so that a time-out or a cancel can end the send.
                    WaitForEvents();
                    continue;
                }
                next += sent;
                remaining -= static_cast<std::size_t>(sent);
            } while (remaining > 0 && !Canceled);
        }
    }
    // A cancel during the send, a time-out included, is reported as an abort, and Canceled is
    // reset for the next operation.
    if (Canceled) {
        Canceled = false;
        throw EAbortError("Socket send aborted");
    }
}

// Peeks at queued bytes and takes them out only while no line feed is in sight. Once one is seen,
// exactly the bytes up to it are taken, so the next call starts at the next line. It returns the
// line with its line end, or an empty text when the peer closed, the socket is not connected, or
// the rest cannot be taken.
std::string TSockSession::ReadLn() {
    StatusMessage(8, "ReadLn");
    char* const line = d_->line.data();
    std::size_t got = 0;
    std::size_t lineEnd = 0;
    bool found = false;
    {
        TimerGuard timer(*this);
        do {
            const std::size_t room = LineBufferSize - got;
            if (room == 0) {
                // No line feed within the buffer: the rest of the line stays queued.
                throw ESockError(std::string(LineTooLongText));
            }
            const long peeked =
                sock::Receive(d_->socket, {line + got, room}, sock::ReceiveMode::Peek);
            if (peeked == 0) {
                return {};
            }
            if (peeked > 0) {
                char* const end = line + got + peeked;
                // Only the newly peeked bytes are searched, because the bytes already taken held
                // no line feed.
                char* const feed = std::find(line + got, end, '\n');
                if (feed != end) {
                    lineEnd = static_cast<std::size_t>(feed - line);
                    found = true;
                    break;
                }
                // Without a line feed the peeked bytes are taken out of the queue, so the next
                // peek sees only newer data.
                const long taken =
                    sock::Receive(d_->socket, {line + got, static_cast<std::size_t>(peeked)},
                                  sock::ReceiveMode::Remove);
                if (taken > 0) {
                    got += static_cast<std::size_t>(taken);
                } else if (taken < 0) {
                    std::string text;
                    CheckSocketError(10035, text);
                }
                core::Application::ProcessMessages();
            } else {
                LastErrorNo = sock::LastError();
                // A socket that is not connected ends the loop with no line found, and the call
                // returns empty.
                if (LastErrorNo == sock::Error::NotConnected) {
                    break;
                }
                std::string text;
                CheckSocketError(10035, text);
                // Nothing to read yet: block until the next event (the data's arrival among
                // them) instead of polling.
                WaitForEvents();
            }
        } while (!Canceled);
    }
    if (Canceled) {
        Canceled = false;
        throw EAbortError("Socket readln aborted");
    }
    if (!found) {
        return {};
    }
    // Take exactly the rest of the line; what follows its line feed stays for the next call.
    std::size_t needed = lineEnd + 1 - got;
    while (needed > 0) {
        const long taken =
            sock::Receive(d_->socket, {line + got, needed}, sock::ReceiveMode::Remove);
        if (taken <= 0) {
            std::string text;
            CheckSocketError(10035, text);
            return {};
        }
        got += static_cast<std::size_t>(taken);
        needed -= static_cast<std::size_t>(taken);
    }
    return std::string(line, got);
}

// Sends the command with a line end and reads one reply line into LastReply. Up to ten leading
// digits become ReplyNumber, so "250 OK" gives 250. A reply with no leading digit leaves 0, and a
// number beyond 16 bits is a range error.
std::string TSockSession::Transaction(std::string_view command) {
    StatusMessage(8, "Transaction");
    ReplyNumber = 0;
    Writeln(command);
    LastReply = ReadLn();
    if (!LastReply.empty()) {
        StatusMessage(1, LastReply);
        std::size_t digits = 0;
        while (digits < LastReply.size() && digits < 10 && LastReply[digits] >= '0' &&
               LastReply[digits] <= '9') {
            ++digits;
        }
        if (digits > 0) {
            const long long value = std::stoll(LastReply.substr(0, digits));
            if (value < std::numeric_limits<std::int16_t>::min() ||
                value > std::numeric_limits<std::int16_t>::max()) {
                RangeError();
            }
            ReplyNumber = static_cast<std::int16_t>(value);
        }
    }
    return LastReply;
}

// Sends the whole stream from its start, in chunks of at most LineBufferSize bytes through the
// line buffer. It counts BytesSent against BytesTotal and fires OnPacketSent after each send. It
// arms no timer itself.
void TSockSession::SendStream(core::Stream& stream) {
    StatusMessage(8, "SendStream");
    stream.SetPosition(0);
    if (!Canceled) {
        BytesSent = 0;
        const std::int64_t size = stream.Size();
        if (size > std::numeric_limits<std::int32_t>::max()) {
            RangeError();
        }
        BytesTotal = static_cast<std::int32_t>(size);
        char* const chunk = d_->line.data();
        while (stream.Position() < size && !Canceled) {
            const std::int64_t wanted =
                std::min<std::int64_t>(size - stream.Position(), LineBufferSize);
            const std::int64_t read = stream.Read(chunk, wanted);
            if (read <= 0) {
                break; // the stream ended early
            }
            std::size_t offset = 0;
            auto remaining = static_cast<std::size_t>(read);
            do {
                const long sent = sock::Send(d_->socket, {chunk + offset, remaining});
                if (sent == 0) {
                    // A zero result from Send ends the send without an error, as in SendBuffer.
                    return;
                }
                if (sent < 0) {
                    std::string text;
                    CheckSocketError(10035, text);
                    // Would block: wait for room, handling the application's events meanwhile.
                    WaitForEvents();
                    continue;
                }
                BytesSent += static_cast<std::int32_t>(sent);
                offset += static_cast<std::size_t>(sent);
                remaining -= static_cast<std::size_t>(sent);
                core::Fire(OnPacketSent, this);
                core::Application::ProcessMessages();
            } while (remaining > 0 && !Canceled);
        }
    }
    if (Canceled) {
        Canceled = false;
        throw EAbortError("Socket send aborted");
    }
}

bool TSockSession::DataAvailable() {
    StatusMessage(8, "Data Available");
    // A byte of its own: the line buffer may hold a line ReadLn is still assembling.
    char probe = 0;
    // Data counts as available when at least one byte is queued; an error counts as none.
    return sock::Receive(d_->socket, {&probe, 1}, sock::ReceiveMode::Peek) >= 1;
}

// Discards at most one buffer's worth of queued input without waiting; anything beyond it stays
// queued.
void TSockSession::ClearInput() {
    StatusMessage(8, "Clearing Input");
    std::vector<char> scratch(LineBufferSize);
    sock::Receive(d_->socket, scratch, sock::ReceiveMode::Remove);
}

// Waits, with no timer, until WndProc reports an accept through DataGate. It then takes the
// connection and makes its peer the remote address. The accepted handle is returned, not made the
// session's socket.
std::uint16_t TSockSession::Accept() {
    StatusMessage(4, "Accepting");
    while (!DataGate && !Canceled) {
        WaitForEvents();
    }
    if (Canceled) {
        throw ESockError("Accepting Canceled");
    }
    if (!Succeed) {
        throw ESockError("Error creating Data Connection");
    }
    DataGate = false;
    sock::Address peer;
    const sock::Handle accepted = sock::AcceptConnection(d_->socket, peer);
    if (accepted == sock::NoSocket) {
        throw ESockError("Error creating Data Connection");
    }
    if (accepted >= InvalidSocket) {
        sock::Close(accepted);
        RangeError();
    }
    d_->remote = peer;
    if (Canceled) {
        Canceled = false;
        throw EAbortError("Socket send aborted");
    }
    return static_cast<std::uint16_t>(accepted);
}

// Clears Connected and returns at once when no socket is open. Otherwise it closes the socket,
// fires OnDisconnect unless the session is being destroyed, and opens a graceful-close IPv4 socket
// unless Destroying is set.
void TSockSession::RequestCloseSocket() {
    StatusMessage(4, "Request Close Socket");
    Connected = false;
    if (d_->socket == sock::NoSocket) {
        return;
    }
    const sock::Handle closing = d_->socket;
    // The descriptor is released even when close reports an error.
    d_->socket = sock::NoSocket;
    if (sock::Close(closing) != 0) {
        std::string text;
        // A close error raises after the handle is already forgotten, so in that case no
        // OnDisconnect fires and no replacement opens.
        CheckSocketError(10035, text);
    }
    if (!d_->beingDestroyed) {
        core::Fire(OnDisconnect, this);
    }
    if (!Destroying) {
        // Replacements close the ordinary way.
        Private::OpenSocket(*this, sock::Family::IPv4, sock::CloseMode::Graceful);
    }
}
