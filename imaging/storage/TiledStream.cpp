#include "imaging/storage/TiledStream.h"

#include "imaging/storage/BlockCodec.h"
#include "imaging/storage/StreamIO_p.h"
#include "imaging/storage/UnionTile_p.h"

#include "core/Exception.h"
#include "core/LittleEndian.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <future>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kModeNone = 1;
constexpr int kModeCompressed = 2;

// Runs work on another thread, or here when no thread can be had.
template <typename Result, typename Work> std::future<Result> Start(Work work) {
    try {
        return std::async(std::launch::async, std::move(work));
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, std::move(work));
    }
}

// One stored block: its tile, its level, and its place among all the tiles of all levels (the
// progress position).
struct Job {
    int level = 0;
    int tile = 0;
    int position = 0;
};

// The stored blocks in stream order: level by level, the tiles not blank in index order.
std::vector<Job> StoredTiles(int levelCount, std::span<const std::uint8_t> blankMap) {
    const auto tiles = static_cast<int>(blankMap.size());
    std::vector<Job> jobs;
    for (int level = 0; level < levelCount; ++level) {
        for (int tile = 0; tile < tiles; ++tile) {
            if (blankMap[static_cast<std::size_t>(tile)] == 0) {
                jobs.push_back({level, tile, level * tiles + tile});
            }
        }
    }
    return jobs;
}

// A block packed on either core, with the raw bytes it stores when it does not compress.
struct Packed {
    Bytes raw;
    PackedBlock block;
};

Packed Pack(Bytes raw) {
    Packed packed{std::move(raw), {}};
    packed.block = PackBlock(packed.raw);
    return packed;
}

bool WritePacked(core::Stream& file, const Packed& packed) {
    return WritePackedBlock(file, packed.block, packed.raw);
}

} // namespace

std::vector<std::uint8_t> TiledStream::Header(const TUnionBitmap& bitmap,
                                              std::optional<gdi::ColorRef> readerBlank) {
    const int tiles = bitmap.TileCount();
    const bool keepBlank = !readerBlank || *readerBlank == bitmap.BackgroundColor;
    Bytes header(kBlankMapOffset + static_cast<std::size_t>(tiles));
    const std::array<std::uint8_t, 4> tileSize =
        core::LittleEndian32(static_cast<std::uint32_t>(bitmap.TileSize));
    const std::array<std::uint8_t, 4> levelCount =
        core::LittleEndian32(static_cast<std::uint32_t>(bitmap.LevelCount));
    std::copy(tileSize.begin(), tileSize.end(), header.begin());
    std::copy(levelCount.begin(), levelCount.end(), header.begin() + 4);
    for (int tile = 0; tile < tiles; ++tile) {
        header[kBlankMapOffset + static_cast<std::size_t>(tile)] =
            keepBlank && bitmap.TileRecordAt(tile, 0).Blank != 0 ? 1 : 0;
    }
    return header;
}

bool TiledStream::Save(TUnionBitmap& bitmap, core::Stream& file, int mode,
                       const ScopedProgress& progress, std::optional<gdi::ColorRef> readerBlank) {
    if (bitmap.LevelCount == 0) {
        return false;
    }
    const int tiles = bitmap.TileCount();
    const Bytes header = Header(bitmap, readerBlank);
    if (!storage_io::WriteAll(file, header.data(), static_cast<std::int64_t>(header.size()))) {
        return false;
    }
    const std::span<const std::uint8_t> blankMap =
        std::span<const std::uint8_t>(header).subspan(kBlankMapOffset);
    const int last = bitmap.LevelCount * tiles - 1;
    progress.SetMax(last);
    const std::vector<Job> jobs = StoredTiles(bitmap.LevelCount, blankMap);
    if (mode != kModeCompressed) {
        for (const Job& job : jobs) {
            if (!bitmap.MakePresent(job.tile, job.level) ||
                !bitmap.TileOf(job.tile, job.level).SavePixels(file, mode)) {
                return false;
            }
            progress.SetPosition(job.position);
        }
        progress.SetPosition(last);
        return true;
    }
    // Blocks go in pairs: the first compresses on the other core while the second is made
    // present and compressed here; both are then written in order.
    std::optional<std::future<Packed>> pending;
    for (const Job& job : jobs) {
        if (!bitmap.MakePresent(job.tile, job.level)) {
            return false;
        }
        const auto bits = bitmap.TileOf(job.tile, job.level).Handle.pixels.Bits();
        Bytes raw(bits.begin(), bits.end());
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
        progress.SetPosition(job.position);
    }
    if (pending && !WritePacked(file, pending->get())) {
        return false;
    }
    progress.SetPosition(last);
    return true;
}

