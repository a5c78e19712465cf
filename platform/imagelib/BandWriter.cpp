/*
 * Creates the temporary output file that every format writer writes through, and picks the writer
 * for a format. OutputFile::Create opens a new file with an exclusive flag beside the target. The
 * format writers then write to it, either at the file's own position (Write) or at explicit
 * offsets (WriteAt). Commit closes the file and renames it over the target; until then the
 * destructor removes the temporary file. FormatForFileName maps an extension to a format.
 * CreateBandWriter checks the layout, makes the file and moves it into the TIFF, PNG or BMP maker,
 * which owns it from then on.
 */
#include "platform/imagelib/BandWriter.h"
#include "platform/imagelib/BandWriter_p.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imagelib {

namespace detail {

namespace {

// Turns an errno value into the system's message text, such as the text for ENOSPC.
std::string SystemReason(int errorNumber) {
    return std::system_category().message(errorNumber);
}

} // namespace

std::unique_ptr<OutputFile> OutputFile::Create(const std::string& target, std::string& error) {
    // The counter is shared by every call in the process, so two writers aimed at one target in
    // the same process get different names; the process id keeps processes apart.
    static std::atomic<unsigned> counter{0};
    // Exclusive, so that neither a file of that name nor a planted link is written through.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // For example, target "a.png", process 4321 and counter 7 give "a.png.4321-7.writing".
        const std::string temporary = target + "." + std::to_string(::getpid()) + "-" +
                                      std::to_string(counter++) + ".writing";
        const int descriptor =
            ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (descriptor >= 0) {
            return std::make_unique<OutputFile>(Key{}, descriptor, target, temporary);
        }
        // Only a name clash is retried with the next counter value. Any other failure, such as a
        // missing directory or no permission, ends the attempt at once.
        if (errno != EEXIST) {
            error = SystemReason(errno);
            return nullptr;
        }
    }
    // Reached after 100 names in a row already existed.
    error = "no free temporary name beside it";
    return nullptr;
}

OutputFile::OutputFile(Key, int descriptor, std::string target, std::string temporary)
    : descriptor_(descriptor), target_(std::move(target)), temporary_(std::move(temporary)) {}

// Commit sets descriptor_ to -1 before it closes, so the descriptor is closed once. A temporary
// file that was never committed is removed, whether the write failed or Finish was never called.
OutputFile::~OutputFile() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
    if (!committed_) {
        ::unlink(temporary_.c_str());
    }
}

// An errorNumber of 0 stands for a pwrite that wrote no bytes, which leaves no system reason in
// errno.
bool OutputFile::Fail(int errorNumber) {
    error_ = errorNumber != 0 ? SystemReason(errorNumber) : std::string("the write stopped short");
    return false;
}

// pwrite may write fewer bytes than asked, so the loop goes on from where it stopped. An
// interrupted call (EINTR) is retried without moving forward.
bool OutputFile::WriteAt(const void* data, std::size_t count, std::int64_t offset) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (count > 0) {
        const ssize_t written = ::pwrite(descriptor_, bytes, count, offset);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A write of zero bytes counts as a failure; retrying it could loop forever.
        if (written <= 0) {
            return Fail(written < 0 ? errno : 0);
        }
        bytes += written;
        offset += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

// position_ advances only once the whole buffer is written; after a failure it stays where it was.
bool OutputFile::Write(const void* data, std::size_t count) {
    if (!WriteAt(data, count, position_)) {
        return false;
    }
    position_ += static_cast<std::int64_t>(count);
    return true;
}

// Returns the bytes read, 0 at the end of the file, or -1 with errno set. It retries on EINTR and
// leaves position_ unchanged.
std::int64_t OutputFile::ReadAt(void* data, std::size_t count, std::int64_t offset) {
    ssize_t got = 0;
    do {
        got = ::pread(descriptor_, data, count, offset);
    } while (got < 0 && errno == EINTR);
    return got;
}

// Only moves the position; the file grows when a later write lands past its end.
bool OutputFile::Seek(std::int64_t position) {
    if (position < 0) {
        return false;
    }
    position_ = position;
    return true;
}

// Answers 0 when fstat fails. The TIFF writer uses this as its end-of-file base.
std::int64_t OutputFile::Size() const {
    struct stat status {};
    return ::fstat(descriptor_, &status) == 0 ? static_cast<std::int64_t>(status.st_size) : 0;
}

// The descriptor is cleared first, so the destructor never closes it a second time, even when
// close fails. A failed close stops before the rename, and the target keeps its old content.
bool OutputFile::Commit() {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    if (::close(descriptor) != 0) {
        return Fail(errno);
    }
    // rename replaces an existing target in one step. If it fails, committed_ stays false and the
    // destructor removes the temporary file.
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        return Fail(errno);
    }
    committed_ = true;
    return true;
}

} // namespace detail

std::optional<PictureFormat> FormatForFileName(const std::string& fileName) {
    // The last dot or slash is searched, so the extension is taken only from the final path part.
    // "dir.v2/picture" ends at the slash and gives none; "a/b.TIF" gives "tif", which is Tiff.
    const std::size_t dot = fileName.find_last_of("./");
    if (dot == std::string::npos || fileName[dot] != '.') {
        return std::nullopt;
    }
    std::string extension = fileName.substr(dot + 1);
    // Each char is cast to unsigned char so that tolower stays defined for bytes above 127.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == "tif" || extension == "tiff") {
        return PictureFormat::Tiff;
    }
    if (extension == "png") {
        return PictureFormat::Png;
    }
    if (extension == "bmp") {
        return PictureFormat::Bmp;
    }
    return std::nullopt;
}

std::unique_ptr<BandWriter> CreateBandWriter(const std::string& fileName, PictureFormat format,
                                             const BandLayout& layout, std::string& error) {
    // Only non-empty 8-bit or 24-bit layouts pass here. Limits that belong to one format, such as
    // BMP's 4 GiB, are checked by its maker.
    if (layout.width < 1 || layout.height < 1 ||
        (layout.bitsPerPixel != 8 && layout.bitsPerPixel != 24)) {
        error = "no picture to write";
        return nullptr;
    }
    // From here the temporary file exists. When a maker returns null, the OutputFile moved into it
    // is destroyed there, and its temporary file is removed.
    std::unique_ptr<detail::OutputFile> file = detail::OutputFile::Create(fileName, error);
    if (!file) {
        return nullptr;
    }
    switch (format) {
    case PictureFormat::Tiff:
        return detail::CreateTiffWriter(std::move(file), layout, error);
    case PictureFormat::Png:
        return detail::CreatePngWriter(std::move(file), layout, error);
    case PictureFormat::Bmp:
        return detail::CreateBmpWriter(std::move(file), layout, error);
    }
    // Reached only for a value outside the three enumerators.
    error = "unknown format";
    return nullptr;
}

} // namespace imagelib
