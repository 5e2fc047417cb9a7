// Reading the source files piece by piece, in order: the second stage of the archive writer,
// feeding the pack pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "archive/PackPool.h"
#include "archive/SourceTree.h"
#include "platform/FileStream.h"

namespace setup {

// Cuts the files into pieces of at most `pieceSize` bytes; a piece never spans two files, and
// empty files give none.
class PieceReader {
public:
    PieceReader(const std::vector<SourceFile>& files, std::size_t pieceSize,
                const ArchiveEvents& events)
        : files_(files), pieceSize_(pieceSize), events_(events) {}

    bool AtEnd();

    // Fills `piece` with the next piece of data; call only when !AtEnd(). Raises Exception for
    // a file that ended early (it changed while it was read); a file that grew is read up to
    // its collected size, with a warning.
    void Read(Piece& piece);

private:
    void SkipEmpty();

    const std::vector<SourceFile>& files_;
    std::size_t pieceSize_;
    const ArchiveEvents& events_;
    std::size_t index_ = 0;
    std::unique_ptr<FileStream> in_;
    std::int64_t remaining_ = 0;
};

} // namespace setup
