/*
 * Presents a mail body as a read-only stream of parts laid end to end, each with a start and size
 * fixed when it is added. Read finds the part holding the position by binary search on the starts
 * and copies text directly. For a file part, Encode reads the piece holding the position from the
 * file into input_, runs the encoder into output_, and remembers which piece output_ holds, so
 * repeated reads within one piece encode it once. The file events fire from Encode, and for empty
 * files from PassEmptyFiles.
 */
#include "net/LazyBody.h"

#include "core/Exception.h"

#include <algorithm>
#include <cstring>

namespace mime {

namespace {
constexpr std::int64_t BytesPerLine = TSkUUProcessor::BytesPerLine;
// A full line: 60 characters and CR LF.
constexpr std::int64_t CharsPerLine = BytesPerLine / 3 * 4 + 2;
constexpr std::int64_t PieceInput = LazyBody::LinesPerPiece * BytesPerLine;
constexpr std::int64_t PieceOutput = LazyBody::LinesPerPiece * CharsPerLine;
} // namespace

struct LazyBody::Part {
    std::int64_t start = 0; // position of its first byte in the body
    std::int64_t size = 0;
    std::string text;
    // An encoded part: its file, the bytes taken from it, and where the file stands.
    std::unique_ptr<core::Stream> file;
    std::string path;
    std::int64_t fileSize = 0;
    std::int64_t filePosition = 0;
    bool started = false;
    bool ended = false;

