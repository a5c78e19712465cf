/*
 * Wraps a std::filebuf opened in binary mode. It maps the FileMode values to stream open modes and
 * turns failures into EFCreateError, EFOpenError or EStreamError. Reads and writes go straight to
 * the buffer, and SwitchTo adds a seek whenever the direction changes. Seek resets the last
 * direction, because a seek already meets that need.
 */
#include "core/FileStream.h"

#include "core/Exception.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace core {

FileStream::FileStream(std::string fileName, FileMode mode) : fileName_(std::move(fileName)) {
    std::ios::openmode openMode = std::ios::binary;
    switch (mode) {
    case FileMode::Create:
        // trunc empties an existing file or creates a new one, and in lets the new file also be
        // read back.
        openMode |= std::ios::in | std::ios::out | std::ios::trunc;
        break;
    case FileMode::OpenRead:
        openMode |= std::ios::in;
        break;
    case FileMode::OpenWrite:
    // Without trunc, in|out neither creates nor empties a file, so a missing file makes the open
    // fail.
    case FileMode::OpenReadWrite:
        openMode |= std::ios::in | std::ios::out;
        break;
    }
    // A folder opens like a file on this system and then fails on the first read: refuse it.
    std::error_code ignored;
    if (std::filesystem::is_directory(fileName_, ignored) ||
        file_.open(fileName_, openMode) == nullptr) {
        if (mode == FileMode::Create) {
            throw EFCreateError("Cannot create file \"" + fileName_ + "\"");
        }
        throw EFOpenError("Cannot open file \"" + fileName_ + "\"");
    }
}

FileStream::~FileStream() = default;

// A file buffer needs a seek between a write and a following read (and back).
void FileStream::SwitchTo(LastAccess access) {
    if (last_ != LastAccess::None && last_ != access) {
        // A zero seek from the current position keeps the position but makes the buffer flush or
        // drop its data before access in the other direction.
        file_.pubseekoff(0, std::ios::cur);
    }
    last_ = access;
}

std::int64_t FileStream::Read(void* buffer, std::int64_t count) {
    if (count <= 0) {
        return 0;
    }
    SwitchTo(LastAccess::Read);
    return file_.sgetn(static_cast<char*>(buffer), count);
}

std::int64_t FileStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) {
        return 0;
    }
    SwitchTo(LastAccess::Write);
    return file_.sputn(static_cast<const char*>(buffer), count);
}

std::int64_t FileStream::Seek(std::int64_t offset, SeekOrigin origin) {
    std::ios::seekdir direction = std::ios::beg;
    if (origin == SeekOrigin::Current) {
        direction = std::ios::cur;
    } else if (origin == SeekOrigin::End) {
        direction = std::ios::end;
    }
    last_ = LastAccess::None;
    const auto position = file_.pubseekoff(offset, direction);
    if (position == std::streampos(-1)) {
        throw EStreamError("Seek failed on file \"" + fileName_ + "\"");
    }
    return static_cast<std::int64_t>(position);
}

void FileStream::SetSize(std::int64_t size) {
    // The position is saved, and pending writes are flushed so they reach the file before
    // resize_file changes its length by name. The position is then restored, clamped to the new
    // size: at 100 in a file cut to 40, it becomes 40.
    const std::int64_t position = Seek(0, SeekOrigin::Current);
    file_.pubsync();
    std::error_code error;
    std::filesystem::resize_file(fileName_, static_cast<std::uintmax_t>(size), error);
    if (error) {
        throw EStreamError("Cannot resize file \"" + fileName_ + "\": " + error.message());
    }
    Seek(std::min(position, size), SeekOrigin::Beginning);
}

} // namespace core
