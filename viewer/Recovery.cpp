#include "viewer/Recovery.h"

#include "imaging/layers/QvlFile.h"
#include "imaging/storage/TiledStream.h"

#include "core/DurableFile.h"
#include "core/Exception.h"
#include "core/LittleEndian.h"
#include "core/ThreadPriority.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTimer>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <span>
#include <vector>

namespace viewer {

namespace {

using Clock = std::chrono::steady_clock;

// A slice stops taking new work after this long, whatever is left of its budget.
constexpr std::chrono::milliseconds kSliceTime{10};
// Bytes of unchanged blocks a slice copies at most.
constexpr std::int64_t kCopyBytesPerSlice = std::int64_t{2} << 20;
// Layer files keep the union bitmap's block mode 2: a block is compressed when that makes it
// smaller. The reader takes any zlib stream, so the copy uses the fastest level.
constexpr int kCompressionLevel = Z_BEST_SPEED;
// The pause before looking again for a block a worker is still compressing.
constexpr int kWaitMilliseconds = 2;

// Where a block (its 4-byte length and its bytes) lies in a copy; length 0: not there.
struct Location {
    std::int64_t offset = 0;
    std::int64_t length = 0;
};

// The blocks of one bitmap, level * tiles + tile.
using Locations = std::vector<Location>;
using LocationMap = std::map<const TUnionBitmap*, Locations>;

std::size_t BlockIndex(const TUnionBitmap& bitmap, int level, int tile) {
    return static_cast<std::size_t>(level) * static_cast<std::size_t>(bitmap.Cols * bitmap.Rows) +
           static_cast<std::size_t>(tile);
}

std::size_t BlockCount(const TUnionBitmap& bitmap) {
    return BlockIndex(bitmap, bitmap.LevelCount, 0);
}

// One step of writing a copy: bytes made when the copy starts, a block taken from the former
// copy, or a block encoded from a tile when its turn comes.
struct Piece {
    enum class Kind { Bytes, Copy, Encode };
    Kind kind = Kind::Bytes;
    std::vector<std::uint8_t> bytes;
    TUnionBitmap* bitmap = nullptr;
    int level = 0;
    int tile = 0;
    Location from;
    bool remember = true; // the block's place is kept for the next copy
};

// Lays out a layer file as qvl::Write and the stack's tiled layer file do (blank colours included),
// with the pixel blocks left as pieces to write later.
class Planner {
public:
    Planner(std::vector<Piece>& plan, const LocationMap& former) : plan_(plan), former_(former) {}

    void Bytes(const void* data, std::size_t count) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        pending_.insert(pending_.end(), bytes, bytes + count);
    }

    void U32(std::uint32_t value) {
        const std::array<std::uint8_t, 4> bytes = core::LittleEndian32(value);
        Bytes(bytes.data(), bytes.size());
    }

    void U8(std::uint8_t value) { Bytes(&value, 1); }

    // The union bitmap's tiled form: tile size, level count, blank map, then a block per level
    // for every tile that is not blank. readerBlank: the colour the reader gives never-drawn
    // tiles; when the picture's own background differs, they are stored drawn, as saving does.
    void Tiled(TUnionBitmap& bitmap, bool remember, gdi::ColorRef readerBlank) {
        const int tiles = bitmap.Cols * bitmap.Rows;
        const std::vector<std::uint8_t> header = TiledStream::Header(bitmap, readerBlank);
        Bytes(header.data(), header.size());
        const std::span<const std::uint8_t> blank =
            std::span<const std::uint8_t>(header).subspan(TiledStream::kBlankMapOffset);
        Flush();
        const auto known = former_.find(&bitmap);
        const Locations* former =
            remember && known != former_.end() && known->second.size() == BlockCount(bitmap)
                ? &known->second
                : nullptr;
        for (int level = 0; level < bitmap.LevelCount; ++level) {
            for (int tile = 0; tile < tiles; ++tile) {
                if (blank[static_cast<std::size_t>(tile)] != 0) {
                    continue;
                }
                Piece piece;
                piece.bitmap = &bitmap;
                piece.level = level;
                piece.tile = tile;
                piece.remember = remember;
                if (former != nullptr && (*former)[BlockIndex(bitmap, level, tile)].length > 0) {
                    piece.kind = Piece::Kind::Copy;
                    piece.from = (*former)[BlockIndex(bitmap, level, tile)];
                } else {
                    piece.kind = Piece::Kind::Encode;
                }
                plan_.push_back(std::move(piece));
            }
        }
    }

