#include "net/SkSMTP.h"

#include "core/Exception.h"
#include "core/FileStream.h"
#include "net/BufferStream.h"
#include "net/MimeText.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// The HELO argument on the wire. Servers refuse 8-bit commands and command lines over 512
// octets, so a name outside ASCII (a customer's company name in Chinese, say) goes out as
// encoded words, which keep it readable, and a name too long for the line is cut (between
// encoded words).
std::string HeloArgument(const std::string& userId) {
    constexpr std::size_t kLongest = 255;
    if (mime::IsAscii(userId)) {
        return userId.substr(0, kLongest);
    }
    std::string words = mime::EncodedWords(userId);
    for (std::size_t fold = words.find("\r\n "); fold != std::string::npos;
         fold = words.find("\r\n ", fold)) {
        words.replace(fold, 3, " ");
    }
    if (words.size() > kLongest) {
        words.resize(words.rfind(' ', kLongest));
    }
    return words;
}

using Clock = std::chrono::steady_clock;

std::int64_t NowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

// Runs cleanup when the scope ends, however it ends.
template <typename Function> class ScopeExit {
public:
    explicit ScopeExit(Function function) : function_(std::move(function)) {}
    ~ScopeExit() { function_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    Function function_;
};

void RefuseLineBreak(std::string_view field, std::string_view value) {
    if (mime::HasLineBreak(value)) {
        throw core::Exception(std::string(field) +
                              " contains a line break or zero character and cannot be sent");
    }
}

// An address outside ASCII (a full-width "@" from an input method, say) would put 8-bit text
// into MAIL FROM, RCPT TO and the header; servers refuse it, so it is refused here, by name.
void RefuseNonAsciiAddress(std::string_view field, std::string_view address) {
    if (!mime::IsAscii(address)) {
        throw core::Exception(std::string(field) + " \"" + std::string(address) +
                              "\" holds characters outside ASCII and cannot be sent");
    }
}

// An address is put between the angle brackets of MAIL FROM or RCPT TO as it is: brackets or
// white space would end it early and add parameters of the sender's choosing ("x@y> SIZE=1
// <x"), control characters do not belong on a command line, and a longer address makes the
// line longer than servers accept.
void RefuseUnsafeAddress(std::string_view field, std::string_view address) {
    const bool unsafe = std::any_of(address.begin(), address.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return c == '<' || c == '>' || byte <= 0x20 || byte == 0x7F;
    });
    if (unsafe) {
        throw core::Exception(std::string(field) + " \"" + std::string(address) +
                              "\" holds \"<\", \">\", white space or control characters and "
                              "cannot be sent");
    }
    if (address.size() > TSkSMTP::MaxAddressOctets) {
        throw core::Exception(std::string(field) + " is longer than " +
                              std::to_string(TSkSMTP::MaxAddressOctets) +
                              " octets and cannot be sent");
    }
}

void RefuseUnsafeAddresses(std::string_view field, const core::StringList& entries) {
    for (const auto& entry : entries) {
        const std::string address = TSkSMTP::ExtractAddress(entry);
        // An entry that yields no address is skipped, not sent.
        if (!address.empty()) {
            RefuseUnsafeAddress(field, address);
        }
    }
}

void RefuseLineBreaks(std::string_view field, const core::StringList& entries) {
    for (const auto& entry : entries) {
        RefuseLineBreak(field, entry);
    }
}

void RefuseNonAsciiAddresses(std::string_view field, const core::StringList& entries) {
    for (const auto& entry : entries) {
        RefuseNonAsciiAddress(field, TSkSMTP::ExtractAddress(entry));
    }
}

// Whether a reply line begins with three digits.
bool HasReplyCode(std::string_view line) {
    return line.size() >= 3 &&
           std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; });
}

void WriteText(core::Stream& stream, std::string_view text) {
    stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

} // namespace

TSkSMTP::TSkSMTP(QObject* owner) : TSockSession(owner), random_(std::random_device{}()) {
    Port = 25;
    lazyBody_.OnEncodeStart = [this](const std::string& path) {
        core::Fire(OnEncodeStart, this, path);
    };
    lazyBody_.OnEncodeEnd = [this](const std::string& path) {
        core::Fire(OnEncodeEnd, this, path);
    };
}

TSkSMTP::~TSkSMTP() = default;

