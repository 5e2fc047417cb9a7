// The prefetch queue's reader thread and the run's side of the hand-over.
#include "archive/restore/PrefetchQueue.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/Cpus.h"
#include "platform/Exceptions.h"

namespace setup {

namespace {

// Unwinds the reader when the run stops it.
struct StopReading {};

} // namespace

// Carries archive records and block pieces from a reader thread to the restoring thread in a fixed
// set of reused batches. Run fills filling_ without a lock, Publish queues it in full_, decoders
// and a waiting Peek share its jobs through atomic counters, and Peek later returns it through
// empty_. A batch has a single owner except while it sits in full_, so mutex_ guards the lists,
// flags and decision counts but not the piece bytes. The consumer must ask in the order the reader
// added items: NextHead, then for a block BeginBlock, Begin and Next, with ContinueIn before them
// after a volume change.
int PrefetchQueue::DefaultDecoders() {
    const int cpus = UsableCpuCount();
    return cpus < 2 ? 0 : std::min(cpus, kMaxDecoders);
}

PrefetchQueue::PrefetchQueue(Stream& source, bool decodeFiles, int decoders)
    : source_(&source), decodeFiles_(decodeFiles) {
    for (std::size_t i = 0; i < kBatches; ++i) {
        auto batch = std::make_unique<Batch>();
        // A piece starts below kBatchBytes and takes at most kLzrwChunkMax of either buffer.
        batch->bytes = std::make_unique_for_overwrite<unsigned char[]>(kBatchBytes + kLzrwChunkMax);
        batch->packed =
            std::make_unique_for_overwrite<unsigned char[]>(kBatchBytes + kLzrwChunkMax);
        batch->items.reserve(kBatchItems);
        (i == 0 ? filling_ : empty_.emplace_back()) = std::move(batch);
    }
    if (decoders < 0) {
        decoders = DefaultDecoders();
    }
    try {
        for (int i = 0; i < decoders; ++i) {
            decoders_.emplace_back([this] { Decoder(); });
        }
        reader_ = std::thread([this] { Run(); });
    } catch (...) {
        // The destructor does not run for a constructor that throws, and destroying a joinable
        // std::thread ends the process, so the threads already started are joined here.
        Stop();
        throw;
    }
}

PrefetchQueue::~PrefetchQueue() {
    Stop();
}

void PrefetchQueue::Stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that a thread between testing its condition and going to sleep
        // cannot miss the wake-up. The run is not woken, because it is the caller.
        stop_ = true;
    }
    readerWakes_.notify_all();
    decoderWakes_.notify_all();
    if (reader_.joinable()) {
        reader_.join();
    }
    for (auto& decoder : decoders_) {
        decoder.join();
    }
}

// ---------------------------------------------------------------------------------------------
// The reader

PrefetchQueue::Item& PrefetchQueue::Add(Kind kind) {
    Item& item = filling_->items.emplace_back();
    item.kind = kind;
    return item;
}

void PrefetchQueue::Publish(std::unique_lock<std::mutex>&) {
    // The caller must hold mutex_; filling_ is null afterwards. A batch without jobs counts as
    // decoded at once, since no decoder will ever finish it.
    const bool jobs = !filling_->jobs.empty();
    filling_->decoded = !jobs;
    full_.push_back(std::move(filling_));
    if (jobs) {
        // One decoder; it wakes the next while jobs are left (Decoder).
        decoderWakes_.notify_one();
    }
    // Also with jobs: the run decodes them itself when it waits (and there may be no decoder).
    runWakes_.notify_one();
}

void PrefetchQueue::HandOverLast() {
    std::unique_lock lock(mutex_);
    Publish(lock);
}