    void Flush() {
        if (!pending_.empty()) {
            Piece piece;
            piece.bytes = std::move(pending_);
            plan_.push_back(std::move(piece));
            pending_.clear();
        }
    }

private:
    std::vector<Piece>& plan_;
    const LocationMap& former_;
    std::vector<std::uint8_t> pending_;
};

// Compressed blocks waiting to be written.
constexpr std::size_t kBlocksInFlight = 2;
constexpr int kWorkerNiceness = 10;

// A block as the union bitmap's codec writes it in mode 2, with its 4-byte length first: the
// zlib stream when it is shorter than the pixels, else the pixels. Runs on a worker.
std::vector<std::uint8_t> Pack(const std::vector<std::uint8_t>& raw) {
    uLongf length = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> block(4 + length);
    if (compress2(block.data() + 4, &length, raw.data(), static_cast<uLong>(raw.size()),
                  kCompressionLevel) != Z_OK ||
        length >= raw.size()) {
        length = static_cast<uLongf>(raw.size());
        std::copy(raw.begin(), raw.end(), block.begin() + 4);
    }
    block.resize(4 + length);
    for (std::size_t i = 0; i < 4; ++i) {
        block[i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    return block;
}

// Compresses on another thread, or when it is asked for if no thread can be had.
std::future<std::vector<std::uint8_t>> Compress(std::vector<std::uint8_t> raw) {
    // Shared, so that handing the work over copies no pixels.
    const auto pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(raw));
    const auto work = [pixels] {
        // Behind the window's thread: the copy may wait, the user should not.
        core::SetCurrentThreadNiceness(kWorkerNiceness);
        return Pack(*pixels);
    };
    try {
        return std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, work);
    }
}

int IntervalFromEnvironment() {
    const char* value = std::getenv("QUORDA_RECOVERY_INTERVAL_MS");
    if (value == nullptr || *value == '\0') {
        return RecoveryWriter::kDefaultIntervalMs;
    }
    char* end = nullptr;
    const long parsed = std::strtol(value, &end, 10);
    return *end == '\0' && parsed > 0 && parsed <= 24L * 3600 * 1000
               ? static_cast<int>(parsed)
               : RecoveryWriter::kDefaultIntervalMs;
}

void RemoveFile(const std::string& path) {
    QFile::remove(QString::fromStdString(path));
}

} // namespace

RecoveryFiles RecoveryFiles::In(const std::string& directory) {
    const std::string base = directory + "/quorda-recovery-" + std::to_string(core::UserId());
    return {base + ".qvl", base + ".qvl.name", base + ".lock"};
}

struct RecoveryWriter::State {
    explicit State(std::string directory)
        : files(RecoveryFiles::In(directory)), lock(QString::fromStdString(files.lock)) {}

    RecoveryFiles files;
    QLockFile lock;
    bool active = false;
    QTimer* ticker = nullptr; // Qt children of the writer
    QTimer* slicer = nullptr;
    int tilesPerSlice = kDefaultTilesPerSlice;

    QVLayerStack* stack = nullptr;
    std::string originalPath;
    bool dirty = false;       // changes no completed copy holds
    bool ownsCopy = false;    // the copy on disk is this document's
    bool originSaved = false; // the companion file names this document
    LocationMap blocks;       // the blocks of the copy on disk

