#include "imaging/storage/HalveBitmap.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <span>
#include <vector>

bool HalveBitmap(const gdi::Bitmap& source, gdi::Bitmap& target) {
    if (source.BitsPerPixel() != 24 || target.BitsPerPixel() != 24 || target.Empty() ||
        target.Width() * 2 != source.Width() || target.Height() * 2 != source.Height()) {
        return false;
    }
    const auto width = static_cast<std::size_t>(target.Width());
    const std::size_t bytes = 6 * width;
    // The two source rows summed first (a loop the compiler vectorises), then neighbours.
    std::vector<std::uint16_t> sums(bytes);
    for (int y = 0; y < target.Height(); ++y) {
        const std::uint8_t* upper = source.Row(2 * y);
        const std::uint8_t* lower = source.Row(2 * y + 1);
        for (std::size_t i = 0; i < bytes; ++i) {
            sums[i] = static_cast<std::uint16_t>(upper[i] + lower[i]);
        }
        std::uint8_t* out = target.Row(y);
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint16_t* pair = sums.data() + 6 * x;
            out[3 * x] = static_cast<std::uint8_t>((pair[0] + pair[3] + 2) >> 2);
            out[3 * x + 1] = static_cast<std::uint8_t>((pair[1] + pair[4] + 2) >> 2);
            out[3 * x + 2] = static_cast<std::uint8_t>((pair[2] + pair[5] + 2) >> 2);
        }
    }
    return true;
}

namespace {

// Nearest palette entries of averaged colours for one pair of palettes. A full search is 256
// distances; a picture holds few distinct averages, so each is searched once and kept in a
// direct-mapped table whose key is the whole colour (a collision only costs a search again).
class NearestEntries {
public:
    // Starts over when the palettes are not the ones of the last call.
    void Use(std::span<const gdi::RGBQuad> source, std::span<const gdi::RGBQuad> target) {
        if (used_ && std::ranges::equal(source, source_) && std::ranges::equal(target, target_)) {
            return;
        }
        used_ = true;
        source_.assign(source.begin(), source.end());
        target_.assign(target.begin(), target.end());
        keys_.fill(kNoKey);
        byRed_.resize(target_.size());
        std::iota(byRed_.begin(), byRed_.end(), 0);
        std::ranges::stable_sort(
            byRed_, {}, [this](int i) { return target_[static_cast<std::size_t>(i)].red; });
        for (std::size_t i = 0; i < 256; ++i) {
            const gdi::RGBQuad entry = i < source_.size() ? source_[i] : gdi::RGBQuad{};
            lanes_[i] =
                (std::uint64_t{entry.red} << 32) | (std::uint64_t{entry.green} << 16) | entry.blue;
            ofEntry_[i] = Search((std::uint32_t{entry.red} << 16) |
                                 (std::uint32_t{entry.green} << 8) | entry.blue);
        }
    }

    // Red, green and blue of a source index in 16-bit lanes, so that four add up without
    // carrying into each other.
    std::uint64_t Lanes(std::uint8_t index) const { return lanes_[index]; }
    // The target index for a source index's own colour.
    std::uint8_t OfEntry(std::uint8_t index) const { return ofEntry_[index]; }

    // The target index for a colour 0x00RRGGBB.
    std::uint8_t Of(std::uint32_t rgb) {
        const std::size_t slot = (rgb * 2654435761U) >> (32 - kCacheBits);
        if (keys_[slot] != rgb) {
            keys_[slot] = rgb;
            values_[slot] = Search(rgb);
        }
        return values_[slot];
    }

private:
    static constexpr int kCacheBits = 13;
    static constexpr std::uint32_t kNoKey = 0xFFFFFFFF; // no colour has a high byte

