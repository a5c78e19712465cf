#pragma once
// A stream that puts a 32 768-byte buffer in front of another stream, so that many short
// writes (the encoder's lines) reach the underlying stream in large blocks, and many short
// reads are served from one large read.
//
// The buffer holds either bytes read ahead (reading) or bytes not yet written (writing).
// Seeking to the current position leaves the buffer alone; any other seek flushes pending
// bytes and drops the read-ahead. Seek from the end takes a positive offset as a distance
// back from the end.

#include "core/Events.h"
#include "core/Stream.h"

#include <cstdint>
#include <functional>
#include <vector>

// Size of the buffer of every buffered stream.
inline constexpr std::int32_t DefaultBufferSize = 32768;

class TS_BufferStream : public core::Stream {
public:
    enum class BufferState { Idle = 0, Reading = 1, Writing = 2 };

    // The underlying stream is not owned; it must outlive this one.
    explicit TS_BufferStream(core::Stream& stream);
    // Writes pending bytes; a failure of that last write cannot be reported here.
    ~TS_BufferStream() override;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    // Raises core::Exception "Invalid seek origin = %d" for an unknown origin and
    // core::EStreamError "Seek error" when pending bytes cannot be written.
    std::int64_t Seek(std::int64_t offset, core::SeekOrigin origin) override;
    // Writes pending bytes, then resizes the underlying stream.
    void SetSize(std::int64_t size) override;

    // Makes ch the next byte a Read returns. Only possible while bytes read ahead have been
    // consumed from the buffer; otherwise raises core::EStreamError "PutBack overflow".
    void PutBack(std::uint8_t ch);
    // Refills the buffer from the underlying stream; true when some bytes were read.
    virtual bool FillBuffer();
    // Writes the pending bytes; true when the underlying stream took all of them.
    virtual bool FlushBuffer();

    core::Stream& UnderlyingStream() const { return stream_; }
    std::int32_t BufferSize() const { return bufferSize_; }
    BufferState State() const { return state_; }

    using BufferEvent = std::function<void(TS_BufferStream* sender)>;
    BufferEvent OnFillBuffer;  // after every refill
    BufferEvent OnFlushBuffer; // after every flush

protected:
    virtual void DoFillBuffer();
    virtual void DoFlushBuffer();

private:
    void StartWriting();

    core::Stream& stream_;
    std::int32_t bufferSize_ = DefaultBufferSize;
    std::vector<std::uint8_t> buffer_;
    // Next byte to read or write; null when a seek has dropped the buffer's content.
    std::uint8_t* bufPtr_ = nullptr;
    // End of the valid bytes when reading, end of the buffer when writing.
    std::uint8_t* bufEnd_ = nullptr;
    BufferState state_ = BufferState::Idle;
};
