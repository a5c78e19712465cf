#pragma once
// TSockSession: a TCP client session with synchronous operations over an asynchronous socket.
//
// Socket and name look-up notifications arrive on the user-interface thread through the event
// loop; every operation waits for its condition while the application keeps handling its
// messages, so an event handler may call Cancel or Abort during any wait. Progress is reported
// as status texts filtered by ReportLevel; failures raise ESockError, EAbortError or
// core::Exception with fixed texts.

#include "core/Component.h"
#include "core/Events.h"
#include "core/Exception.h"
#include "core/StringList.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace core {
class Stream;
}
class TThreadTimer;

// Socket and look-up failures.
class ESockError : public core::Exception {
public:
    using core::Exception::Exception;
};

// A send or read that was cancelled or timed out.
class EAbortError : public ESockError {
public:
    using ESockError::ESockError;
};

using TNotifyEvent = core::NotifyEvent;
using THandlerEvent = std::function<void(QObject* sender, bool& handled)>;
using TOnStatus = std::function<void(QObject* sender, const std::string& status)>;
using TOnHostResolved = std::function<void(QObject* sender)>;
using TOnSockError = std::function<void(QObject* sender, std::uint16_t errorNumber,
                                        const std::string& errorMessage)>;

// A message of the session's notification channel.
struct TSockMessage {
    std::uint32_t Msg = 0;
    std::uintptr_t WParam = 0;
    std::intptr_t LParam = 0;
    std::intptr_t Result = 0;
};

class TSockSession : public core::Component {
    Q_OBJECT

public:
    // Message numbers of the notification channel.
    static constexpr std::uint32_t SocketMessage = 0x0465;     // low word: event, high: error
    static constexpr std::uint32_t LookupDoneMessage = 0x0466; // high word of LParam: error
    // Socket events in the low word of a SocketMessage.
    static constexpr std::uint16_t FdRead = 1;
    static constexpr std::uint16_t FdWrite = 2;
    static constexpr std::uint16_t FdOob = 4;
    static constexpr std::uint16_t FdAccept = 8;
    static constexpr std::uint16_t FdConnect = 16;
    static constexpr std::uint16_t FdClose = 32;

    static constexpr std::uint16_t InvalidSocket = 0xFFFF;
    // Bytes of the line buffer a line, a chunk or a discarded input may fill.
    static constexpr std::size_t LineBufferSize = 65536;
    // ESockError text of ReadLn when no line feed comes within LineBufferSize bytes.
    static constexpr std::string_view LineTooLongText = "Line too long";

    explicit TSockSession(QObject* owner = nullptr);
    ~TSockSession() override;
    TSockSession(const TSockSession&) = delete;
    TSockSession& operator=(const TSockSession&) = delete;

    // ---- published properties and events
    std::string Host; // host name or dotted-decimal address
    std::int32_t Port = 0;
    std::int32_t TimeOut = 0; // milliseconds per waiting operation; 0: no time-out
    std::int32_t ReportLevel = 1;
    TNotifyEvent OnDisconnect;
    TNotifyEvent OnConnect;
    THandlerEvent OnInvalidHost;
    TOnHostResolved OnHostResolved;
    TOnStatus OnStatus;
    TNotifyEvent OnConnectionFailed;

    // ---- public events
    TNotifyEvent OnDataReady;
    TNotifyEvent OnAccept;
    TOnSockError OnError;
    THandlerEvent OnConnectionRequired;
    TNotifyEvent OnPacketSent;

    // ---- public state
    std::int32_t BytesSent = 0;  // bytes handed to the socket by the current SendStream
    std::int32_t BytesTotal = 0; // size of the stream SendStream is sending
    bool Canceled = false;       // cancel request, tested by every wait
    bool Destroying = false;
    std::int32_t LastErrorNo = 0; // last socket error code read (socket-library numbering)
    std::string Status;           // last status text reported
    bool Succeed = false;         // whether the last notification carried no error
    bool TimedOut = false;
    bool DataGate = false; // set when a look-up completes or the time-out fires
    std::string LastReply; // last line read by Transaction, line end included
    std::int16_t ReplyNumber = 0;
    bool Connected = false;

    // Description lines of the socket layer, filled by the first session only.
    core::StringList& WSAInfo();
    // The time-out timer (owned).
    TThreadTimer& Timer();
    // The current socket; InvalidSocket when there is none.
    std::uint16_t SocketHandle() const;
    // The remote address as text ("192.0.2.1", "::1"); empty while it is 0.
    std::string RemoteAddress() const;
    // Sessions that currently hold the socket library.
    static int InstanceCount();

    // ---- virtual operations
    // Waits for and accepts an incoming connection; returns its socket.
    virtual std::uint16_t Accept();
    // Resolves Host and connects to Port; returns when connected or raises.
    virtual void Connect();
    virtual void Disconnect();
    // Writeln(command), ReadLn; sets LastReply and ReplyNumber; returns the reply line.
    virtual std::string Transaction(std::string_view command);
    virtual void Abort();

    // ---- operations
    void Cancel();
    void CheckConnection();
    // Sends text unchanged (up to its first zero character, at most 65 535 bytes).
    void Write(std::string_view text);
    void Writeln(std::string_view text);
    // Sends length bytes; length 0 sends the zero-terminated string at buffer.
    void SendBuffer(const char* buffer, std::uint16_t length);
    // One line including its line feed; "" when the peer closed or the socket is not connected.
    std::string ReadLn();
    // Sends the whole stream from its start.
    void SendStream(core::Stream& stream);
    bool DataAvailable();
    // Discards up to 65 536 bytes of pending input.
    void ClearInput();
    void ResolveHost();
    // Closes the socket and, unless the session is being destroyed, prepares a fresh one.
    void RequestCloseSocket();
    std::string LookupErrorMessage(std::uint16_t code);
    // Reads the last socket error; raises ESockError unless it is ignored or not above 10000.
    void CheckSocketError(std::uint16_t ignored, std::string& text);
    void StatusMessage(std::uint8_t level, std::string_view text);
    void TimerOn();
    void TimerOff();
    void TimerTriggered(QObject* sender);
    // Handles a message of the notification channel.
    void WndProc(TSockMessage& message);

protected:
    void InitializeWinsock();

private:
    struct Private;
    std::unique_ptr<Private> d_;
};
