#pragma once
// A file that replaces its target only once it is complete: written under a fresh name beside
// the target (created exclusively, never through a planted link, with mode 0600), then synced
// to the disk and renamed over the target by Commit, so that a crash at any moment leaves
// either the old target or the new one, never a part. Dropped without Commit, the partial file
// is removed.

#include "core/Stream.h"

#include <cstdint>
#include <memory>
#include <string>

namespace core {

class DurableFile : public Stream {
public:
    ~DurableFile() override;
    DurableFile(const DurableFile&) = delete;
    DurableFile& operator=(const DurableFile&) = delete;

    // A fresh partial file for target (target + ".<random>.partial"); null when none could be
    // made, with the reason in error.
    static std::unique_ptr<DurableFile> Create(const std::string& target, std::string& error);

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    void SetSize(std::int64_t size) override;

    // Writes count bytes of the file source, from offset, at the position: inside the kernel
    // where it can (no copy through this process; blocks shared on file systems that share
    // them). source is opened at its first use and kept open until Commit, so that it may be
    // replaced meanwhile. Returns the bytes copied (fewer: a read or write failed).
    std::int64_t CopyFrom(const std::string& source, std::int64_t offset, std::int64_t count);

    // Syncs the data, renames the partial file over the target and syncs the directory. On
    // failure the partial file is removed and error says why. Nothing may be written after.
    bool Commit(std::string& error);

    const std::string& FileName() const { return fileName_; }
    const std::string& Target() const { return target_; }

    // Only Create makes files; the key keeps the constructor to it.
    class Key {
        friend class DurableFile;
        Key() = default;
    };
    DurableFile(Key, int descriptor, std::string fileName, std::string target);

private:
    void CloseSource();

    int descriptor_;
    std::string fileName_;
    std::string target_;
    std::int64_t position_ = 0;
    int source_ = -1;
    std::string sourceName_;
};

// The real user id of this process (for per-user file names in shared directories).
unsigned UserId();

} // namespace core
