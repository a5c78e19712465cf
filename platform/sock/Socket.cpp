/*
 * Maps non-blocking POSIX stream sockets onto the socket library's numbered errors and event
 * callbacks. Each descriptor opened here gets a SocketState in a map keyed by descriptor. Select
 * gives it a read and a write QSocketNotifier, both left disabled until an event is wanted.
 * OnReadable and OnWritable turn notifier wake-ups into queued Notify calls through Post, and they
 * re-arm only when Receive, AcceptConnection, Connect or Send asks again. A generation number
 * stamped by Register lets a queued event see that its socket was closed or its descriptor reused.
 * HostLookup runs getaddrinfo on a detached thread and returns the result through a queued call,
 * guarded by a shared mutex and a context pointer that cancelling clears.
 */
#include "platform/sock/Socket.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace sock {

namespace {

// One value per thread, so a failure on one thread never overwrites the code another thread is
// about to read; only Fail and SetLastError write it.
thread_local int lastError = 0;

// Records the code and returns -1, so the int-returning calls can end with return Fail(...).
int Fail(int code) {
    lastError = code;
    return -1;
}
// Must run right after the failed system call, before anything else can change errno.
int FailErrno() {
    return Fail(ErrorFromErrno(errno));
}

// What the layer knows about one open socket. Notifiers only wake the event loop; the event
// itself reaches the caller as a queued call, so that a handler may close the socket (and
// delete the notifiers) without running inside a notifier's own signal.
struct SocketState {
    Handle handle = NoSocket;
    Family family = Family::IPv4;
    // Comes from nextGeneration at registration, so a descriptor number reused after Close carries
    // a new value.
    std::uint64_t generation = 0;
    // Event bits the owner selected; Post drops any event not in it.
    unsigned mask = 0;
    // A QPointer turns null when the context object is destroyed, which stops Post from queuing
    // anything more.
    QPointer<QObject> context;
    Notify notify;
    std::unique_ptr<QSocketNotifier> readNotifier;
    std::unique_ptr<QSocketNotifier> writeNotifier;
    // When set, readable means a connection is waiting (Accept) rather than data.
    bool listening = false;
    // When set, the next writable wake-up reports the connect result instead of a Write event.
    bool connecting = false;
    // WatchReads enables reads only for connected or listening sockets, so a socket still
    // connecting gets no Read or Close.
    bool connected = false;
    bool endOfStream = false; // Close delivered: reads are not watched any more
    // An error that connect returned at once, kept until the write notifier fires so it arrives
    // with the Connect event.
    int pendingConnectError = 0;
    // Set in OnWritable and passed as the Close event's error once the end of stream is read.
    int resetError = 0; // a reset that came before the connect was reported
};

// A function-local static, so the map exists on first use whatever the static initialisation
// order; it owns each SocketState, so erasing an entry destroys that socket's notifiers.
std::unordered_map<Handle, std::unique_ptr<SocketState>>& Sockets() {
    static std::unordered_map<Handle, std::unique_ptr<SocketState>> sockets;
    return sockets;
}
// Starts at 1 and only grows; it has no lock, so every call must stay on the event-loop thread.
std::uint64_t nextGeneration = 1;

// Null for descriptors this layer did not open or has already closed.
SocketState* Find(Handle socket) {
    const auto found = Sockets().find(socket);
    return found == Sockets().end() ? nullptr : found->second.get();
}

// Queues event for the socket's owner; dropped when the socket was closed (or replaced by
// another with the same descriptor) or the context is gone by the time it runs.
void Post(SocketState& state, unsigned event, int error) {
    // The mask is tested when the event is posted, not when it runs, so a later Select does not
    // change events already queued.
    if ((state.mask & event) == 0 || state.context.isNull()) {
        return;
    }
    // Handle and generation are captured by value instead of the state pointer, because the state
    // may be destroyed before the queued call runs.
    const Handle handle = state.handle;
    const std::uint64_t generation = state.generation;
    QMetaObject::invokeMethod(
        state.context.data(),
        [handle, generation, event, error] {
            // Looked up again by descriptor when the call runs; a different generation means
            // another socket now uses the same number.
            SocketState* current = Find(handle);
            if (current == nullptr || current->generation != generation || !current->notify) {
                return;
            }
            // Copy: the handler may close the socket and so destroy current.
            const Notify notify = current->notify;
            notify(handle, event, error);
        },
        Qt::QueuedConnection);
}

// Enables reads only when a read event could follow: a connected or listening socket whose Close
// has not been delivered yet.
void WatchReads(SocketState& state) {
    if (state.readNotifier && !state.endOfStream && (state.connected || state.listening)) {
        state.readNotifier->setEnabled(true);
    }
}

void OnReadable(SocketState& state) {
    // Disabled first so readiness that persists does not fire again before the owner acts; Receive
    // and AcceptConnection re-enable it through WatchReads.
    state.readNotifier->setEnabled(false);
    if (state.listening) {
        Post(state, Event::Accept, 0);
        return;
    }
    char probe = 0;
    // A one-byte peek leaves the data in the socket and tells data (n > 0) apart from an orderly
    // end of stream (n == 0) or an error.
    const ssize_t n = ::recv(state.handle, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
        Post(state, Event::Read, 0);
    } else if (n == 0) {
        state.endOfStream = true;
        // Gives 0 for a plain end of stream, or the reset that OnWritable remembered when the peer
        // reset right after accepting.
        Post(state, Event::Close, state.resetError);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        // A spurious wake-up: nothing is delivered and watching resumes.
        state.readNotifier->setEnabled(true);
    } else {
        // Any other recv error ends the stream; endOfStream keeps WatchReads from enabling reads
        // again.
        state.endOfStream = true;
        Post(state, Event::Close, ErrorFromErrno(errno));
    }
}

void OnWritable(SocketState& state) {
    // One-shot like reads; Connect enables it to learn the connect result, and Send enables it
    // only when a send would block.
    state.writeNotifier->setEnabled(false);
    // Not connecting, so this wake-up follows a blocked Send and the owner may send again.
    if (!state.connecting) {
        Post(state, Event::Write, 0);
        return;
    }
    // Cleared before reporting, so each Connect call yields one Connect event.
    state.connecting = false;
    // An error that connect returned at once takes precedence over SO_ERROR.
    int error = state.pendingConnectError;
    if (error == 0) {
        int soError = 0;
        socklen_t length = sizeof soError;
        // SO_ERROR holds the outcome of the non-blocking connect, and reading it clears it; if
        // getsockopt itself fails, its errno is reported instead.
        if (::getsockopt(state.handle, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) {
            soError = errno;
        }
        // The peer accepted and reset the connection before this notification ran: the
        // connect itself succeeded (a refused one reports ECONNREFUSED), so it is reported as
        // made and the reset follows as the close, in the order they happened.
        if (soError == ECONNRESET) {
            state.resetError = ErrorFromErrno(soError);
            soError = 0;
        }
        // ErrorFromErrno(0) is 0, so a successful connect reports error 0.
        error = ErrorFromErrno(soError);
    }
    // Reset so that a later Connect on the same socket starts clean.
    state.pendingConnectError = 0;
    if (error == 0) {
        // Reads are watched only from now on, which is why a socket still connecting never gets
        // Read or Close.
        state.connected = true;
        WatchReads(state);
    }
    Post(state, Event::Connect, error);
}

// Zeroes the storage first, so unused fields such as the IPv6 flow and scope are 0. The family
// decides whether 4 or 16 bytes are copied and which length is returned. Only the port is
// converted to network order; the bytes are already in network order.
socklen_t ToSockaddr(const Address& address, sockaddr_storage& storage) {
    std::memset(&storage, 0, sizeof storage);
    if (address.family == Family::IPv4) {
        auto& in = reinterpret_cast<sockaddr_in&>(storage);
        in.sin_family = AF_INET;
        in.sin_port = htons(address.port);
        std::memcpy(&in.sin_addr, address.bytes.data(), 4);
        return sizeof in;
    }
    auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(address.port);
    std::memcpy(&in6.sin6_addr, address.bytes.data(), 16);
    return sizeof in6;
}

// Reverse of ToSockaddr. Any family other than IPv4 or IPv6 gives nullopt, so AcceptConnection
// leaves peer unchanged and the look-up skips that entry.
std::optional<Address> FromSockaddr(const sockaddr* address) {
    Address result;
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        result.family = Family::IPv4;
        result.port = ntohs(in->sin_port);
        std::memcpy(result.bytes.data(), &in->sin_addr, 4);
        return result;
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        result.family = Family::IPv6;
        result.port = ntohs(in6->sin6_port);
        std::memcpy(result.bytes.data(), &in6->sin6_addr, 16);
        return result;
    }
    return std::nullopt;
}

SocketState& Register(Handle handle, Family family) {
    auto state = std::make_unique<SocketState>();
    state->handle = handle;
    state->family = family;
    // Taken from the global counter, so every registration differs, even for a reused descriptor
    // number.
    state->generation = nextGeneration++;
    // The reference is taken before the move and stays valid, because it points to the heap
    // object, not to the map slot.
    SocketState& result = *state;
    // Assigning over an existing entry destroys the earlier state for that descriptor, notifiers
    // included.
    Sockets()[handle] = std::move(state);
    return result;
}

} // namespace

