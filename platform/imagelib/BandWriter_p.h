#pragma once
// The output file the band writers share, and one maker per format.

#include "platform/imagelib/BandWriter.h"

#include <cstdint>
#include <memory>
#include <string>

namespace imagelib::detail {

// The file being written: made beside the target under a temporary name, renamed over the
// target by Commit, removed by the destructor when not committed.
class OutputFile {
public:
    // Null with the reason in error when the temporary file cannot be made.
    static std::unique_ptr<OutputFile> Create(const std::string& target, std::string& error);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Appends at the current position.
    bool Write(const void* data, std::size_t count);
    // Writes at offset without moving the current position.
    bool WriteAt(const void* data, std::size_t count, std::int64_t offset);
    std::int64_t ReadAt(void* data, std::size_t count, std::int64_t offset);
    bool Seek(std::int64_t position);
    std::int64_t Position() const { return position_; }
    std::int64_t Size() const;
    // Closes the file and renames it over the target.
    bool Commit();
    // The reason of the last failed call, from the system ("No space left on device").
    const std::string& Error() const { return error_; }

    struct Key {};
    OutputFile(Key, int descriptor, std::string target, std::string temporary);

private:
    bool Fail(int errorNumber);
    int descriptor_;
    std::string target_;
    std::string temporary_;
    std::int64_t position_ = 0;
    bool committed_ = false;
    std::string error_;
};

std::unique_ptr<BandWriter> CreateTiffWriter(std::unique_ptr<OutputFile> file,
                                             const BandLayout& layout, std::string& error);
std::unique_ptr<BandWriter> CreatePngWriter(std::unique_ptr<OutputFile> file,
                                            const BandLayout& layout, std::string& error);
std::unique_ptr<BandWriter> CreateBmpWriter(std::unique_ptr<OutputFile> file,
                                            const BandLayout& layout, std::string& error);

} // namespace imagelib::detail
