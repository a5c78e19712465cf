#include "net/SkSMTP.h"

#include "core/Exception.h"
#include "core/FileStream.h"
#include "net/BufferStream.h"

#include <QString>
#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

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

// ---- text checks and encodings of the header

bool HasLineBreak(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void RefuseLineBreak(std::string_view field, std::string_view value) {
    if (HasLineBreak(value)) {
        throw core::Exception(std::string(field) +
                              " contains a line break or zero character; the message is "
                              "not sent");
    }
}

void RefuseLineBreaks(std::string_view field, const core::StringList& entries) {
    for (const auto& entry : entries) {
        RefuseLineBreak(field, entry);
    }
}

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The text as UTF-8: valid UTF-8 stays as it is, anything else goes through Qt's decoder,
// which replaces the bytes that do not decode.
std::string AsUtf8(std::string_view text) {
    const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const QByteArray encoded = decoded.toUtf8();
    return {encoded.constData(), static_cast<std::size_t>(encoded.size())};
}

std::string Base64(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned bits = (static_cast<unsigned char>(bytes[i]) << 16) |
                              (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                              static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[bits >> 18];
        out += alphabet[(bits >> 12) & 63];
        out += alphabet[(bits >> 6) & 63];
        out += alphabet[bits & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned bits = static_cast<unsigned char>(bytes[i]) << 16;
        out += alphabet[bits >> 18];
        out += alphabet[(bits >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned bits = (static_cast<unsigned char>(bytes[i]) << 16) |
                              (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += alphabet[bits >> 18];
        out += alphabet[(bits >> 12) & 63];
        out += alphabet[(bits >> 6) & 63];
        out += '=';
    }
    return out;
}

// RFC 2047 encoded words (UTF-8, base64), at most 45 octets each so that a word stays within
// 75 characters, never splitting a character; several words are folded onto continuation
// lines.
std::string EncodedWords(std::string_view text) {
    const std::string utf8 = AsUtf8(text);
    std::string out;
    std::size_t start = 0;
    while (start < utf8.size()) {
        std::size_t end = std::min(start + 45, utf8.size());
        // Step back over continuation bytes so the word ends on a character boundary.
        while (end < utf8.size() && end > start + 1 &&
               (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) {
            --end;
        }
        if (!out.empty()) {
            out += "\r\n ";
        }
        out += "=?UTF-8?B?" + Base64(std::string_view(utf8).substr(start, end - start)) + "?=";
        start = end;
    }
    return out;
}

// An unstructured value (subject, mailer name, date): encoded words when it holds characters
// outside ASCII or is too long to stand on one line.
std::string UnstructuredValue(std::string_view value) {
    if (IsAscii(value) && value.size() <= 900) {
        return std::string(value);
    }
    return EncodedWords(value);
}

// A display name: encoded words when it holds characters outside ASCII, followed by a blank
// so that the word stands apart from the address that follows.
std::string DisplayName(std::string_view name) {
    if (IsAscii(name)) {
        return std::string(name);
    }
    return EncodedWords(name) + " ";
}

// A recipient entry as written, its display name (the text before '<') encoded when it holds
// characters outside ASCII.
std::string EntryValue(std::string_view entry) {
    if (IsAscii(entry)) {
        return std::string(entry);
    }
    const auto bracket = entry.find('<');
    if (bracket == std::string_view::npos) {
        return EncodedWords(entry);
    }
    std::string_view name = entry.substr(0, bracket);
    while (!name.empty() && name.back() == ' ') {
        name.remove_suffix(1);
    }
    const std::string_view address = entry.substr(bracket);
    return (name.empty() ? std::string() : DisplayName(name)) +
           (IsAscii(address) ? std::string(address) : AsUtf8(address));
}

// "Name: a,b,c"; entries go onto continuation lines when the line would be too long.
std::string AddressLine(std::string_view name, const core::StringList& entries) {
    std::vector<std::string> values;
    std::size_t length = name.size() + 2;
    for (const auto& entry : entries) {
        values.push_back(EntryValue(entry));
        length += values.back().size() + 1;
    }
    const std::string separator = length > TSkSMTP::MaxLineOctets ? ",\r\n " : ",";
    std::string line = std::string(name) + ": ";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            line += separator;
        }
        line += values[i];
    }
    return line;
}

// ---- body lines

// Splits every line at each CR, LF or CR LF it contains, so that every line of the result
// ends only with the CR LF the body stream adds.
core::StringList SplitLineBreaks(const core::StringList& lines) {
    core::StringList result;
    for (const auto& line : lines) {
        if (line.find_first_of("\r\n") == std::string::npos) {
            result.Add(line);
            continue;
        }
        std::size_t start = 0;
        while (true) {
            const std::size_t end = line.find_first_of("\r\n", start);
            if (end == std::string::npos) {
                result.Add(line.substr(start));
                break;
            }
            result.Add(line.substr(start, end - start));
            start = end +
                    ((line[end] == '\r' && end + 1 < line.size() && line[end + 1] == '\n') ? 2 : 1);
        }
    }
    return result;
}

bool HasLongLine(const core::StringList& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.size() > TSkSMTP::MaxLineOctets;
    });
}

// Quoted-printable (RFC 2045 6.7): each line becomes one or more lines of at most 76
// characters, joined by soft line breaks; '=', control and 8-bit octets, and blanks at the
// end of a line are written as "=XX".
core::StringList QuotedPrintable(const core::StringList& lines) {
    static constexpr char hex[] = "0123456789ABCDEF";
    core::StringList result;
    for (const auto& line : lines) {
        std::string out;
        std::size_t column = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            const bool last = i + 1 == line.size();
            const bool literal =
                (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last);
            const std::size_t width = literal ? 1 : 3;
            // Room for the piece and, unless it ends the line, a soft break after it.
            if (column + width > (last ? 76u : 75u)) {
                out += "=";
                result.Add(std::move(out));
                out.clear();
                column = 0;
            }
            if (literal) {
                out += static_cast<char>(c);
            } else {
                out += '=';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
            column += width;
        }
        result.Add(std::move(out));
    }
    return result;
}

// Appends the lines, each followed by CR LF; a line that begins with "." gets one more "."
// (the transparency rule of SMTP).
void WriteDotStuffed(core::Stream& stream, std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        if (text[start] == '.') {
            stream.WriteBuffer(".", 1);
        }
        stream.WriteBuffer(text.data() + start, static_cast<std::int64_t>(end - start));
        start = end;
    }
}

void WriteText(core::Stream& stream, std::string_view text) {
    stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

std::string QuotedFileName(std::string_view name) {
    std::string quoted = "\"";
    const std::string value = IsAscii(name) ? std::string(name) : EncodedWords(name);
    for (const char c : value) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

TSkSMTP::TSkSMTP(QObject* owner) : TSockSession(owner), random_(std::random_device{}()) {
    Port = 25;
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
        RefuseLineBreak("UserID", UserID);
        TSockSession::Connect();
        try {
            DoConnect();
            greeted = true;
        } catch (...) {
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
        ReplyNumber = number;
    }
    if (ReplyNumber >= 400) {
        throw core::Exception(greeting);
    }
    int attempts = 0;
    while (true) {
        Command("HELO " + UserID, 0);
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

void TSkSMTP::Disconnect() {
    Canceled = false;
    std::string reply;
    try {
        reply = Command("QUIT", 0, false);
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
        const ScopeExit done([&] { busy_ = false; });
        DoSendMail();
        success = true;
    }
    if (success) {
        core::Fire(OnSuccess, this);
    }
}

void TSkSMTP::DoSendMail() {
    BuildMessage();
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
    Command("DATA", 400);
    SendHeader();
    SendStream(body_);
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
}

void TSkSMTP::CheckMessageFields() const {
    const auto& message = postMessage_;
    RefuseLineBreak("FromName", message.FromName);
    RefuseLineBreak("Subject", message.Subject);
    RefuseLineBreak("LocalProgram", message.LocalProgram);
    RefuseLineBreak("Date", message.Date);
    RefuseLineBreak("ReplyTo", message.ReplyTo);
    RefuseLineBreaks("Attachments", message.Attachments);
    CheckEnvelope();
}

void TSkSMTP::WriteBody(const core::StringList& lines) {
    std::string text;
    for (const auto& line : lines) {
        if (!line.empty() && line[0] == '.') {
            text += '.';
        }
        text += line;
        text += "\r\n";
    }
    WriteText(body_, text);
}

void TSkSMTP::BuildMessage() {
    CheckMessageFields();
    const auto& message = postMessage_;

    const core::StringList lines = SplitLineBreaks(message.Body);
    const bool quoted = HasLongLine(lines);

    finalHeader_.Clear();
    finalHeader_.Add("From: " + DisplayName(message.FromName) + "<" + message.FromAddress + ">");
    if (!message.ToAddress.Empty()) {
        finalHeader_.Add(AddressLine("To", message.ToAddress));
    }
    if (!message.ToCarbonCopy.Empty()) {
        finalHeader_.Add(AddressLine("CC", message.ToCarbonCopy));
    }
    finalHeader_.SetHeaderValue("Subject", UnstructuredValue(message.Subject));
    finalHeader_.SetHeaderValue("X-Mailer", UnstructuredValue(message.LocalProgram));
    finalHeader_.SetHeaderValue("Reply-To", EntryValue(message.ReplyTo));
    finalHeader_.SetHeaderValue("Date", UnstructuredValue(message.Date));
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
        finalHeader_.Add(std::string("Content-Type: ") + type + "; charset=" + Charset);
        if (quoted) {
            finalHeader_.Add("Content-Transfer-Encoding: quoted-printable");
        }
    }

    body_.Clear();
    if (multipart) {
        std::string partHeader =
            "--" + boundary_ + "\r\nContent-Type: text/plain; charset=" + Charset + "\r\n";
        if (quoted) {
            partHeader += "Content-Transfer-Encoding: quoted-printable\r\n";
        }
        WriteText(body_, partHeader + "\r\n");
    }
    WriteBody(quoted ? QuotedPrintable(lines) : lines);
    if (multipart) {
        for (int index = 1; index <= message.Attachments.Count(); ++index) {
            AttachFile(index);
        }
        WriteText(body_, "--" + boundary_ + "--\r\n");
    }
}

void TSkSMTP::AttachFile(int index) {
    const std::string& path = postMessage_.Attachments[index - 1];
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const bool uu = EncodeType == UUMethods::uuCode;

    WriteText(body_, "--" + boundary_ + "\r\nContent-Type: application/octet-stream; name=" +
                         QuotedFileName(name) +
                         "\r\nContent-Transfer-Encoding: " + (uu ? "x-uuencode" : "base64") +
                         "\r\nContent-Disposition: attachment; filename=" + QuotedFileName(name) +
                         "\r\n\r\n");

    std::unique_ptr<core::FileStream> input;
    try {
        input = std::make_unique<core::FileStream>(path, core::FileMode::OpenRead);
    } catch (const core::EFOpenError&) {
        core::Fire(OnAttachmentNotFound, this, path);
        throw;
    }
    core::MemoryStream encoded;
    {
        TS_BufferStream output(encoded);
        TSkUUProcessor encoder;
        encoder.SetMethod(EncodeType);
        encoder.InputStream = input.get();
        encoder.OutputStream = &output;
        core::Fire(OnEncodeStart, this, path);
        encoder.Encode();
        core::Fire(OnEncodeEnd, this, path);
    }
    const auto bytes = encoded.Bytes();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (uu) {
        // UU lines may begin with "." (the length character of 14 bytes): they get the
        // transparency rule, and the begin/end lines make the part decodable by mail readers.
        WriteText(body_, "begin 644 " + name + "\r\n");
        WriteDotStuffed(body_, text);
        WriteText(body_, "end\r\n");
    } else {
        // Base64 lines never begin with ".".
        WriteText(body_, text);
    }
}