void TSkSMTP::Abort() {
    TSockSession::Abort();
}

// ---- replies

std::string TSkSMTP::ReadReply() {
    std::string line = ReadLn();
    ReplyNumber = 0;
    std::size_t digits = 0;
    while (digits < line.size() && digits < 10 && line[digits] >= '0' && line[digits] <= '9') {
        ++digits;
    }
    if (digits > 0) {
        const long long value = std::stoll(line.substr(0, digits));
        if (value < -32768 || value > 32767) {
            throw core::ERangeError("Range check error");
        }
        ReplyNumber = static_cast<std::int16_t>(value);
    }
    return line;
}

void TSkSMTP::SkipContinuation(std::string& reply) {
    const bool ownDeadline = replyDeadline_ == 0;
    if (ownDeadline && TimeOut > 0) {
        replyDeadline_ = NowMilliseconds() + TimeOut;
    }
    const std::int32_t savedTimeOut = TimeOut;
    const ScopeExit restore([&] {
        TimeOut = savedTimeOut;
        if (ownDeadline) {
            replyDeadline_ = 0;
        }
    });
    // The code every further line must carry: all lines of a reply share one (RFC 5321 4.2.1).
    const std::string code = HasReplyCode(reply) ? reply.substr(0, 3) : std::string();
    int lines = 1;
    std::size_t bytes = reply.size();
    while (!reply.empty() && (reply[0] == ' ' || (reply.size() > 3 && reply[3] == '-'))) {
        if (savedTimeOut > 0) {
            // Each further line may take only what is left of the reply's time.
            const std::int64_t left = replyDeadline_ - NowMilliseconds();
            if (left <= 0) {
                Canceled = false;
                throw EAbortError("Socket readln aborted");
            }
            TimeOut = static_cast<std::int32_t>(left);
        }
        reply = ReadLn();
        ++lines;
        bytes += reply.size();
        if (lines > MaxReplyLines || bytes > MaxReplyBytes) {
            throw ESockError("Reply too long: more than " + std::to_string(MaxReplyLines) +
                             " lines or " + std::to_string(MaxReplyBytes) + " bytes");
        }
        // A line of another code (or of none) makes the reply ambiguous: "220-Welcome" followed
        // by "554 No service" must not pass for a greeting. It is refused, with that line as
        // the message, like a refusal. Lines that begin with a blank continue the reply.
        if (!code.empty() && !reply.empty() && reply[0] != ' ' && !reply.starts_with(code)) {
            throw core::Exception(reply);
        }
    }
}

// A reply without a reply code (a peer that does not speak SMTP, or garbage) would count as
// acceptance, since its number 0 is below every threshold; it is refused instead, with the
// line as the message, like a refusal.
void TSkSMTP::RefuseMalformedReply(const std::string& reply) const {
    if (ReplyNumber < 100 || ReplyNumber > 599) {
        throw core::Exception(reply);
    }
}

std::string TSkSMTP::Command(std::string_view command, int failAt, bool replyRequired) {
    replyDeadline_ = TimeOut > 0 ? NowMilliseconds() + TimeOut : 0;
    const ScopeExit clear([&] { replyDeadline_ = 0; });
    std::string reply = Transaction(command);
    if (reply.empty() && replyRequired) {
        // The server closed the connection: nothing it was sent can count as accepted.
        throw ESockError(std::string(ClosedText));
    }
    // Multi-line replies are read to their last line for every command, so that the next
    // command is not answered by a continuation line of this one.
    SkipContinuation(reply);
    reply_ = reply;
    if (replyRequired) {
        RefuseMalformedReply(reply);
    }
    if (failAt > 0 && ReplyNumber >= failAt) {
        throw core::Exception(reply);
    }
    return reply;
}

// ---- connection

void TSkSMTP::Connect() {
    const bool wasBusy = busy_;
    busy_ = true;
    bool greeted = false;
    {
        const ScopeExit done([&] {
            if (!wasBusy) {
                busy_ = false;
            }
        });
        failed_ = false;
        try {
            RefuseLineBreak("UserID", UserID);
            TSockSession::Connect();
        } catch (...) {
            failed_ = true;
            throw;
        }
        try {
            DoConnect();
            greeted = true;
        } catch (...) {
            // The goodbye after a failure waits only briefly for its answer.
            failed_ = true;
            try {
                Disconnect();
            } catch (...) {
                // The first failure is the one the caller needs to see.
            }
            throw;
        }
    }
    if (greeted) {
        core::Fire(OnConnect, this);
    }
}