// Checks only the bytes the family uses (4 for IPv4, 16 for IPv6) and ignores the port.
bool Address::IsZero() const {
    const std::size_t size = family == Family::IPv4 ? 4 : 16;
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// The buffer fits the longest IPv6 text and starts zero-filled, so a failed inet_ntop gives an
// empty string.
std::string Address::ToString() const {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(family == Family::IPv4 ? AF_INET : AF_INET6, bytes.data(), text, sizeof text);
    return text;
}

// family keeps its IPv4 default. For example, hostOrder 0x7F000001 becomes the bytes 7F 00 00 01
// in that order after htonl.
Address Address::IPv4(std::uint32_t hostOrder, std::uint16_t port) {
    Address address;
    address.port = port;
    const std::uint32_t network = htonl(hostOrder);
    std::memcpy(address.bytes.data(), &network, 4);
    return address;
}

// Copied into a std::string because inet_addr needs a null-terminated string, and a string_view
// need not be one.
std::uint32_t DottedToAddress(std::string_view text) {
    const std::string copy(text);
    return ::inet_addr(copy.c_str());
}

// Several errno values share one code: EACCES and EPERM both give 10013, and EMFILE and ENFILE
// both give 10024.
int ErrorFromErrno(int errnoValue) {
    switch (errnoValue) {
    case 0:
        return 0;
    case EINTR:
        return 10004;
    case EBADF:
        return 10009;
    case EACCES:
    case EPERM:
        return 10013;
    case EFAULT:
        return 10014;
    case EINVAL:
        return 10022;
    case EMFILE:
    case ENFILE:
        return 10024;
    // Would-block and in-progress both become WouldBlock, because on a non-blocking socket each
    // means the operation finishes later.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Listed separately only where the two constants differ, since a duplicate case label would
    // not compile.
    case EWOULDBLOCK:
#endif
    case EINPROGRESS:
        return Error::WouldBlock;
    case EALREADY:
        return 10037;
    case ENOTSOCK:
        return 10038;
    case EDESTADDRREQ:
        return 10039;
    case EMSGSIZE:
        return 10040;
    case EPROTOTYPE:
        return 10041;
    case ENOPROTOOPT:
        return 10042;
    case EPROTONOSUPPORT:
        return 10043;
    case ESOCKTNOSUPPORT:
        return 10044;
    case EOPNOTSUPP:
        return 10045;
    case EPFNOSUPPORT:
        return 10046;
    case EAFNOSUPPORT:
        return 10047;
    case EADDRINUSE:
        return 10048;
    case EADDRNOTAVAIL:
        return 10049;
    case ENETDOWN:
        return 10050;
    case ENETUNREACH:
        return 10051;
    case ENETRESET:
        return 10052;
    case ECONNABORTED:
        return 10053;
    case ECONNRESET:
    case EPIPE: // the peer is gone; the socket library reports a reset here
        return 10054;
    case ENOBUFS:
    case ENOMEM:
        return 10055;
    case EISCONN:
        return 10056;
    case ENOTCONN:
        return Error::NotConnected;
    case ESHUTDOWN:
        return 10058;
    case ETOOMANYREFS:
        return 10059;
    case ETIMEDOUT:
        return Error::TimedOut;
    case ECONNREFUSED:
        return Error::ConnectionRefused;
    case ELOOP:
        return 10062;
    case ENAMETOOLONG:
        return 10063;
    case EHOSTDOWN:
        return 10064;
    case EHOSTUNREACH:
        return 10065;
    case ENOTEMPTY:
        return 10066;
    case EUSERS:
        return 10068;
    case EDQUOT:
        return 10069;
    case ESTALE:
        return 10070;
    case EREMOTE:
        return 10071;
    // For example, an errno of 5 becomes 20005.
    default:
        // Outside the socket library's numbers, so that it shows as an unknown error and is
        // never mistaken for one the callers ignore.
        return 20000 + errnoValue;
    }
}

int ErrorFromResolver(int resolverError, int errnoValue) {
    switch (resolverError) {
    case 0:
        return 0;
    case EAI_NONAME:
        return Error::HostNotFound;
    case EAI_AGAIN:
        return Error::TryAgain;
#ifdef EAI_NODATA
    // Guarded because only some systems define these codes; both mean the name has no usable
    // address.
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return Error::NoData;
    case EAI_MEMORY:
        return 10055;
    case EAI_SYSTEM:
        // EAI_SYSTEM puts the cause in errno. The look-up thread clears errno before getaddrinfo,
        // so 0 here means no cause was given, and NoRecovery is used.
        return errnoValue == 0 ? Error::NoRecovery : ErrorFromErrno(errnoValue);
    default:
        return Error::NoRecovery;
    }
}

int LastError() {
    return lastError;
}

void SetLastError(int code) {
    lastError = code;
}

LibraryInfo Startup() {
    LibraryInfo info;
    info.description = "Plix sockets: non-blocking POSIX TCP over IPv4 and IPv6, events "
                       "through the Qt event loop, threaded name look-up";
    utsname system{};
    if (::uname(&system) == 0) {
        info.systemStatus = std::string("Running on ") + system.sysname + " " + system.release;
    } else {
        info.systemStatus = "Running";
    }
    rlimit files{};
    // Capped at 0xFFFF because maxSockets has 16 bits; a lower open-file limit, such as 1024, is
    // reported as it is.
    info.maxSockets = 0xFFFF;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 0xFFFF) {
        info.maxSockets = static_cast<std::uint16_t>(files.rlim_cur);
    }
    info.maxDatagram = 65507; // largest UDP payload over IPv4
    return info;
}

