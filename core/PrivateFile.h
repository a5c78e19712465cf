#pragma once
// A private file of the image library (swap, undo and temporary layer files): created
// exclusively (never an existing file, never through a planted link) with mode 0600 in the
// swap directory, read and written at explicit positions, and removed when the object goes
// away. It holds exactly one descriptor. A failed read or write leaves its reason in
// LastError().

#include "core/Stream.h"

#include <cstdint>
#include <memory>
#include <string>

namespace core {

class PrivateFile : public Stream {
public:
    ~PrivateFile() override;
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;

    // Creates fileName exclusively; nothing when it exists or cannot be made.
    static std::unique_ptr<PrivateFile> CreateExclusive(const std::string& fileName);

    // The directory for the library's own files: $QUORDA_SWAP_DIR, else $TMPDIR (each when set
    // and not empty), else /var/tmp, without a trailing slash. Not /tmp: on several systems
    // that is memory, which a swap file is meant to relieve.
    static std::string TemporaryDirectory();
    // A value for a file name pattern: random, 0 to 0xFFFFF.
    static unsigned RandomNameValue();
    static bool Exists(const std::string& fileName);

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    // Sets the file's length without writing: the rest of a longer file reads as zeros and
    // takes no disk space until written.
    void SetSize(std::int64_t size) override;

    const std::string& FileName() const { return fileName_; }
    // The errno of the last read or write that stopped short (ENOSPC for a write the system
    // took nothing of, EIO for a read past the end); 0 while none did.
    int LastError() const { return lastError_; }

    // Only CreateExclusive makes files; the key keeps the constructor to it.
    class Key {
        friend class PrivateFile;
        Key() = default;
    };
    PrivateFile(Key, int descriptor, std::string fileName);

private:
    int descriptor_;
    std::string fileName_;
    std::int64_t position_ = 0;
    int lastError_ = 0;
};

} // namespace core