void TSkSMTP::DoConnect() {
    replyDeadline_ = TimeOut > 0 ? NowMilliseconds() + TimeOut : 0;
    std::string greeting;
    {
        const ScopeExit clear([&] { replyDeadline_ = 0; });
        greeting = ReadReply();
        if (greeting.empty()) {
            throw ESockError(std::string(ClosedText));
        }
        const std::int16_t number = ReplyNumber;
        SkipContinuation(greeting);
        reply_ = greeting;
        ReplyNumber = number;
        RefuseMalformedReply(greeting);
    }
    if (ReplyNumber >= 400) {
        throw core::Exception(greeting);
    }
    int attempts = 0;
    while (true) {
        Command("HELO " + HeloArgument(UserID), 0);
        if (ReplyNumber < 300) {
            break;
        }
        if (attempts > 0 || !OnAuthenticationFailed) {
            throw core::Exception("Authentication failed");
        }
        bool handled = false;
        OnAuthenticationFailed(this, handled);
        if (!handled) {
            throw core::Exception("Authentication failed");
        }
        RefuseLineBreak("UserID", UserID);
        ++attempts;
    }
}

// The limit of the whole goodbye; 0 when QUIT is an ordinary command under TimeOut.
std::int32_t TSkSMTP::GoodbyeWait() const {
    std::int32_t wait = QuitTimeOut > 0 ? QuitTimeOut : 0;
    if (failed_) {
        const std::int32_t limit =
            TimeOut > 0 ? std::min(TimeOut, FailedGoodbyeWait) : FailedGoodbyeWait;
        wait = wait > 0 ? std::min(wait, limit) : limit;
    }
    return wait;
}

// Transaction "QUIT" with one deadline for sending the command and reading the whole reply:
// after a send that stalled, even the command may have to wait for room.
std::string TSkSMTP::BoundedQuit(std::int32_t wait) {
    const std::int64_t deadline = NowMilliseconds() + wait;
    const std::int32_t savedTimeOut = TimeOut;
    const ScopeExit restore([&] {
        TimeOut = savedTimeOut;
        replyDeadline_ = 0;
    });
    TimeOut = wait;
    replyDeadline_ = deadline;
    StatusMessage(8, "Transaction");
    Writeln("QUIT");
    const std::int64_t left = deadline - NowMilliseconds();
    if (left <= 0) {
        throw EAbortError("Socket readln aborted");
    }
    TimeOut = static_cast<std::int32_t>(left);
    std::string reply = ReadReply();
    LastReply = reply;
    if (!reply.empty()) {
        StatusMessage(1, reply);
    }
    SkipContinuation(reply);
    reply_ = reply;
    return reply;
}

void TSkSMTP::Disconnect() {
    Canceled = false;
    const std::int32_t wait = GoodbyeWait();
    failed_ = false;
    std::string reply;
    try {
        reply = wait > 0 ? BoundedQuit(wait) : Command("QUIT", 0, false);
    } catch (...) {
        TSockSession::Disconnect();
        throw;
    }
    const std::int16_t number = ReplyNumber;
    TSockSession::Disconnect();
    if (number >= 340) {
        throw core::Exception(reply);
    }
}

// ---- sending

void TSkSMTP::SendMail() {
    if (busy_) {
        return;
    }
    busy_ = true;
    bool success = false;
    {
        const ScopeExit done([&] {
            busy_ = false;
            // The attachment files stay open only while the message is sent.
            lazyBody_.Clear();
            deferred_ = false;
        });
        try {
            DoSendMail();
        } catch (...) {
            failed_ = true;
            throw;
        }
        success = true;
    }
    if (success) {
        core::Fire(OnSuccess, this);
    }
}

