// Reading the source files piece by piece.
#include "archive/PieceReader.h"

#include <algorithm>
#include <string>

#include "platform/Exceptions.h"
#include "platform/FileStream.h"

namespace setup {

bool PieceReader::AtEnd() {
    SkipEmpty();
    return index_ == files_.size();
}

void PieceReader::Read(Piece& piece) {
    SkipEmpty();
    const SourceFile& file = files_[index_];
    if (in_ == host::kNoFile) {
        std::string error;
        in_ = host::OpenFile(file.hostPath, FileMode::OpenRead, error);
        if (in_ == host::kNoFile) {
            throw EFOpenError("Cannot open file \"" + file.hostPath + "\". " + error);
        }
        remaining_ = file.size;
    }
    const auto want = std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(pieceSize_));
    // The last piece asks for one byte more: a read of a regular file comes back short only at
    // its end, so a full answer means that the file grew.
    const std::int64_t ask = want == remaining_ ? want + 1 : want;
    std::int64_t got = 0;
    while (got < want) {
        const auto n = host::ReadFile(in_, piece.input.get() + got, ask - got);
        if (n <= 0) {
            break;
        }
        got += n;
    }
    if (got < want) {
        throw Exception("The file " + file.displayPath +
                        " changed while it was being archived: it ended early");
    }
    const bool grew = got > want;
    got = want;
    remaining_ -= got;
    piece.file = index_;
    piece.size = static_cast<std::size_t>(got);
    piece.endsFile = remaining_ == 0;
    if (remaining_ == 0) {
        if (grew && events_.warning) {
            events_.warning("The file " + file.displayPath +
                            " grew while it was being archived; its first " +
                            std::to_string(file.size) + " bytes are stored");
        }
        Close();
        ++index_;
    }
}

void PieceReader::SkipEmpty() {
    while (in_ == host::kNoFile && index_ < files_.size() && files_[index_].size == 0) {
        ++index_;
    }
}

void PieceReader::Close() {
    if (in_ != host::kNoFile) {
        host::CloseFile(in_);
        in_ = host::kNoFile;
    }
}

} // namespace setup
