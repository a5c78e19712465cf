#pragma once
// Byte streams with a position: the abstract stream and the operations every stream shares.

#include <cstdint>

namespace core {

// Seek origins keep the framework's numbering (0, 1, 2): stored callers pass them as numbers.
enum class SeekOrigin : int { Beginning = 0, Current = 1, End = 2 };

class Stream {
public:
    virtual ~Stream() = default;
    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Reads up to count bytes; returns how many were read (0 at the end).
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    // Writes up to count bytes; returns how many were written.
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    // Moves the position and returns the new one. Positions past the end are allowed;
    // a write there fills the gap with zeros.
    virtual std::int64_t Seek(std::int64_t offset, SeekOrigin origin) = 0;
    virtual void SetSize(std::int64_t size) = 0;

    std::int64_t Size();
    std::int64_t Position() { return Seek(0, SeekOrigin::Current); }
    void SetPosition(std::int64_t position) { Seek(position, SeekOrigin::Beginning); }

    // Exactly count bytes or EReadError / EWriteError.
    void ReadBuffer(void* buffer, std::int64_t count);
    void WriteBuffer(const void* buffer, std::int64_t count);

    // Copies count bytes from source's position; count 0 copies the whole source from its start.
    // Returns the number of bytes copied.
    std::int64_t CopyFrom(Stream& source, std::int64_t count);
};

} // namespace core
