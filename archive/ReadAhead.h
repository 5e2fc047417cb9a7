// The restore run's reader: a thread that reads the records of the archive and decodes their
// data blocks ahead of the run, so that decoding the next entries overlaps the writing of the
// last ones. The run keeps everything else on its own thread and in its own order (making
// folders, creating, writing, dating and closing files, the message pump, the events, the
// volume prompt): the reader only reads the archive and computes, so what it does ahead is
// undone by dropping it. Whatever it raises is raised to the run at the very record, entry or
// chunk where reading on the run's thread would have raised it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/DecodeState.h"
#include "archive/EntryInflater.h"

namespace setup {

class ReadAhead : public PieceSource {
public:
    // Starts reading records at `source`'s position. With `decodeFiles` a file's block is
    // decoded before the run has decided to restore it (the run nearly always does);
    // otherwise the reader waits for the decision.
    ReadAhead(Stream& source, bool decodeFiles);
    // Stops the reader, wherever it stands, and waits for it.
    ~ReadAhead() override;
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next record, as ReadRecordHead reads it.
    RecordHead NextHead();
    // The run's decision for the data block after the record just taken: decode or read past.
    // Comes before the block's first piece is asked for.
    void BeginBlock(bool decode);
    // After a volume-change record: reading goes on in `next`, which the run has opened.
    void ContinueIn(Stream& next);

    DataMethod Tag() override;
    DeflatePiece NextEntry(bool decode) override;
    std::int32_t ChunkBytes() override;
    LzrwPiece NextChunk(bool decode) override;

private:
    enum class Kind { Head, Tag, Entry, Count, Chunk, Failure };
    struct Item {
        Kind kind = Kind::Failure;
        RecordHead head;
        DataMethod method = DataMethod::Deflate;
        std::int32_t length = 0; // entry or chunk length word; ECS byte count
        bool decoded = false;    // the bytes were read and decoded
        bool ok = true;          // EC2: zlib took the entry; ECS: the chunk expanded
        bool shortRead = false;  // EC2: the volume ended inside the entry's bytes
        std::size_t size = 0;
        std::exception_ptr failure;
        std::unique_ptr<unsigned char[]> buffer;
    };

    void Run();
    void WalkBlock(bool decode);
    bool WaitForDecision();
    Item& Claim();             // the next free item, for the reader to fill
    void Publish();            // hands the claimed item to the run
    Item& Take(Kind expected); // the run's next item; raises a failure in its place

    static constexpr std::size_t kItems = 32;

    Stream* source_;
    const bool decodeFiles_;
    std::vector<Item> items_;
    // The reader's own: the input buffer for compressed pieces and the inflater.
    std::unique_ptr<unsigned char[]> input_;
    EntryInflater inflater_;

    std::mutex mutex_;
    std::condition_variable readerWakes_, runWakes_;
    std::uint64_t published_ = 0; // items filled by the reader
    std::uint64_t taken_ = 0;     // items the run has taken; the last one is in use
    std::uint64_t blocksDecided_ = 0;
    bool lastDecision_ = false;
    Stream* nextSource_ = nullptr;
    bool stop_ = false;

    // Reader-side counters.
    std::uint64_t claimed_ = 0;
    std::uint64_t blocksStarted_ = 0;

    std::thread reader_;
};

} // namespace setup
