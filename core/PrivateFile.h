#pragma once
// A private temporary file of the image library (swap and undo files): created exclusively
// (never an existing file, never through a planted link) with mode 0600 in $TMPDIR (else
// /tmp), read and written at explicit positions, and removed when the object goes away.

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

    // The directory for temporary files: $TMPDIR when set and not empty, else /tmp, without
    // a trailing slash.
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
};

} // namespace core