    // The copy being written.
    std::unique_ptr<core::DurableFile> out;
    std::vector<Piece> plan;
    std::size_t next = 0;   // the piece to write next
    std::size_t submit = 0; // the piece to look at next for a tile to hand out
    struct InFlight {
        std::size_t piece;
        std::future<std::vector<std::uint8_t>> block;
    };
    std::deque<InFlight> inFlight;
    // Blocks of abandoned copies still being compressed: nobody waits for them.
    std::vector<std::future<std::vector<std::uint8_t>>> draining;
    LocationMap written;
    // The complete copy being synced and renamed on a worker: "" or why it failed.
    std::optional<std::future<std::string>> committing;
    std::vector<std::unique_ptr<TUnionBitmap>> covering;
    Statistics running;

    Statistics last;
    int completed = 0;
    std::string error;
    bool reported = false;
};

namespace {

// Forgets the blocks of the bitmap's tiles within rect (at every level).
void Forget(LocationMap& map, const TUnionBitmap& bitmap, gdi::Rect rect) {
    const auto known = map.find(&bitmap);
    if (known == map.end()) {
        return;
    }
    if (known->second.size() != BlockCount(bitmap) || bitmap.TileSize <= 0) {
        map.erase(known);
        return;
    }
    const int first = std::max(rect.left, 0) / bitmap.TileSize;
    const int last = std::min((rect.right - 1) / bitmap.TileSize, bitmap.Cols - 1);
    const int top = std::max(rect.top, 0) / bitmap.TileSize;
    const int bottom = std::min((rect.bottom - 1) / bitmap.TileSize, bitmap.Rows - 1);
    for (int row = top; row <= bottom; ++row) {
        for (int column = first; column <= last; ++column) {
            for (int level = 0; level < bitmap.LevelCount; ++level) {
                known->second[BlockIndex(bitmap, level, row * bitmap.Cols + column)] = {};
            }
        }
    }
}

// Keeps where a block of the copy being written lies, for the next copy.
template <typename State>
void Remember(State& s, const Piece& piece, std::int64_t offset, std::int64_t length) {
    s.running.bytes += length;
    if (!piece.remember) {
        return;
    }
    Locations& places = s.written[piece.bitmap];
    places.resize(BlockCount(*piece.bitmap));
    places[BlockIndex(*piece.bitmap, piece.level, piece.tile)] = {offset, length};
}

} // namespace

RecoveryWriter::RecoveryWriter(std::string directory, QObject* parent)
    : QObject(parent), state_(std::make_unique<State>(std::move(directory))) {
    State& s = *state_;
    // Only a lock whose process is gone is stale: a long-running instance keeps its own.
    s.lock.setStaleLockTime(0);
    s.active = s.lock.tryLock(0);
    s.ticker = new QTimer(this);
    s.ticker->setInterval(IntervalFromEnvironment());
    connect(s.ticker, &QTimer::timeout, this, &RecoveryWriter::tick);
    s.slicer = new QTimer(this);
    s.slicer->setSingleShot(true);
    s.slicer->setInterval(0);
    connect(s.slicer, &QTimer::timeout, this, [this] {
        const SliceResult result = runSlice();
        if (result != SliceResult::Done) {
            state_->slicer->start(result == SliceResult::Waiting ? kWaitMilliseconds : 0);
        }
    });
    if (s.active) {
        s.ticker->start();
        // Partial copies of a run that ended while writing one are of no use.
        const QFileInfo design(QString::fromStdString(s.files.design));
        QDir directory = design.dir();
        for (const QString& name :
             directory.entryList({design.fileName() + QStringLiteral(".*.partial"),
                                  QFileInfo(QString::fromStdString(s.files.origin)).fileName() +
                                      QStringLiteral(".*.partial")},
                                 QDir::Files | QDir::Hidden | QDir::System)) {
            directory.remove(name);
        }
    }
}

// An unfinished copy is dropped; a finished one stays for the next start: the design was not
// saved.
RecoveryWriter::~RecoveryWriter() = default;

bool RecoveryWriter::active() const {
    return state_->active;
}

const RecoveryFiles& RecoveryWriter::files() const {
    return state_->files;
}

