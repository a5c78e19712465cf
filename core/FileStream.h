#pragma once
// A stream on a file, buffered.

#include "core/Stream.h"

#include <fstream>
#include <string>

namespace core {

enum class FileMode {
    Create,       // create or truncate, read and write
    OpenRead,     // existing file, read only
    OpenWrite,    // existing file, write only
    OpenReadWrite // existing file, read and write
};

class FileStream : public Stream {
public:
    // Raises EFCreateError ("Cannot create file "name"") or EFOpenError ("Cannot open file
    // "name"").
    FileStream(std::string fileName, FileMode mode);
    ~FileStream() override;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    void SetSize(std::int64_t size) override;

    const std::string& FileName() const { return fileName_; }

private:
    enum class LastAccess { None, Read, Write };
    void SwitchTo(LastAccess access);

    std::string fileName_;
    std::filebuf file_;
    LastAccess last_ = LastAccess::None;
};

} // namespace core