void PrefetchQueue::HandOver() {
    if (filling_->items.empty()) {
        return;
    }
    std::unique_lock lock(mutex_);
    Publish(lock);
    // With all the other batches queued or in the run's hands, the reader sleeps here until Peek
    // gives one back. This is what bounds how far it reads ahead.
    readerWakes_.wait(lock, [this] { return stop_ || !empty_.empty(); });
    if (stop_) {
        throw StopReading{};
    }
    filling_ = std::move(empty_.front());
    empty_.pop_front();
    lock.unlock();
    Batch& batch = *filling_;
    batch.items.clear();
    batch.used = 0;
    batch.packedUsed = 0;
    batch.jobs.clear();
    // Plain resets outside the lock are enough: the batch left full_ with no users, and the next
    // Publish makes these values visible through the mutex.
    batch.claimed.store(0, std::memory_order_relaxed);
    batch.finished.store(0, std::memory_order_relaxed);
    batch.users = 0;
    batch.decoded = false;
}

bool PrefetchQueue::WaitForDecision() {
    // Blocks are numbered from 0 and decisions are counted, so the third block has number 2 and
    // waits until blocksDecided_ reaches 3. Decisions on earlier blocks that were read ahead
    // cannot be mistaken for this one.
    const std::uint64_t block = blocksStarted_++;
    // The record head must reach the run before the wait; otherwise the run would wait for the
    // head and the reader for the decision.
    HandOver();
    std::unique_lock lock(mutex_);
    waitingForDecision_ = true;
    readerWakes_.wait(lock, [&] { return stop_ || blocksDecided_ > block; });
    waitingForDecision_ = false;
    if (stop_) {
        throw StopReading{};
    }
    return lastDecision_;
}

void PrefetchQueue::Run() {
    try {
        for (;;) {
            const std::int64_t offset = source_->Position();
            // Added as a failure first, with its offset, and turned into a head only once the read
            // succeeds. If the read throws, the handler below finds this item and puts the
            // exception in it, so HeadOffset still answers for the broken record.
            Item& item = Add(Kind::Failure);
            item.offset = offset;
            item.head = ReadRecordHead(*source_);
            item.kind = Kind::Head;
            // Copied out because the hand-over below may give the item to the run.
            const RecordKind kind = item.head.kind;
            if (filling_->items.size() >= kBatchItems) {
                HandOver(); // a run of fillers
            }
            switch (kind) {
            case RecordKind::End:
                HandOverLast();
                return;
            case RecordKind::Filler:
                break;
            case RecordKind::VolumeChange: {
                HandOver();
                std::unique_lock lock(mutex_);
                readerWakes_.wait(lock, [this] { return stop_ || nextSource_ != nullptr; });
                if (stop_) {
                    return;
                }
                // Cleared as it is taken, so that the next volume change waits for a new stream.
                source_ = std::exchange(nextSource_, nullptr);
                lock.unlock();
                ReadBlock(WaitForDecision());
                break;
            }
            case RecordKind::FileList:
                ReadBlock(WaitForDecision());
                break;
            case RecordKind::File:
                if (decodeFiles_) {
                    // This block does not wait, but the run still calls BeginBlock for it.
                    // Counting it here keeps both counters in step for the next block that does
                    // wait.
                    ++blocksStarted_;
                    ReadBlock(true);
                } else {
                    ReadBlock(WaitForDecision());
                }
                break;
            }
        }
    } catch (const StopReading&) {
    } catch (...) {
        // Reading stops here; the run meets the failure where it would have met it itself.
        if (filling_) {
            // filling_ is null once the last batch has gone. A trailing failure item is the head
            // that was being read; after anything else the failure gets an item of its own.
            Item* item = filling_->items.empty() ? nullptr : &filling_->items.back();
            if (item == nullptr || item->kind != Kind::Failure) {
                item = &Add(Kind::Failure);
            }
            item->failure = std::current_exception();
            HandOverLast();
        }
    }
}