void TSkSMTP::DoSendMail() {
    // Base64 attachments are encoded while the body is sent, not before the first command.
    Compose(true);
    CheckConnection();

    auto& message = postMessage_;
    int attempts = 0;
    while (message.FromAddress.empty() ||
           (message.ToAddress.Empty() && message.ToCarbonCopy.Empty() &&
            message.ToBlindCarbonCopy.Empty())) {
        if (attempts > 0 || !OnHeaderIncomplete) {
            throw core::Exception("Incomplete Header");
        }
        bool handled = false;
        OnHeaderIncomplete(this, handled, message.FromAddress.empty() ? 1 : 2);
        if (!handled) {
            throw core::Exception("Incomplete Header");
        }
        ++attempts;
    }
    // A handler may have filled the envelope: it must be as clean as the header.
    CheckEnvelope();

    core::Fire(OnSendStart, this);
    Command("RSET", 400);
    Command("MAIL FROM:<" + message.FromAddress + ">", 400);
    for (const core::StringList* list :
         {&message.ToAddress, &message.ToCarbonCopy, &message.ToBlindCarbonCopy}) {
        for (const auto& entry : *list) {
            const std::string address = ExtractAddress(entry);
            if (address.empty()) {
                continue;
            }
            Command("RCPT TO:<" + address + ">", 0);
            if (ReplyNumber >= 301) {
                core::Fire(OnRecipientNotFound, this, entry);
            }
        }
    }
    const std::string dataReply = Command("DATA", 400);
    if (ReplyNumber != 354) {
        // Only 354 opens the data: after any other reply (a 250 among them) the header and
        // body would be read as commands.
        throw core::Exception(dataReply);
    }
    SendHeader();
    SendBody();
    const std::string reply = Command(".", 0);
    if (ReplyNumber >= 400) {
        core::Fire(OnFailure, this);
        throw core::Exception(reply);
    }
    if (ClearParams) {
        ClearParameters();
    }
}

// The header text, an empty line that ends it and one more that begins the body. Write
// carries at most 65 535 bytes, so a long header goes in pieces.
void TSkSMTP::SendHeader() {
    const std::string text = finalHeader_.Text() + "\r\n\r\n";
    constexpr std::size_t piece = 60000;
    for (std::size_t start = 0; start < text.size(); start += piece) {
        Write(std::string_view(text).substr(start, piece));
    }
}

// The body goes out with SendStream, which has no time-out of its own. A server that stops
// reading would hold the client forever, so the time-out runs while the body is sent and is
// restarted whenever bytes go out: only a stall as long as the time-out aborts the send.
void TSkSMTP::SendBody() {
    core::Stream& body = deferred_ ? static_cast<core::Stream&>(lazyBody_) : body_;
    if (TimeOut <= 0) {
        SendStream(body);
        return;
    }
    const TNotifyEvent userHandler = OnPacketSent;
    const ScopeExit restore([&] {
        TimerOff();
        OnPacketSent = userHandler;
    });
    OnPacketSent = [this, userHandler](QObject* sender) {
        TimerOff();
        TimerOn();
        core::Fire(userHandler, sender);
    };
    TimerOn();
    SendStream(body);
}

void TSkSMTP::ClearParameters() {
    postMessage_.ToAddress.Clear();
    postMessage_.ToCarbonCopy.Clear();
    postMessage_.ToBlindCarbonCopy.Clear();
    postMessage_.Attachments.Clear();
}

std::string TSkSMTP::ExtractAddress(std::string_view entry) {
    // The second field of the entry split at the delimiter: the text after its first
    // occurrence up to the next one (or the end).
    const auto secondField = [entry](char delimiter) {
        const auto first = entry.find(delimiter);
        const auto next = entry.find(delimiter, first + 1);
        return entry.substr(first + 1, next == std::string_view::npos ? next : next - first - 1);
    };
    if (entry.find('<') != std::string_view::npos) {
        const std::string_view field = secondField('<');
        return std::string(field.substr(0, field.find('>')));
    }
    if (entry.find(':') != std::string_view::npos) {
        return std::string(secondField(':'));
    }
    return std::string(entry);
}

// ---- composition

