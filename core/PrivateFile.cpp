/*
 * Implements the private file over one POSIX descriptor. Creation opens it with exclusive flags
 * and owner-only mode, and the destructor both closes the descriptor and unlinks the name. Read
 * and Write keep their own position and call pread/pwrite at that offset. They retry after
 * interrupts and loop until the full count or a stop, whose errno goes into lastError_. Seek
 * computes positions itself, asking fstat for the end, and raises EStreamError instead of
 * returning failure. Static helpers choose the directory, draw a random value for names, and test
 * whether a name exists.
 */
#include "core/PrivateFile.h"

#include "core/Exception.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

namespace core {

PrivateFile::PrivateFile(Key, int descriptor, std::string fileName)
    : descriptor_(descriptor), fileName_(std::move(fileName)) {}

PrivateFile::~PrivateFile() {
    ::close(descriptor_);
    ::unlink(fileName_.c_str());
}

std::unique_ptr<PrivateFile> PrivateFile::CreateExclusive(const std::string& fileName) {
    // O_EXCL with O_CREAT also refuses a symbolic link planted under the name.
    const int descriptor =
        ::open(fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // On failure no object is made, so no destructor unlinks a name this call did not create.
    if (descriptor < 0) {
        return nullptr;
    }
    return std::make_unique<PrivateFile>(Key{}, descriptor, fileName);
}

std::string PrivateFile::TemporaryDirectory() {
    std::string directory = "/var/tmp";
    // The first variable that is set and not empty wins, in this order.
    for (const char* name : {"QUORDA_SWAP_DIR", "TMPDIR"}) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            directory = value;
            break;
        }
    }
    // Trailing slashes are cut but a lone "/" is kept, so callers can append "/name". Example:
    // "/data/swap//" becomes "/data/swap".
    while (directory.size() > 1 && directory.back() == '/') {
        directory.pop_back();
    }
    return directory;
}

unsigned PrivateFile::RandomNameValue() {
    // Seeded from the system's entropy once: names cannot be guessed from the process start.
    static std::mt19937 generator{std::random_device{}()};
    return static_cast<unsigned>(generator()) & 0xFFFFFu;
}

bool PrivateFile::Exists(const std::string& fileName) {
    struct stat status {};
    // lstat looks at the name itself, so a dangling symbolic link counts as existing, just as
    // O_EXCL would refuse it.
    return ::lstat(fileName.c_str(), &status) == 0;
}

std::int64_t PrivateFile::Read(void* buffer, std::int64_t count) {
    std::int64_t done = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (done < count) {
        const ssize_t got = ::pread(descriptor_, bytes + done, static_cast<size_t>(count - done),
                                    static_cast<off_t>(position_ + done));
        // An interrupted call is retried at the same offset with the same remaining count.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // A zero return means end of file. Recording EIO keeps LastError non-zero for every short
        // read.
        if (got <= 0) {
            lastError_ = got < 0 ? errno : EIO;
            break;
        }
        done += got;
    }
    // The position advances by the bytes actually moved, even on a short read, and nothing is
    // thrown; ReadBuffer turns the shortfall into EReadError.
    position_ += done;
    return done;
}

std::int64_t PrivateFile::Write(const void* buffer, std::int64_t count) {
    std::int64_t done = 0;
    const auto* bytes = static_cast<const char*>(buffer);
    while (done < count) {
        const ssize_t put = ::pwrite(descriptor_, bytes + done, static_cast<size_t>(count - done),
                                     static_cast<off_t>(position_ + done));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            // A write that stores nothing without setting errno is recorded as ENOSPC.
            lastError_ = put < 0 ? errno : ENOSPC;
            break;
        }
        done += put;
    }
    position_ += done;
    return done;
}

std::int64_t PrivateFile::Seek(std::int64_t offset, core::SeekOrigin origin) {
    std::int64_t base = 0;
    if (origin == core::SeekOrigin::Current) {
        base = position_;
    } else if (origin == core::SeekOrigin::End) {
        struct stat status {};
        if (::fstat(descriptor_, &status) != 0) {
            throw core::EStreamError("Seek failed on file \"" + fileName_ + "\"");
        }
        base = status.st_size;
    }
    // Unlike MemoryStream, a negative target throws instead of clamping to 0; a target past the
    // end is accepted.
    if (base + offset < 0) {
        throw core::EStreamError("Seek failed on file \"" + fileName_ + "\"");
    }
    position_ = base + offset;
    return position_;
}

void PrivateFile::SetSize(std::int64_t size) {
    // The position is left untouched, so after a shrink it may lie past the new end.
    if (::ftruncate(descriptor_, static_cast<off_t>(size)) != 0) {
        throw core::EStreamError("Cannot resize file \"" + fileName_ + "\"");
    }
}

} // namespace core
