#include "gif/GifLzw.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace gif {

namespace {

constexpr int kMaxCodes = 4096;
constexpr int kMaxCodeBits = 12;

// The payload of the sub-blocks, joined. A length byte promising more than is left yields what
// is left; the terminator (or the end of the data) ends it.
std::vector<std::uint8_t> JoinSubBlocks(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> payload;
    payload.reserve(data.size());
    std::size_t pos = 0;
    while (pos < data.size()) {
        const std::size_t length = data[pos++];
        if (length == 0) {
            break;
        }
        const std::size_t take = std::min(length, data.size() - pos);
        payload.insert(payload.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
                       data.begin() + static_cast<std::ptrdiff_t>(pos + take));
        pos += take;
    }
    return payload;
}

// Collects decoded pixels into rows and hands each finished row on in display order.
class RowWriter {
public:
    explicit RowWriter(const LzwDecodeTarget& target)
        : target_(target), row_(static_cast<std::size_t>(target.width), 0) {}

    bool Done() const { return rowsDone_ >= target_.height; }
    int RowsDone() const { return rowsDone_; }

    // Room left in the current row and where it starts.
    int Room() const { return target_.width - x_; }
    std::uint8_t* Cursor() { return row_.data() + x_; }
    void Advance(int count) {
        x_ += count;
        if (x_ == target_.width) {
            FinishRow();
        }
    }
    // Copies pixels that may run over several rows; those past the last row are dropped.
    void Put(const std::uint8_t* pixels, int count) {
        while (count > 0 && !Done()) {
            const int piece = std::min(count, Room());
            std::memcpy(Cursor(), pixels, static_cast<std::size_t>(piece));
            pixels += piece;
            count -= piece;
            Advance(piece);
        }
    }

    // Hands on a row cut short by the end of the data, the rest of it 0; it does not count as
    // decoded.
    void FlushPartialRow() {
        if (x_ > 0 && !Done()) {
            std::fill(row_.begin() + x_, row_.end(), 0);
            const int display =
                target_.interlaced ? InterlacedRow(rowsDone_, target_.height) : rowsDone_;
            target_.storeRow(display, row_.data());
            x_ = 0;
        }
    }

private:
    void FinishRow() {
        const int display =
            target_.interlaced ? InterlacedRow(rowsDone_, target_.height) : rowsDone_;
        target_.storeRow(display, row_.data());
        ++rowsDone_;
        x_ = 0;
    }

    const LzwDecodeTarget& target_;
    std::vector<std::uint8_t> row_;
    int x_ = 0;
    int rowsDone_ = 0;
};

} // namespace

int InterlacedRow(int k, int height) {
    // Pass 1: rows 0, 8, 16 ...; pass 2: 4, 12 ...; pass 3: 2, 6 ...; pass 4: 1, 3 ...
    const int pass1 = (height + 7) / 8;
    if (k < pass1) {
        return k * 8;
    }
    k -= pass1;
    const int pass2 = (height + 3) / 8;
    if (k < pass2) {
        return 4 + k * 8;
    }
    k -= pass2;
    const int pass3 = (height + 1) / 4;
    if (k < pass3) {
        return 2 + k * 4;
    }
    k -= pass3;
    return 1 + k * 2;
}

