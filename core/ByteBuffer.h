#pragma once
// A growable block of bytes that, unlike std::vector, neither zero-fills space it is about to
// overwrite nor copies its contents when a large block grows: blocks of a mebibyte and more
// are mapped from the system, asked for huge pages, and grown by remapping.

#include <cstddef>
#include <cstdint>
#include <span>

namespace core {

class ByteBuffer {
public:
    ByteBuffer() = default;
    explicit ByteBuffer(std::span<const std::uint8_t> bytes);
    ~ByteBuffer();
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

    // Sets the size; bytes added are zero. Throws std::bad_alloc when memory runs out.
    void resize(std::size_t size);
    // Sets the size without clearing the bytes added: the caller overwrites them at once.
    void resizeForOverwrite(std::size_t size);
    void clear() { size_ = 0; }

private:
    // Makes room for at least `needed` bytes, growing geometrically.
    void Reserve(std::size_t needed);
    void Release() noexcept;

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool mapped_ = false;
};

} // namespace core
