/*
 * Implements the operations every stream shares, using only the virtual Read, Write and Seek. Size
 * is found by seeking, exact-count transfers raise on any shortfall, and copying between streams
 * goes in chunks.
 */
#include "core/Stream.h"

#include "core/Exception.h"

#include <algorithm>
#include <vector>

namespace core {

std::int64_t Stream::Size() {
    // Size saves the position, seeks to the end and restores the position, so it needs a seekable
    // stream and costs three Seek calls.
    const std::int64_t position = Seek(0, SeekOrigin::Current);
    const std::int64_t size = Seek(0, SeekOrigin::End);
    Seek(position, SeekOrigin::Beginning);
    return size;
}

void Stream::ReadBuffer(void* buffer, std::int64_t count) {
    // A zero count skips the call; any other shortfall raises.
    if (count != 0 && Read(buffer, count) != count) {
        throw EReadError("Stream read error");
    }
}

void Stream::WriteBuffer(const void* buffer, std::int64_t count) {
    if (count != 0 && Write(buffer, count) != count) {
        throw EWriteError("Stream write error");
    }
}

std::int64_t Stream::CopyFrom(Stream& source, std::int64_t count) {
    if (count == 0) {
        // A zero count rewinds the source and takes its whole size.
        source.SetPosition(0);
        count = source.Size();
    }
    constexpr std::int64_t chunk = 1 << 16;
    // The buffer holds at most 64 KiB. Example: a 100000-byte copy moves 65536 bytes, then 34464.
    std::vector<char> buffer(static_cast<std::size_t>(std::min(count, chunk)));
    const std::int64_t total = count;
    while (count > 0) {
        const std::int64_t piece = std::min(count, chunk);
        source.ReadBuffer(buffer.data(), piece);
        WriteBuffer(buffer.data(), piece);
        count -= piece;
    }
    return total;
}

} // namespace core