// Startup acquires nothing, so there is nothing to undo.
void Cleanup() {}

Handle Open(Family family, CloseMode closeMode) {
    const int domain = family == Family::IPv4 ? AF_INET : AF_INET6;
    // socket() sets non-blocking and close-on-exec in the same call, so no fcntl calls follow.
    const Handle handle = ::socket(domain, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (handle < 0) {
        FailErrno();
        return NoSocket;
    }
    // The results of both setsockopt calls are ignored: a failure leaves that option at its
    // default, and the socket is still returned.
    if (closeMode == CloseMode::Reset) {
        const linger option{1, 0};
        ::setsockopt(handle, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    }
    // Commands and replies are small: send them at once.
    const int noDelay = 1;
    ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    // Registered without notifiers; no event is watched until Select.
    Register(handle, family);
    return handle;
}

void Select(Handle socket, unsigned mask, QObject* context, Notify notify) {
    SocketState* state = Find(socket);
    if (state == nullptr) {
        // 10038 is the code ErrorFromErrno gives for ENOTSOCK: a descriptor this layer does not
        // know.
        Fail(10038);
        return;
    }
    // Calling Select again replaces mask, context and notify, while the notifiers are created only
    // once per socket.
    state->mask = mask;
    state->context = context;
    state->notify = std::move(notify);
    if (!state->readNotifier) {
        // Notifiers start disabled; WatchReads, Connect and Send turn them on when an event is
        // wanted.
        state->readNotifier = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
        state->readNotifier->setEnabled(false);
        QObject::connect(state->readNotifier.get(), &QSocketNotifier::activated,
                         [state] { OnReadable(*state); });
        state->writeNotifier = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Write);
        state->writeNotifier->setEnabled(false);
        QObject::connect(state->writeNotifier.get(), &QSocketNotifier::activated,
                         [state] { OnWritable(*state); });
    }
    // Reads start at once for a socket that already listens or is connected, such as an accepted
    // one.
    WatchReads(*state);
}

// Unknown descriptors report IPv4 rather than an error, and LastError is left as it was.
Family FamilyOf(Handle socket) {
    const SocketState* state = Find(socket);
    return state == nullptr ? Family::IPv4 : state->family;
}

int Connect(Handle socket, const Address& address) {
    SocketState* state = Find(socket);
    if (state == nullptr) {
        return Fail(10038);
    }
    sockaddr_storage storage{};
    const socklen_t length = ToSockaddr(address, storage);
    const int result = ::connect(socket, reinterpret_cast<const sockaddr*>(&storage), length);
    // errno is read at once, before any other call can change it.
    const int error = result == 0 ? 0 : errno;
    if (error == EALREADY || error == EISCONN || error == EAFNOSUPPORT || error == EINVAL ||
        error == EBADF || error == ENOTSOCK || error == EADDRNOTAVAIL) {
        // Errors of the call itself: nothing is in progress.
        return FailErrno();
    }
    // Success, a connect in progress, or a connect that failed at once (a refusal on the
    // loopback interface): all complete through the Connect event, as the socket library does.
    state->connecting = true;
    // A refusal returned at once is stored here and surfaces in OnWritable; on 0 or EINPROGRESS,
    // SO_ERROR decides later.
    state->pendingConnectError = (error == 0 || error == EINPROGRESS) ? 0 : ErrorFromErrno(error);
    // Without Select there is no notifier and no Connect event, and connecting stays set.
    if (state->writeNotifier) {
        state->writeNotifier->setEnabled(true);
    }
    // Always -1 with WouldBlock, even when connect succeeded at once, so the caller waits for
    // Connect in every case.
    return Fail(Error::WouldBlock);
}

int Listen(Handle socket, const Address& address, int backlog) {
    SocketState* state = Find(socket);
    if (state == nullptr) {
        return Fail(10038);
    }
    const int reuse = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_storage storage{};
    const socklen_t length = ToSockaddr(address, storage);
    // bind and listen share one failure path. listen is skipped when bind fails, and errno comes
    // from whichever call failed.
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&storage), length) != 0 ||
        ::listen(socket, backlog) != 0) {
        return FailErrno();
    }
    state->listening = true;
    // Readable on a listening socket means a connection is waiting, and OnReadable reports it as
    // Accept.
    WatchReads(*state);
    return 0;
}

