// Packing file data on every core: EC2 entries and ECS chunks are independent of one another
// (each entry is its own zlib stream, each chunk its own LZRW1-KH input), so workers pack them
// side by side while one thread reads the files and writes the volumes in order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/create/PackLevel.h"
#include "archive/format/ArchiveFormat.h"

namespace setup {

// Largest input of one piece: an EC2 entry holds at most 16384 bytes either way; an ECS chunk
// takes 32768 so that its stored form (flag + bytes) stays within the reader's 32783.
std::size_t MaxPieceInput(DataMethod method);

// Packs one piece. The result depends on the bytes alone, never on what was packed before, so
// any worker may pack any piece and the archive comes out the same.
class PieceCoder {
public:
    PieceCoder(DataMethod method, PackLevel level);
    ~PieceCoder();
    PieceCoder(const PieceCoder&) = delete;
    PieceCoder& operator=(const PieceCoder&) = delete;

    // EC2: the zlib stream of `in` when it fits `capacity` bytes of `out`, else 0 (store it;
    // always 0 for PackLevel::None). ECS: the chunk (at most size + 1 bytes; capacity unused).
    std::size_t Pack(const unsigned char* in, std::size_t size, unsigned char* out,
                     std::size_t capacity);

private:
    DataMethod method_;
    PackLevel level_;
    struct Zlib;
    std::unique_ptr<Zlib> zlib_;
};

class SourceList;

// A piece on its way through the pool.
struct Piece {
    std::size_t file = 0;                           // index of the file it belongs to
    const SourceList* files = nullptr;              // the list it is in
    std::int64_t offset = 0;                        // where in the file the piece starts
    bool endsFile = false;                          // the file's last piece
    bool grew = false;                              // ... and the file is longer than collected
    std::size_t size = 0;                           // input bytes
    std::size_t packed = 0;                         // PieceCoder::Pack's answer for the whole piece
    std::unique_ptr<unsigned char[]> input, output; // input: MaxPieceInput + 1 bytes
};

// Fills the input of a piece (may raise). Each worker has its own, so it may keep what it
// opened from one piece to the next.
class PieceLoader {
public:
    virtual ~PieceLoader() = default;
    virtual void Load(Piece& piece) = 0;
};

// A bounded ring of pieces: the caller fills the free ones in order, workers load (with a
// loader of `makeLoader`'s) and pack them, and the caller takes them back in the same order.
// With one job it loads and packs in the caller's thread.
class PackPool {
public:
    using LoaderFactory = std::unique_ptr<PieceLoader> (*)();
    PackPool(DataMethod method, PackLevel level, int jobs, LoaderFactory makeLoader);
    ~PackPool();
    PackPool(const PackPool&) = delete;
    PackPool& operator=(const PackPool&) = delete;

    // Whether a piece can be filled now; Fill hands out the next one, Submit passes it on.
    bool HasRoom() const { return submitted_ - taken_ < slots_.size(); }
    Piece& Fill() { return slots_[submitted_ % slots_.size()]; }
    void Submit();

    // The oldest submitted piece, packed (waits for it); Release frees it for Fill.
    Piece& Next();
    void Release();

private:
    void Work(PieceCoder& coder, PieceLoader& loader);
    static void LoadAndPack(PieceCoder& coder, PieceLoader& loader, Piece& piece);
    // Whether the oldest pieces are packed, as many as Next waits for (under mutex_).
    bool BatchReady() const;

    std::vector<Piece> slots_;
    std::vector<std::unique_ptr<PieceCoder>> coders_;   // one per worker
    std::vector<std::unique_ptr<PieceLoader>> loaders_; // the same
    std::vector<std::thread> workers_;
    std::vector<char> done_;                // per slot, under mutex_
    std::vector<std::exception_ptr> error_; // per slot
    std::mutex mutex_;
    std::condition_variable work_, finished_;
    std::size_t submitted_ = 0; // pieces handed in (caller's thread)
    std::size_t taken_ = 0;     // pieces given back (caller's thread)
    std::size_t started_ = 0;   // pieces a worker has begun (under mutex_)
    bool waiting_ = false;      // Next waits (under mutex_)
    bool stop_ = false;
};

} // namespace setup
