#include "imaging/layers/CompositionWriter.h"

#include "platform/gdi/Pixels.h"
#include "platform/imagelib/Kernel.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <future>
#include <system_error>
#include <vector>

namespace views {

namespace {

// How a never-drawn tile's colour becomes stored values. Reading through rows (and merging,
// which reads so) fills it as the tile cache does; a tile copy into the composition fills the
// target's tile as the imaging library fills a bitmap, which for 8 bits matches a colour given
// as RGB to the nearest palette entry.
enum class BlankRule { Rows, Copy };

// The stored value of colour in a picture of depth: an index for 1 and 8 bits, the colour
// (0x00BBGGRR) for 24 bits.
std::uint32_t StoredValue(gdi::ColorRef colour, int depth, std::span<const gdi::RGBQuad> palette,
                          BlankRule rule) {
    if (depth == 24) {
        return colour & 0xFFFFFF;
    }
    const std::uint32_t kind = colour >> 24;
    std::uint32_t index = kind == 0x01 ? (colour & 0xFFFF) : (colour & 0xFF);
    if (rule == BlankRule::Copy && kind == 0x02 && !palette.empty()) {
        index = static_cast<std::uint32_t>(gdi::NearestPaletteIndex(palette, colour & 0xFFFFFF));
    }
    return depth == 1 ? (index & 1) : (index & 0xFF);
}

// One row of count pixels of the value, as stored.
void FillRow(std::uint8_t* row, int count, int depth, std::uint32_t value) {
    if (depth == 24) {
        // The colour is 0x00BBGGRR; the stored bytes are blue, green, red.
        for (int x = 0; x < count; ++x) {
            row[3 * x] = gdi::GetBValue(value);
            row[3 * x + 1] = gdi::GetGValue(value);
            row[3 * x + 2] = gdi::GetRValue(value);
        }
    } else if (depth == 8) {
        std::memset(row, static_cast<int>(value), static_cast<std::size_t>(count));
    } else {
        std::memset(row, value != 0 ? 0xFF : 0, static_cast<std::size_t>((count + 7) / 8));
    }
}

std::size_t RowBytes(int count, int depth) {
    return (static_cast<std::size_t>(count) * static_cast<std::size_t>(depth) + 7) / 8;
}

// The rows of one full-size tile of a picture: a never-drawn tile gives its blank row without
// being made; a drawn one is made present and held until the end of the scope, so that making
// another tile present cannot evict it.
class TileRows {
public:
    TileRows(TUnionBitmap& picture, int tile, BlankRule rule,
             std::span<const gdi::RGBQuad> palette) {
        const gdi::Rect& rect = picture.TileRectAt(tile, 0);
        const int depth = picture.BitsPerPixel;
        bytes_ = RowBytes(rect.Width(), depth);
        row_.assign(bytes_ + 4, 0);
        if (picture.TileRecordAt(tile, 0).Blank != 0) {
            FillRow(row_.data(), rect.Width(), depth,
                    StoredValue(picture.BackgroundColor, depth, palette, rule));
            ok_ = true;
            return;
        }
        if (!picture.MakePresent(tile, 0)) {
            return;
        }
        handle_ = &picture.TileBitmapAt(tile, 0).Handle;
        imagelib::OpenRowAccess(*handle_);
        ok_ = true;
    }
    ~TileRows() {
        if (handle_ != nullptr) {
            imagelib::CloseRowAccess(*handle_);
        }
    }
    TileRows(const TileRows&) = delete;
    TileRows& operator=(const TileRows&) = delete;