LzwDecodeResult LzwDecode(std::span<const std::uint8_t> rasterData, const LzwDecodeTarget& target,
                          CodeSizePolicy policy) {
    LzwDecodeResult result;
    if (target.width <= 0 || target.height <= 0) {
        return result;
    }
    if (rasterData.empty()) {
        return result;
    }
    int codeSize = rasterData[0];
    // With a clamped code size only what follows a clear code can be trusted: a decoder reading
    // codes of the wrong width loses step with the encoder at the first table entry.
    bool onlyAfterClear = false;
    if (codeSize < 2 || codeSize > 9) {
        result.damage = LzwDamage::CodeSizeOutOfRange;
        if (policy == CodeSizePolicy::Reject) {
            return result;
        }
        codeSize = std::clamp(codeSize, 2, 9);
        onlyAfterClear = true;
    }
    const std::vector<std::uint8_t> payload = JoinSubBlocks(rasterData.subspan(1));

    std::array<std::uint16_t, kMaxCodes> prefix{};
    std::array<std::uint8_t, kMaxCodes> suffix{};
    std::array<std::uint8_t, kMaxCodes> first{};
    std::array<std::uint16_t, kMaxCodes> length{};
    const int clearCode = 1 << codeSize;
    const int endCode = clearCode + 1;
    for (int code = 0; code < clearCode; ++code) {
        suffix[code] = static_cast<std::uint8_t>(code & target.pixelMask);
        first[code] = suffix[code];
        length[code] = 1;
    }

    RowWriter rows(target);
    std::array<std::uint8_t, kMaxCodes> spill{};
    int freeCode = clearCode + 2;
    int codeBits = codeSize + 1;
    int previous = -1;
    bool afterClear = true;
    std::uint64_t bitBuffer = 0;
    int bitCount = 0;
    std::size_t position = 0;
    const std::size_t size = payload.size();
    int lastPercent = -1;
    auto report = [&] {
        if (target.progress && size > 0) {
            const int percent = static_cast<int>(position * 100 / size);
            if (percent != lastPercent) {
                lastPercent = percent;
                target.progress(percent);
            }
        }
    };

    while (!rows.Done()) {
        while (bitCount < codeBits && position < size) {
            bitBuffer |= std::uint64_t{payload[position++]} << bitCount;
            bitCount += 8;
        }
        if (bitCount < codeBits) {
            break; // data ran out
        }
        const int code = static_cast<int>(bitBuffer & ((1u << codeBits) - 1));
        bitBuffer >>= codeBits;
        bitCount -= codeBits;

        if (code == clearCode) {
            freeCode = clearCode + 2;
            codeBits = codeSize + 1;
            previous = -1;
            afterClear = true;
            continue;
        }
        if (code == endCode) {
            break;
        }
        if (onlyAfterClear && !afterClear) {
            break;
        }
        afterClear = false;

        std::uint8_t firstPixel = 0;
        if (code < freeCode) {
            firstPixel = first[code];
        } else if (code == freeCode && previous >= 0) {
            firstPixel = first[previous];
        } else {
            result.damage = LzwDamage::BadCode;
            break;
        }
        if (previous >= 0 && freeCode < kMaxCodes) {
            prefix[freeCode] = static_cast<std::uint16_t>(previous);
            suffix[freeCode] = firstPixel;
            first[freeCode] = first[previous];
            length[freeCode] = static_cast<std::uint16_t>(length[previous] + 1);
            ++freeCode;
            if (freeCode == (1 << codeBits) && codeBits < kMaxCodeBits) {
                ++codeBits;
            }
        }
        previous = code;

        // Write the string backwards along its prefix chain: straight into the row when it
        // fits, else through a spill buffer that is split over the rows.
        const int count = length[code];
        std::uint8_t* out = count <= rows.Room() ? rows.Cursor() : spill.data();
        int walk = code;
        for (int i = count - 1; i > 0; --i) {
            out[i] = suffix[walk];
            walk = prefix[walk];
        }
        out[0] = suffix[walk];
        const int before = rows.RowsDone();
        if (out == spill.data()) {
            rows.Put(spill.data(), count);
        } else {
            rows.Advance(count);
        }
        if (rows.RowsDone() != before) {
            report();
        }
    }
    rows.FlushPartialRow();
    result.rowsDecoded = rows.RowsDone();
    return result;
}

namespace {

// Packs codes least significant bit first; the bytes are cut into sub-blocks of 255 at the end.
class CodeWriter {
public:
    explicit CodeWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    void Write(int code, int bits) {
        bitBuffer_ |= static_cast<std::uint64_t>(code) << bitCount_;
        bitCount_ += bits;
        if (bitCount_ >= 32) {
            const auto word = static_cast<std::uint32_t>(bitBuffer_);
            const std::uint8_t bytes[4] = {
                static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
            packed_.insert(packed_.end(), bytes, bytes + 4);
            bitBuffer_ >>= 32;
            bitCount_ -= 32;
        }
    }
    void Finish() {
        while (bitCount_ > 0) {
            packed_.push_back(static_cast<std::uint8_t>(bitBuffer_));
            bitBuffer_ >>= 8;
            bitCount_ -= 8;
        }
        out_.reserve(out_.size() + packed_.size() + packed_.size() / 255 + 2);
        for (std::size_t at = 0; at < packed_.size(); at += 255) {
            const std::size_t length = std::min<std::size_t>(255, packed_.size() - at);
            out_.push_back(static_cast<std::uint8_t>(length));
            out_.insert(out_.end(), packed_.begin() + static_cast<std::ptrdiff_t>(at),
                        packed_.begin() + static_cast<std::ptrdiff_t>(at + length));
        }
        out_.push_back(0);
    }

private:
    std::vector<std::uint8_t>& out_;
    std::vector<std::uint8_t> packed_;
    std::uint64_t bitBuffer_ = 0;
    int bitCount_ = 0;
};

// Open-addressed string table: a string is its prefix code plus one pixel. The hash of a string
// depends on its pixels and its length, so that strings sharing a prefix spread over the table.
// Each slot packs the string's key (prefix code and pixel, 20 bits) with its code (12 bits).
class StringTable {
public:
    static constexpr std::uint32_t kSlots = 17777;

