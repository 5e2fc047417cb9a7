// Reading the source files piece by piece, in order: the second stage of the archive writer,
// feeding the pack pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/PackPool.h"
#include "archive/SourceTree.h"
#include "platform/HostFile.h"

namespace setup {

// Cuts the files into pieces of at most `pieceSize` bytes; a piece never spans two files, and
// empty files give none. A piece's input holds pieceSize + 1 bytes: a file's last piece is read
// with one byte to spare, so that the read which fills it also tells whether the file grew.
class PieceReader {
public:
    PieceReader(const std::vector<SourceFile>& files, std::size_t pieceSize,
                const ArchiveEvents& events)
        : files_(files), pieceSize_(pieceSize), events_(events) {}
    ~PieceReader() { Close(); }
    PieceReader(const PieceReader&) = delete;
    PieceReader& operator=(const PieceReader&) = delete;

    bool AtEnd();

    // Fills `piece` with the next piece of data; call only when !AtEnd(). Raises Exception for
    // a file that ended early (it changed while it was read); a file that grew is read up to
    // its collected size, with a warning.
    void Read(Piece& piece);

private:
    void SkipEmpty();
    void Close();

    const std::vector<SourceFile>& files_;
    std::size_t pieceSize_;
    const ArchiveEvents& events_;
    std::size_t index_ = 0;
    // The file being read (its descriptor straight, without a stream's read-ahead buffer: the
    // pieces are the buffer, and a file of one piece costs one read).
    host::FileHandle in_ = host::kNoFile;
    std::int64_t remaining_ = 0;
};

} // namespace setup