// Works on any descriptor, registered or not; an unknown address family gives nullopt without
// setting LastError.
std::optional<Address> LocalAddress(Handle socket) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        FailErrno();
        return std::nullopt;
    }
    return FromSockaddr(reinterpret_cast<const sockaddr*>(&storage));
}

Handle AcceptConnection(Handle socket, Address& peer) {
    SocketState* state = Find(socket);
    if (state == nullptr) {
        Fail(10038);
        return NoSocket;
    }
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    const Handle accepted = ::accept4(socket, reinterpret_cast<sockaddr*>(&storage), &length,
                                      SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Saved before WatchReads, because the notifier call could change errno.
    const int error = errno;
    // Re-armed whether or not accept succeeded, so the next pending connection raises Accept
    // again.
    WatchReads(*state);
    if (accepted < 0) {
        Fail(ErrorFromErrno(error));
        return NoSocket;
    }
    if (const auto address = FromSockaddr(reinterpret_cast<const sockaddr*>(&storage))) {
        peer = *address;
    }
    // The new socket takes the listener's family and is marked connected, so the Select below
    // starts watching its reads at once.
    SocketState& acceptedState = Register(accepted, state->family);
    acceptedState.connected = true;
    // Copies the listener's mask, context and notify; the listener keeps its own.
    Select(accepted, state->mask, state->context.data(), state->notify);
    return accepted;
}

long Send(Handle socket, std::span<const char> data) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of SIGPIPE.
    const ssize_t sent = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
        return static_cast<long>(sent);
    }
    const int error = errno;
    SocketState* state = Find(socket);
    if ((error == EAGAIN || error == EWOULDBLOCK) && state != nullptr && state->writeNotifier) {
        // Wake the event loop once sending can go on.
        state->writeNotifier->setEnabled(true);
    }
    if (error == EPIPE && (state == nullptr || !state->connected)) {
        // The system says "broken pipe" also for a socket that never connected.
        return Fail(Error::NotConnected);
    }
    // For example, EAGAIN becomes WouldBlock (10035), and EPIPE on a connected socket becomes
    // 10054.
    return Fail(ErrorFromErrno(error));
}