void TSkSMTP::CheckEnvelope() const {
    RefuseLineBreak("FromAddress", postMessage_.FromAddress);
    RefuseLineBreaks("ToAddress", postMessage_.ToAddress);
    RefuseLineBreaks("ToCarbonCopy", postMessage_.ToCarbonCopy);
    RefuseLineBreaks("ToBlindCarbonCopy", postMessage_.ToBlindCarbonCopy);
    RefuseNonAsciiAddress("FromAddress", postMessage_.FromAddress);
    RefuseNonAsciiAddresses("ToAddress", postMessage_.ToAddress);
    RefuseNonAsciiAddresses("ToCarbonCopy", postMessage_.ToCarbonCopy);
    RefuseNonAsciiAddresses("ToBlindCarbonCopy", postMessage_.ToBlindCarbonCopy);
    RefuseUnsafeAddress("FromAddress", postMessage_.FromAddress);
    RefuseUnsafeAddresses("ToAddress", postMessage_.ToAddress);
    RefuseUnsafeAddresses("ToCarbonCopy", postMessage_.ToCarbonCopy);
    RefuseUnsafeAddresses("ToBlindCarbonCopy", postMessage_.ToBlindCarbonCopy);
}

void TSkSMTP::CheckMessageFields() const {
    const auto& message = postMessage_;
    RefuseLineBreak("FromName", message.FromName);
    RefuseLineBreak("Subject", message.Subject);
    RefuseLineBreak("LocalProgram", message.LocalProgram);
    RefuseLineBreak("Date", message.Date);
    RefuseLineBreak("ReplyTo", message.ReplyTo);
    RefuseLineBreaks("Attachments", message.Attachments);
    RefuseLineBreak("Charset", Charset);
    CheckEnvelope();
}

// The lines, each followed by CR LF, with the transparency rule applied.
std::string TSkSMTP::BodyText(const core::StringList& lines) {
    std::string text;
    for (const auto& line : lines) {
        if (!line.empty() && line[0] == '.') {
            text += '.';
        }
        text += line;
        text += "\r\n";
    }
    return text;
}

void TSkSMTP::BuildMessage() {
    Compose(false);
}

void TSkSMTP::Compose(bool deferEncoding) {
    CheckMessageFields();
    const auto& message = postMessage_;

    const core::StringList lines = mime::SplitLineBreaks(message.Body);
    // A body that is not 7-bit text (a line over 998 octets, bytes 0x80 and above, a zero
    // byte) goes out quoted-printable; 8-bit bytes under a US-ASCII label are labelled UTF-8.
    const bool eightBit = mime::HasEightBit(lines);
    const bool quoted = eightBit || mime::HasLongLine(lines) || mime::HasZero(lines);
    const std::string charset =
        eightBit && mime::IsUsAsciiCharset(Charset) ? std::string("UTF-8") : Charset;

    finalHeader_.Clear();
    finalHeader_.Add("From: " + mime::DisplayName(message.FromName) + "<" + message.FromAddress +
                     ">");
    if (!message.ToAddress.Empty()) {
        finalHeader_.Add(mime::AddressLine("To", message.ToAddress));
    }
    if (!message.ToCarbonCopy.Empty()) {
        finalHeader_.Add(mime::AddressLine("CC", message.ToCarbonCopy));
    }
    finalHeader_.SetHeaderValue("Subject", mime::UnstructuredValue(message.Subject));
    finalHeader_.SetHeaderValue("X-Mailer", mime::UnstructuredValue(message.LocalProgram));
    finalHeader_.SetHeaderValue("Reply-To", mime::EntryValue(message.ReplyTo));
    finalHeader_.SetHeaderValue("Date", mime::UnstructuredValue(message.Date));
    finalHeader_.Add("Mime-Version: 1.0");

    const bool multipart = !message.Attachments.Empty();
    if (multipart) {
        boundary_ = "====================54535";
        std::uniform_int_distribution<int> letter(0, 24);
        for (int i = 0; i < 6; ++i) {
            boundary_ += static_cast<char>('a' + letter(random_));
        }
        boundary_ += "====";
        finalHeader_.Add("Content-Type: multipart/mixed; boundary=\"" + boundary_ + "\"");
    } else {
        const char* type = "text/plain";
        switch (SubType) {
        case TSubType::mtEnriched:
            type = "text/enriched";
            break;
        case TSubType::mtSgml:
            type = "text/sgml";
            break;
        case TSubType::mtTabSeperated:
            type = "text/tab-separated-values";
            break;
        case TSubType::mtHtml:
            type = "text/html";
            break;
        case TSubType::mtPlain:
            break;
        }
        finalHeader_.Add(std::string("Content-Type: ") + type + "; charset=" + charset);
        if (quoted) {
            finalHeader_.Add("Content-Transfer-Encoding: quoted-printable");
        }
    }

    std::string text;
    if (multipart) {
        text = "--" + boundary_ + "\r\nContent-Type: text/plain; charset=" + charset + "\r\n";
        if (quoted) {
            text += "Content-Transfer-Encoding: quoted-printable\r\n";
        }
        text += "\r\n";
    }
    text += BodyText(quoted ? mime::QuotedPrintable(lines) : lines);

    body_.Clear();
    lazyBody_.Clear();
    deferred_ = multipart && deferEncoding && EncodeType == UUMethods::uuMime;
    if (deferred_) {
        // Every file is opened now, so that a missing one fails the send before anything is
        // sent; the encoding itself happens while the body goes out.
        lazyBody_.AddText(text);
        for (const auto& path : message.Attachments) {
            lazyBody_.AddText(AttachmentHeader(path));
            std::unique_ptr<core::FileStream> input = OpenAttachment(path);
            const std::int64_t size = input->Size();
            lazyBody_.AddBase64(std::move(input), path, size);
        }
        lazyBody_.AddText("--" + boundary_ + "--\r\n");
        return;
    }
    ReserveBody();
    WriteText(body_, text);
    if (multipart) {
        for (int index = 1; index <= message.Attachments.Count(); ++index) {
            AttachFile(index);
        }
        WriteText(body_, "--" + boundary_ + "--\r\n");
    }
}

