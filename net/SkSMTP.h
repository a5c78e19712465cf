#pragma once
// TSkSMTP: an SMTP client (RFC 5321) over the socket session. Connect reads the greeting and
// sends HELO; SendMail composes TPostMessage as a MIME message (RFC 2045-2047: one text part,
// or multipart/mixed with base64 or UU attachments) and transfers it with RSET, MAIL FROM,
// RCPT TO, DATA and the end-of-data line; Disconnect sends QUIT.
//
// Beyond the plain protocol it keeps the wire clean: header fields, addresses and the HELO
// argument that hold a line break are refused before anything is sent; body lines are split
// at every CR or LF they contain so that no bare line end reaches the wire; a body with a line
// longer than 998 octets goes out quoted-printable; header values outside ASCII are written as
// RFC 2047 encoded words; a reply may span at most 100 lines and 64 KiB, and the time-out
// covers a whole reply. Every reply is read to its last line, and a server that closes the
// connection instead of replying, replies without a reply code, or mixes reply codes within one
// reply, fails the operation. DATA must be answered with 354: any other reply fails the send,
// and nothing but the goodbye follows. While the body is sent, a stall as long as the time-out
// aborts the send.
//
// Addresses go into MAIL FROM and RCPT TO only when they cannot reshape the command: an
// address holding "<", ">", white space or control characters, or longer than 254 octets, is
// refused by field name before anything is sent. A body that is not 7-bit (bytes 0x80 and
// above, or NUL) goes out quoted-printable, and is labelled UTF-8 when it holds bytes 0x80 and
// above while Charset says "us-ascii".
//
// The goodbye after a failure (a failed Connect or SendMail) waits at most FailedGoodbyeWait for
// its answer, so that a silent server costs one time-out, not two.
//
// SendMail encodes base64 attachments while it sends the body, piece by piece, so that the
// first byte goes out at once and a large attachment is never held encoded in memory; the
// bytes are those BuildMessage composes. Every attachment file is opened before the first
// command, and OnEncodeStart and OnEncodeEnd fire while the body is sent.

#include "core/FileStream.h"
#include "core/MemoryStream.h"
#include "net/LazyBody.h"
#include "net/PostMessage.h"
#include "net/SockSession.h"
#include "net/UUProcessor.h"
#include "net/UrStringList.h"

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>

enum class TSubType { mtPlain, mtEnriched, mtSgml, mtTabSeperated, mtHtml };

using THeaderInComplete = std::function<void(QObject* sender, bool& handled, int hiType)>;
using TFileItem = std::function<void(QObject* sender, const std::string& fileName)>;
using TRecipientNotFound = std::function<void(QObject* sender, const std::string& recipient)>;
using TMailListReturn = std::function<void(QObject* sender, const std::string& mailAddress)>;

class TSkSMTP : public TSockSession {
    Q_OBJECT

public:
    // Reply limits of SkipContinuation.
    static constexpr int MaxReplyLines = 100;
    static constexpr std::size_t MaxReplyBytes = 65536;
    // ESockError text when the server closes the connection instead of replying.
    static constexpr std::string_view ClosedText = "Connection closed by the server";
    // Longest time, in milliseconds, the goodbye (QUIT and its reply) may take after a failed
    // Connect or SendMail.
    static constexpr std::int32_t FailedGoodbyeWait = 1000;
    // Longest address MAIL FROM and RCPT TO carry (RFC 5321 4.5.3.1.3 less its brackets).
    static constexpr std::size_t MaxAddressOctets = 254;

    explicit TSkSMTP(QObject* owner = nullptr);
    ~TSkSMTP() override;

    // Connects, reads the greeting and exchanges HELO; fires this class's OnConnect.
    void Connect() override;
    // Sends QUIT and closes the socket, in every case. The goodbye takes at most QuitTimeOut
    // (when set), and at most FailedGoodbyeWait (or TimeOut, when shorter) after a failure.
    void Disconnect() override;
    void Abort() override;