long Receive(Handle socket, std::span<char> buffer, ReceiveMode mode) {
    const int flags = MSG_DONTWAIT | (mode == ReceiveMode::Peek ? MSG_PEEK : 0);
    const ssize_t received = ::recv(socket, buffer.data(), buffer.size(), flags);
    // Saved before Find and WatchReads run.
    const int error = errno;
    if (SocketState* state = Find(socket)) {
        // Every receive asks for the next read event, as the socket library does.
        WatchReads(*state);
    }
    if (received >= 0) {
        return static_cast<long>(received);
    }
    return Fail(ErrorFromErrno(error));
}

int Close(Handle socket) {
    // Erasing the state destroys its notifiers and makes any queued event fail Find.
    const auto found = Sockets().find(socket);
    if (found != Sockets().end()) {
        // Notifiers go before the descriptor does.
        Sockets().erase(found);
    }
    // Closed even if it was never registered; a close error goes to LastError.
    if (::close(socket) != 0) {
        return FailErrno();
    }
    return 0;
}

// ---- name look-up

struct HostLookup::Shared {
    // Guards context and done between the look-up thread and the context's thread.
    std::mutex mutex;
    QObject* context = nullptr; // null once the look-up is cancelled
    // Moved out at most once, by the queued call that delivers the result.
    Done done;
};