    // The entry the blit's colour matching chooses: the smallest squared distance, the lowest
    // index among equals. Entries are visited outwards from the colour's red in the order of
    // their red, and a side ends once its red difference alone exceeds the best distance.
    std::uint8_t Search(std::uint32_t rgb) const {
        const int red = static_cast<int>((rgb >> 16) & 0xFF);
        const int green = static_cast<int>((rgb >> 8) & 0xFF);
        const int blue = static_cast<int>(rgb & 0xFF);
        int best = std::numeric_limits<int>::max();
        int bestIndex = 0;
        const auto visit = [&](std::size_t k) {
            const gdi::RGBQuad& entry = target_[static_cast<std::size_t>(byRed_[k])];
            const int dr = entry.red - red;
            if (dr * dr > best) {
                return false;
            }
            const int dg = entry.green - green;
            const int db = entry.blue - blue;
            const int distance = dr * dr + dg * dg + db * db;
            const int index = byRed_[k];
            if (distance < best || (distance == best && index < bestIndex)) {
                best = distance;
                bestIndex = index;
            }
            return true;
        };
        const auto start = static_cast<std::size_t>(
            std::ranges::partition_point(
                byRed_, [&](int i) { return target_[static_cast<std::size_t>(i)].red < red; }) -
            byRed_.begin());
        for (std::size_t k = start; k < byRed_.size() && visit(k); ++k) {
        }
        for (std::size_t k = start; k > 0 && visit(k - 1); --k) {
        }
        return static_cast<std::uint8_t>(bestIndex);
    }

    bool used_ = false;
    std::vector<gdi::RGBQuad> source_;
    std::vector<gdi::RGBQuad> target_;
    std::vector<int> byRed_; // target's indices by red, then index
    std::array<std::uint64_t, 256> lanes_{};
    std::array<std::uint8_t, 256> ofEntry_{};
    std::array<std::uint32_t, std::size_t{1} << kCacheBits> keys_{};
    std::array<std::uint8_t, std::size_t{1} << kCacheBits> values_{};
};

} // namespace

bool HalveIndexed(const gdi::Bitmap& source, gdi::Bitmap& target) {
    if (source.BitsPerPixel() != 8 || target.BitsPerPixel() != 8 || target.Empty() ||
        target.Width() * 2 != source.Width() || target.Height() * 2 != source.Height()) {
        return false;
    }
    // One table per thread: level refreshes may run on several workers at once.
    thread_local NearestEntries nearest;
    nearest.Use(source.Palette(), target.Palette());
    const int width = target.Width();
    for (int y = 0; y < target.Height(); ++y) {
        const std::uint8_t* upper = source.Row(2 * y);
        const std::uint8_t* lower = source.Row(2 * y + 1);
        std::uint8_t* out = target.Row(y);
        for (int x = 0; x < width; ++x) {
            const std::uint8_t a = upper[2 * x];
            const std::uint8_t b = upper[2 * x + 1];
            const std::uint8_t c = lower[2 * x];
            const std::uint8_t d = lower[2 * x + 1];
            if (a == b && a == c && a == d) {
                out[x] = nearest.OfEntry(a);
                continue;
            }
            // Rounded averages (sum + 2) / 4 of each lane.
            const std::uint64_t sum = nearest.Lanes(a) + nearest.Lanes(b) + nearest.Lanes(c) +
                                      nearest.Lanes(d) + 0x0000000200020002U;
            const auto red = static_cast<std::uint32_t>((sum >> 34) & 0xFF);
            const auto green = static_cast<std::uint32_t>((sum >> 18) & 0xFF);
            const auto blue = static_cast<std::uint32_t>((sum >> 2) & 0xFF);
            out[x] = nearest.Of((red << 16) | (green << 8) | blue);
        }
    }
    return true;
}