std::string TSkSMTP::AttachmentHeader(const std::string& path) const {
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const bool uu = EncodeType == UUMethods::uuCode;
    return "--" + boundary_ +
           "\r\nContent-Type: application/octet-stream; name=" + mime::QuotedFileName(name) +
           "\r\nContent-Transfer-Encoding: " + (uu ? "x-uuencode" : "base64") +
           "\r\nContent-Disposition: attachment; filename=" + mime::QuotedFileName(name) +
           "\r\n\r\n";
}

std::unique_ptr<core::FileStream> TSkSMTP::OpenAttachment(const std::string& path) {
    try {
        return std::make_unique<core::FileStream>(path, core::FileMode::OpenRead);
    } catch (const core::EFOpenError&) {
        core::Fire(OnAttachmentNotFound, this, path);
        throw;
    }
}

// Gives the body stream room for the encoded attachments up front: growing a large stream
// step by step costs more (copies and fresh pages at every step) than the encoding itself.
void TSkSMTP::ReserveBody() {
    std::uintmax_t expected = 0;
    for (const auto& path : postMessage_.Attachments) {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        if (!error) {
            // Lines of 45 bytes become 62 characters; a few hundred bytes of part header.
            expected += (size + 44) / 45 * 62 + 512;
        }
    }
    if (expected > 0) {
        // A memory stream keeps its capacity when it shrinks.
        body_.SetSize(static_cast<std::int64_t>(expected));
        body_.SetSize(0);
    }
}

void TSkSMTP::AttachFile(int index) {
    const std::string& path = postMessage_.Attachments[index - 1];
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const bool uu = EncodeType == UUMethods::uuCode;

    WriteText(body_, AttachmentHeader(path));
    const std::unique_ptr<core::FileStream> input = OpenAttachment(path);
    // Base64 lines never begin with ".", so they are encoded straight onto the end of the
    // body. UU lines may (the length character of 14 bytes is "."): they are encoded into a
    // stream of their own and copied with the transparency rule, between the begin and end
    // lines that make the part decodable by mail readers.
    core::MemoryStream encoded;
    core::Stream& target = uu ? static_cast<core::Stream&>(encoded) : body_;
    {
        TS_BufferStream output(target);
        TSkUUProcessor encoder;
        encoder.SetMethod(EncodeType);
        encoder.InputStream = input.get();
        encoder.OutputStream = &output;
        core::Fire(OnEncodeStart, this, path);
        encoder.Encode(); // ends by rewinding the output, which writes the buffer through
        core::Fire(OnEncodeEnd, this, path);
    }
    if (uu) {
        const auto bytes = encoded.Bytes();
        // The begin line is not a header: bytes outside ASCII in the name become '_'.
        std::string plainName = name;
        for (char& c : plainName) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                c = '_';
            }
        }
        WriteText(body_, "begin 644 " + plainName + "\r\n");
        mime::WriteDotStuffed(
            body_, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        WriteText(body_, "end\r\n");
    } else {
        body_.Seek(0, core::SeekOrigin::End);
    }
}