bool TiledStream::Load(TUnionBitmap& bitmap, core::Stream& file, int mode,
                       const ScopedProgress& progress, OtherTiling otherTiling,
                       std::vector<TUnionBitmap::DamagedTile>* damaged) {
    if (bitmap.LevelCount == 0) {
        return false;
    }
    const int tiles = bitmap.TileCount();
    const int levels = bitmap.LevelCount;
    const auto list = [damaged](int level, int tile) {
        if (damaged != nullptr) {
            damaged->push_back({level, tile});
        }
    };
    const auto makeBlank = [&](int level, int tile) {
        bitmap.RecordOf(tile, level).Blank = 1;
        TQuordaBitmap& present = bitmap.TileOf(tile, level);
        if (present.Allocated()) {
            FillTile(present, bitmap.BackgroundColor);
        }
    };
    std::uint32_t tileSize = 0;
    std::uint32_t levelCount = 0;
    Bytes blankMap(static_cast<std::size_t>(tiles));
    const bool header = storage_io::ReadUInt32(file, tileSize) &&
                        storage_io::ReadUInt32(file, levelCount) &&
                        storage_io::ReadAll(file, blankMap.data(), tiles);
    const bool sameTiling = tileSize == static_cast<std::uint32_t>(bitmap.TileSize) &&
                            levelCount == static_cast<std::uint32_t>(levels);
    if (header && !sameTiling && otherTiling == OtherTiling::LoadsNothing) {
        return true;
    }
    if (!header || !sameTiling) {
        // Nothing of the picture can be told apart: every tile is lost.
        for (int level = 0; level < levels; ++level) {
            for (int tile = 0; tile < tiles; ++tile) {
                list(level, tile);
            }
        }
        for (int level = 0; level < levels; ++level) {
            for (int tile = 0; tile < tiles; ++tile) {
                makeBlank(level, tile);
            }
        }
        return false;
    }
    const int last = levels * tiles - 1;
    progress.SetMax(last);
    const std::vector<Job> jobs = StoredTiles(levels, blankMap);
    // Tiles whose block was not taken, per level.
    std::vector<Bytes> missed(static_cast<std::size_t>(levels),
                              Bytes(static_cast<std::size_t>(tiles), 0));
    const auto miss = [&](const Job& job) {
        missed[static_cast<std::size_t>(job.level)][static_cast<std::size_t>(job.tile)] = 1;
        list(job.level, job.tile);
    };
    // The levels come from the stream together: nothing is remade from the larger ones, so a
    // tile is only loaded, never refreshed.
    const auto place = [&](const Job& job, const std::optional<Bytes>& raw) {
        if (!raw || !bitmap.LoadTile(job.tile, job.level)) {
            miss(job);
            return;
        }
        const auto bits = bitmap.TileOf(job.tile, job.level).Handle.pixels.Bits();
        if (bits.size() != raw->size()) {
            miss(job);
            return;
        }
        std::memcpy(bits.data(), raw->data(), raw->size());
        bitmap.RecordOf(job.tile, job.level).Blank = 0;
        progress.SetPosition(job.position);
    };
    std::size_t next = 0;
    if (mode == kModeCompressed) {
        // Blocks go in pairs as in writing: the first inflates on the other core while the
        // second is read and inflated here; both are then put into their tiles in order. A
        // block's stored length is checked before anything is read, so that a block that
        // later fails to inflate is still skipped whole.
        std::optional<std::future<std::optional<Bytes>>> pending;
        std::optional<Job> pendingJob;
        for (; next < jobs.size(); ++next) {
            const Job& job = jobs[next];
            const std::uint32_t size = bitmap.RecordOf(job.tile, job.level).ByteSize;
            StoredBlock block;
            if (!ReadStoredBlock(file, size, block)) {
                break;
            }
            if (!pending) {
                pending = Start<std::optional<Bytes>>([block = std::move(block), size]() mutable {
                    return UnpackBlock(std::move(block), size);
                });
                pendingJob = job;
                continue;
            }
            const std::optional<Bytes> second = UnpackBlock(std::move(block), size);
            place(*pendingJob, pending->get());
            pending.reset();
            place(job, second);
        }
        if (pending) {
            place(*pendingJob, pending->get());
        }
    } else {
        // Block by block, straight into the tile; a block's length is known before it is
        // read, so that a damaged one is skipped whole and the next one found.
        for (; next < jobs.size() && mode != kModeNone; ++next) {
            const Job& job = jobs[next];
            bool taken = false;
            try {
                const std::int64_t start = file.Position();
                const std::int64_t length = bitmap.RecordOf(job.tile, job.level).ByteSize;
                if (length > file.Size() - start) {
                    break;
                }
                taken = bitmap.LoadTile(job.tile, job.level) &&
                        bitmap.TileOf(job.tile, job.level).LoadPixels(file, mode);
                file.SetPosition(start + length);
            } catch (const core::Exception&) {
                break;
            }
            if (taken) {
                bitmap.RecordOf(job.tile, job.level).Blank = 0;
                progress.SetPosition(job.position);
            } else {
                miss(jobs[next]);
            }
        }
    }
    // The rest cannot be located once one length is impossible.
    const bool complete = next == jobs.size();
    for (; next < jobs.size(); ++next) {
        miss(jobs[next]);
    }
    // Blank tiles stay blank, and the smallest level shows every tile as new to the painters.
    // A tile whose full-size pixels were missed stands for the background at every level; a
    // smaller level missed is remade from the next larger.
    for (int level = 0; level < levels; ++level) {
        for (int tile = 0; tile < tiles; ++tile) {
            if (blankMap[static_cast<std::size_t>(tile)] != 0 ||
                missed[0][static_cast<std::size_t>(tile)] != 0) {
                makeBlank(level, tile);
            }
            bitmap.RecordOf(tile, level).Changed = level == levels - 1 ? 1 : 0;
        }
    }
    for (int level = 1; level < levels; ++level) {
        for (int tile = 0; tile < tiles; ++tile) {
            if (missed[static_cast<std::size_t>(level)][static_cast<std::size_t>(tile)] != 0 &&
                missed[0][static_cast<std::size_t>(tile)] == 0) {
                bitmap.RecordOf(tile, level).Blank = 0;
                bitmap.RecordOf(tile, level - 1).Changed = 1;
            }
        }
    }
    // Stored smaller levels of a mask may have been reduced as colours (through the palette),
    // which loses what they mean: they are remade from the full size.
    if (bitmap.Reduction() == LevelReduction::Mask) {
        bitmap.RemakeLevels();
    }
    progress.SetPosition(last);
    return complete;
}

bool SaveTiled(TUnionBitmap& bitmap, core::Stream& file, std::optional<gdi::ColorRef> readerBlank) {
    const ScopedProgress none(nullptr);
    return TiledStream::Save(bitmap, file, kModeCompressed, none, readerBlank);
}

bool LoadTiled(TUnionBitmap& bitmap, core::Stream& file,
               std::vector<TUnionBitmap::DamagedTile>* damaged) {
    const ScopedProgress none(nullptr);
    return TiledStream::Load(bitmap, file, kModeCompressed, none, OtherTiling::Lost, damaged);
}