    // Rounds up: a 100 000-byte file takes 3 pieces, the last of 7 840 bytes; an empty file takes
    // none.
    std::int64_t Pieces() const { return (fileSize + PieceInput - 1) / PieceInput; }
};

LazyBody::LazyBody() {
    // The same encoder serves every piece; Encode only refills input_ and empties output_.
    encoder_.SetMethod(UUMethods::uuMime);
    encoder_.InputStream = &input_;
    encoder_.OutputStream = &output_;
}

LazyBody::~LazyBody() = default;

void LazyBody::Clear() {
    parts_.clear();
    size_ = 0;
    position_ = 0;
    // The piece cache is keyed by a part's address, which a part added later may reuse.
    piecePart_ = nullptr;
    pieceIndex_ = -1;
}

std::int64_t LazyBody::Base64Size(std::int64_t size) {
    const std::int64_t rest = size % BytesPerLine;
    // Example: 100 bytes give 2 full lines of 62 characters and a last line of 10 bytes, (10 + 2)
    // / 3 × 4 + 2 = 18 characters, 142 in all.
    return size / BytesPerLine * CharsPerLine + (rest == 0 ? 0 : (rest + 2) / 3 * 4 + 2);
}

void LazyBody::AddText(std::string_view text) {
    // No text part is ever empty.
    if (text.empty()) {
        return;
    }
    // Text that follows text joins it: fewer parts to walk.
    if (!parts_.empty() && !parts_.back()->file) {
        parts_.back()->text.append(text);
        parts_.back()->size += static_cast<std::int64_t>(text.size());
    } else {
        auto part = std::make_unique<Part>();
        part->start = size_;
        part->size = static_cast<std::int64_t>(text.size());
        part->text = std::string(text);
        parts_.push_back(std::move(part));
    }
    size_ += static_cast<std::int64_t>(text.size());
}

void LazyBody::AddBase64(std::unique_ptr<core::Stream> file, std::string path, std::int64_t size) {
    auto part = std::make_unique<Part>();
    part->start = size_;
    part->size = Base64Size(size);
    part->file = std::move(file);
    part->path = std::move(path);
    part->fileSize = size;
    part->filePosition = -1; // unknown: the first piece seeks
    size_ += part->size;
    parts_.push_back(std::move(part));
}

void LazyBody::Encode(Part& part, std::int64_t index) {
    if (piecePart_ == &part && pieceIndex_ == index) {
        return;
    }
    // The start event waits for piece 0, so a first read at a later position delays it until piece
    // 0 is read.
    if (index == 0 && !part.started) {
        part.started = true;
        if (OnEncodeStart) {
            OnEncodeStart(part.path);
        }
    }
    // Whatever happens below, output_ no longer holds the piece it held.
    piecePart_ = nullptr;
    const std::int64_t offset = index * PieceInput;
    // Every piece but the last is PieceInput bytes, a whole number of lines; the last takes what
    // is left.
    const std::int64_t count = std::min(PieceInput, part.fileSize - offset);
    // Pieces read in order find the file already at the offset, so only the first piece and reads
    // out of order seek.
    if (part.filePosition != offset) {
        part.file->SetPosition(offset);
    }
    input_.SetSize(count);
    // Unknown while ReadBuffer may raise, so the next Encode after a failed read seeks again.
    part.filePosition = -1;
    // A file cut short since it was added raises the read error here.
    part.file->ReadBuffer(input_.Memory(), count);
    part.filePosition = offset + count;
    input_.SetPosition(0);
    output_.Clear();
    encoder_.Encode();
    piecePart_ = &part;
    pieceIndex_ = index;
    if (index == part.Pieces() - 1 && !part.ended) {
        part.ended = true;
        if (OnEncodeEnd) {
            OnEncodeEnd(part.path);
        }
    }
}

void LazyBody::PassEmptyFiles() {
    // Parts are in order of start, so the walk stops at the first part past the position.
    for (const auto& part : parts_) {
        if (part->start > position_) {
            break;
        }
        if (part->file && part->fileSize == 0 && !part->ended) {
            part->started = part->ended = true;
            if (OnEncodeStart) {
                OnEncodeStart(part->path);
            }
            if (OnEncodeEnd) {
                OnEncodeEnd(part->path);
            }
        }
    }
}

std::int64_t LazyBody::Read(void* buffer, std::int64_t count) {
    auto* out = static_cast<char*>(buffer);
    std::int64_t total = 0;
    // A position at or past the end, which Seek allows, reads nothing.
    while (count > 0 && position_ < size_) {
        // The part that holds the position: the last one that starts at or before it (an
        // empty part shares its start with the part after it).
        const auto next = std::upper_bound(
            parts_.begin(), parts_.end(), position_,
            [](std::int64_t position, const auto& part) { return position < part->start; });
        // An empty file shares its start with the next part, so it is never chosen here and is
        // only announced by PassEmptyFiles.
        Part& part = **(next - 1);
        const std::int64_t offset = position_ - part.start;
        std::int64_t piece = 0;
        if (!part.file) {
            piece = std::min(count, part.size - offset);
            std::memcpy(out + total, part.text.data() + offset, static_cast<std::size_t>(piece));
        } else {
            // Relies on each full piece giving PieceOutput characters: offset 70 000 within a file
            // part is piece 1 at character 6 512.
            Encode(part, offset / PieceOutput);
            const std::int64_t within = offset % PieceOutput;
            piece = std::min(count, output_.Size() - within);
            std::memcpy(out + total, output_.Memory() + within, static_cast<std::size_t>(piece));
        }
        total += piece;
        count -= piece;
        position_ += piece;
        // Runs after each chunk, so an empty file is announced once reading reaches its place,
        // including at the body's end.
        PassEmptyFiles();
    }
    return total;
}

std::int64_t LazyBody::Write(const void*, std::int64_t) {
    throw core::EStreamError("Stream write error");
}

std::int64_t LazyBody::Seek(std::int64_t offset, core::SeekOrigin origin) {
    switch (origin) {
    case core::SeekOrigin::Beginning:
        position_ = offset;
        break;
    case core::SeekOrigin::Current:
        position_ += offset;
        break;
    case core::SeekOrigin::End:
        // The offset is added to the size, so a negative offset goes back from the end.
        position_ = size_ + offset;
        break;
    }
    // Only the lower bound is enforced; a position past the end stays as it is.
    position_ = std::max<std::int64_t>(position_, 0);
    return position_;
}

void LazyBody::SetSize(std::int64_t) {
    throw core::EStreamError("Stream write error");
}

} // namespace mime