    bool Ok() const { return ok_; }
    // Row y of the tile (0 = its top row).
    const std::uint8_t* Row(int y) {
        if (handle_ != nullptr) {
            imagelib::GetRow(*handle_, row_.data(), y, static_cast<int>(bytes_));
        }
        return row_.data();
    }

private:
    imagelib::BitmapHandle* handle_ = nullptr;
    std::vector<std::uint8_t> row_;
    std::size_t bytes_ = 0;
    bool ok_ = false;
};

// target = (target AND mask) OR (source AND NOT mask) on the stored values, as the tile merge
// does: 8-bit pictures through 8-bit masks index by index, 24-bit ones through 1-bit masks
// (a set bit keeps the target) or byte by byte through 8-bit masks.
void MergeRow(std::uint8_t* target, const std::uint8_t* source, const std::uint8_t* mask, int count,
              int depth, int maskDepth) {
    if (depth == 8 && maskDepth == 8) {
        for (int x = 0; x < count; ++x) {
            target[x] = static_cast<std::uint8_t>((target[x] & mask[x]) | (source[x] & ~mask[x]));
        }
    } else if (maskDepth == 1) {
        const int bytes = depth / 8;
        for (int x = 0; x < count; x += 8) {
            const std::uint8_t bits = mask[x >> 3];
            const int run = std::min(8, count - x);
            if (bits == 0) {
                std::memcpy(target + x * bytes, source + x * bytes,
                            static_cast<std::size_t>(run * bytes));
                continue;
            }
            for (int k = 0; k < run; ++k) {
                if (((bits >> (7 - k)) & 1) == 0) {
                    std::memcpy(target + (x + k) * bytes, source + (x + k) * bytes,
                                static_cast<std::size_t>(bytes));
                }
            }
        }
    } else {
        for (int x = 0; x < count; ++x) {
            for (int b = 0; b < 3; ++b) {
                std::uint8_t& byte = target[3 * x + b];
                byte = static_cast<std::uint8_t>((byte & mask[x]) | (source[3 * x + b] & ~mask[x]));
            }
        }
    }
}

// Whether a never-drawn mask tile is transparent everywhere.
bool ClearWhenBlank(const TUnionBitmap& mask) {
    return mask.BitsPerPixel == 8 ? (mask.BackgroundColor & 0xFF) == 0xFF
                                  : (mask.BackgroundColor & 0xFFFFFF) == 0xFFFFFF;
}

// One step of the composition of a tile.
struct Step {
    enum class Kind { Fill, Copy, Merge } kind = Kind::Copy;
    TUnionBitmap* image = nullptr;
    TUnionBitmap* mask = nullptr;
    gdi::ColorRef colour = 0;
};

// A band of the picture: its rows, rowBytes apart.
struct Band {
    std::vector<std::uint8_t> pixels;
    std::size_t rowBytes = 0;
    int rows = 0;
};

bool SameGeometry(const TUnionBitmap& a, const TUnionBitmap& b) {
    return a.LevelCount > 0 && b.LevelCount > 0 && a.Width == b.Width && a.Height == b.Height &&
           a.Cols == b.Cols && a.Rows == b.Rows;
}

// Composes tile `tile` of the picture (geometry of `shape`) into the band by the steps.
bool ComposeTile(const std::vector<Step>& steps, TUnionBitmap& shape, int tile, int depth,
                 std::span<const gdi::RGBQuad> palette, Band& band) {
    const gdi::Rect& rect = shape.TileRectAt(tile, 0);
    const int w = rect.Width();
    const std::size_t offset = RowBytes(rect.left, depth);
    const auto target = [&](int y) {
        return band.pixels.data() + static_cast<std::size_t>(y) * band.rowBytes + offset;
    };
    for (const Step& step : steps) {
        switch (step.kind) {
        case Step::Kind::Fill: {
            const std::uint32_t value = StoredValue(step.colour, depth, palette, BlankRule::Copy);
            for (int y = 0; y < rect.Height(); ++y) {
                FillRow(target(y), w, depth, value);
            }
            break;
        }
        case Step::Kind::Copy: {
            TileRows source(*step.image, tile, BlankRule::Copy, palette);
            if (!source.Ok()) {
                return false;
            }
            for (int y = 0; y < rect.Height(); ++y) {
                std::memcpy(target(y), source.Row(y), RowBytes(w, depth));
            }
            break;
        }
        case Step::Kind::Merge: {
            if (step.image->TileRecordAt(tile, 0).Blank != 0 &&
                step.mask->TileRecordAt(tile, 0).Blank != 0 && ClearWhenBlank(*step.mask)) {
                break; // nothing of the layer shows
            }
            TileRows source(*step.image, tile, BlankRule::Rows, palette);
            TileRows mask(*step.mask, tile, BlankRule::Rows, {});
            if (!source.Ok() || !mask.Ok()) {
                return false;
            }
            for (int y = 0; y < rect.Height(); ++y) {
                MergeRow(target(y), source.Row(y), mask.Row(y), w, depth, step.mask->BitsPerPixel);
            }
            break;
        }
        }
    }
    return true;
}

// A 1-bit tile's rows as 8-bit indices.
void ExpandBits(std::uint8_t* target, const std::uint8_t* bits, int count) {
    for (int x = 0; x < count; ++x) {
        target[x] = static_cast<std::uint8_t>((bits[x >> 3] >> (7 - (x & 7))) & 1);
    }
}

// Writes the picture of shape's geometry band by band: composeBand fills a band (tile row),
// the writer takes the previous one on a second thread meanwhile.
template <typename ComposeBand>
bool WriteBands(TUnionBitmap& shape, const imagelib::BandLayout& layout,
                const std::string& fileName, imagelib::PictureFormat format,
                StorageProgress* progress, std::string& error, ComposeBand composeBand) {
    std::unique_ptr<imagelib::BandWriter> writer =
        imagelib::CreateBandWriter(fileName, format, layout, error);
    if (!writer) {
        return false;
    }
    const std::size_t rowBytes = RowBytes(layout.width, layout.bitsPerPixel);
    std::array<Band, 2> bands;
    // The progress is closed however the write ends.
    const ScopedProgress report(progress);
    report.SetMax(shape.Rows);
    std::future<bool> pending;
    const auto settle = [&] {
        if (pending.valid() && !pending.get()) {
            error = writer->Error();
            return false;
        }
        return true;
    };
    for (int row = 0; row < shape.Rows; ++row) {
        Band& band = bands[static_cast<std::size_t>(row % 2)];
        band.rows = shape.TileRectAt(row * shape.Cols, 0).Height();
        band.rowBytes = rowBytes;
        try {
            band.pixels.resize(rowBytes * static_cast<std::size_t>(band.rows) + 4);
        } catch (const std::bad_alloc&) {
            settle();
            error = "out of memory for a band of " + std::to_string(band.rows) + " rows";
            return false;
        }
        if (!composeBand(row, band)) {
            settle();
            error = "cannot read the picture's tiles" + (shape.LastStorageError().empty()
                                                             ? std::string()
                                                             : ": " + shape.LastStorageError());
            return false;
        }
        if (!settle()) {
            return false;
        }
        const auto hand = [&writer, &band] {
            return writer->WriteRows(band.pixels.data(), band.rowBytes, band.rows);
        };
        try {
            pending = std::async(std::launch::async, hand);
        } catch (const std::system_error&) {
            if (!hand()) {
                error = writer->Error();
                return false;
            }
        }
        report.SetPosition(row + 1);
    }
    if (!settle()) {
        return false;
    }
    if (!writer->Finish()) {
        error = writer->Error();
        return false;
    }
    return true;
}

} // namespace

bool WriteComposition(QVLayerStack& stack, const std::string& fileName,
                      imagelib::PictureFormat format, StorageProgress* progress,
                      std::string& error) {
    TUnionBitmap* current = stack.CurrentBitmap;
    if (current == nullptr || current->LevelCount == 0) {
        error = "there is no picture to write";
        return false;
    }
    const int depth = current->BitsPerPixel == 8 ? 8 : 24;
    // The composition's steps, as Composition() takes them.
    std::vector<Step> steps;
    const bool throughMask = stack.CurrentMask != nullptr && stack.CurrentMask->LevelCount > 0;
    if (stack.bmBefore != nullptr) {
        steps.push_back({Step::Kind::Copy, stack.bmBefore, nullptr, 0});
        if (stack.CurrentVisible) {
            steps.push_back(throughMask ? Step{Step::Kind::Merge, current, stack.CurrentMask, 0}
                                        : Step{Step::Kind::Copy, current, nullptr, 0});
        }
    } else if (stack.CurrentVisible) {
        steps.push_back({Step::Kind::Copy, current, nullptr, 0});
    } else {
        steps.push_back({Step::Kind::Fill, nullptr, nullptr, 0xFFFFFF});
    }
    if (stack.bmAfter != nullptr) {
        steps.push_back(stack.bmAfterMask != nullptr
                            ? Step{Step::Kind::Merge, stack.bmAfter, stack.bmAfterMask, 0}
                            : Step{Step::Kind::Copy, stack.bmAfter, nullptr, 0});
    }
    for (const Step& step : steps) {
        for (const TUnionBitmap* bitmap : {step.image, step.mask}) {
            if (bitmap != nullptr && !SameGeometry(*bitmap, *current)) {
                error = "the layers differ in size";
                return false;
            }
        }
    }
    imagelib::BandLayout layout;
    layout.width = current->Width;
    layout.height = current->Height;
    layout.bitsPerPixel = depth;
    layout.palette = stack.Palette;
    const std::span<const gdi::RGBQuad> palette =
        depth == 8 ? std::span<const gdi::RGBQuad>(stack.Palette) : std::span<const gdi::RGBQuad>{};
    return WriteBands(*current, layout, fileName, format, progress, error,
                      [&](int row, Band& band) {
                          for (int column = 0; column < current->Cols; ++column) {
                              if (!ComposeTile(steps, *current, row * current->Cols + column, depth,
                                               palette, band)) {
                                  return false;
                              }
                          }
                          return true;
                      });
}

bool WritePicture(TUnionBitmap& picture, const std::string& fileName,
                  imagelib::PictureFormat format, StorageProgress* progress, std::string& error) {
    if (picture.LevelCount == 0) {
        error = "there is no picture to write";
        return false;
    }
    const int depth = picture.BitsPerPixel;
    if (depth != 1 && depth != 8 && depth != 24) {
        error = "pictures of " + std::to_string(depth) + " bits per pixel are not written";
        return false;
    }
    imagelib::BandLayout layout;
    layout.width = picture.Width;
    layout.height = picture.Height;
    layout.bitsPerPixel = depth == 24 ? 24 : 8;
    if (depth != 24) {
        picture.GetPalette(0, depth == 1 ? 2 : 256, layout.palette);
    }
    return WriteBands(picture, layout, fileName, format, progress, error, [&](int row, Band& band) {
        for (int column = 0; column < picture.Cols; ++column) {
            const int tile = row * picture.Cols + column;
            const gdi::Rect& rect = picture.TileRectAt(tile, 0);
            TileRows source(picture, tile, BlankRule::Rows, {});
            if (!source.Ok()) {
                return false;
            }
            const std::size_t offset = RowBytes(rect.left, layout.bitsPerPixel);
            for (int y = 0; y < rect.Height(); ++y) {
                std::uint8_t* target =
                    band.pixels.data() + static_cast<std::size_t>(y) * band.rowBytes + offset;
                if (depth == 1) {
                    ExpandBits(target, source.Row(y), rect.Width());
                } else {
                    std::memcpy(target, source.Row(y), RowBytes(rect.Width(), depth));
                }
            }
        }
        return true;
    });
}

} // namespace views
