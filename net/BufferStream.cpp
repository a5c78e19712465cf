/*
 * Puts one buffer in front of an underlying stream and switches it between holding read-ahead and
 * holding unwritten bytes. Read and Write change the mode themselves: a read flushes pending bytes
 * first, and a write first moves the underlying stream back over unread read-ahead. FillBuffer and
 * FlushBuffer each fire their event through a virtual hook. Seek and SetSize take the logical
 * position from the underlying one and the buffer's state, and drop the buffer when the position
 * changes.
 */
#include "net/BufferStream.h"

#include "core/Exception.h"

#include <algorithm>
#include <cstring>
#include <string>

TS_BufferStream::TS_BufferStream(core::Stream& stream)
    : stream_(stream), buffer_(static_cast<std::size_t>(DefaultBufferSize)) {
    bufEnd_ = buffer_.data() + buffer_.size();
}

TS_BufferStream::~TS_BufferStream() {
    // Only the writing state holds bytes the underlying stream has not seen; read-ahead is simply
    // dropped.
    if (state_ == BufferState::Writing) {
        try {
            FlushBuffer();
        } catch (...) {
            // A destructor cannot report the failure; callers that care seek or flush first.
        }
    }
}

bool TS_BufferStream::FillBuffer() {
    const std::int64_t count = stream_.Read(buffer_.data(), bufferSize_);
    // A negative count is taken as nothing read, so the buffer is empty and the state falls back
    // to Idle; the event fires either way.
    const std::int64_t got = std::max<std::int64_t>(count, 0);
    bufPtr_ = buffer_.data();
    bufEnd_ = buffer_.data() + got;
    state_ = got != 0 ? BufferState::Reading : BufferState::Idle;
    DoFillBuffer();
    return got != 0;
}

bool TS_BufferStream::FlushBuffer() {
    // A null pointer after a seek means nothing is pending.
    const std::int64_t pending = bufPtr_ == nullptr ? 0 : bufPtr_ - buffer_.data();
    const std::int64_t written = pending > 0 ? stream_.Write(buffer_.data(), pending) : 0;
    bufPtr_ = buffer_.data();
    state_ = BufferState::Idle;
    DoFlushBuffer();
    return written == pending;
}

void TS_BufferStream::StartWriting() {
    state_ = BufferState::Idle;
    bufPtr_ = buffer_.data();
    bufEnd_ = buffer_.data() + bufferSize_;
}

