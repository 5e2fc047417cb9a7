// The writers: batches handed over per writer, files put in place in archive order.
#include "archive/restore/FileWriters.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace setup {

namespace {

// What a file costs a writer beyond its bytes (its open, date, close and rename), in bytes, to
// spread files by the work they make rather than by their size alone.
constexpr std::size_t kFileCost = std::size_t{16} * 1024;

// Both separators count, whichever comes last: "a/b\c.txt" gives "a/b". A path without a separator
// gives an empty folder.
std::string FolderPart(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

// The host's numbers are wishes, held within limits: the default of 1024 waiting files becomes
// 512, and 0 writers becomes 1.
FileWriters::FileWriters(const FileWriterHost& host)
    : host_(host), maxRecords_(std::clamp<std::size_t>(host.waiting, 16, 512)) {
    const std::size_t count = std::clamp<std::size_t>(host_.writers, 1, kMaxWriters);
    for (std::size_t w = 0; w < count; ++w) {
        auto writer = std::make_unique<Writer>();
        writer->placer = host_.makePlacer();
        writers_.push_back(std::move(writer));
    }
    // Threads start only once writers_ is complete, because Work and PlaceFront index it from the
    // writers' threads and a push_back could move its elements under them.
    for (std::size_t w = 0; w < count; ++w) {
        writers_[w]->thread = std::thread([this, w] { Work(w); });
    }
}

FileWriters::~FileWriters() {
    {
        // The flag is set under the mutex so that a writer between testing its wait condition and
        // falling asleep cannot miss the wake-up. Batches still queued are not carried out.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    for (auto& writer : writers_) {
        writer->wakes.notify_all();
    }
    for (auto& writer : writers_) {
        writer->thread.join();
    }
    // Nothing that was not put in place stays behind.
    PublishRecords();
    // The threads have ended, so the records are used without the lock. A file still open in a
    // writer is not found here, since its record has no file yet; Work drops that one itself.
    for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
        if ((*it)->file) {
            (*it)->file->Drop(false);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The run's side

FileWriters::Batch& FileWriters::Filling(std::size_t w) {
    // Only the run's thread touches `filling`, so the lock is needed just for the shared free
    // list. The reference returned is good until HandOver moves the batch into the queue.
    Writer& writer = *writers_[w];
    if (!writer.filling) {
        std::lock_guard lock(mutex_);
        if (!free_.empty()) {
            writer.filling = std::move(free_.back());
            free_.pop_back();
        } else {
            writer.filling = std::make_unique<Batch>();
            writer.filling->bytes.reserve(kBatchBytes);
            writer.filling->ops.reserve(kBatchOps);
        }
        writer.filling->ops.clear();
        writer.filling->bytes.clear();
        writer.filling->cost = 0;
    }
    return *writer.filling;
}

// Only the owning pointers move, never the records themselves, so the Record pointers held by ops
// already in a batch stay valid.
void FileWriters::PublishRecords() {
    for (auto& record : newRecords_) {
        records_.push_back(std::move(record));
    }
    newRecords_.clear();
}

// The reason is noted under the lock before the wait releases it, so a writer that changes
// something afterwards sees what to wake the run for.
void FileWriters::WaitForRun(std::unique_lock<std::mutex>& lock, RunWait what,
                             const std::function<bool()>& ready) {
    runWaits_ = what;
    runWakes_.wait(lock, ready);
    runWaits_ = RunWait::Nothing;
}

void FileWriters::WakeRun() {
    // For Idle the run is woken at every call and its own condition decides; for the other two it
    // sleeps on until the limit it waits for has room, or, for Records, a writer has failed.
    const bool ready = (runWaits_ == RunWait::Bytes && pendingBytes_ < kMaxPendingBytes) ||
                       (runWaits_ == RunWait::Records && (unplaced_ < maxRecords_ || Failed())) ||
                       runWaits_ == RunWait::Idle;
    if (ready) {
        runWakes_.notify_one();
    }
}

void FileWriters::HandOver(std::size_t w) {
    Writer& writer = *writers_[w];
    if (!writer.filling || writer.filling->ops.empty()) {
        return;
    }
    const std::size_t cost = writer.filling->cost;
    {
        std::unique_lock lock(mutex_);
        // Every record begun so far, so that the records stay in archive order whichever
        // writer's batch goes first.
        PublishRecords();
        // Bounded memory: the run waits while the writers hold enough to do.
        if (pendingBytes_ >= kMaxPendingBytes) {
            // The limit is tested before this batch is added, so the total can pass it by one
            // batch: just under 2 MiB waiting plus 256 KiB. Publishing the records came first, so
            // the writers can go on placing files while the run waits here.
            WaitForRun(lock, RunWait::Bytes, [&] { return pendingBytes_ < kMaxPendingBytes; });
        }
        pendingBytes_ += writer.filling->bytes.size();
        writer.pending += cost;
        writer.queue.push_back(std::move(writer.filling));
    }
    writer.wakes.notify_one();
}

std::size_t FileWriters::ChooseWriter(const std::string& path) {
    // Files of one folder stay on one writer for a while, so that each writer looks up a folder
    // once rather than every writer every folder.
    std::string folder = FolderPart(path);
    // The count starts at 0 with the file that picks the writer, and the next 31 files of the
    // folder follow it; the 33rd file in a row makes the choice anew.
    if (folder == lastFolder_ && ++runInFolder_ < 32) {
        return currentWriter_;
    }
    runInFolder_ = 0;
    lastFolder_ = std::move(folder);
    std::size_t best = 0, bestLoad = SIZE_MAX;
    for (std::size_t w = 0; w < writers_.size(); ++w) {
        const Writer& writer = *writers_[w];
        // The load is what was handed over and not yet done plus what is still being filled. A
        // slightly stale value only makes the spread less even, so relaxed order is enough. On a
        // tie the lowest index wins.
        const std::size_t load = writer.pending.load(std::memory_order_relaxed) +
                                 (writer.filling ? writer.filling->cost : 0);
        if (load < bestLoad) {
            best = w;
            bestLoad = load;
        }
    }
    return best;
}

void FileWriters::Begin(const std::string& path, DosDateTime date, FilePoint point) {
    const std::size_t w = ChooseWriter(path);
    // Files wait to be put in place behind one that is still being written; their number is
    // bounded so that memory does not grow with the tree.
    if (unplaced_.load(std::memory_order_relaxed) >= maxRecords_) {
        // All batches go out before the wait: the End of the file that holds up the others may
        // still sit in one of them, and then no writer could ever make room. A failure also ends
        // the wait, since a failed record at the front is not removed before Settle.
        for (std::size_t i = 0; i < writers_.size(); ++i) {
            HandOver(i);
        }
        std::unique_lock lock(mutex_);
        WaitForRun(lock, RunWait::Records,
                   [&] { return unplaced_.load() < maxRecords_ || Failed(); });
    }
    auto record = std::make_unique<Record>();
    record->seq = nextSeq_;
    record->path = path;
    record->point = std::move(point);
    record->writer = w;
    ++unplaced_;
    // Sequence numbers follow archive order without gaps, which lets placed_ stand for the number
    // of the front record. current_ also serves as the mark of an open file, with -1 for none.
    current_ = static_cast<std::int64_t>(nextSeq_++);
    currentWriter_ = w;
    currentRecord_ = record.get();
    currentDate_ = date;
    newRecords_.push_back(std::move(record));
    Batch& batch = Filling(w);
    Op& op = batch.ops.emplace_back();
    op.kind = OpKind::Open;
    op.record = currentRecord_;
    batch.cost += kFileCost;
}

void FileWriters::Append(const unsigned char* data, std::size_t size) {
    while (size > 0) {
        Batch* batch = &Filling(currentWriter_);
        if (batch->bytes.size() >= kBatchBytes || batch->ops.size() >= kBatchOps) {
            HandOver(currentWriter_);
            batch = &Filling(currentWriter_);
        }
        // A batch never holds more than kBatchBytes, so large input is split: 600 KiB starting in
        // an empty batch becomes 256, 256 and 88 KiB, and the last part stays in the batch being
        // filled.
        const std::size_t take = std::min(size, kBatchBytes - batch->bytes.size());
        const std::size_t at = batch->bytes.size();
        batch->bytes.insert(batch->bytes.end(), data, data + take);
        batch->cost += take;
        Op* last = batch->ops.empty() ? nullptr : &batch->ops.back();
        // The piece joins the last op only if that op is data of the same file and ends exactly
        // where the new bytes begin: two pieces of 16384 bytes become one op of 32768.
        if (last != nullptr && last->kind == OpKind::Data && last->record == currentRecord_ &&
            last->offset + last->size == at) {
            last->size += take; // one write for consecutive pieces
        } else {
            Op& op = batch->ops.emplace_back();
            op.kind = OpKind::Data;
            op.record = currentRecord_;
            op.offset = at;
            op.size = take;
        }
        data += take;
        size -= take;
    }
}

// The full count is returned once the bytes are in a batch, before anything reaches the disk. A
// writer's failure therefore never shows up here as a short write, but through Failed and Settle.
std::int64_t FileWriters::Sink::Write(const void* buffer, std::int64_t count) {
    if (count > 0 && owner_.current_ >= 0) {
        owner_.Append(static_cast<const unsigned char*>(buffer), static_cast<std::size_t>(count));
    }
    return count > 0 ? count : 0;
}

void FileWriters::End(bool whole) {
    if (current_ < 0) {
        return;
    }
    Batch& batch = Filling(currentWriter_);
    Op& op = batch.ops.emplace_back();
    op.kind = OpKind::End;
    op.record = currentRecord_;
    op.whole = whole;
    // The date travels with the End op because the writer applies it in Close, after the last
    // byte.
    op.date = currentDate_;
    current_ = -1;
    currentRecord_ = nullptr;
    if (batch.ops.size() >= kBatchOps || batch.bytes.size() >= kBatchBytes) {
        HandOver(currentWriter_);
    }
}

std::optional<FileWriters::Failure> FileWriters::Settle() {
    for (std::size_t w = 0; w < writers_.size(); ++w) {
        HandOver(w);
    }
    std::unique_lock lock(mutex_);
    PublishRecords();
    // An idle writer has no batch in hand and none queued. A ready record at the front still
    // counts as work, even if its writer sleeps.
    const auto idle = [&] {
        for (const auto& writer : writers_) {
            if (writer->busy || !writer->queue.empty()) {
                return false;
            }
        }
        // A writer that waits puts its own ready files in place first.
        return records_.empty() || records_.front()->state != State::Ready;
    };
    for (bool ended = false;;) {
        WaitForRun(lock, RunWait::Idle, idle);
        if (!ended && current_ >= 0 && Failed()) {
            // The file being written lies after the failure: it is ended, then undone.
            ended = true;
            // End and HandOver take the mutex themselves, so it must be released around them.
            // `ended` lets this happen once, and the loop then waits for the writer to carry out
            // the End.
            lock.unlock();
            End(false);
            HandOver(currentWriter_);
            lock.lock();
            continue;
        }
        // Skipped files at the front are put behind by whoever comes; the run does it now.
        while (!records_.empty() && records_.front()->state == State::Skipped) {
            notes_.push_back(std::move(records_.front()->note));
            records_.pop_front();
            --unplaced_;
            ++placed_;
        }
        // A file that continues on the next volume is still Writing here: it stays at the front,
        // and Settle returns without a failure.
        if (records_.empty() || records_.front()->state != State::Ready) {
            break;
        }
        writers_[records_.front()->writer]->wakes.notify_one();
    }
    std::vector<std::string> notes = std::exchange(notes_, {});
    std::optional<Failure> failure;
    bool cut = false;
    std::string cutPath;
    if (!records_.empty() && records_.front()->state == State::Cut) {
        cut = true;
        cutPath = records_.front()->path;
        records_.pop_front();
        --unplaced_;
        ++placed_;
    } else if (!records_.empty() && records_.front()->state == State::Failed) {
        Record& first = *records_.front();
        failure = Failure{first.path, first.point, first.error};
        cut = first.cut;
        cutPath = first.path;
        // What came after the failure is undone, the last first, so that a folder made for one
        // file is empty when it goes.
        for (auto it = records_.rbegin(); it != records_.rend() - 1; ++it) {
            if ((*it)->file) {
                (*it)->file->Drop(true);
                (*it)->file.reset();
            }
        }
        if (first.file) {
            first.file->Drop(false);
        }
        unplaced_ -= records_.size();
        records_.clear();
    }
    lock.unlock();
    // The host is called without the lock, from local copies, so a slow handler does not hold up
    // the writers.
    for (const auto& note : notes) {
        if (host_.skipped) {
            host_.skipped(note);
        }
    }
    if (cut && host_.cut) {
        host_.cut(cutPath);
    }
    return failure;
}

// ---------------------------------------------------------------------------------------------
// The writers

void FileWriters::Fail(Record& record, std::unique_ptr<PlacedFile> file, std::exception_ptr error,
                       bool cut) {
    // The removal may be slow, so it is done before taking the lock. The file object is kept in
    // the record for Settle, which may drop it again with its folders.
    if (file) {
        file->Drop(false);
    }
    std::lock_guard lock(mutex_);
    record.state = State::Failed;
    record.error = std::move(error);
    record.file = std::move(file);
    record.cut = cut;
    // Keeps the lowest failed number even when writers fail at the same time: after failures at 5
    // and then 3 it holds 3, and a later one at 4 changes nothing.
    std::uint64_t first = firstFailed_.load();
    while (record.seq < first && !firstFailed_.compare_exchange_weak(first, record.seq)) {
    }
    WakeRun();
}

// `open`, `active` and `done` belong to Work and outlive a batch, so a file can begin in one batch
// and end in a later one. While `active` is false, Data and End ops are passed over.
void FileWriters::Do(std::size_t w, const Batch& batch, const Op& op,
                     std::unique_ptr<PlacedFile>& open, bool& active, std::vector<Done>& done) {
    Record& record = *op.record;
    switch (op.kind) {
    case OpKind::Open: {
        active = false;
        // Only files after the failure are given up. Earlier ones are still written, as they must
        // be put in place, or may turn out to hold the first failure.
        if (record.seq > firstFailed_.load(std::memory_order_relaxed)) {
            // An earlier file failed: nothing of this one will stay.
            done.push_back({&record, State::Dropped});
            return;
        }
        open = writers_[w]->placer->Prepare(record.path);
        try {
            std::string note;
            if (open->Open(note)) {
                active = true;
                return;
            }
            record.note = std::move(note);
            record.file = std::move(open);
            done.push_back({&record, State::Skipped});
        } catch (...) {
            Fail(record, std::move(open), std::current_exception(), false);
        }
        return;
    }
    case OpKind::Data:
        if (active) {
            try {
                open->Write(batch.bytes.data() + op.offset, op.size);
            } catch (...) {
                active = false;
                Fail(record, std::move(open), std::current_exception(), true);
            }
        }
        return;
    case OpKind::End:
        if (!active) {
            return;
        }
        active = false;
        if (!op.whole) {
            open->Drop(false);
            record.file = std::move(open);
            done.push_back({&record, State::Cut});
            return;
        }
        try {
            open->Close(op.date);
        } catch (...) {
            Fail(record, std::move(open), std::current_exception(), true);
            return;
        }
        record.file = std::move(open);
        done.push_back({&record, State::Ready});
        // At the front: put in place now, rather than at the end of the batch.
        if (done.front().record->seq == placed_.load(std::memory_order_acquire)) {
            std::unique_lock lock(mutex_);
            Publish(done);
            PlaceFront(w, lock);
        }
        return;
    }
}

void FileWriters::Publish(std::vector<Done>& done) {
    for (const Done& d : done) {
        d.record->state = d.state;
    }
    done.clear();
}

void FileWriters::PlaceFront(std::size_t w, std::unique_lock<std::mutex>& lock) {
    std::vector<Record*> run;
    for (;;) {
        while (!records_.empty() && records_.front()->state == State::Skipped) {
            notes_.push_back(std::move(records_.front()->note));
            records_.pop_front();
            --unplaced_;
            ++placed_;
        }
        // The ready files of this writer at the front, renamed in one go.
        run.clear();
        // Marking the records Placing keeps other writers from taking them while the lock is
        // released. The run stops at the first record that is not ready or belongs to another
        // writer.
        for (const auto& record : records_) {
            if (record->state != State::Ready || record->writer != w) {
                break;
            }
            record->state = State::Placing;
            run.push_back(record.get());
        }
        if (run.empty()) {
            if (!records_.empty() && records_.front()->state == State::Ready) {
                // The front belongs to another writer, which may be asleep; without this call its
                // ready file would hold up all those behind it.
                writers_[records_.front()->writer]->wakes.notify_one();
            }
            break;
        }
        lock.unlock();
        std::size_t placed = 0;
        std::exception_ptr error;
        for (; placed < run.size(); ++placed) {
            try {
                run[placed]->file->PutInPlace();
            } catch (...) {
                error = std::current_exception();
                break;
            }
        }
        if (error) {
            Record& failed = *run[placed];
            // Fail locks the mutex itself, so it has to come before the lock is taken again.
            Fail(failed, std::move(failed.file), error, false);
        }
        lock.lock();
        for (std::size_t i = 0; i < placed; ++i) {
            records_.pop_front();
        }
        unplaced_ -= placed;
        placed_ += placed;
        if (error) {
            // With five files and a failure at index 2, the first two leave the queue, the third
            // stays at the front as Failed, and the last two go back to Ready. The failed front
            // then blocks them until Settle undoes them.
            for (std::size_t i = placed + 1; i < run.size(); ++i) {
                run[i]->state = State::Ready;
            }
            break;
        }
    }
    // Records put in place or behind make room for the run.
    WakeRun();
}

void FileWriters::Work(std::size_t w) {
    Writer& self = *writers_[w];
    std::unique_ptr<PlacedFile> open;
    bool active = false;
    std::vector<Done> done;
    std::unique_lock lock(mutex_);
    self.busy = true;
    for (;;) {
        PlaceFront(w, lock);
        // Cleared only after PlaceFront, so that Settle cannot take the writer for idle while it
        // is still renaming files.
        self.busy = false;
        WakeRun();
        self.wakes.wait(lock, [&] {
            return stop_ || !self.queue.empty() ||
                   (!records_.empty() && records_.front()->state == State::Ready &&
                    records_.front()->writer == w);
        });
        self.busy = true;
        // Tested before the queue, so a stop leaves the remaining batches undone.
        if (stop_) {
            break;
        }
        // Woken only to put files in place: the next turn of the loop does that in PlaceFront.
        if (self.queue.empty()) {
            continue;
        }
        std::unique_ptr<Batch> batch = std::move(self.queue.front());
        self.queue.pop_front();
        lock.unlock();
        for (const Op& op : batch->ops) {
            Do(w, *batch, op, open, active, done);
        }
        lock.lock();
        // The files of the batch, published at once: the threads meet once per batch.
        Publish(done);
        // The bytes count as pending until the whole batch is carried out, because its buffer is
        // in use until then. Both totals are reduced before the batch moves to the free list for
        // reuse.
        pendingBytes_ -= batch->bytes.size();
        self.pending -= batch->cost;
        free_.push_back(std::move(batch));
        WakeRun();
    }
    lock.unlock();
    // A stop can come between two batches of one file. That file is known only here, so its
    // temporary part is removed here.
    if (open) {
        open->Drop(false);
    }
}

} // namespace setup
