/*
 * Writes into a partial file through descriptor_, keeping its own position_ and using positioned
 * reads and writes, so the descriptor's file offset is never relied on. CopyFrom may keep a second
 * descriptor, source_, open between calls for the same source name. Commit syncs, renames over the
 * target and syncs the directory. After Commit, or after a failure inside it, descriptor_ is -1,
 * so the destructor neither closes nor unlinks again. Dropping the object without Commit closes
 * and unlinks the partial file.
 */
#include "core/DurableFile.h"

#include "core/Exception.h"
#include "core/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace core {

namespace {

std::string Reason(const std::string& what, int code) {
    return what + ": " + std::strerror(code) + ".";
}

// Gives the directory to sync after the rename: "." for a bare name, "/" for a file in the root;
// "/a/b.txt" gives "/a".
std::string DirectoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

DurableFile::DurableFile(Key, int descriptor, std::string fileName, std::string target)
    : descriptor_(descriptor), fileName_(std::move(fileName)), target_(std::move(target)) {}

DurableFile::~DurableFile() {
    CloseSource();
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        ::unlink(fileName_.c_str());
    }
}

std::unique_ptr<DurableFile> DurableFile::Create(const std::string& target, std::string& error) {
    // A few names in case one is taken; O_EXCL with O_CREAT also refuses a planted link.
    int code = 0;
    // Only EEXIST (the name is taken) leads to another try. Any other error stops at once, and
    // after eight taken names the last EEXIST is reported.
    for (int attempt = 0; attempt < 8; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%05X", PrivateFile::RandomNameValue());
        std::string name = target + suffix + ".partial";
        const int descriptor =
            ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (descriptor >= 0) {
            return std::make_unique<DurableFile>(Key{}, descriptor, std::move(name), target);
        }
        code = errno;
        if (code != EEXIST) {
            break;
        }
    }
    error = Reason("Cannot create a file beside " + target, code);
    return nullptr;
}

std::int64_t DurableFile::Read(void* buffer, std::int64_t count) {
    std::int64_t done = 0;
    auto* bytes = static_cast<char*>(buffer);
    // pread may return fewer bytes than asked, so the loop resumes. A return of 0 (end of file) or
    // an error other than EINTR ends it with the count so far, and position_ moves only by that
    // count.
    while (descriptor_ >= 0 && done < count) {
        const ssize_t got = ::pread(descriptor_, bytes + done, static_cast<size_t>(count - done),
                                    static_cast<off_t>(position_ + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += got;
    }
    position_ += done;
    return done;
}

std::int64_t DurableFile::Write(const void* buffer, std::int64_t count) {
    std::int64_t done = 0;
    const auto* bytes = static_cast<const char*>(buffer);
    // As in Read, short writes are resumed, and the position moves by the bytes actually written.
    while (descriptor_ >= 0 && done < count) {
        const ssize_t put = ::pwrite(descriptor_, bytes + done, static_cast<size_t>(count - done),
                                     static_cast<off_t>(position_ + done));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            break;
        }
        done += put;
    }
    position_ += done;
    return done;
}

std::int64_t DurableFile::Seek(std::int64_t offset, SeekOrigin origin) {
    std::int64_t base = 0;
    if (origin == SeekOrigin::Current) {
        base = position_;
    } else if (origin == SeekOrigin::End) {
        // End is measured from the file's current size, taken through fstat.
        struct stat status {};
        if (descriptor_ < 0 || ::fstat(descriptor_, &status) != 0) {
            throw EStreamError("Seek failed on file \"" + fileName_ + "\"");
        }
        base = status.st_size;
    }
    // A result before the start of the file is refused. A position past the end is accepted, and a
    // later write there leaves a gap.
    if (base + offset < 0) {
        throw EStreamError("Seek failed on file \"" + fileName_ + "\"");
    }
    position_ = base + offset;
    return position_;
}

void DurableFile::SetSize(std::int64_t size) {
    if (descriptor_ < 0 || ::ftruncate(descriptor_, static_cast<off_t>(size)) != 0) {
        throw EStreamError("Cannot resize file \"" + fileName_ + "\"");
    }
}

void DurableFile::CloseSource() {
    if (source_ >= 0) {
        ::close(source_);
        source_ = -1;
    }
    sourceName_.clear();
}

std::int64_t DurableFile::CopyFrom(const std::string& source, std::int64_t offset,
                                   std::int64_t count) {
    if (descriptor_ < 0) {
        return 0;
    }
    // The source is reopened only when a different name is asked for, so repeated copies from one
    // file reuse its descriptor.
    if (source_ < 0 || sourceName_ != source) {
        CloseSource();
        source_ = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (source_ < 0) {
            return 0;
        }
        sourceName_ = source;
    }
    std::int64_t done = 0;
    bool inKernel = true;
    std::vector<char> buffer;
    while (done < count) {
        const auto chunk = static_cast<size_t>(count - done);
        if (inKernel) {
            // from and to are recomputed from done on each pass, so a partial kernel copy resumes
            // exactly where it stopped.
            off64_t from = offset + done;
            off64_t to = position_ + done;
            const ssize_t copied = ::copy_file_range(source_, &from, descriptor_, &to, chunk, 0);
            if (copied > 0) {
                done += copied;
                continue;
            }
            if (copied < 0 && errno == EINTR) {
                continue;
            }
            // Not between these files (another file system, an old kernel): through a buffer.
            if (copied < 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                inKernel = false;
                continue;
            }
            // A return of 0 (the source ended) or any other error ends the copy with what was done
            // so far.
            break;
        }
        // The fallback moves at most 1 MiB per read. The buffer gets memory only once the kernel
        // path has been given up.
        buffer.resize(std::min<size_t>(chunk, size_t{1} << 20));
        const ssize_t got =
            ::pread(source_, buffer.data(), buffer.size(), static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        // The inner loop writes the whole chunk. A failed write ends both loops after counting the
        // bytes that did reach the file.
        std::int64_t put = 0;
        while (put < got) {
            const ssize_t wrote =
                ::pwrite(descriptor_, buffer.data() + put, static_cast<size_t>(got - put),
                         static_cast<off_t>(position_ + done + put));
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            if (wrote <= 0) {
                break;
            }
            put += wrote;
        }
        done += put;
        if (put < got) {
            break;
        }
    }
    position_ += done;
    return done;
}

bool DurableFile::Commit(std::string& error) {
    CloseSource();
    if (descriptor_ < 0) {
        error = "The file " + target_ + " was already written.";
        return false;
    }
    // Every failure closes and unlinks the partial file and sets descriptor_ to -1, so the
    // destructor does nothing more and a second Commit reports the file as already written.
    const auto fail = [&](const std::string& what) {
        error = Reason(what, errno);
        ::close(descriptor_);
        ::unlink(fileName_.c_str());
        descriptor_ = -1;
        return false;
    };
    if (::fsync(descriptor_) != 0) {
        return fail("Cannot write " + fileName_ + " to the disk");
    }
    // rename replaces the target in one step within one file system, which is why the partial file
    // is created beside the target.
    if (::rename(fileName_.c_str(), target_.c_str()) != 0) {
        return fail("Cannot replace " + target_);
    }
    ::close(descriptor_);
    descriptor_ = -1;
    // The rename itself reaches the disk with the directory.
    const int directory = ::open(DirectoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory that cannot be opened does not fail the commit: the data already sits under the
    // target name.
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    return true;
}

unsigned UserId() {
    return static_cast<unsigned>(::getuid());
}

} // namespace core