void PrefetchQueue::ReadBlock(bool decode) {
    const BlockStart start = blocks_.Begin(*source_);
    Add(Kind::Start).start = start;
    const bool deflate = start.method == DataMethod::Deflate;
    while (!blocks_.Done()) {
        // Looked up anew for each piece, since HandOver below replaces filling_.
        Batch& batch = *filling_;
        if (!decode) {
            Add(Kind::Piece).piece = blocks_.Next(*source_, nullptr);
        } else if (!deflate) {
            const BlockPiece piece = blocks_.Next(*source_, batch.bytes.get() + batch.used);
            Add(Kind::Piece).piece = piece;
            batch.used += piece.size;
        } else {
            unsigned char* out = batch.bytes.get() + batch.used;
            unsigned char* packed = batch.packed.get() + batch.packedUsed;
            bool pending = false;
            const BlockPiece piece = blocks_.NextPacked(*source_, out, packed, pending);
            Item& item = Add(Kind::Piece);
            item.piece = piece;
            if (piece.state == PieceState::CutShort) {
                // The cut-short piece is already in the batch, so the handler puts the failure
                // item right behind it.
                throw EReadError();
            }
            if (pending) {
                item.method = start.method;
                item.packed = packed;
                item.out = out;
                // An index, not a pointer: items can outgrow its reservation and move. A head as
                // item 511 causes no hand-over, the block start is then item 512 and the first
                // piece item 513.
                batch.jobs.push_back(batch.items.size() - 1);
                batch.packedUsed += static_cast<std::size_t>(piece.length);
                // The place set aside: the most an entry decodes to.
                batch.used += kDeflateEntryMax;
            } else {
                batch.used += piece.size;
            }
        }
        // Tested only between pieces, so a piece never spans two batches. After 31 entries of 16
        // KiB set aside, used is 496 KiB; the 32nd starts there and brings it to the 512 KiB
        // bound.
        if (batch.used >= kBatchBytes || batch.items.size() >= kBatchItems) {
            HandOver();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The decoders

PrefetchQueue::Batch* PrefetchQueue::Unclaimed() {
    for (const auto& batch : full_) {
        // A stale count does no harm here, since Work claims each job again with fetch_add.
        if (batch->claimed.load(std::memory_order_relaxed) < batch->jobs.size()) {
            return batch.get();
        }
    }
    return nullptr;
}

void PrefetchQueue::Work(Batch& batch, EntryInflater& inflater) {
    const std::size_t jobs = batch.jobs.size();
    for (;;) {
        // Each index goes to exactly one thread. With 3 jobs and two threads, the claims 0, 1 and
        // 2 do work, 3 and 4 end the loops, and claimed stops at 5.
        const std::size_t job = batch.claimed.fetch_add(1, std::memory_order_relaxed);
        if (job >= jobs) {
            return;
        }
        Item& item = batch.items[batch.jobs[job]];
        BlockReader::Decode(item.method, item.piece, item.packed, item.out, inflater);
        // Only the thread finishing the last job sees the full count. Setting decoded under the
        // mutex then makes the decoded bytes visible to the run.
        if (batch.finished.fetch_add(1, std::memory_order_acq_rel) + 1 == jobs) {
            std::lock_guard lock(mutex_);
            batch.decoded = true;
        }
    }
}

void PrefetchQueue::Leave(Batch& batch) {
    // The thread that finished the last job may leave before one still making its failed claim, so
    // whichever leaves last wakes the run.
    if (--batch.users == 0 && batch.decoded) {
        runWakes_.notify_one();
    }
}

void PrefetchQueue::Decoder() {
    EntryInflater inflater;
    std::unique_lock lock(mutex_);
    for (;;) {
        Batch* batch = nullptr;
        // The oldest batch first: the run waits for it.
        decoderWakes_.wait(lock, [&] { return stop_ || (batch = Unclaimed()) != nullptr; });
        if (stop_) {
            return;
        }
        // Counted before the lock is released, so that the run cannot take the batch while this
        // thread works on it.
        ++batch->users;
        // More than this one's next job left: the next decoder joins in.
        if (batch->claimed.load(std::memory_order_relaxed) + 1 < batch->jobs.size()) {
            decoderWakes_.notify_one();
        }
        lock.unlock();
        Work(*batch, inflater);
        lock.lock();
        Leave(*batch);
    }
}

// ---------------------------------------------------------------------------------------------
// The run's side

PrefetchQueue::Item* PrefetchQueue::Peek() {
    // No lock is needed within a batch. Moving on gives the old one back for refilling, so pieces
    // taken from it must be used up before the next call. It loops because the last batch can be
    // empty. After an end or failure item nothing more is published, so asking again would wait
    // without end.
    while (!reading_ || next_ == reading_->items.size()) {
        std::unique_lock lock(mutex_);
        if (reading_) {
            empty_.push_back(std::move(reading_));
            readerWakes_.notify_one();
        }
        for (;;) {
            if (full_.empty()) {
                runWakes_.wait(lock);
                continue;
            }
            Batch& front = *full_.front();
            // Both are needed: a decoder may still be about to claim although every job is done.
            // If the batch were reused then, claimed would restart at 0 and that decoder would
            // take a job from a batch being refilled.
            if (front.decoded && front.users == 0) {
                break;
            }
            if (front.claimed.load(std::memory_order_relaxed) < front.jobs.size()) {
                // Rather than wait for the decoders, decode jobs of this batch here.
                ++front.users;
                // The batch stays at the front meanwhile, as only this thread removes from full_.
                lock.unlock();
                Work(front, runInflater_);
                lock.lock();
                --front.users;
                continue;
            }
            runWakes_.wait(lock);
        }
        reading_ = std::move(full_.front());
        full_.pop_front();
        next_ = 0;
    }
    return &reading_->items[next_];
}

PrefetchQueue::Item& PrefetchQueue::Take(Kind expected) {
    Item& item = *Peek();
    ++next_;
    // Tested before the expected kind, so a read failure surfaces whatever the run asked for.
    if (item.kind == Kind::Failure) {
        std::rethrow_exception(item.failure);
    }
    if (item.kind != expected) {
        throw std::logic_error(
            "PrefetchQueue: the run and the reader disagree on the archive's structure");
    }
    return item;
}

std::int64_t PrefetchQueue::HeadOffset() {
    return Peek()->offset;
}

RecordHead PrefetchQueue::NextHead() {
    return std::move(Take(Kind::Head).head);
}

void PrefetchQueue::BeginBlock(bool decode) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        ++blocksDecided_;
        lastDecision_ = decode;
        // Read under the same lock as the count changes: either the reader is seen waiting and
        // gets woken, or it finds the new count before it sleeps.
        wake = waitingForDecision_;
    }
    // Most blocks are read without waiting for the decision (rmAll): no wake-up for those.
    if (wake) {
        readerWakes_.notify_one();
    }
}

void PrefetchQueue::ContinueIn(Stream& next) {
    {
        std::lock_guard lock(mutex_);
        // Only the pointer is kept, so the stream must outlive the reader's use of it.
        nextSource_ = &next;
    }
    readerWakes_.notify_one();
}

BlockStart PrefetchQueue::Begin() {
    return Take(Kind::Start).start;
}

BlockPiece PrefetchQueue::Next(bool decode) {
    BlockPiece piece = Take(Kind::Piece).piece;
    if (!decode) {
        // Read past: what was decoded ahead is dropped, and a cut-short entry is passed by
        // position (the failure item after it raises at the next read).
        piece.data = nullptr;
        piece.size = 0;
        piece.state = PieceState::ReadPast;
        return piece;
    }
    // The reader skipped this block on a decision of false, so there are no bytes to give. A piece
    // of zero length passes, having nothing to decode.
    if (piece.state == PieceState::ReadPast && piece.length != 0) {
        throw std::logic_error("PrefetchQueue: a piece to decode was read past");
    }
    return piece;
}

} // namespace setup
