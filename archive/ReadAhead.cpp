// The reader thread of the restore run and the run's side of its hand-over.
#include "archive/ReadAhead.h"

#include <stdexcept>
#include <utility>

#include "archive/LZRW1KH.h"
#include "platform/Exceptions.h"

namespace setup {

namespace {

// Unwinds the reader when the run stops it.
struct StopReading {};

} // namespace

// The thread starts in the body, once the constructor has set up the members that Run uses. From
// here on source_ belongs to the reader, so the run must leave the stream alone until the reader
// is joined or has moved to the next volume.
ReadAhead::ReadAhead(Stream& source, bool decodeFiles)
    : source_(&source), decodeFiles_(decodeFiles), items_(kItems),
      input_(std::make_unique_for_overwrite<unsigned char[]>(kLzrwChunkMax)) {
    reader_ = std::thread([this] { Run(); });
}

ReadAhead::~ReadAhead() {
    {
        // stop_ is set under the mutex so that a reader between testing its condition and falling
        // asleep cannot miss the wake-up. The join must follow, because destroying a joinable
        // std::thread ends the program.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    readerWakes_.notify_all();
    reader_.join();
}

// ---------------------------------------------------------------------------------------------
// The reader

ReadAhead::Item& ReadAhead::Claim() {
    std::unique_lock lock(mutex_);
    // The run still uses the item it took last; the others up to kItems ahead are free.
    readerWakes_.wait(lock, [this] { return stop_ || claimed_ + 1 < taken_ + kItems; });
    if (stop_) {
        throw StopReading{};
    }
    Item& item = items_[claimed_ % kItems];
    // The buffer outlives the reset, so a slot allocates at most once while its flags and failure
    // return to their defaults. The slot is filled without the lock, since the run cannot see it
    // before Publish.
    auto buffer = std::move(item.buffer);
    item = Item{};
    item.buffer = std::move(buffer);
    return item;
}

void ReadAhead::Publish() {
    {
        std::lock_guard lock(mutex_);
        published_ = ++claimed_;
    }
    runWakes_.notify_one();
}

bool ReadAhead::WaitForDecision() {
    // Blocks are numbered in archive order on both sides. If blocks 0 and 1 were files decoded
    // ahead and block 2 is a file list, the reader waits here until BeginBlock has been called
    // three times.
    const std::uint64_t block = blocksStarted_++;
    std::unique_lock lock(mutex_);
    readerWakes_.wait(lock, [&] { return stop_ || blocksDecided_ > block; });
    if (stop_) {
        throw StopReading{};
    }
    // One flag is enough: the run cannot decide a later block, because the head before that block
    // is not published until the reader gets past this one.
    return lastDecision_;
}

void ReadAhead::Run() {
    try {
        for (;;) {
            RecordHead head = ReadRecordHead(*source_);
            // Kept apart because the head moves into the item, and the item is the run's to empty
            // once published.
            const RecordKind kind = head.kind;
            Item& item = Claim();
            item.kind = Kind::Head;
            item.head = std::move(head);
            Publish();
            switch (kind) {
            case RecordKind::End:
                return;
            case RecordKind::Filler:
                break;
            case RecordKind::VolumeChange: {
                std::unique_lock lock(mutex_);
                readerWakes_.wait(lock, [this] { return stop_ || nextSource_ != nullptr; });
                if (stop_) {
                    return;
                }
                // Cleared so that the next volume change waits for its own ContinueIn. The lock is
                // released before WaitForDecision, which locks the same non-recursive mutex.
                source_ = std::exchange(nextSource_, nullptr);
                lock.unlock();
                WalkBlock(WaitForDecision());
                break;
            }
            case RecordKind::FileList:
                WalkBlock(WaitForDecision());
                break;
            case RecordKind::File:
                if (decodeFiles_) {
                    // The run calls BeginBlock for this block too, so it is counted even though
                    // nobody waits for the answer. Otherwise a later WaitForDecision would accept
                    // a decision meant for an earlier block.
                    ++blocksStarted_;
                    WalkBlock(true);
                } else {
                    WalkBlock(WaitForDecision());
                }
                break;
            }
        }
    } catch (const StopReading&) {
    } catch (...) {
        // Reading stops here; the run meets the failure where it would have met it itself.
        try {
            // claimed_ advances only in Publish, so if the exception struck between Claim and
            // Publish, this gets the same slot again, reset, and the half-filled item never
            // reaches the run.
            Item& item = Claim();
            item.kind = Kind::Failure;
            item.failure = std::current_exception();
            Publish();
        } catch (const StopReading&) {
        }
    }
}

void ReadAhead::WalkBlock(bool decode) {
    const DataMethod method = ReadMethodTag(*source_);
    {
        Item& item = Claim();
        item.kind = Kind::Tag;
        item.method = method;
        Publish();
    }
    if (method == DataMethod::Deflate) {
        for (;;) {
            const std::int32_t n = source_->ReadInt32();
            // A negative length marks stored bytes, a positive one deflated bytes, and 0 ends the
            // block. So -500 reads 500 bytes straight into the item, while 500 reads them into
            // input_ and inflates them. Checking the range first also makes the negation below
            // free of overflow.
            if (n != 0 && (n < -kDeflateEntryMax || n > kDeflateEntryMax)) {
                throw Exception(DamagedEntryMessage(n));
            }
            Item& item = Claim();
            item.kind = Kind::Entry;
            item.length = n;
            if (n == 0) {
                Publish();
                return;
            }
            const std::int32_t size = n < 0 ? -n : n;
            if (!decode) {
                source_->Seek(size, SeekOrigin::Current);
                Publish();
                continue;
            }
            if (!item.buffer) {
                item.buffer = std::make_unique_for_overwrite<unsigned char[]>(kLzrwChunkMax);
            }
            // Stored bytes go straight where the run takes them from.
            unsigned char* in = n < 0 ? item.buffer.get() : input_.get();
            if (source_->Read(in, size) != size) {
                // Reading past would only fail at the next length word: the run decides.
                item.shortRead = true;
                Publish();
                // Run queues this as a Failure behind the short entry. A run that wants the data
                // gets EReadError from NextEntry; one that reads past meets the failure at its
                // next Take.
                throw EReadError();
            }
            item.decoded = true;
            if (n < 0) {
                item.size = static_cast<std::size_t>(size);
            } else {
                const auto result =
                    inflater_.Inflate(in, static_cast<std::size_t>(size), item.buffer.get());
                item.size = result.produced;
                item.ok = result.ok;
            }
            Publish();
        }
    }
    std::int32_t remaining = source_->ReadInt32();
    {
        Item& item = Claim();
        item.kind = Kind::Count;
        item.length = remaining;
        Publish();
    }
    while (remaining > 0) {
        const std::int32_t m = source_->ReadInt32();
        // Checked before reading, since input_ holds kLzrwChunkMax bytes.
        if (m < 1 || m > kLzrwChunkMax) {
            throw Exception(DamagedChunkMessage(m));
        }
        source_->ReadBuffer(input_.get(), m);
        Item& item = Claim();
        item.kind = Kind::Chunk;
        item.length = m;
        if (decode) {
            if (!item.buffer) {
                item.buffer = std::make_unique_for_overwrite<unsigned char[]>(kLzrwChunkMax);
            }
            const int written = Lzrw1KHDecompress(input_.get(), item.buffer.get(),
                                                  static_cast<std::uint16_t>(m), kLzrwChunkMax);
            item.decoded = true;
            // A chunk that does not expand is only marked here; NextChunk raises the error if the
            // run wants the data, so a skipped file does not fail over it.
            item.ok = written >= 0;
            item.size = written >= 0 ? static_cast<std::size_t>(written) : 0;
        }
        Publish();
        // The byte count includes each chunk's 4-byte length word: from 1000, a chunk of 496
        // leaves 500 and a second one leaves 0, which ends the block.
        remaining -= m + 4;
    }
}

// ---------------------------------------------------------------------------------------------
// The run's side

ReadAhead::Item& ReadAhead::Take(Kind expected) {
    // The returned item stays untouched until the next Take, which gives its slot back to the
    // reader. Nothing is published after a Failure or an End head, so a further Take would wait
    // forever.
    std::unique_lock lock(mutex_);
    runWakes_.wait(lock, [this] { return published_ > taken_; });
    Item& item = items_[taken_ % kItems];
    ++taken_;
    lock.unlock();
    readerWakes_.notify_one();
    if (item.kind == Kind::Failure) {
        std::rethrow_exception(item.failure);
    }
    if (item.kind != expected) {
        throw std::logic_error(
            "ReadAhead: the run and the reader disagree on the archive's structure");
    }
    return item;
}

RecordHead ReadAhead::NextHead() {
    return std::move(Take(Kind::Head).head);
}

// Must be called once for every data block, also for files the reader decodes without asking,
// because the two sides match blocks by count.
void ReadAhead::BeginBlock(bool decode) {
    {
        std::lock_guard lock(mutex_);
        ++blocksDecided_;
        lastDecision_ = decode;
    }
    readerWakes_.notify_one();
}

void ReadAhead::ContinueIn(Stream& next) {
    {
        std::lock_guard lock(mutex_);
        nextSource_ = &next;
    }
    readerWakes_.notify_one();
}

DataMethod ReadAhead::Tag() {
    return Take(Kind::Tag).method;
}

DeflatePiece ReadAhead::NextEntry(bool decode) {
    const Item& item = Take(Kind::Entry);
    DeflatePiece piece;
    piece.length = item.length;
    // A run that reads past gets only the length, even if the reader decoded the entry, so it sees
    // no decoding trouble. Otherwise piece.data points into the item and is good only until the
    // next Take.
    if (item.length == 0 || !decode) {
        return piece;
    }
    if (item.shortRead) {
        throw EReadError();
    }
    if (!item.decoded) {
        throw std::logic_error("ReadAhead: an entry to decode was read past");
    }
    piece.data = item.buffer.get();
    piece.size = item.size;
    piece.ok = item.ok;
    return piece;
}

std::int32_t ReadAhead::ChunkBytes() {
    return Take(Kind::Count).length;
}

LzrwPiece ReadAhead::NextChunk(bool decode) {
    const Item& item = Take(Kind::Chunk);
    LzrwPiece piece;
    piece.length = item.length;
    if (!decode) {
        return piece;
    }
    if (!item.decoded) {
        throw std::logic_error("ReadAhead: a chunk to decode was read past");
    }
    if (!item.ok) {
        throw Exception(UnexpandableChunkMessage(item.length));
    }
    piece.data = item.buffer.get();
    piece.size = item.size;
    return piece;
}

} // namespace setup
