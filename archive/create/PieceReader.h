// Cutting the source files into pieces, in order, and reading a piece's bytes: the second stage
// of the archive writer. The writer cuts; the pack pool's workers read what was cut, each its
// own piece, so that reading is spread over the cores with the packing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "archive/create/PackPool.h"
#include "archive/create/SourceTree.h"
#include "platform/HostFile.h"

namespace setup {

// Reads the bytes of a piece that PieceReader::Cut set. Raises Exception for a file that ended
// early (it changed after it was collected); a file that grew is read up to its collected size,
// and its last piece says so (Piece::grew). A piece's input holds pieceSize + 1 bytes: the last
// piece of a file is read with one byte to spare, so that the read which fills it also tells
// whether the file grew. The file stays open for the loader's next piece, which is often the
// next piece of the same file; it is closed after the file's last piece, at the next file or
// with the loader.
class SourceLoader : public PieceLoader {
public:
    SourceLoader() = default;
    ~SourceLoader() override { Close(); }
    SourceLoader(const SourceLoader&) = delete;
    SourceLoader& operator=(const SourceLoader&) = delete;

    void Load(Piece& piece) override;

private:
    void Close();

    const SourceList* files_ = nullptr; // the list of the file open in handle_
    std::size_t file_ = 0;              // its index there
    std::string displayPath_;           // its name, for messages
    host::FileHandle handle_ = host::kNoFile;
    std::int64_t position_ = 0; // the file position of handle_
};

// Cuts the files into pieces of at most `pieceSize` bytes; a piece never spans two files, and
// empty files give none.
class PieceReader {
public:
    PieceReader(const SourceList& files, std::size_t pieceSize)
        : files_(files), pieceSize_(pieceSize) {}

    bool AtEnd();

    // Sets `piece` to the next piece (its file, offset and size; no bytes yet); call only when
    // !AtEnd().
    void Cut(Piece& piece);

    // A loader of the pieces that Cut sets, for one worker (see SourceLoader).
    static std::unique_ptr<PieceLoader> MakeLoader();

private:
    void SkipEmpty();

    const SourceList& files_;
    std::size_t pieceSize_;
    std::size_t index_ = 0;
    std::int64_t offset_ = 0; // of the next piece in files_[index_]
};

} // namespace setup