    static std::uint32_t RootHash(std::uint8_t pixel) { return 301u * pixel + 903u; }
    // At most (255 + 4096 + 5) × 77658: well inside 32 bits.
    static std::uint32_t ExtendHash(std::uint32_t hash, std::uint8_t pixel, int length) {
        return (pixel + static_cast<std::uint32_t>(length) + 5u) * hash % kSlots;
    }

    void Clear() { std::fill(slots_.begin(), slots_.end(), kEmpty); }

    // The slot holding (prefix, pixel), or the empty slot where it would go. hash < kSlots.
    std::uint32_t Find(std::uint32_t hash, int prefix, std::uint8_t pixel) const {
        const std::uint32_t key = Key(prefix, pixel);
        std::uint32_t slot = hash;
        for (;;) {
            const std::uint32_t entry = slots_[slot];
            if (entry == kEmpty || (entry >> 12) == key) {
                return slot;
            }
            slot = slot + 1 == kSlots ? 0 : slot + 1;
        }
    }
    bool Used(std::uint32_t slot) const { return slots_[slot] != kEmpty; }
    int Code(std::uint32_t slot) const { return static_cast<int>(slots_[slot] & 0xFFF); }
    void Put(std::uint32_t slot, int prefix, std::uint8_t pixel, int code) {
        slots_[slot] = (Key(prefix, pixel) << 12) | static_cast<std::uint32_t>(code);
    }

private:
    // No key has all 20 bits set together with code 4095: the encoder never makes code 4095.
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    static std::uint32_t Key(int prefix, std::uint8_t pixel) {
        return (static_cast<std::uint32_t>(prefix) << 8) | pixel;
    }
    std::array<std::uint32_t, kSlots> slots_{};
};

} // namespace

std::vector<std::uint8_t> LzwEncode(int width, int height, int codeSize,
                                    const std::function<const std::uint8_t*(int row)>& rowAt,
                                    const std::function<void(int row)>& rowDone) {
    codeSize = std::clamp(codeSize, 2, 8);
    std::vector<std::uint8_t> out;
    out.reserve(
        static_cast<std::size_t>(width) * static_cast<std::size_t>(std::max(height, 0)) / 2 + 16);
    out.push_back(static_cast<std::uint8_t>(codeSize));
    CodeWriter writer(out);
    const int clearCode = 1 << codeSize;
    const int endCode = clearCode + 1;
    // Codes past this start a new table: the decoder's table then never fills up.
    constexpr int kLastCode = 4093;
    const auto pixelMask = static_cast<std::uint8_t>(clearCode - 1);

    auto table = std::make_unique<StringTable>();
    table->Clear();
    int freeCode = clearCode + 2;
    int codeBits = codeSize + 1;
    writer.Write(clearCode, codeBits);

    // The decoder adds a table entry only when it reads the code after the one that made it,
    // so the width grows after a code is written once the next free code no longer fits.
    auto emit = [&](int code) {
        writer.Write(code, codeBits);
        if (freeCode >= (1 << codeBits) && codeBits < kMaxCodeBits) {
            ++codeBits;
        }
    };
    int current = -1; // code of the pending string
    std::uint32_t hash = 0;
    int length = 0;
    StringTable& strings = *table;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = rowAt(y);
        int x = 0;
        if (current < 0 && width > 0) {
            current = row[0] & pixelMask;
            hash = StringTable::RootHash(static_cast<std::uint8_t>(current));
            length = 1;
            x = 1;
        }
        for (; x < width; ++x) {
            const auto pixel = static_cast<std::uint8_t>(row[x] & pixelMask);
            const std::uint32_t extended = StringTable::ExtendHash(hash, pixel, length);
            const std::uint32_t slot = strings.Find(extended, current, pixel);
            if (strings.Used(slot)) {
                current = strings.Code(slot);
                hash = extended;
                ++length;
                continue;
            }
            emit(current);
            if (freeCode > kLastCode) {
                writer.Write(clearCode, codeBits);
                strings.Clear();
                freeCode = clearCode + 2;
                codeBits = codeSize + 1;
            } else {
                strings.Put(slot, current, pixel, freeCode);
                ++freeCode;
            }
            current = pixel;
            hash = StringTable::RootHash(pixel);
            length = 1;
        }
        if (rowDone) {
            rowDone(y);
        }
    }
    if (current >= 0) {
        emit(current);
    }
    writer.Write(endCode, codeBits);
    writer.Finish();
    return out;
}

} // namespace gif
