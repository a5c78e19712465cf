/*
 * Declares the growable in-memory stream: a ByteBuffer holding the bytes and a position that may
 * lie past their end. Besides the Stream operations, it gives direct access to the bytes, copies
 * them into a string, and loads or saves its whole content from a stream or a file.
 */
#pragma once
// A stream held in memory, growing as it is written.

#include "core/ByteBuffer.h"
#include "core/Stream.h"

#include <cstdint>
#include <span>
#include <string>

namespace core {

class MemoryStream : public Stream {
public:
    MemoryStream() = default;
    // The position starts at 0, so the first read returns the first of the given bytes.
    explicit MemoryStream(std::span<const std::uint8_t> bytes) : data_(bytes) {}

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    void SetSize(std::int64_t size) override;

    // The bytes held, valid until the next write or resize.
    std::uint8_t* Memory() { return data_.data(); }
    const std::uint8_t* Memory() const { return data_.data(); }
    std::span<const std::uint8_t> Bytes() const { return data_.bytes(); }
    std::string ToString() const {
        // The bytes are taken as they stand, embedded zero bytes included, with no encoding
        // applied.
        return {reinterpret_cast<const char*>(data_.data()), data_.size()};
    }

    void Clear();
    void LoadFromStream(Stream& source);
    void SaveToStream(Stream& target) const;
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName) const;

private:
    ByteBuffer data_;
    // This may exceed the data size after a Seek; Read and Write both handle that case.
    std::int64_t position_ = 0;
};

} // namespace core
