// The restore run's prefetch queue: a second thread runs the record reader and the block reader
// ahead of the run and hands their results over in batches, so that decoding the next pieces
// overlaps the writing of the last ones and the threads meet once per batch, not per piece.
// Every EC2 entry is a stream of its own, so the entries of a batch are decoded side by side on
// a few decoder threads; the run still gets them in archive order.
//
// Threads, buffers and stopping, on one page:
// - The reader thread alone reads the archive stream and fills the batch it holds: record
//   heads, block starts and pieces. Stored entries go straight into the batch's byte buffer;
//   a compressed entry or chunk to decode goes into its packed buffer, with a place in the byte
//   buffer as large as the most it can decode to, and onto the batch's list of jobs. It never
//   writes a file, raises an event or asks for anything, so what it did ahead is undone by
//   dropping it.
// - The decoders (one per core the process may use, at most kMaxDecoders; none on one core)
//   take the jobs of the handed-over batches, oldest first, one at a time, each into the place
//   the reader gave it; a piece decodes the same on any thread (BlockReader::Decode). The run
//   takes a batch only when all its jobs are done; while it waits, it decodes jobs of that
//   batch itself. LZRW1-KH chunks expand faster than they are read: the reader expands them
//   itself, as they come.
// - The run alone uses the batch it took, from its first item to its last; then it gives the
//   batch back and takes the next. Batches travel through two lists under one mutex: full
//   ones to the run in order, empty ones back to the reader. There are kBatches of them.
// - A batch is handed over when its bytes or items reach their bounds, and whenever the reader
//   must wait for the run: at a block whose reading depends on the run's decision (BeginBlock),
//   at a volume change (ContinueIn), at the end record and after a failure.
// - A volume change: the reader hands over the batch that ends with the volume-change record
//   and waits. Only then does the run close the volume, ask for the next disk and open it; it
//   hands the new stream over with ContinueIn. The stream belongs to the run's VolumeReader
//   and is read by the reader thread only between ContinueIn (or the constructor) and the next
//   volume-change record.
// - A failure: whatever reading raises becomes the batch's last item, at the very record,
//   block start or piece where reading on the run's thread would have raised it; the run
//   rethrows it when it gets there. An EC2 entry cut short when decoded ahead is handed over as
//   such: the run raises there when it decodes the entry and, reading past it, at the failure
//   that follows (the next read), as sequential reading would.
// - A stop (the run is done, cancelled, refused a disk or met a failure): the destructor sets
//   the stop flag, wakes the reader wherever it waits (for an empty batch, a decision or a
//   volume) and joins it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/format/ArchiveFormat.h"
#include "archive/restore/BlockReader.h"
#include "archive/restore/DecodeState.h"
#include "archive/restore/RecordSource.h"

namespace setup {

class PrefetchQueue : public RecordSource {
public:
    // Starts reading records at `source`'s position. With `decodeFiles` a file's block is
    // decoded before the run has decided to restore it (the run nearly always does);
    // otherwise the reader waits for the decision. `decoders` threads decode the pieces (-1:
    // DefaultDecoders()); with none, the run decodes them as it comes to them.
    PrefetchQueue(Stream& source, bool decodeFiles, int decoders = -1);
    // One per core the process may use, at most kMaxDecoders; none on a single core.
    static int DefaultDecoders();
    ~PrefetchQueue() override;
    PrefetchQueue(const PrefetchQueue&) = delete;
    PrefetchQueue& operator=(const PrefetchQueue&) = delete;

    RecordHead NextHead() override;
    std::int64_t HeadOffset() override;
    void BeginBlock(bool decode) override;
    void ContinueIn(Stream& next) override;
    BlockStart Begin() override;
    BlockPiece Next(bool decode) override;

private:
    enum class Kind { Head, Start, Piece, Failure };
    struct Item {
        Kind kind = Kind::Failure;
        RecordHead head;
        std::int64_t offset = 0; // where the head begins
        BlockStart start;
        BlockPiece piece; // its data points into the batch's bytes
        std::exception_ptr failure;
        // A piece still to decode: its method, its bytes in the batch's packed buffer and its
        // place in the byte buffer.
        DataMethod method = DataMethod::Deflate;
        const unsigned char* packed = nullptr;
        unsigned char* out = nullptr;
    };
    struct Batch {
        std::vector<Item> items;
        std::unique_ptr<unsigned char[]> bytes, packed;
        std::size_t used = 0, packedUsed = 0;
        std::vector<std::size_t> jobs; // the items to decode, in archive order
        // Once handed over: jobs a decoder has taken (it runs past the end as decoders find
        // none left) and jobs done, counted without the lock, so that decoders meet once per
        // batch; under mutex_ the threads working on it and whether every job is done. The
        // run takes the batch when both say so: then no decoder touches it again.
        std::atomic<std::size_t> claimed{0}, finished{0};
        int users = 0;
        bool decoded = false;
    };

    // A batch is handed over once it holds (or has room set aside for) this many decoded bytes,
    // or this many items.
    // Entries to decode set aside 16 KiB each: 32 of them fill a batch.
    static constexpr std::size_t kBatchBytes = std::size_t{512} * 1024;
    static constexpr std::size_t kBatchItems = 512;
    static constexpr std::size_t kBatches = 3;
    static constexpr int kMaxDecoders = 8;

    void Stop(); // ends and joins every thread

    // The reader's side.
    void Run();
    void ReadBlock(bool decode);
    bool WaitForDecision();
    Item& Add(Kind kind);
    void HandOver();     // gives the filled batch to the run and takes an empty one
    void HandOverLast(); // gives the filled batch to the run, taking none
    void Publish(std::unique_lock<std::mutex>& lock); // the filled batch onto full_

    // The decoders' side (the run's too, while it waits).
    void Decoder();
    Batch* Unclaimed(); // the oldest handed-over batch with a job nobody took (under mutex_)
    // Decodes jobs of `batch` until none is left to take; the caller counts among its users.
    void Work(Batch& batch, EntryInflater& inflater);
    void Leave(Batch& batch); // under mutex_

    // The run's side.
    Item& Take(Kind expected);
    Item* Peek(); // the next item, without taking it

    Stream* source_;
    const bool decodeFiles_;
    BlockReader blocks_;
    std::unique_ptr<Batch> filling_; // the reader's
    std::uint64_t blocksStarted_ = 0;

    std::unique_ptr<Batch> reading_; // the run's
    std::size_t next_ = 0;           // the run's next item in reading_
    EntryInflater runInflater_;      // the run's, for the jobs it decodes while it waits

    std::mutex mutex_;
    std::condition_variable readerWakes_, runWakes_, decoderWakes_;
    std::deque<std::unique_ptr<Batch>> full_, empty_;
    std::uint64_t blocksDecided_ = 0;
    bool lastDecision_ = false;
    bool waitingForDecision_ = false; // the reader; BeginBlock wakes it only then
    Stream* nextSource_ = nullptr;
    bool stop_ = false;

    std::thread reader_;
    std::vector<std::thread> decoders_;
};

} // namespace setup