std::optional<FoundRecovery> RecoveryWriter::found() const {
    const State& s = *state_;
    const QFileInfo design(QString::fromStdString(s.files.design));
    if (!s.active || s.ownsCopy || !design.isFile()) {
        return std::nullopt;
    }
    FoundRecovery found;
    found.design = s.files.design;
    found.written = design.lastModified();
    QFile origin(QString::fromStdString(s.files.origin));
    if (origin.open(QIODevice::ReadOnly)) {
        found.originalPath = origin.readAll().toStdString();
    }
    return found;
}

void RecoveryWriter::removeFiles() {
    State& s = *state_;
    if (!s.active) {
        return;
    }
    settle(true);
    abandon();
    RemoveFile(s.files.design);
    RemoveFile(s.files.origin);
    s.blocks.clear();
    s.ownsCopy = false;
    s.originSaved = false;
}

void RecoveryWriter::setDocument(QVLayerStack* stack, std::string originalPath, Origin origin) {
    State& s = *state_;
    if (origin == Origin::Recovered) {
        settle(true);
        abandon();
        s.blocks.clear(); // where its blocks lie is not known: the next copy encodes them all
        s.ownsCopy = s.active;
        s.originSaved = true;
        s.dirty = false;
    } else {
        discard();
        s.originSaved = false;
    }
    s.stack = stack;
    s.originalPath = std::move(originalPath);
}

void RecoveryWriter::pixelsChanged(gdi::Rect rect) {
    State& s = *state_;
    changed();
    if (s.stack == nullptr || rect.IsEmpty() || s.stack->Index < 0 ||
        s.stack->Index >= s.stack->LayerCount()) {
        return;
    }
    // Only the touched tiles are encoded again, at every level.
    QVLayer& layer = s.stack->Layer(s.stack->Index);
    for (const TUnionBitmap* bitmap : {layer.Image.get(), layer.LayerMask.get()}) {
        if (bitmap != nullptr) {
            Forget(s.blocks, *bitmap, rect);
            // A copy being committed holds the pixels before the change.
            Forget(s.written, *bitmap, rect);
        }
    }
}

void RecoveryWriter::layersChanged(bool structural) {
    changed();
    if (structural) {
        state_->blocks.clear();
        state_->written.clear();
    }
}

void RecoveryWriter::changed() {
    State& s = *state_;
    abandon();
    s.dirty = s.stack != nullptr;
}

void RecoveryWriter::discard() {
    State& s = *state_;
    settle(true); // a copy landing after this would outlive the save
    abandon();
    if (s.ownsCopy) {
        removeFiles();
    }
    s.blocks.clear();
    s.dirty = false;
}

void RecoveryWriter::setInterval(int milliseconds) {
    state_->ticker->setInterval(std::max(milliseconds, 1));
}

int RecoveryWriter::interval() const {
    return state_->ticker->interval();
}

void RecoveryWriter::setTilesPerSlice(int tiles) {
    state_->tilesPerSlice = std::max(tiles, 1);
}

int RecoveryWriter::tilesPerSlice() const {
    return state_->tilesPerSlice;
}

bool RecoveryWriter::pending() const {
    return state_->dirty || saving();
}

bool RecoveryWriter::saving() const {
    return state_->out != nullptr || state_->committing.has_value();
}

bool RecoveryWriter::saveNow() {
    State& s = *state_;
    if ((!s.dirty && !saving()) || s.stack == nullptr || !s.active) {
        return s.error.empty();
    }
    if (!saving()) {
        start();
    }
    for (SliceResult result = runSlice(); result != SliceResult::Done; result = runSlice()) {
        if (result == SliceResult::Waiting && s.committing) {
            s.committing->wait();
        } else if (result == SliceResult::Waiting && !s.inFlight.empty()) {
            s.inFlight.front().block.wait();
        }
    }
    s.slicer->stop();
    return s.error.empty();
}

int RecoveryWriter::completedSaves() const {
    return state_->completed;
}

