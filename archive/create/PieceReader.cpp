// Cutting the source files into pieces and reading them.
#include "archive/create/PieceReader.h"

#include <algorithm>
#include <string>

#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/HostFile.h"

namespace setup {

bool PieceReader::AtEnd() {
    SkipEmpty();
    return index_ == files_.Count();
}

void PieceReader::Cut(Piece& piece) {
    SkipEmpty();
    const std::int64_t fileSize = files_.Size(index_);
    const std::int64_t size =
        std::min<std::int64_t>(fileSize - offset_, static_cast<std::int64_t>(pieceSize_));
    piece.file = index_;
    piece.files = &files_;
    piece.offset = offset_;
    piece.size = static_cast<std::size_t>(size);
    offset_ += size;
    piece.endsFile = offset_ == fileSize;
    piece.grew = false;
    if (piece.endsFile) {
        ++index_;
        offset_ = 0;
    }
}

std::unique_ptr<PieceLoader> PieceReader::MakeLoader() {
    return std::make_unique<SourceLoader>();
}

void SourceLoader::Load(Piece& piece) {
    if (handle_ == host::kNoFile || files_ != piece.files || file_ != piece.file) {
        Close();
        // Its names are spelt out once per file, here, on the worker. A file swapped for a
        // named pipe since the walk would hold create for ever: regular files only.
        SourceFile file = piece.files->File(piece.file);
        std::string error;
        handle_ = host::OpenFile(file.hostPath, FileMode::ReadRegular, error);
        if (handle_ == host::kNoFile) {
            throw EFOpenError("Cannot open file \"" + file.hostPath + "\". " + error);
        }
        files_ = piece.files;
        file_ = piece.file;
        displayPath_ = std::move(file.displayPath);
        position_ = 0;
    }
    if (position_ != piece.offset) {
        // The pieces between went to other workers.
        host::SeekFile(handle_, piece.offset);
        position_ = piece.offset;
    }
    const auto want = static_cast<std::int64_t>(piece.size);
    // The last piece asks for one byte more: a read of a regular file comes back short only at
    // its end, so a full answer means that the file grew.
    const std::int64_t ask = piece.endsFile ? want + 1 : want;
    std::int64_t got = 0;
    while (got < want) {
        const auto n = host::ReadFile(handle_, piece.input.get() + got, ask - got);
        if (n <= 0) {
            break;
        }
        got += n;
    }
    position_ += got;
    if (got < want) {
        Close();
        throw Exception("The file " + displayPath_ +
                        " changed while it was being archived: it ended early");
    }
    piece.grew = got > want;
    if (piece.endsFile) {
        Close();
    }
}

void SourceLoader::Close() {
    if (handle_ != host::kNoFile) {
        host::CloseFile(handle_);
        handle_ = host::kNoFile;
    }
    files_ = nullptr;
}

void PieceReader::SkipEmpty() {
    while (offset_ == 0 && index_ < files_.Count() && files_.Size(index_) == 0) {
        ++index_;
    }
}

} // namespace setup
