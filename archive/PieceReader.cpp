// Cutting the source files into pieces and reading them.
#include "archive/PieceReader.h"

#include <algorithm>
#include <string>

#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/HostFile.h"

namespace setup {

namespace {

// Closes the file however the read ends.
class OpenedFile {
public:
    explicit OpenedFile(const std::string& hostPath) {
        std::string error;
        handle_ = host::OpenFile(hostPath, FileMode::OpenRead, error);
        if (handle_ == host::kNoFile) {
            throw EFOpenError("Cannot open file \"" + hostPath + "\". " + error);
        }
    }
    ~OpenedFile() { host::CloseFile(handle_); }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    host::FileHandle Handle() const { return handle_; }

private:
    host::FileHandle handle_;
};

} // namespace

bool PieceReader::AtEnd() {
    SkipEmpty();
    return index_ == files_.size();
}

void PieceReader::Cut(Piece& piece) {
    SkipEmpty();
    const SourceFile& file = files_[index_];
    const std::int64_t size =
        std::min<std::int64_t>(file.size - offset_, static_cast<std::int64_t>(pieceSize_));
    piece.file = index_;
    piece.source = &file;
    piece.offset = offset_;
    piece.size = static_cast<std::size_t>(size);
    offset_ += size;
    piece.endsFile = offset_ == file.size;
    piece.grew = false;
    if (piece.endsFile) {
        ++index_;
        offset_ = 0;
    }
}

void PieceReader::Load(Piece& piece) {
    const SourceFile& file = *piece.source;
    // The source files are not held open between pieces: a file of several pieces is opened
    // again for each, as its pieces may be read by different workers at once.
    OpenedFile in(file.hostPath);
    if (piece.offset > 0) {
        host::SeekFile(in.Handle(), piece.offset);
    }
    const auto want = static_cast<std::int64_t>(piece.size);
    // The last piece asks for one byte more: a read of a regular file comes back short only at
    // its end, so a full answer means that the file grew.
    const std::int64_t ask = piece.endsFile ? want + 1 : want;
    std::int64_t got = 0;
    while (got < want) {
        const auto n = host::ReadFile(in.Handle(), piece.input.get() + got, ask - got);
        if (n <= 0) {
            break;
        }
        got += n;
    }
    if (got < want) {
        throw Exception("The file " + file.displayPath +
                        " changed while it was being archived: it ended early");
    }
    piece.grew = got > want;
}

void PieceReader::SkipEmpty() {
    while (offset_ == 0 && index_ < files_.size() && files_[index_].size == 0) {
        ++index_;
    }
}

} // namespace setup
