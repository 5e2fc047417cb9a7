// Reading the source files piece by piece.
#include "archive/PieceReader.h"

#include <algorithm>
#include <string>

#include "platform/Exceptions.h"

namespace setup {

bool PieceReader::AtEnd() {
    SkipEmpty();
    return index_ == files_.size();
}

void PieceReader::Read(Piece& piece) {
    SkipEmpty();
    const SourceFile& file = files_[index_];
    if (!in_) {
        in_ = std::make_unique<FileStream>(FileStream::OpenHost(file.hostPath, FileMode::OpenRead));
        remaining_ = file.size;
    }
    const auto want = static_cast<std::int64_t>(
        std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(pieceSize_)));
    std::int64_t got = 0;
    while (got < want) {
        const auto n = in_->Read(piece.input.get() + got, want - got);
        if (n <= 0) {
            break;
        }
        got += n;
    }
    if (got < want) {
        throw Exception("The file " + file.displayPath +
                        " changed while it was being archived: it ended early");
    }
    remaining_ -= got;
    piece.file = index_;
    piece.size = static_cast<std::size_t>(got);
    piece.endsFile = remaining_ == 0;
    if (remaining_ == 0) {
        unsigned char extra;
        if (in_->Read(&extra, 1) > 0 && events_.warning) {
            events_.warning("The file " + file.displayPath +
                            " grew while it was being archived; its first " +
                            std::to_string(file.size) + " bytes are stored");
        }
        in_.reset();
        ++index_;
    }
}

void PieceReader::SkipEmpty() {
    while (!in_ && index_ < files_.size() && files_[index_].size == 0) {
        ++index_;
    }
}

} // namespace setup
