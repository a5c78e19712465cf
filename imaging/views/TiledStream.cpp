#include "imaging/views/TiledStream.h"

#include "platform/imagelib/Deflate.h"
#include "platform/imagelib/Kernel.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <future>
#include <new>
#include <optional>
#include <vector>

namespace views {

namespace {

using Bytes = std::vector<std::uint8_t>;

bool WriteU32(core::Stream& file, std::uint32_t value) {
    const std::array<std::uint8_t, 4> bytes{
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return file.Write(bytes.data(), 4) == 4;
}

bool ReadU32(core::Stream& file, std::uint32_t& value) {
    std::array<std::uint8_t, 4> bytes{};
    if (file.Read(bytes.data(), 4) != 4) {
        return false;
    }
    value = bytes[0] | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
            (std::uint32_t{bytes[3]} << 24);
    return true;
}

// A block as the codec writes it in mode 2: the zlib stream when it is shorter than the raw
// bytes, else the raw bytes. zlib's output does not depend on the buffer it is given, so one
// attempt into a buffer that always suffices gives the codec's bytes.
struct Packed {
    Bytes bytes;
    bool compressed = false;
    bool ok = true;
};

Packed Pack(Bytes raw) {
    Packed packed;
    uLongf length = compressBound(static_cast<uLong>(raw.size()));
    packed.bytes.resize(length);
    if (compress(packed.bytes.data(), &length, raw.data(), static_cast<uLong>(raw.size())) ==
            Z_OK &&
        length < raw.size()) {
        packed.bytes.resize(length);
        packed.compressed = true;
    } else {
        packed.bytes = std::move(raw);
    }
    return packed;
}

bool WritePacked(core::Stream& file, const Packed& packed) {
    const auto size = static_cast<std::int64_t>(packed.bytes.size());
    return packed.ok && WriteU32(file, static_cast<std::uint32_t>(size)) &&
           file.Write(packed.bytes.data(), size) == size;
}

// Runs work on another thread, or here when no thread can be had.
template <typename Result, typename Work> std::future<Result> Start(Work work) {
    try {
        return std::async(std::launch::async, std::move(work));
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, std::move(work));
    }
}

// One stored tile: its place and, on reading, its pixels once inflated.
struct Job {
    int level = 0;
    int tile = 0;
};

std::vector<Job> StoredTiles(const TUnionBitmap& bitmap,
                             const std::vector<std::uint8_t>& blankMap) {
    std::vector<Job> jobs;
    for (int level = 0; level < bitmap.LevelCount; ++level) {
        for (int tile = 0; tile < bitmap.Cols * bitmap.Rows; ++tile) {
            if (blankMap[static_cast<std::size_t>(tile)] == 0) {
                jobs.push_back({level, tile});
            }
        }
    }
    return jobs;
}

TQuordaBitmap& TileOf(TUnionBitmap& bitmap, const Job& job) {
    return *bitmap.Tiles[static_cast<std::size_t>(job.level)][static_cast<std::size_t>(job.tile)];
}

TileRecord& RecordOf(TUnionBitmap& bitmap, const Job& job) {
    return bitmap
        .TileRecords[static_cast<std::size_t>(job.level)][static_cast<std::size_t>(job.tile)];
}

} // namespace

bool SaveTiled(TUnionBitmap& bitmap, core::Stream& file, std::optional<gdi::ColorRef> readerBlank) {
    if (bitmap.LevelCount == 0) {
        return false;
    }
    const int tiles = bitmap.Cols * bitmap.Rows;
    const bool keepBlank = !readerBlank || *readerBlank == bitmap.BackgroundColor;
    std::vector<std::uint8_t> blankMap(static_cast<std::size_t>(tiles));
    for (int tile = 0; tile < tiles; ++tile) {
        blankMap[static_cast<std::size_t>(tile)] =
            keepBlank && bitmap.TileRecords[0][static_cast<std::size_t>(tile)].Blank != 0 ? 1 : 0;
    }
    if (!WriteU32(file, static_cast<std::uint32_t>(bitmap.TileSize)) ||
        !WriteU32(file, static_cast<std::uint32_t>(bitmap.LevelCount)) ||
        file.Write(blankMap.data(), tiles) != tiles) {
        return false;
    }
    // Blocks go in pairs: the first compresses on the other core while the second is made
    // present and compressed here; both are then written in order.
    std::optional<std::future<Packed>> pending;
    for (const Job& job : StoredTiles(bitmap, blankMap)) {
        Bytes raw;
        if (!bitmap.MakePresent(job.tile, job.level)) {
            return false;
        }
        const auto bits = TileOf(bitmap, job).Handle.pixels.Bits();
        raw.assign(bits.begin(), bits.end());
        if (!pending) {
            pending =
                Start<Packed>([raw = std::move(raw)]() mutable { return Pack(std::move(raw)); });
            continue;
        }
        const Packed second = Pack(std::move(raw));
        const Packed first = pending->get();
        pending.reset();
        if (!WritePacked(file, first) || !WritePacked(file, second)) {
            return false;
        }
    }
    return !pending || WritePacked(file, pending->get());
}

bool LoadTiled(TUnionBitmap& bitmap, core::Stream& file,
               std::vector<TUnionBitmap::DamagedTile>* damaged) {
    if (bitmap.LevelCount == 0) {
        return false;
    }
    const int tiles = bitmap.Cols * bitmap.Rows;
    const auto list = [damaged](const Job& job) {
        if (damaged != nullptr) {
            damaged->push_back({job.level, job.tile});
        }
    };
    std::uint32_t tileSize = 0;
    std::uint32_t levelCount = 0;
    std::vector<std::uint8_t> blankMap(static_cast<std::size_t>(tiles));
    if (!ReadU32(file, tileSize) || !ReadU32(file, levelCount) ||
        file.Read(blankMap.data(), tiles) != tiles ||
        tileSize != static_cast<std::uint32_t>(bitmap.TileSize) ||
        levelCount != static_cast<std::uint32_t>(bitmap.LevelCount)) {
        // Nothing of the picture can be told apart: every tile is lost (and stays blank).
        std::fill(blankMap.begin(), blankMap.end(), 0);
        for (const Job& job : StoredTiles(bitmap, blankMap)) {
            list(job);
        }
        return false;
    }
    const std::vector<Job> jobs = StoredTiles(bitmap, blankMap);
    // Reads a block's bytes. Its stored length is checked before anything is read, so that a
    // block that later fails to inflate is still skipped whole.
    const auto readBlock = [&](const Job& job, Bytes& packed, bool& compressed) {
        const std::uint32_t size = RecordOf(bitmap, job).ByteSize;
        std::uint32_t stored = 0;
        if (!ReadU32(file, stored) || stored > size || stored > file.Size() - file.Position()) {
            return false;
        }
        compressed = stored < size;
        try {
            packed.resize(stored);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return file.Read(packed.data(), stored) == static_cast<std::int64_t>(stored);
    };
    const auto inflate = [](Bytes packed, bool compressed,
                            std::uint32_t size) -> std::optional<Bytes> {
        if (!compressed) {
            return packed;
        }
        Bytes raw(size);
        if (!imagelib::ZlibInflate(packed, raw)) {
            return std::nullopt;
        }
        return raw;
    };
    // Tiles whose block was not taken, per level.
    std::vector<std::vector<std::uint8_t>> missed(
        static_cast<std::size_t>(bitmap.LevelCount),
        std::vector<std::uint8_t>(static_cast<std::size_t>(tiles), 0));
    const auto miss = [&](const Job& job) {
        missed[static_cast<std::size_t>(job.level)][static_cast<std::size_t>(job.tile)] = 1;
        list(job);
    };
    const auto place = [&](const Job& job, const std::optional<Bytes>& raw) {
        if (!raw) {
            miss(job);
            return;
        }
        // The levels come from the stream together: nothing is remade from the larger ones.
        if (!bitmap.MakePresent(job.tile, job.level)) {
            miss(job);
            return;
        }
        const auto bits = TileOf(bitmap, job).Handle.pixels.Bits();
        if (bits.size() != raw->size()) {
            miss(job);
            return;
        }
        std::memcpy(bits.data(), raw->data(), raw->size());
        RecordOf(bitmap, job).Blank = 0;
    };
    // Blocks go in pairs as in writing: the first inflates on the other core while the second
    // is read and inflated here; both are then put into their tiles in order.
    std::optional<std::future<std::optional<Bytes>>> pending;
    std::optional<Job> pendingJob;
    std::size_t next = 0;
    for (; next < jobs.size(); ++next) {
        const Job& job = jobs[next];
        Bytes packed;
        bool compressed = false;
        if (!readBlock(job, packed, compressed)) {
            break;
        }
        const std::uint32_t size = RecordOf(bitmap, job).ByteSize;
        if (!pending) {
            pending = Start<std::optional<Bytes>>(
                [packed = std::move(packed), compressed, size, &inflate]() mutable {
                    return inflate(std::move(packed), compressed, size);
                });
            pendingJob = job;
            continue;
        }
        const std::optional<Bytes> second = inflate(std::move(packed), compressed, size);
        place(*pendingJob, pending->get());
        pending.reset();
        place(job, second);
    }
    if (pending) {
        place(*pendingJob, pending->get());
    }
    // The rest cannot be located once one length is impossible.
    const bool complete = next == jobs.size();
    for (; next < jobs.size(); ++next) {
        miss(jobs[next]);
    }
    // As the union bitmap's own reader: blank tiles stay blank, and the smallest level shows
    // every tile as new to the painters. A tile whose full-size pixels were missed stands for
    // the background at every level; a smaller level missed is remade from the next larger.
    for (int level = 0; level < bitmap.LevelCount; ++level) {
        for (int tile = 0; tile < tiles; ++tile) {
            TileRecord& record = RecordOf(bitmap, {level, tile});
            const bool fullSizeMissed = missed[0][static_cast<std::size_t>(tile)] != 0;
            if (blankMap[static_cast<std::size_t>(tile)] != 0 || fullSizeMissed) {
                record.Blank = 1;
                TQuordaBitmap& present = TileOf(bitmap, {level, tile});
                if (present.Allocated()) {
                    imagelib::FillBitmap(present.Handle, bitmap.BackgroundColor);
                }
            }
            record.Changed = level == bitmap.LevelCount - 1 ? 1 : 0;
        }
    }
    for (int level = 1; level < bitmap.LevelCount; ++level) {
        for (int tile = 0; tile < tiles; ++tile) {
            if (missed[static_cast<std::size_t>(level)][static_cast<std::size_t>(tile)] != 0 &&
                missed[0][static_cast<std::size_t>(tile)] == 0) {
                RecordOf(bitmap, {level, tile}).Blank = 0;
                RecordOf(bitmap, {level - 1, tile}).Changed = 1;
            }
        }
    }
    // Stored smaller levels of a mask may have been reduced as colours (files written before
    // masks were reduced as masks): they are remade from the full size.
    if (bitmap.Reduction() == LevelReduction::Mask) {
        bitmap.RemakeLevels();
    }
    return complete;
}

} // namespace views
