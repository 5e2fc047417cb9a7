// The restore run's writers: a small pool of threads that place the run's target files, so that
// opening, writing, dating and closing many files overlaps. The run keeps its order: it reads
// the records, decides, raises every event on its own thread, and hands each file's work over in
// batches; each file is placed whole by one writer, a file continued on the next volume by the
// writer that began it.
//
// What lands on disk is what one writer in archive order leaves: a file is written under a name
// of its own (the host's placer) and given its real name only once every file before it in the
// archive is in place. At the first failure in archive order nothing after it is put in place;
// what later files wrote aside is removed, with the folders made for them, and the notes of
// skipped files after it are never given. The run learns of a writer's failure when it settles
// (at a volume change and at its end) and takes it as its own failure at that file.
//
// Threads: the run's thread alone calls the public members. A writer alone uses its placer and
// the files it opened, except while every writer waits, when the run settles.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/DosDate.h"
#include "platform/FileStream.h"

namespace setup {

// One target as a writer places it. Every call raises the host's failure, whose message is the
// one to show.
class PlacedFile {
public:
    virtual ~PlacedFile() = default;
    // Makes the file's folders and opens it under its temporary name. False when its folder
    // cannot be made: the file is skipped and `note` says so.
    virtual bool Open(std::string& note) = 0;
    virtual void Write(const unsigned char* data, std::size_t size) = 0;
    // Dates it (and may close it): it is whole.
    virtual void Close(DosDateTime date) = 0;
    // Gives it its real name.
    virtual void PutInPlace() = 0;
    // Removes what it wrote under its temporary name; with `folders`, also the folders its Open
    // made, where they are empty. Never raises; may come more than once.
    virtual void Drop(bool folders) noexcept = 0;
};

// How one writer places files: a host gives every writer a placer of its own.
class FilePlacer {
public:
    virtual ~FilePlacer() = default;
    // A target for the run's target path `path`; nothing is done yet.
    virtual std::unique_ptr<PlacedFile> Prepare(const std::string& path) = 0;
};

// What a host installs to have the run's files placed by writers.
struct FileWriterHost {
    std::size_t writers = 1;
    // How many files may wait to be put in place behind one still being written (each may
    // hold a descriptor).
    std::size_t waiting = 1024;
    std::function<std::unique_ptr<FilePlacer>()> makePlacer;
    // On the run's thread, in archive order, for the files before the first failure: a file
    // skipped (its note), and the file the run stopped inside, whose part was removed.
    std::function<void(const std::string& note)> skipped;
    std::function<void(const std::string& path)> cut;
};

class FileWriters {
public:
    // Where the run stood when it began a file, to stand there again if the file fails.
    struct FilePoint {
        std::string volume;
        std::int64_t record = 0;
        std::int64_t offset = 0;
    };
    struct Failure {
        std::string path;
        FilePoint point;
        std::exception_ptr error;
    };

    explicit FileWriters(const FileWriterHost& host);
    // Stops the writers; whatever was not put in place by then is removed.
    ~FileWriters();
    FileWriters(const FileWriters&) = delete;
    FileWriters& operator=(const FileWriters&) = delete;

    // A new target file; the last one must have ended.
    void Begin(const std::string& path, DosDateTime date, FilePoint point);
    // Where the current file's bytes go, in order.
    Stream& Target() { return sink_; }
    // The current file has all its bytes (`whole`), or the run stopped inside it.
    void End(bool whole);
    bool InFile() const { return current_ >= 0; }
    // Whether a writer has failed (the run settles and stops at its next file).
    bool Failed() const { return firstFailed_.load(std::memory_order_relaxed) != UINT64_MAX; }

