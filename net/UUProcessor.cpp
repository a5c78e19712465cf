#include "net/UUProcessor.h"

#include "core/Exception.h"
#include "core/Stream.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr std::string_view MimeAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// UU uses the back-quote for value 0 (not the blank, which mail gateways strip), then the
// characters 0x21 to 0x5F for the values 1 to 63.
constexpr std::array<char, 64> MakeUUAlphabet() {
    std::array<char, 64> alphabet{};
    alphabet[0] = '`';
    for (int value = 1; value < 64; ++value) {
        alphabet[static_cast<std::size_t>(value)] = static_cast<char>(0x20 + value);
    }
    return alphabet;
}
constexpr std::array<char, 64> UUAlphabet = MakeUUAlphabet();

} // namespace

TSkUUProcessor::TSkUUProcessor(QObject* owner) : core::Component(owner) {
    line_.reserve(MaxLineLength);
}

void TSkUUProcessor::LoadAlphabet() {
    if (method_ == UUMethods::uuMime) {
        std::memcpy(alphabet_.data(), MimeAlphabet.data(), alphabet_.size());
    } else {
        alphabet_ = UUAlphabet;
    }
    for (std::size_t value = 0; value < 4096; ++value) {
        pairs_[2 * value] = alphabet_[value >> 6];
        pairs_[2 * value + 1] = alphabet_[value & 63];
    }
}

void TSkUUProcessor::Encode() {
    try {
        EncodeAll();
    } catch (...) {
        if (OutputStream != nullptr) {
            OutputStream->SetPosition(0);
        }
        core::Fire(OnEndEncode, this);
        throw;
    }
    OutputStream->SetPosition(0);
    core::Fire(OnEndEncode, this);
}

void TSkUUProcessor::EncodeAll() {
    if (InputStream == nullptr || OutputStream == nullptr) {
        throw core::Exception("Encoder has no input or output stream");
    }
    InputStream->SetPosition(0);
    core::Fire(OnBeginEncode, this);
    LoadAlphabet();

    const bool mime = method_ == UUMethods::uuMime;
    // The position is counted here rather than asked of the stream for every line.
    std::int64_t remaining = InputStream->Size();
    std::uint8_t piece[BytesPerLine];
    const char* const pairs = pairs_.data();
    line_.resize(MaxLineLength);

    while (remaining > 0) {
        const auto count = static_cast<int>(InputStream->Read(piece, BytesPerLine));
        if (count <= 0) {
            break; // the input ended before its announced size
        }
        remaining -= count;
        char* const begin = line_.data();
        char* out = begin;
        if (!mime) {
            *out++ = alphabet_[static_cast<std::size_t>(count % 64)];
        }
        const std::uint8_t* in = piece;
        const int groups = count / 3;
        for (int group = 0; group < groups; ++group, in += 3) {
            // Two 12-bit halves of the 24-bit group, two characters each.
            const unsigned bits = (unsigned{in[0]} << 16) | (unsigned{in[1]} << 8) | in[2];
            std::memcpy(out, pairs + 2 * (bits >> 12), 2);
            std::memcpy(out + 2, pairs + 2 * (bits & 0xFFF), 2);
            out += 4;
        }
        const int left = count - groups * 3;
        if (left == 1) {
            *out++ = alphabet_[in[0] >> 2];
            *out++ = alphabet_[(in[0] << 4) & 0x30];
            if (mime) {
                *out++ = '=';
                *out++ = '=';
            }
        } else if (left == 2) {
            *out++ = alphabet_[in[0] >> 2];
            *out++ = alphabet_[((in[0] << 4) & 0x30) | (in[1] >> 4)];
            *out++ = alphabet_[(in[1] << 2) & 0x3C];
            if (mime) {
                *out++ = '=';
            }
        }
        *out++ = '\r';
        *out++ = '\n';
        OutputStream->WriteBuffer(begin, out - begin);
    }

    if (!mime) {
        const char closing[] = {alphabet_[0], '\r', '\n'};
        OutputStream->WriteBuffer(closing, sizeof closing);
    }
}
