/*
 * Implements the in-memory stream as a ByteBuffer plus a separate position. Reads copy from the
 * buffer and stop at its end. Writes grow the buffer to cover position plus count. Seeks only move
 * the position, so a later write is what grows the data. Whole-content loading and saving go
 * through the base Stream's Size, ReadBuffer and WriteBuffer. The file forms wrap a FileStream
 * opened for reading or created, so file errors come from its constructor.
 */
#include "core/MemoryStream.h"

#include "core/Exception.h"
#include "core/FileStream.h"

#include <algorithm>
#include <cstring>

namespace core {

std::int64_t MemoryStream::Read(void* buffer, std::int64_t count) {
    const auto size = static_cast<std::int64_t>(data_.size());
    // A zero or negative count, or a position at or past the end (which Seek allows), reads
    // nothing and leaves the position as it is.
    if (count <= 0 || position_ >= size) {
        return 0;
    }
    // Example: with 10 bytes held, position 7 and count 5, three bytes are copied and the position
    // becomes 10.
    const std::int64_t available = std::min(count, size - position_);
    std::memcpy(buffer, data_.data() + position_, static_cast<std::size_t>(available));
    position_ += available;
    return available;
}

std::int64_t MemoryStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) {
        return 0;
    }
    const std::int64_t end = position_ + count;
    const auto size = static_cast<std::int64_t>(data_.size());
    if (end > size) {
        // A write past the end leaves zeros in the gap; the written bytes are not cleared first.
        if (position_ > size) {
            // Example: with size 4, position 6 and count 2, this first resize makes the gap at
            // 4..5, and the next resize grows the buffer to 8 for the copied bytes.
            data_.resize(static_cast<std::size_t>(position_));
        }
        data_.resizeForOverwrite(static_cast<std::size_t>(end));
    }
    std::memcpy(data_.data() + position_, buffer, static_cast<std::size_t>(count));
    position_ = end;
    return count;
}

std::int64_t MemoryStream::Seek(std::int64_t offset, SeekOrigin origin) {
    std::int64_t base = 0;
    switch (origin) {
    case SeekOrigin::Beginning:
        base = 0;
        break;
    case SeekOrigin::Current:
        base = position_;
        break;
    case SeekOrigin::End:
        base = static_cast<std::int64_t>(data_.size());
        break;
    }
    // A target before the start is clamped to 0 rather than raising; a target past the end is
    // kept.
    position_ = std::max<std::int64_t>(0, base + offset);
    return position_;
}

void MemoryStream::SetSize(std::int64_t size) {
    // A negative size empties the buffer. The position is pulled back to the new end, so it never
    // lies past it after a shrink.
    data_.resize(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
    position_ = std::min(position_, static_cast<std::int64_t>(data_.size()));
}

void MemoryStream::Clear() {
    data_.clear();
    position_ = 0;
}

void MemoryStream::LoadFromStream(Stream& source) {
    // The whole source is read from its start, whatever its position was, and the source is left
    // at its end.
    source.SetPosition(0);
    const std::int64_t size = source.Size();
    position_ = 0;
    data_.resizeForOverwrite(static_cast<std::size_t>(size));
    try {
        source.ReadBuffer(data_.data(), size);
    } catch (...) {
        data_.clear();
        throw;
    }
}

void MemoryStream::SaveToStream(Stream& target) const {
    target.WriteBuffer(data_.data(), static_cast<std::int64_t>(data_.size()));
}

void MemoryStream::LoadFromFile(const std::string& fileName) {
    FileStream file(fileName, FileMode::OpenRead);
    LoadFromStream(file);
}

void MemoryStream::SaveToFile(const std::string& fileName) const {
    FileStream file(fileName, FileMode::Create);
    SaveToStream(file);
}

} // namespace core
