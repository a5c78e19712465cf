#pragma once
// Asynchronous TCP sockets for the user-interface thread.
//
// Sockets are non-blocking POSIX descriptors. Their events (data to read, a connection to
// accept, a connect completed, the peer closed) are watched through the Qt event loop and
// delivered as queued calls on the thread of a context object, never from inside a wait of
// the kernel. Errors are reported in the socket library's numbering (10035 "would block",
// 10061 "connection refused", 11001 "host not found", ...) through LastError(), so that the
// texts a user sees do not depend on the operating system.
//
// Delivery follows these rules, which callers rely on:
// - Read is delivered once; the next one only after Receive has been called again.
// - Close is delivered once, when a read finds the end of the stream (error 0) or a reset.
// - Connect is delivered once per Connect call, with the connect's error (0 on success).
// - Accept is delivered once; the next one only after AcceptConnection has been called again.
// - Write is delivered only after a Send that would have blocked, when sending can go on.
// - Nothing is delivered for a socket after Close, or after its context object is gone.
// All functions must be called on the thread that runs the context objects' event loop.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class QObject;

namespace sock {

using Handle = int;
constexpr Handle NoSocket = -1;

enum class Family { IPv4, IPv6 };

// How Close ends a connected socket.
enum class CloseMode { Reset, Graceful };

enum class ReceiveMode { Remove, Peek };

// Event bits, numbered like the socket library's notifications.
namespace Event {
constexpr unsigned Read = 1;
constexpr unsigned Write = 2;
constexpr unsigned OutOfBand = 4;
constexpr unsigned Accept = 8;
constexpr unsigned Connect = 16;
constexpr unsigned Close = 32;
} // namespace Event

// Error codes of the socket library; the ones this layer's callers test by number.
namespace Error {
constexpr int None = 0;
constexpr int WouldBlock = 10035;
constexpr int NotConnected = 10057;
constexpr int TimedOut = 10060;
constexpr int ConnectionRefused = 10061;
constexpr int HostNotFound = 11001;
constexpr int TryAgain = 11002;
constexpr int NoRecovery = 11003;
constexpr int NoData = 11004;
} // namespace Error

// An IPv4 or IPv6 address with a port (host byte order).
struct Address {
    Family family = Family::IPv4;
    std::array<std::uint8_t, 16> bytes{}; // IPv4 uses the first four
    std::uint16_t port = 0;

    bool IsZero() const;
    std::string ToString() const; // without the port
    static Address IPv4(std::uint32_t hostOrder, std::uint16_t port = 0);
};

// Converts a dotted-decimal address ("a.b.c.d" and its short forms) to an IPv4 address in
// network byte order; 0xFFFFFFFF when the text is not one (as for "255.255.255.255").
std::uint32_t DottedToAddress(std::string_view text);

// The socket library's error code for an errno value, and for a resolver result.
int ErrorFromErrno(int errnoValue);
int ErrorFromResolver(int resolverError, int errnoValue);
// The error of the last failed call on this thread.
int LastError();
void SetLastError(int code);

// What starting the layer reports about itself.
struct LibraryInfo {
    std::uint16_t version = 0x0101;
    std::uint16_t highVersion = 0x0101;
    std::string description;
    std::string systemStatus;
    std::uint16_t maxSockets = 0;
    std::uint16_t maxDatagram = 0;
};
LibraryInfo Startup();
void Cleanup();

using Notify = std::function<void(Handle socket, unsigned event, int error)>;

// A non-blocking stream socket; NoSocket (and LastError) on failure. CloseMode::Reset sets
// the linger option on with time 0, so that closing the socket resets the connection.
Handle Open(Family family, CloseMode closeMode);
// Delivers the events of mask on context's thread until Close or until context is destroyed.
void Select(Handle socket, unsigned mask, QObject* context, Notify notify);
Family FamilyOf(Handle socket);
// Starts connecting: 0, or -1 with LastError; WouldBlock while the connect is in progress,
// and also when it failed at once (its error then arrives with the Connect event).
int Connect(Handle socket, const Address& address);
// Binds to address and listens (used by servers and tests of Accept).
int Listen(Handle socket, const Address& address, int backlog);
// The bound local address (for a port chosen by the system).
std::optional<Address> LocalAddress(Handle socket);
// A new socket for a pending connection (events selected like the listening socket's),
// or NoSocket with LastError (WouldBlock when none is pending).
Handle AcceptConnection(Handle socket, Address& peer);
// Bytes sent, or -1 with LastError. Never raises SIGPIPE.
long Send(Handle socket, std::span<const char> data);
// Bytes received (0: the peer closed), or -1 with LastError.
long Receive(Handle socket, std::span<char> buffer, ReceiveMode mode);
// 0, or -1 with LastError. Stops event delivery before the descriptor is closed.
int Close(Handle socket);

// An asynchronous name look-up. The result arrives as a queued call on context's thread; the
// calling thread never waits for the resolver. Destroying the look-up cancels it: no result
// is delivered afterwards.
class HostLookup {
public:
    // error: 0 or a code of ErrorFromResolver; addresses in the resolver's order.
    using Done = std::function<void(int error, const std::vector<Address>& addresses)>;

    HostLookup(std::string name, QObject* context, Done done);
    ~HostLookup();
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace sock