    // Waits until every writer is done with what it was given, puts in place what can be, gives
    // the notes, and returns the first failure in archive order. After a failure everything
    // after it is undone; the run must stop.
    std::optional<Failure> Settle();

private:
    enum class State { Writing, Ready, Placing, Skipped, Failed, Cut, Dropped };
    struct Record {
        std::uint64_t seq = 0;
        std::string path;
        FilePoint point;
        std::size_t writer = 0;
        State state = State::Writing;
        std::unique_ptr<PlacedFile> file;
        std::string note;
        std::exception_ptr error;
        bool cut = false; // failed after some of it was written
    };
    enum class OpKind : std::uint8_t { Open, Data, End };
    struct Op {
        OpKind kind = OpKind::Data;
        bool whole = false;
        DosDateTime date = 0;
        Record* record = nullptr;
        std::size_t offset = 0, size = 0;
    };
    struct Batch {
        std::vector<Op> ops;
        std::vector<unsigned char> bytes;
        std::size_t cost = 0;
    };
    struct Writer {
        std::thread thread;
        std::condition_variable wakes;
        std::deque<std::unique_ptr<Batch>> queue;
        bool busy = false;
        std::unique_ptr<Batch> filling; // the run's
        std::atomic<std::size_t> pending{0};
        std::unique_ptr<FilePlacer> placer;
    };
    class Sink : public Stream {
    public:
        explicit Sink(FileWriters& owner) : owner_(owner) {}
        std::int64_t Read(void*, std::int64_t) override { return 0; }
        std::int64_t Write(const void* buffer, std::int64_t count) override;
        std::int64_t Seek(std::int64_t, SeekOrigin) override { return 0; }
        std::int64_t Size() override { return 0; }

    private:
        FileWriters& owner_;
    };

    static constexpr std::size_t kBatchBytes = std::size_t{256} * 1024;
    static constexpr std::size_t kBatchOps = 1024;
    static constexpr std::size_t kMaxPendingBytes = std::size_t{2} * 1024 * 1024;
    static constexpr std::size_t kMaxWriters = 8;

    // A writer's result for one file, published with the others of its batch.
    struct Done {
        Record* record;
        State state;
    };

    // The run's side.
    Batch& Filling(std::size_t w);
    void HandOver(std::size_t w);
    void PublishRecords(); // with mutex_ held
    void Append(const unsigned char* data, std::size_t size);
    std::size_t ChooseWriter(const std::string& path);
    // What the run waits for, so that the writers wake it only for that.
    enum class RunWait { Nothing, Bytes, Records, Idle };
    void WaitForRun(std::unique_lock<std::mutex>& lock, RunWait what,
                    const std::function<bool()>& ready);
    // Wakes the run when what it waits for has come (mutex_ held).
    void WakeRun();
    // The writers' side.
    void Work(std::size_t w);
    void Do(std::size_t w, const Batch& batch, const Op& op, std::unique_ptr<PlacedFile>& open,
            bool& active, std::vector<Done>& done);
    void Fail(Record& record, std::unique_ptr<PlacedFile> file, std::exception_ptr error, bool cut);
    // Publishes the writer's results so far (mutex_ held).
    static void Publish(std::vector<Done>& done);
    // Puts in place, in archive order, the first records while they are ready and `w`'s (or
    // skipped); called with `lock` held, which it releases while it renames.
    void PlaceFront(std::size_t w, std::unique_lock<std::mutex>& lock);

    FileWriterHost host_;
    std::vector<std::unique_ptr<Writer>> writers_;
    Sink sink_{*this};

    std::mutex mutex_;
    std::condition_variable runWakes_;
    RunWait runWaits_ = RunWait::Nothing;
    std::deque<std::unique_ptr<Record>> records_;     // not yet put in place, in archive order
    std::vector<std::unique_ptr<Record>> newRecords_; // the run's, until the next hand-over
    std::atomic<std::size_t> unplaced_{0};
    std::size_t maxRecords_ = 0;
    std::atomic<std::uint64_t> placed_{0}; // records put in place (or behind): the front's seq
    std::vector<std::unique_ptr<Batch>> free_;
    std::vector<std::string> notes_; // skipped files put behind, in order
    std::size_t pendingBytes_ = 0;
    std::atomic<std::uint64_t> firstFailed_{UINT64_MAX};
    bool stop_ = false;

    // The run's current file.
    std::int64_t current_ = -1;
    std::size_t currentWriter_ = 0;
    Record* currentRecord_ = nullptr;
    DosDateTime currentDate_ = 0;
    std::uint64_t nextSeq_ = 0;
    std::string lastFolder_;
    std::size_t runInFolder_ = 0;
};

} // namespace setup
