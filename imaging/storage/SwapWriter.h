#pragma once
// The writes of evicted tiles to a union bitmap's swap file, done on a thread of their own so
// that the thread evicting goes on meanwhile. Writes are made in the order queued (a slot
// queued twice ends with the later pixels) at the slot's offset, exactly the bytes a tile
// holds. The bytes queued and not yet written are bounded: Queue waits while they would pass
// the bound. Until its write has succeeded a tile's pixels stay reachable through Pending; a
// failed write keeps them until the owner takes the failure (TakeFailures).
//
// Every access to the file goes through this object (ReadAt, WriteAt and the writer), one at a
// time: the file keeps one position.

#include "core/PrivateFile.h"

#include "platform/gdi/Bitmap.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>
#include <vector>

class SwapWriter {
public:
    // Writes to file, which outlives this object; at most boundBytes queued (one write of any
    // size is always let through when nothing else is queued).
    SwapWriter(core::PrivateFile& file, std::int64_t boundBytes);
    // Waits for every queued write.
    ~SwapWriter();
    SwapWriter(const SwapWriter&) = delete;
    SwapWriter& operator=(const SwapWriter&) = delete;

    using Pixels = std::shared_ptr<const gdi::Bitmap>;
    // A write that failed: its slot, its pixels, the errno (0 when the write stopped short),
    // and whether they are still the newest pixels queued for the slot.
    struct Failure {
        std::uint32_t slot = 0;
        Pixels pixels;
        int error = 0;
        bool newest = false;
    };

    // Queues the pixels for the slot (a caller's key) at offset; waits while the bound is full.
    void Queue(std::uint32_t slot, std::int64_t offset, gdi::Bitmap pixels);
    // The newest pixels queued for the slot and not yet written, failed writes included;
    // null when there are none.
    Pixels Pending(std::uint32_t slot) const;
    // Waits until every queued write is done.
    void Drain();
    // The failed writes since the last call, oldest first; their pixels are no longer pending.
    std::vector<Failure> TakeFailures();
    // The errno of the newest failure not yet taken; nothing when there is none. Waits for the
    // queued writes first.
    std::optional<int> UntakenFailure();

    // Synchronous file access, in turn with the writer. False when the bytes cannot all be
    // moved; *error then holds the errno (0 when the transfer stopped short).
    bool ReadAt(std::int64_t offset, std::span<std::uint8_t> bytes);
    bool WriteAt(std::int64_t offset, std::span<const std::uint8_t> bytes, int* error);

private:
    struct Job {
        std::uint32_t slot = 0;
        std::int64_t offset = 0;
        Pixels pixels;
    };
    void Run();

    core::PrivateFile& file_;
    const std::int64_t boundBytes_;
    std::mutex fileLock_; // never held together with lock_
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    bool writing_ = false;
    std::int64_t queuedBytes_ = 0;
    std::unordered_map<std::uint32_t, Pixels> pending_;
    std::vector<Failure> failures_;
    bool stopping_ = false;
    std::jthread thread_; // last: started when everything above is ready
};
