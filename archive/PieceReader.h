// Cutting the source files into pieces, in order, and reading a piece's bytes: the second stage
// of the archive writer. The writer cuts; the pack pool's workers read what was cut, each its
// own piece, so that reading is spread over the cores with the packing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/PackPool.h"
#include "archive/SourceTree.h"

namespace setup {

// Cuts the files into pieces of at most `pieceSize` bytes; a piece never spans two files, and
// empty files give none.
class PieceReader {
public:
    PieceReader(const std::vector<SourceFile>& files, std::size_t pieceSize)
        : files_(files), pieceSize_(pieceSize) {}

    bool AtEnd();

    // Sets `piece` to the next piece (its file, offset and size; no bytes yet); call only when
    // !AtEnd().
    void Cut(Piece& piece);

    // Reads the bytes of a piece that Cut set; any thread may call it, for any piece. Raises
    // Exception for a file that ended early (it changed after it was collected); a file that
    // grew is read up to its collected size, and its last piece says so (Piece::grew). A
    // piece's input holds pieceSize + 1 bytes: the last piece of a file is read with one byte
    // to spare, so that the read which fills it also tells whether the file grew.
    static void Load(Piece& piece);

private:
    void SkipEmpty();

    const std::vector<SourceFile>& files_;
    std::size_t pieceSize_;
    std::size_t index_ = 0;
    std::int64_t offset_ = 0; // of the next piece in files_[index_]
};

} // namespace setup
