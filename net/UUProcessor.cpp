#include "net/UUProcessor.h"

#include "core/Exception.h"
#include "core/Stream.h"

#include <bit>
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

// Eight bytes read as one big-endian number.
inline std::uint64_t LoadBigEndian64(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    std::memcpy(&value, bytes, 8);
    return std::endian::native == std::endian::little ? __builtin_bswap64(value) : value;
}

// Character pairs combined into one integer whose bytes in memory are the pairs in order.
constexpr bool Little = std::endian::native == std::endian::little;
inline std::uint32_t Place2(std::uint16_t a, std::uint16_t b) {
    return Little ? (std::uint32_t{a} | (std::uint32_t{b} << 16))
                  : ((std::uint32_t{a} << 16) | std::uint32_t{b});
}
inline std::uint64_t Place4(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) {
    return Little ? (std::uint64_t{Place2(a, b)} | (std::uint64_t{Place2(c, d)} << 32))
                  : ((std::uint64_t{Place2(a, b)} << 32) | std::uint64_t{Place2(c, d)});
}

// Encodes whole three-byte groups of a piece (which has room for 8-byte loads up to its
// 45th byte) and returns the end of the characters written.
inline char* EncodeGroups(const std::uint8_t* in, int groups, const std::uint16_t* pairs,
                          char* out) {
    int group = 0;
    // Two groups (six bytes, eight characters) per step: four 12-bit look-ups stored at once.
    for (; group + 2 <= groups && group * 3 + 8 <= TSkUUProcessor::BytesPerLine;
         group += 2, in += 6, out += 8) {
        const std::uint64_t bits = LoadBigEndian64(in) >> 16; // bytes 0 to 5 of the eight
        const std::uint64_t chars = Place4(pairs[bits >> 36], pairs[(bits >> 24) & 0xFFF],
                                           pairs[(bits >> 12) & 0xFFF], pairs[bits & 0xFFF]);
        std::memcpy(out, &chars, 8);
    }
    for (; group < groups; ++group, in += 3, out += 4) {
        const unsigned bits = (unsigned{in[0]} << 16) | (unsigned{in[1]} << 8) | in[2];
        const std::uint32_t chars = Place2(pairs[bits >> 12], pairs[bits & 0xFFF]);
        std::memcpy(out, &chars, 4);
    }
    return out;
}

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
    // Each entry holds its two characters in memory order, so that storing entries as
    // integers writes the characters in sequence.
    for (std::size_t value = 0; value < 4096; ++value) {
        const auto first = static_cast<std::uint8_t>(alphabet_[value >> 6]);
        const auto second = static_cast<std::uint8_t>(alphabet_[value & 63]);
        pairs_[value] = Little ? static_cast<std::uint16_t>(first | (second << 8))
                               : static_cast<std::uint16_t>((first << 8) | second);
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
    std::uint8_t piece[BytesPerLine] = {};
    const std::uint16_t* const pairs = pairs_.data();
    line_.resize(MaxLineLength);

    while (remaining > 0) {
        const auto count = static_cast<int>(InputStream->Read(piece, BytesPerLine));
        if (count <= 0) {
            // The input ended before its announced size (a file cut short while it was read):
            // a shortened attachment must not go out as if it were whole.
            throw core::EReadError("Stream read error");
        }
        remaining -= count;
        char* const begin = line_.data();
        char* out = begin;
        if (!mime) {
            *out++ = alphabet_[static_cast<std::size_t>(count % 64)];
        }
        const std::uint8_t* in = piece;
        const int groups = count / 3;
        // A full piece takes the branch with a constant count, which the compiler unrolls.
        out = groups == BytesPerLine / 3 ? EncodeGroups(in, BytesPerLine / 3, pairs, out)
                                         : EncodeGroups(in, groups, pairs, out);
        in += groups * 3;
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
        if (OutputStream->Write(begin, out - begin) != out - begin) {
            throw core::EWriteError("Stream write error");
        }
    }

    if (!mime) {
        const char closing[] = {alphabet_[0], '\r', '\n'};
        OutputStream->WriteBuffer(closing, sizeof closing);
    }
}
