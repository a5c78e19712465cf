/*
 * Holds bytes in one block that lives either on the C heap (below 1 MiB) or in an anonymous
 * private mapping, with mapped_ telling Release which way to free it. All growth goes through
 * Reserve, which at least doubles the capacity. resize adds zeroing on top of resizeForOverwrite.
 * The moves hand the block over and leave the source empty, so its destructor frees nothing.
 */
#include "core/ByteBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <utility>

namespace core {

namespace {

// From this capacity on, blocks come from the system's page mapper.
constexpr std::size_t kMapThreshold = std::size_t{1} << 20;
// Mapped capacities are whole huge pages, so that a grown block keeps them.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// The caller first checks that value + step cannot wrap.
std::size_t RoundUp(std::size_t value, std::size_t step) {
    return (value + step - 1) / step * step;
}

std::uint8_t* Map(std::size_t capacity) {
    void* block =
        mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
        throw std::bad_alloc();
    }
    // Fewer page faults while the block is first written; a hint the system may ignore.
    madvise(block, capacity, MADV_HUGEPAGE);
    return static_cast<std::uint8_t*>(block);
}

} // namespace

ByteBuffer::ByteBuffer(std::span<const std::uint8_t> bytes) {
    // The bytes are copied in at once, so no zeroing is needed.
    resizeForOverwrite(bytes.size());
    if (!bytes.empty()) {
        std::memcpy(data_, bytes.data(), bytes.size());
    }
}

ByteBuffer::~ByteBuffer() {
    Release();
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)), mapped_(std::exchange(other.mapped_, false)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        mapped_ = std::exchange(other.mapped_, false);
    }
    return *this;
}

void ByteBuffer::Release() noexcept {
    if (mapped_) {
        munmap(data_, capacity_);
    } else {
        std::free(data_);
    }
    data_ = nullptr;
    size_ = capacity_ = 0;
    mapped_ = false;
}

void ByteBuffer::resize(std::size_t size) {
    const std::size_t old = size_;
    resizeForOverwrite(size);
    if (size > old) {
        std::memset(data_ + old, 0, size - old);
    }
}

void ByteBuffer::resizeForOverwrite(std::size_t size) {
    if (size > capacity_) {
        Reserve(size);
    }
    size_ = size;
}

void ByteBuffer::Reserve(std::size_t needed) {
    // Doubling is clamped to SIZE_MAX instead of wrapping around.
    const std::size_t doubled = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
    // Example: with capacity 700000 and needed 700001, doubled is 1400000, which is above the
    // 1048576 threshold, so the block is mapped and rounded up to 2097152 bytes.
    std::size_t capacity = std::max({needed, doubled, std::size_t{64}});
    if (capacity < kMapThreshold) {
        // realloc on a null data_ allocates fresh. On failure the old block stays valid and still
        // owned, so the buffer is unchanged when bad_alloc is thrown.
        void* block = std::realloc(data_, capacity);
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        data_ = static_cast<std::uint8_t*>(block);
        capacity_ = capacity;
        return;
    }
    // Guards the rounding below against overflow.
    if (capacity > SIZE_MAX - kHugePage) {
        throw std::bad_alloc();
    }
    capacity = RoundUp(capacity, kHugePage);
    if (mapped_) {
        // The pages move with their contents: nothing is copied.
        void* block = mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
        if (block == MAP_FAILED) {
            throw std::bad_alloc();
        }
        madvise(block, capacity, MADV_HUGEPAGE);
        data_ = static_cast<std::uint8_t*>(block);
    } else {
        std::uint8_t* block = Map(capacity);
        // Only the live bytes are copied. The heap block is freed only after Map succeeded, so a
        // failed Map leaves the buffer as it was.
        if (size_ > 0) {
            std::memcpy(block, data_, size_);
        }
        std::free(data_);
        data_ = block;
        mapped_ = true;
    }
    capacity_ = capacity;
}

} // namespace core