namespace {

// Bitwise "at least 3 of 4" of the bits of two columns, given per column the AND and the OR of
// its two rows: three bits are set exactly when one column has both set and the other at least
// one.
constexpr std::uint8_t AtLeastThree(std::uint8_t both0, std::uint8_t either0, std::uint8_t both1,
                                    std::uint8_t either1) {
    return static_cast<std::uint8_t>((both0 & either1) | (both1 & either0));
}

// The odd bits 7, 5, 3, 1 of a byte packed into bits 3..0.
constexpr std::array<std::uint8_t, 256> MakeOddBitTable() {
    std::array<std::uint8_t, 256> table{};
    for (int value = 0; value < 256; ++value) {
        table[static_cast<std::size_t>(value)] = static_cast<std::uint8_t>(
            ((value >> 4) & 8) | ((value >> 3) & 4) | ((value >> 2) & 2) | ((value >> 1) & 1));
    }
    return table;
}
constexpr std::array<std::uint8_t, 256> kOddBits = MakeOddBitTable();

// 24-bit masks (black covers, white is transparent): the same rule on every byte of a pixel.
void HalveMaskRow24(const std::uint8_t* upper, const std::uint8_t* lower, std::uint8_t* out,
                    int sourceWidth, int targetWidth) {
    for (int x = 0; x < targetWidth; ++x) {
        const int x0 = 3 * std::min(2 * x, sourceWidth - 1);
        const int x1 = 3 * std::min(2 * x + 1, sourceWidth - 1);
        for (int c = 0; c < 3; ++c) {
            out[3 * x + c] =
                AtLeastThree(upper[x0 + c] & lower[x0 + c], upper[x0 + c] | lower[x0 + c],
                             upper[x1 + c] & lower[x1 + c], upper[x1 + c] | lower[x1 + c]);
        }
    }
}

int BitAt(const std::uint8_t* row, int x) {
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

void HalveMaskRow8(const std::uint8_t* upper, const std::uint8_t* lower, std::uint8_t* out,
                   int sourceWidth, int targetWidth) {
    // Pairs wholly inside the source first (the loop the vectoriser takes), then the columns
    // that stand for the source's last one.
    const int pairs = std::min(targetWidth, sourceWidth / 2);
    for (int x = 0; x < pairs; ++x) {
        const std::uint8_t a = upper[2 * x];
        const std::uint8_t b = upper[2 * x + 1];
        const std::uint8_t c = lower[2 * x];
        const std::uint8_t d = lower[2 * x + 1];
        out[x] = AtLeastThree(a & c, a | c, b & d, b | d);
    }
    for (int x = pairs; x < targetWidth; ++x) {
        const int x0 = std::min(2 * x, sourceWidth - 1);
        const int x1 = std::min(2 * x + 1, sourceWidth - 1);
        out[x] = AtLeastThree(upper[x0] & lower[x0], upper[x0] | lower[x0], upper[x1] & lower[x1],
                              upper[x1] | lower[x1]);
    }
}

void HalveMaskRow1(const std::uint8_t* upper, const std::uint8_t* lower, std::uint8_t* out,
                   int sourceWidth, int targetWidth) {
    // Whole target bytes from two source bytes each: per source byte, the pair of columns
    // (bit 7 - 2k, bit 6 - 2k) gives its result at the odd bit.
    const int bytes = std::min(targetWidth, sourceWidth / 2) / 8;
    for (int k = 0; k < bytes; ++k) {
        std::uint8_t packed = 0;
        for (int half = 0; half < 2; ++half) {
            const std::uint8_t u = upper[2 * k + half];
            const std::uint8_t l = lower[2 * k + half];
            const auto both = static_cast<std::uint8_t>(u & l);
            const auto either = static_cast<std::uint8_t>(u | l);
            const auto odd = AtLeastThree(both, either, static_cast<std::uint8_t>(both << 1),
                                          static_cast<std::uint8_t>(either << 1));
            packed = static_cast<std::uint8_t>((packed << 4) | kOddBits[odd]);
        }
        out[k] = packed;
    }
    for (int x = 8 * bytes; x < targetWidth; ++x) {
        const int x0 = std::min(2 * x, sourceWidth - 1);
        const int x1 = std::min(2 * x + 1, sourceWidth - 1);
        const int set = BitAt(upper, x0) + BitAt(lower, x0) + BitAt(upper, x1) + BitAt(lower, x1);
        const auto bit = static_cast<std::uint8_t>(0x80 >> (x & 7));
        out[x >> 3] = static_cast<std::uint8_t>(set >= 3 ? out[x >> 3] | bit : out[x >> 3] & ~bit);
    }
}

} // namespace

bool HalveMask(const gdi::Bitmap& source, gdi::Bitmap& target) {
    const int depth = source.BitsPerPixel();
    if ((depth != 1 && depth != 8 && depth != 24) || target.BitsPerPixel() != depth ||
        target.Empty() || source.Empty() || target.Width() > source.Width() ||
        target.Height() > source.Height()) {
        return false;
    }
    const int lastRow = source.Height() - 1;
    for (int y = 0; y < target.Height(); ++y) {
        const std::uint8_t* upper = source.Row(std::min(2 * y, lastRow));
        const std::uint8_t* lower = source.Row(std::min(2 * y + 1, lastRow));
        if (depth == 8) {
            HalveMaskRow8(upper, lower, target.Row(y), source.Width(), target.Width());
        } else if (depth == 24) {
            HalveMaskRow24(upper, lower, target.Row(y), source.Width(), target.Width());
        } else {
            HalveMaskRow1(upper, lower, target.Row(y), source.Width(), target.Width());
        }
    }
    return true;
}
