/*
 * Builds a Converter per transfer that decides once how stored pixel values map between two
 * formats, then converts rows through depth-specialised loops. The constructor picks one of four
 * kinds: identity when nothing changes, a 256-entry table for indexed sources, a repack between
 * direct depths, or a nearest-colour search with a 4096-slot cache for direct sources onto indexed
 * targets. ConvertRow turns the runtime depths into a Loop instantiation, which reads each source
 * pixel (from columns when given), converts it by kind_ and writes it.
 */
#include "platform/gdi/PixelRows_p.h"

#include "platform/gdi/Palette.h"

#include <algorithm>

namespace gdi::detail {

Converter::Converter(const Format& source, const Format& target, const ConversionRules& rules)
    : source_(source), target_(target), rules_(rules) {
    const bool sourceIndexed = source.depth <= 8;
    const bool targetIndexed = target.depth <= 8;
    // Equal depths count as identity for direct formats. Indexed formats of equal depth count as
    // identity only when indices are kept or the two colour tables match entry for entry.
    if (source.depth == target.depth &&
        (!sourceIndexed || rules.keepIndices ||
         std::equal(source.palette.begin(), source.palette.end(), target.palette.begin(),
                    target.palette.end()))) {
        kind_ = Kind::Identity;
        return;
    }
    if (sourceIndexed) {
        kind_ = Kind::Table;
        // count is 2, 16 or 256 for depths 1, 4 and 8, all within table_. cache_ is still empty at
        // this point, so FromRGB searches the palette directly.
        const int count = 1 << source.depth;
        for (int i = 0; i < count; ++i) {
            table_[static_cast<std::size_t>(i)] = FromRGB(SourceRGB(static_cast<std::uint32_t>(i)));
        }
        // monoZero and monoOne are given as 0x00BBGGRR, and SwapRB turns them into the 0x00RRGGBB
        // form that FromRGB expects.
        if (source.depth == 1 && target.depth != 1 && rules.monoByColors) {
            table_[0] = FromRGB(SwapRB(rules.monoZero));
            table_[1] = FromRGB(SwapRB(rules.monoOne));
        }
        // Overrides the whole table: a source index whose colour equals the background becomes 1,
        // and every other index becomes 0.
        if (target.depth == 1 && rules.toMonoByBackground) {
            for (int i = 0; i < count; ++i) {
                table_[static_cast<std::size_t>(i)] =
                    SourceRGB(static_cast<std::uint32_t>(i)) == SwapRB(rules.background) ? 1 : 0;
            }
        }
        return;
    }
    kind_ = targetIndexed ? Kind::TrueToIndexed : Kind::TrueToTrue;
    if (targetIndexed) {
        // Only direct-to-indexed conversion allocates the cache. FromRGB checks for an empty cache
        // to choose between a cached and a direct search.
        cache_.resize(4096);
    }
}

std::uint32_t Converter::SourceRGB(std::uint32_t value) const {
    if (source_.depth <= 8) {
        // Indices past the colour table read as black (0).
        return value < source_.palette.size() ? SwapRB(source_.palette[value].ToColor()) : 0;
    }
    if (source_.depth == 16) {
        return Expand555(value);
    }
    // 24- and 32-bit values are masked to their low 24 bits, dropping the top byte.
    return value & 0xFFFFFF;
}

std::uint32_t Converter::FromRGB(std::uint32_t rgb) {
    if (target_.depth > 8) {
        return target_.depth == 16 ? Pack555(rgb) : rgb;
    }
    if (target_.depth == 1 && rules_.toMonoByBackground) {
        return rgb == SwapRB(rules_.background) ? 1 : 0;
    }
    if (!cache_.empty()) {
        // Multiplying by 2654435761 spreads the colour's bits, and the top 12 bits of the 32-bit
        // product pick one of 4096 slots. A colliding colour simply replaces the slot. Keys start
        // at 0xFFFFFFFF, which no 24-bit colour equals, so an unused slot always misses.
        const std::uint32_t hash = (rgb * 2654435761u) >> 20;
        CacheEntry& entry = cache_[hash & 4095];
        if (entry.key != rgb) {
            entry.key = rgb;
            const int index = NearestPaletteIndex(target_.palette, SwapRB(rgb));
            // An empty target palette makes the search return -1, which is stored as index 0.
            entry.value = index < 0 ? 0 : static_cast<std::uint32_t>(index);
        }
        return entry.value;
    }
    const int index = NearestPaletteIndex(target_.palette, SwapRB(rgb));
    return index < 0 ? 0 : static_cast<std::uint32_t>(index);
}

std::uint32_t Converter::Convert(std::uint32_t value) {
    switch (kind_) {
    case Kind::Identity:
        return value;
    case Kind::Table:
        // Masking with 0xFF keeps any input within table_.
        return table_[value & 0xFF];
    case Kind::TrueToTrue:
    case Kind::TrueToIndexed:
        break;
    }
    return FromRGB(SourceRGB(value));
}

template <int SourceDepth, int TargetDepth>
void Converter::Loop(const std::uint8_t* sourceRow, int sourceX, const int* columns, int count,
                     std::uint8_t* out, int outX) {
    // When columns is given, it supplies an arbitrary source position for each output pixel.
    // Without it, the source pixels are contiguous from sourceX.
    const auto column = [&](int i) { return columns ? columns[i] : sourceX + i; };
    switch (kind_) {
    case Kind::Identity:
        for (int i = 0; i < count; ++i) {
            WritePixel<TargetDepth>(out, outX + i, ReadPixel<SourceDepth>(sourceRow, column(i)));
        }
        break;
    case Kind::Table:
        for (int i = 0; i < count; ++i) {
            // The Table kind only arises for sources of depth 1, 4 or 8, so the value read is
            // below 256.
            WritePixel<TargetDepth>(out, outX + i,
                                    table_[ReadPixel<SourceDepth>(sourceRow, column(i))]);
        }
        break;
    case Kind::TrueToTrue:
        for (int i = 0; i < count; ++i) {
            std::uint32_t v = ReadPixel<SourceDepth>(sourceRow, column(i));
            // The repack is chosen at compile time. A 16-bit value is widened from 5-5-5 and
            // narrowed back only for a 16-bit target, so 24 to 32 passes values through unchanged.
            if constexpr (SourceDepth == 16) {
                v = Expand555(v);
            }
            if constexpr (TargetDepth == 16) {
                v = Pack555(v);
            }
            WritePixel<TargetDepth>(out, outX + i, v);
        }
        break;
    case Kind::TrueToIndexed:
        for (int i = 0; i < count; ++i) {
            WritePixel<TargetDepth>(
                out, outX + i, FromRGB(SourceRGB(ReadPixel<SourceDepth>(sourceRow, column(i)))));
        }
        break;
    }
}

void Converter::ConvertRow(const std::uint8_t* sourceRow, int sourceX, const int* columns,
                           int count, std::uint8_t* out, int outX) {
    // The templated lambda turns the source depth into a template argument. Together with the
    // target switch, this gives one Loop per depth pair with no depth branches per pixel.
    const auto dispatchTarget = [&]<int S>() {
        switch (target_.depth) {
        case 1:
            return Loop<S, 1>(sourceRow, sourceX, columns, count, out, outX);
        case 4:
            return Loop<S, 4>(sourceRow, sourceX, columns, count, out, outX);
        case 8:
            return Loop<S, 8>(sourceRow, sourceX, columns, count, out, outX);
        case 16:
            return Loop<S, 16>(sourceRow, sourceX, columns, count, out, outX);
        case 24:
            return Loop<S, 24>(sourceRow, sourceX, columns, count, out, outX);
        // A target depth not listed is handled as 32-bit.
        default:
            return Loop<S, 32>(sourceRow, sourceX, columns, count, out, outX);
        }
    };
    switch (source_.depth) {
    case 1:
        return dispatchTarget.template operator()<1>();
    case 4:
        return dispatchTarget.template operator()<4>();
    case 8:
        return dispatchTarget.template operator()<8>();
    case 16:
        return dispatchTarget.template operator()<16>();
    case 24:
        return dispatchTarget.template operator()<24>();
    // A source depth not listed is likewise read as 32-bit.
    default:
        return dispatchTarget.template operator()<32>();
    }
}

} // namespace gdi::detail