    // Composes PostMessage and transfers it. Does nothing while another SendMail or Connect
    // runs (for instance when called from an event handler during one of their waits).
    void SendMail();
    // Fills FinalHeader and the body stream from PostMessage.
    void BuildMessage();
    // Appends attachment number index (1-based) to the body stream as one MIME part.
    void AttachFile(int index);
    // Reads the further lines of a multi-line reply; reply becomes its last line.
    void SkipContinuation(std::string& reply);
    // The address part of a recipient entry: inside "<…>", else after "…:", else the entry.
    static std::string ExtractAddress(std::string_view entry);
    // Empties the three recipient lists and the attachment list.
    void ClearParameters();

    // ---- published properties
    std::string UserID; // the argument of HELO
    UUMethods EncodeType = UUMethods::uuMime;
    bool ClearParams = true;
    TSubType SubType = TSubType::mtPlain;
    std::string Charset = "us-ascii";
    // Milliseconds the whole goodbye (sending QUIT and reading its reply) may take; 0: QUIT
    // is an ordinary command, each of its waits bounded by TimeOut.
    std::int32_t QuitTimeOut = 0;

    TPostMessage& PostMessage() { return postMessage_; }
    void SetPostMessage(const TPostMessage& message) { postMessage_ = message; }
    ZUrStringList& FinalHeader() { return finalHeader_; }
    void SetFinalHeader(const core::StringList& header) { finalHeader_.Assign(header); }
    // The body as composed by BuildMessage, dot transparency applied. SendMail leaves it
    // empty when it has base64 attachments: it encodes them while it sends the body.
    core::MemoryStream& BodyStream() { return body_; }
    const std::string& Boundary() const { return boundary_; }
    bool Busy() const { return busy_; }
    // The last line of the last whole reply read (what a refusal raises); LastReply is the
    // first line of a multi-line reply.
    const std::string& Reply() const { return reply_; }
    // Whether the last Connect or SendMail failed and no Disconnect has followed yet.
    bool Failed() const { return failed_; }

    // ---- events
    // This class's connect event: fires after the greeting and HELO succeeded. The session's
    // own event of the same name (socket connected) stays reachable as TSockSession::OnConnect.
    TNotifyEvent OnConnect;
    // A refused recipient (reply 301 or more to RCPT TO), with its entry; Reply() holds the
    // refusal. A handler may raise to end the send there, before DATA.
    TRecipientNotFound OnRecipientNotFound;
    THeaderInComplete OnHeaderIncomplete;
    TNotifyEvent OnSendStart;
    TNotifyEvent OnSuccess;
    TNotifyEvent OnFailure;
    TFileItem OnEncodeStart;
    TFileItem OnEncodeEnd;
    TMailListReturn OnMailListReturn; // no operation raises it
    TFileItem OnAttachmentNotFound;
    THandlerEvent OnAuthenticationFailed;

private:
    void DoConnect();
    void DoSendMail();
    // Runs a command and reads its whole reply; raises with the reply line when the reply
    // number reaches failAt (0: never).
    // An empty reply (the server closed the connection) raises ESockError ClosedText unless
    // replyRequired is false.
    std::string Command(std::string_view command, int failAt, bool replyRequired = true);
    // Reads one reply line (whose reply number is then set) without sending anything.
    std::string ReadReply();
    // QUIT and its reply within wait milliseconds.
    std::string BoundedQuit(std::int32_t wait);
    std::int32_t GoodbyeWait() const;
    void RefuseMalformedReply(const std::string& reply) const;
    void SendHeader();
    void SendBody();
    void ReserveBody();
    static std::string BodyText(const core::StringList& lines);
    // Fills FinalHeader and the body; with deferEncoding, base64 attachments are left to be
    // encoded while the body is read (the lazy body) instead of written into the body stream.
    void Compose(bool deferEncoding);
    std::string AttachmentHeader(const std::string& path) const;
    // Opens an attachment, firing OnAttachmentNotFound before the open error passes on.
    std::unique_ptr<core::FileStream> OpenAttachment(const std::string& path);
    void CheckMessageFields() const;
    void CheckEnvelope() const;

    TPostMessage postMessage_;
    ZUrStringList finalHeader_;
    core::MemoryStream body_;
    // The body SendMail sends when it has base64 attachments, and whether it does.
    mime::LazyBody lazyBody_;
    bool deferred_ = false;
    std::string boundary_;
    bool busy_ = false;
    bool failed_ = false;
    std::string reply_;
    // Set while a reply is being read: the time the whole reply must be in by.
    std::int64_t replyDeadline_ = 0;
    std::mt19937 random_;
};