const RecoveryWriter::Statistics& RecoveryWriter::lastSave() const {
    return state_->last;
}

const std::string& RecoveryWriter::error() const {
    return state_->error;
}

void RecoveryWriter::tick() {
    State& s = *state_;
    if (s.dirty && s.stack != nullptr && !saving()) {
        start();
        if (saving()) {
            s.slicer->start();
        }
    }
}

void RecoveryWriter::start() {
    const Clock::time_point began = Clock::now();
    try {
        plan();
    } catch (const std::exception& error) {
        fail(error.what());
    }
    // Laying the copy out is window time too: it counts as a slice.
    state_->running.slices = 1;
    state_->running.longestSliceMs =
        std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

void RecoveryWriter::plan() {
    State& s = *state_;
    QVLayerStack& stack = *s.stack;
    std::string reason;
    s.out = core::DurableFile::Create(s.files.design, reason);
    if (!s.out) {
        fail(reason);
        return;
    }
    if (!QFileInfo(QString::fromStdString(s.files.design)).isFile()) {
        s.blocks.clear(); // the former copy is gone: every block is encoded
    }
    s.plan.clear();
    s.next = 0;
    s.submit = 0;
    s.written.clear();
    s.covering.clear();
    s.running = {};

    Planner planner(s.plan, s.blocks);
    const bool indexed = stack.CurrentDepth() == 8;
    planner.Bytes("QVLF", 4);
    planner.U32(qvl::kTiledVersion);
    planner.U32(indexed ? 8 : 24);
    if (indexed) {
        for (const gdi::RGBQuad& entry : stack.Palette) {
            const std::array<std::uint8_t, 4> bytes{entry.blue, entry.green, entry.red, 0};
            planner.Bytes(bytes.data(), bytes.size());
        }
    }
    planner.U32(static_cast<std::uint32_t>(stack.LayerCount()));
    planner.U32(static_cast<std::uint32_t>(stack.Index));
    for (int i = 0; i < stack.LayerCount(); ++i) {
        QVLayer& layer = stack.Layer(i);
        TUnionBitmap& image = *layer.Image;
        if (image.LevelCount == 0) {
            fail("The layer \"" + layer.Name + "\" has no pixels to keep.");
            return;
        }
        planner.U32(static_cast<std::uint32_t>(layer.Name.size()));
        planner.Bytes(layer.Name.data(), layer.Name.size());
        planner.U8(layer.Visible != 0 ? 1 : 0);
        planner.U8(layer.Kind);
        planner.U32(static_cast<std::uint32_t>(image.Width));
        planner.U32(static_cast<std::uint32_t>(image.Height));
        planner.U8(static_cast<std::uint8_t>(image.BitsPerPixel));
        const bool indexedLayer = image.BitsPerPixel == 8;
        planner.Tiled(image, true, indexedLayer ? qvl::kBlankIndex : 0xFFFFFF);
        if (i == 0) {
            continue;
        }
        // As the layer file has it: every layer but the bottom one has a mask, covering where
        // the layer has none.
        const gdi::ColorRef maskClear =
            indexedLayer ? QVLayerStack::kMaskClear8 : QVLayerStack::kMaskClear1;
        if (layer.LayerMask && layer.LayerMask->LevelCount > 0) {
            planner.Tiled(*layer.LayerMask, true, maskClear);
            continue;
        }
        auto covering = std::make_unique<TUnionBitmap>(LevelReduction::Mask);
        if (!covering->Create(image.Width, image.Height, indexedLayer ? 8 : 1,
                              indexedLayer ? std::span<const gdi::RGBQuad>(stack.Palette)
                                           : std::span<const gdi::RGBQuad>{})) {
            fail("There is not enough memory to keep the design.");
            return;
        }
        covering->FillRect(0, 0, 0, image.Width, image.Height);
        planner.Tiled(*covering, false, maskClear);
        s.covering.push_back(std::move(covering));
    }
    // The layers' blank colours, where one differs from the file's.
    const std::vector<std::uint8_t> blankColours = qvl::BlankColours(stack);
    if (!blankColours.empty()) {
        planner.Bytes(blankColours.data(), blankColours.size());
    }
    planner.Flush();
    // This copy holds every change so far; a later one makes the design pending again.
    s.dirty = false;
}

RecoveryWriter::SliceResult RecoveryWriter::runSlice() {
    try {
        return slice();
    } catch (const std::exception& error) {
        // Memory running out, most likely: the copy is tried again at the next interval.
        fail(error.what());
        return SliceResult::Done;
    }
}

// A slice takes up to tilesPerSlice tiles out of the bitmaps (made present and their pixels
// copied, which only this thread may do) and hands them to workers to compress; then it writes,
// in the file's order, what is ready: bytes of the layout, blocks of the former copy (a bounded
// number of bytes) and compressed blocks. It stops when the next block is still being
// compressed, and after kSliceTime.
RecoveryWriter::SliceResult RecoveryWriter::slice() {
    State& s = *state_;
    if (s.committing) {
        return settle(false) ? SliceResult::Done : SliceResult::Waiting;
    }
    if (!s.out) {
        return SliceResult::Done;
    }
    const Clock::time_point began = Clock::now();
    const auto timeIsUp = [&] { return Clock::now() - began >= kSliceTime; };
    std::erase_if(s.draining, [](std::future<std::vector<std::uint8_t>>& block) {
        return block.wait_for(std::chrono::seconds(0)) != std::future_status::timeout;
    });

    // Tiles out to the workers.
    for (int taken = 0; taken < s.tilesPerSlice && s.submit < s.plan.size() &&
                        s.inFlight.size() < kBlocksInFlight && !timeIsUp();) {
        const Piece& piece = s.plan[s.submit];
        if (piece.kind == Piece::Kind::Encode) {
            TUnionBitmap& bitmap = *piece.bitmap;
            if (!bitmap.MakePresent(piece.tile, piece.level)) {
                fail("A tile of the design cannot be read.");
                return SliceResult::Done;
            }
            const auto bits = bitmap.TileBitmapAt(piece.tile, piece.level).Handle.pixels.Bits();
            s.inFlight.push_back({s.submit, Compress({bits.begin(), bits.end()})});
            ++taken;
        }
        ++s.submit;
    }

    // What is ready into the file, in order.
    bool waiting = false;
    std::int64_t copied = 0;
    std::string reason;
    while (reason.empty() && s.next < s.plan.size() && copied < kCopyBytesPerSlice) {
        const Piece& piece = s.plan[s.next];
        const std::int64_t offset = s.out->Position();
        if (piece.kind == Piece::Kind::Bytes) {
            const auto count = static_cast<std::int64_t>(piece.bytes.size());
            if (s.out->Write(piece.bytes.data(), count) != count) {
                reason = "Cannot write " + s.out->FileName() + " (is the disk full?).";
            }
            s.running.bytes += count;
        } else if (piece.kind == Piece::Kind::Copy) {
            // Unchanged blocks follow each other in the former copy as in this one: a run of
            // them is one copy.
            std::size_t end = s.next + 1;
            std::int64_t length = piece.from.length;
            while (end < s.plan.size() && s.plan[end].kind == Piece::Kind::Copy &&
                   s.plan[end].from.offset == piece.from.offset + length &&
                   copied + length < kCopyBytesPerSlice) {
                length += s.plan[end].from.length;
                ++end;
            }
            if (s.out->CopyFrom(s.files.design, piece.from.offset, length) != length) {
                reason = "Cannot copy the former copy " + s.files.design + " (is the disk full?).";
            }
            copied += length;
            std::int64_t at = offset;
            for (; s.next < end; ++s.next) {
                const Piece& run = s.plan[s.next];
                Remember(s, run, at, run.from.length);
                at += run.from.length;
                ++s.running.copiedBlocks;
            }
            if (timeIsUp()) {
                break;
            }
            continue;
        } else {
            if (s.inFlight.empty() || s.inFlight.front().piece != s.next ||
                s.inFlight.front().block.wait_for(std::chrono::seconds(0)) !=
                    std::future_status::ready) {
                waiting = true;
                break;
            }
            const std::vector<std::uint8_t> block = s.inFlight.front().block.get();
            s.inFlight.pop_front();
            const auto count = static_cast<std::int64_t>(block.size());
            if (count == 0 || s.out->Write(block.data(), count) != count) {
                reason = "Cannot write " + s.out->FileName() + " (is the disk full?).";
            }
            ++s.running.encodedBlocks;
            Remember(s, piece, offset, count);
        }
        ++s.next;
        if (timeIsUp()) {
            break;
        }
    }
    ++s.running.slices;
    const double milliseconds =
        std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    s.running.longestSliceMs = std::max(s.running.longestSliceMs, milliseconds);
    if (!reason.empty()) {
        fail(reason);
        return SliceResult::Done;
    }
    if (s.next < s.plan.size()) {
        // Waiting for a worker is worth a pause only when no tile can be handed out meanwhile.
        return waiting && (s.submit >= s.plan.size() || s.inFlight.size() >= kBlocksInFlight)
                   ? SliceResult::Waiting
                   : SliceResult::More;
    }
    commit();
    return SliceResult::Waiting;
}

// The copy is complete: syncing it (which may take long for a large design) and renaming it
// into place, with the companion file first when it is new, happen on a worker.
void RecoveryWriter::commit() {
    State& s = *state_;
    std::optional<std::string> origin;
    if (!s.originSaved) {
        origin = s.originalPath;
    }
    const auto work = [out = std::shared_ptr<core::DurableFile>(std::move(s.out)),
                       originFile = s.files.origin, origin]() -> std::string {
        std::string reason;
        if (origin) {
            auto file = core::DurableFile::Create(originFile, reason);
            const auto count = static_cast<std::int64_t>(origin->size());
            if (!file || file->Write(origin->data(), count) != count || !file->Commit(reason)) {
                return reason.empty() ? "Cannot write " + originFile + "." : reason;
            }
        }
        return out->Commit(reason) ? std::string() : reason;
    };
    try {
        s.committing = std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        s.committing = std::async(std::launch::deferred, work);
    }
    s.originSaved = true;
}

bool RecoveryWriter::settle(bool wait) {
    State& s = *state_;
    if (!s.committing) {
        return true;
    }
    if (!wait && s.committing->wait_for(std::chrono::seconds(0)) == std::future_status::timeout) {
        return false;
    }
    const std::string reason = s.committing->get();
    s.committing.reset();
    if (!reason.empty()) {
        s.originSaved = false;
        fail(reason);
        return true;
    }
    // Changes made meanwhile left the copy's blocks they touched forgotten, and the design
    // still pending.
    s.blocks = std::move(s.written);
    s.written.clear();
    s.ownsCopy = true;
    s.last = s.running;
    ++s.completed;
    s.error.clear();
    s.reported = false;
    return true;
}

// Drops an unfinished copy; one being committed lands (it is whole), settled by the next slice
// or settle(true).
void RecoveryWriter::abandon() {
    State& s = *state_;
    if (s.committing) {
        return;
    }
    s.slicer->stop();
    s.out.reset(); // removes the partial file
    s.plan.clear();
    s.next = 0;
    s.submit = 0;
    for (State::InFlight& block : s.inFlight) {
        s.draining.push_back(std::move(block.block));
    }
    s.inFlight.clear();
    s.written.clear();
    s.covering.clear();
}

void RecoveryWriter::fail(const std::string& error) {
    State& s = *state_;
    abandon();
    // The copy on disk is still whole, but its blocks are not trusted for the next one; the
    // next interval tries again.
    s.blocks.clear();
    s.dirty = s.stack != nullptr;
    s.error = error;
    if (!s.reported && OnError) {
        s.reported = true;
        OnError("The design cannot be kept for recovery: " + error);
    }
}

} // namespace viewer