HostLookup::HostLookup(std::string name, QObject* context, Done done)
    : shared_(std::make_shared<Shared>()) {
    shared_->context = context;
    shared_->done = std::move(done);
    // The thread holds its own shared_ptr, so Shared outlives a HostLookup destroyed first; the
    // thread is detached and never joined.
    std::thread([shared = shared_, name = std::move(name)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        // Cleared so that EAI_SYSTEM without an errno maps to NoRecovery instead of a stale value.
        errno = 0;
        const int status = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
        int error = ErrorFromResolver(status, errno);
        std::vector<Address> addresses;
        // Entries are read only when getaddrinfo succeeded.
        for (const addrinfo* entry = list; status == 0 && entry != nullptr;
             entry = entry->ai_next) {
            if (const auto address = FromSockaddr(entry->ai_addr)) {
                addresses.push_back(*address);
            }
        }
        if (list != nullptr) {
            ::freeaddrinfo(list);
        }
        // A successful look-up with no IPv4 or IPv6 entry reports NoData, so callers never get 0
        // with an empty list.
        if (error == 0 && addresses.empty()) {
            error = Error::NoData;
        }
        // Held while queuing, so the destructor cannot clear context between this check and
        // invokeMethod's use of it.
        const std::lock_guard lock(shared->mutex);
        if (shared->context == nullptr) {
            return;
        }
        QMetaObject::invokeMethod(
            shared->context,
            [shared, error, addresses = std::move(addresses)] {
                // Runs on the context's thread, which is also where cancelling happens.
                Done done;
                {
                    // Checked again on the context's thread, since the HostLookup may have been
                    // destroyed after the call was queued.
                    const std::lock_guard innerLock(shared->mutex);
                    if (shared->context == nullptr) {
                        return;
                    }
                    // Clearing context marks the result delivered, so done runs at most once.
                    shared->context = nullptr;
                    done = std::move(shared->done);
                }
                // Called outside the lock, so the callback may destroy the HostLookup, whose
                // destructor takes the same mutex, without deadlock.
                if (done) {
                    done(error, addresses);
                }
            },
            Qt::QueuedConnection);
    }).detach();
}

// Only clears context: the thread still runs to the end, and the checks above discard its result.
HostLookup::~HostLookup() {
    const std::lock_guard lock(shared_->mutex);
    shared_->context = nullptr;
}

} // namespace sock
