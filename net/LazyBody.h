#pragma once
// The body of a mail message as a stream whose base64 attachment parts are encoded while it is
// read, one piece at a time, so that encoding overlaps sending instead of preceding it, and no
// copy of the encoded attachments is held in memory.
//
// The body is a sequence of parts: text held as it is, and the base64 lines of a file, in
// exactly the bytes the encoder writes for the whole file (pieces are whole lines, so their
// lines are the lines of the whole). Its size is known before the first byte is read; any
// position can be read, in any order. A file that turns out shorter than it was when it was
// added raises the read error the encoder raises.

#include "core/MemoryStream.h"
#include "core/Stream.h"
#include "net/UUProcessor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mime {

class LazyBody : public core::Stream {
public:
    // Lines of 45 input bytes each piece encodes: 46 080 bytes in, 63 488 characters out.
    static constexpr std::int64_t LinesPerPiece = 1024;

    using FileEvent = std::function<void(const std::string& path)>;
    // Before the first piece of a file is encoded, and after its last one.
    FileEvent OnEncodeStart;
    FileEvent OnEncodeEnd;

    LazyBody();
    ~LazyBody() override;

    // Removes every part and closes the files.
    void Clear();
    void AddText(std::string_view text);
    // The base64 lines of the size bytes of file, which is read from its start; path names
    // it in the events.
    void AddBase64(std::unique_ptr<core::Stream> file, std::string path, std::int64_t size);

    // The number of characters the base64 lines of size bytes take.
    static std::int64_t Base64Size(std::int64_t size);

    std::int64_t Read(void* buffer, std::int64_t count) override;
    // Read only: writing and resizing raise core::EStreamError.
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, core::SeekOrigin origin) override;
    void SetSize(std::int64_t size) override;

private:
    struct Part;
    // Makes piece index of part the encoded piece at hand.
    void Encode(Part& part, std::int64_t index);
    // Fires the events of empty files whose place the reading has reached.
    void PassEmptyFiles();

    std::vector<std::unique_ptr<Part>> parts_;
    std::int64_t size_ = 0;
    std::int64_t position_ = 0;
    TSkUUProcessor encoder_;
    core::MemoryStream input_;
    core::MemoryStream output_;
    const Part* piecePart_ = nullptr; // the part and piece output_ holds
    std::int64_t pieceIndex_ = -1;
};

} // namespace mime