std::int64_t TS_BufferStream::Read(void* buffer, std::int64_t count) {
    // Only read-ahead bytes may be served from the buffer. After a flush the buffer still
    // holds the bytes just written, which must not be read back as if they followed.
    if (state_ != BufferState::Reading) {
        if (state_ == BufferState::Writing) {
            FlushBuffer();
        }
        // An empty buffer makes the loop below refill from where the underlying stream stands.
        bufPtr_ = buffer_.data();
        bufEnd_ = buffer_.data();
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int64_t total = 0;
    while (count > 0) {
        // Example: 40 000 bytes asked of an empty buffer take one refill of 32 768 and a second
        // that serves the other 7 232; a refill that finds nothing ends the read short.
        if (bufPtr_ >= bufEnd_ && !FillBuffer()) {
            break;
        }
        const std::int64_t piece = std::min<std::int64_t>(bufEnd_ - bufPtr_, count);
        std::memcpy(out + total, bufPtr_, static_cast<std::size_t>(piece));
        bufPtr_ += piece;
        total += piece;
        count -= piece;
    }
    return total;
}

std::int64_t TS_BufferStream::Write(const void* buffer, std::int64_t count) {
    if (state_ == BufferState::Reading) {
        // The logical position lies behind the underlying one by the unread bytes.
        stream_.Seek(-(bufEnd_ - bufPtr_), core::SeekOrigin::Current);
        StartWriting();
    } else if (state_ == BufferState::Idle) {
        // Also after a refill that found nothing: the buffer then has no room at all.
        StartWriting();
    }
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    std::int64_t total = 0;
    while (count > 0) {
        const std::int64_t piece = std::min<std::int64_t>(bufEnd_ - bufPtr_, count);
        std::memcpy(bufPtr_, in + total, static_cast<std::size_t>(piece));
        bufPtr_ += piece;
        total += piece;
        count -= piece;
        // A full buffer is written at once and writing restarts at its start; if the underlying
        // stream refuses bytes, the loop stops and returns what was copied so far.
        if (bufPtr_ >= bufEnd_) {
            if (!FlushBuffer()) {
                break;
            }
            StartWriting();
        }
    }
    if (bufPtr_ != nullptr && bufPtr_ > buffer_.data()) {
        state_ = BufferState::Writing;
    }
    return total;
}

std::int64_t TS_BufferStream::Seek(std::int64_t offset, core::SeekOrigin origin) {
    const auto originNumber = static_cast<int>(origin);
    if (originNumber < 0 || originNumber > 2) {
        throw core::Exception("Invalid seek origin = " + std::to_string(originNumber));
    }
    // The end is measured with the pending bytes written, so that the size of a stream being
    // written includes everything written to it.
    if (origin == core::SeekOrigin::End && state_ == BufferState::Writing && !FlushBuffer()) {
        throw core::EStreamError("Seek error");
    }
    // Example: after a refill of 32 768 bytes with 100 consumed, the logical position is 32 668
    // behind the underlying one.
    const std::int64_t underlying = stream_.Seek(0, core::SeekOrigin::Current);
    std::int64_t current = underlying;
    if (state_ == BufferState::Reading) {
        current -= bufEnd_ - bufPtr_;
    } else if (state_ == BufferState::Writing) {
        current += bufPtr_ - buffer_.data();
    }
    std::int64_t target = offset;
    if (origin == core::SeekOrigin::Current) {
        target = current + offset;
    } else if (origin == core::SeekOrigin::End) {
        target = stream_.Seek(0, core::SeekOrigin::End) - offset;
        // The underlying stream goes back to where it was, so the position computed above still
        // holds if no move is needed.
        stream_.Seek(underlying, core::SeekOrigin::Beginning);
    }
    // Seek(0, Current) lands here, so asking for the position keeps both read-ahead and pending
    // bytes.
    if (target == current) {
        return current;
    }
    if (state_ == BufferState::Writing && !FlushBuffer()) {
        throw core::EStreamError("Seek error");
    }
    stream_.Seek(target, core::SeekOrigin::Beginning);
    bufPtr_ = nullptr;
    state_ = BufferState::Idle;
    return target;
}

void TS_BufferStream::SetSize(std::int64_t size) {
    // Taken while the buffer still gives the logical position; after resizing, the underlying
    // stream is placed there, or at the new end when that is nearer.
    const std::int64_t position = Seek(0, core::SeekOrigin::Current);
    if (state_ == BufferState::Writing && !FlushBuffer()) {
        throw core::EStreamError("Seek error");
    }
    stream_.SetSize(size);
    stream_.Seek(std::min(position, size), core::SeekOrigin::Beginning);
    bufPtr_ = nullptr;
    state_ = BufferState::Idle;
}

void TS_BufferStream::PutBack(std::uint8_t ch) {
    // Only a byte already consumed from the current read-ahead can be replaced; right after a
    // refill there is nothing before bufPtr_.
    if (state_ != BufferState::Reading || bufPtr_ == nullptr || bufPtr_ <= buffer_.data()) {
        throw core::EStreamError("PutBack overflow");
    }
    --bufPtr_;
    *bufPtr_ = ch;
}

void TS_BufferStream::DoFillBuffer() {
    // Overridable hook; here it only raises the event.
    core::Fire(OnFillBuffer, this);
}

void TS_BufferStream::DoFlushBuffer() {
    core::Fire(OnFlushBuffer, this);
}
