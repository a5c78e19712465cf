/*
 * Queue puts evicted tile pixels on a queue under lock_, and Run, on the object's own thread,
 * writes them one at a time through WriteAt. WriteAt holds fileLock_, so synchronous reads and
 * writes never mix their file position with the writer's. changed_ is the one condition variable
 * for every wait: room under the byte bound for Queue, an empty and idle queue for Drain,
 * UntakenFailure and the destructor, and new jobs or stopping for Run. pending_ maps each slot to
 * its newest queued pixels so a reader can get them before they reach disk. A finished write
 * erases that entry only while it still holds the pixels just written; a failed write leaves it
 * for TakeFailures.
 */
#include "imaging/storage/SwapWriter.h"

#include "core/Exception.h"

#include <utility>

namespace {

// Moves count bytes at offset by transfer (the file's Read or Write); false when fewer moved
// or the file raised.
template <typename Transfer>
bool AtOffset(core::PrivateFile& file, std::int64_t offset, std::int64_t count, int* error,
              Transfer transfer) {
    bool done = false;
    try {
        file.SetPosition(offset);
        done = transfer() == count;
    } catch (const core::Exception&) {
        done = false;
    }
    // The error is read from the file only when the transfer failed, whether by a short count or
    // by an exception.
    if (!done && error != nullptr) {
        *error = file.LastError();
    }
    return done;
}

} // namespace

SwapWriter::SwapWriter(core::PrivateFile& file, std::int64_t boundBytes)
    : file_(file), boundBytes_(boundBytes), thread_([this] { Run(); }) {}

SwapWriter::~SwapWriter() {
    {
        std::unique_lock lock(lock_);
        // The writer must empty the queue and finish its current write before stopping_ is set, so
        // no queued tile is dropped when the object goes.
        changed_.wait(lock, [this] { return queue_.empty() && !writing_; });
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void SwapWriter::Queue(std::uint32_t slot, std::int64_t offset, gdi::Bitmap pixels) {
    auto shared = std::make_shared<const gdi::Bitmap>(std::move(pixels));
    const auto size = static_cast<std::int64_t>(shared->ByteSize());
    {
        std::unique_lock lock(lock_);
        // With nothing queued any size is let through, even one larger than boundBytes_. Example:
        // with a bound of 4 MB and 3 MB queued, a 2 MB tile waits until the writer has taken the 3
        // MB off.
        changed_.wait(lock,
                      [&] { return queuedBytes_ == 0 || queuedBytes_ + size <= boundBytes_; });
        queuedBytes_ += size;
        // A slot queued again replaces its pending entry, so Pending returns the later pixels
        // while both jobs stay queued in order.
        pending_[slot] = shared;
        queue_.push_back(Job{slot, offset, std::move(shared)});
    }
    changed_.notify_all();
}

SwapWriter::Pixels SwapWriter::Pending(std::uint32_t slot) const {
    const std::scoped_lock lock(lock_);
    const auto found = pending_.find(slot);
    return found != pending_.end() ? found->second : nullptr;
}

void SwapWriter::Drain() {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [this] { return queue_.empty() && !writing_; });
}

std::vector<SwapWriter::Failure> SwapWriter::TakeFailures() {
    const std::scoped_lock lock(lock_);
    // A moved-from vector is valid but unspecified; clear makes it certainly empty for the next
    // failures.
    std::vector<Failure> taken = std::move(failures_);
    failures_.clear();
    for (Failure& failure : taken) {
        const auto found = pending_.find(failure.slot);
        // The comparison is by pointer: the failed pixels are newest only if no later Queue for
        // the slot replaced them, and only then is the entry erased, so newer pixels still waiting
        // stay reachable.
        failure.newest = found != pending_.end() && found->second == failure.pixels;
        if (failure.newest) {
            pending_.erase(found);
        }
    }
    return taken;
}

std::optional<int> SwapWriter::UntakenFailure() {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [this] { return queue_.empty() && !writing_; });
    if (failures_.empty()) {
        return std::nullopt;
    }
    // Only the last failure's errno is returned, and the failures stay in place for TakeFailures.
    return failures_.back().error;
}

bool SwapWriter::ReadAt(std::int64_t offset, std::span<std::uint8_t> bytes) {
    const std::scoped_lock lock(fileLock_);
    const auto count = static_cast<std::int64_t>(bytes.size());
    return AtOffset(file_, offset, count, nullptr, [&] { return file_.Read(bytes.data(), count); });
}

bool SwapWriter::WriteAt(std::int64_t offset, std::span<const std::uint8_t> bytes, int* error) {
    const std::scoped_lock lock(fileLock_);
    const auto count = static_cast<std::int64_t>(bytes.size());
    return AtOffset(file_, offset, count, error, [&] { return file_.Write(bytes.data(), count); });
}

void SwapWriter::Run() {
    std::unique_lock lock(lock_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
            return; // stopping, with nothing left to write
        }
        Job job = std::move(queue_.front());
        queue_.pop_front();
        writing_ = true;
        // lock_ is released across the file write so that Queue, Pending and TakeFailures go on
        // meanwhile; writing_ keeps Drain and the destructor waiting until this job is accounted
        // for.
        lock.unlock();
        int error = 0;
        const bool written = WriteAt(job.offset, job.pixels->Bits(), &error);
        lock.lock();
        writing_ = false;
        // The bytes leave the bound whether or not the write succeeded, and the notify_all below
        // wakes any Queue waiting for room.
        queuedBytes_ -= static_cast<std::int64_t>(job.pixels->ByteSize());
        if (written) {
            const auto found = pending_.find(job.slot);
            if (found != pending_.end() && found->second == job.pixels) {
                pending_.erase(found);
            }
        } else {
            failures_.push_back(Failure{job.slot, std::move(job.pixels), error, false});
        }
        changed_.notify_all();
    }
}
