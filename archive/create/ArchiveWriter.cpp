// The archive writer's orchestration: source files → pieces (PieceReader) → packed pieces
// (PackPool) → framed blocks (BlockFramer) → volumes (VolumeSet), split where VolumePlan says.
#include "archive/create/ArchiveWriter.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>

#include "archive/create/BlockFramer.h"
#include "archive/create/PackPool.h"
#include "archive/create/PieceReader.h"
#include "archive/create/VolumeSet.h"
#include "platform/Cp1252.h"
#include "platform/Cpus.h"
#include "platform/TreeWalk.h"

namespace setup {

namespace {

// Progress is reported at most once per this many bytes (and at the end of each file).
constexpr std::int64_t kProgressStep = 1 << 20;

std::string TooSmallMessage(std::int64_t maxSize, const std::string& what) {
    return "The volume size " + std::to_string(maxSize) + " is too small for " + what;
}

int WorkerCount(int jobs) {
    if (jobs <= 0) {
        jobs = UsableCpuCount();
    }
    return std::clamp(jobs, 1, kMaxJobs);
}

class Writer {
public:
    Writer(const std::string& archivePath, const ArchiveOptions& options,
           const ArchiveEvents& events)
        : archivePath_(archivePath), options_(options), events_(events),
          plan_(options.method, options.maxSize), framer_(options.method),
          coder_(options.method, options.level) {
        pack_ = std::make_unique_for_overwrite<unsigned char[]>(MaxPieceInput(options.method) + 1);
    }

    ArchiveResult Run(const SourceList& files) {
        std::int64_t total = 0;
        const std::size_t count = files.Count();
        for (std::size_t i = 0; i < count; ++i) {
            total += files.Size(i);
        }
        if (total > std::numeric_limits<std::int32_t>::max()) {
            throw Exception("The files hold " + std::to_string(total) +
                            " bytes; an archive holds at most 2147483647");
        }
        total_ = total;
        const auto title = Utf8ToCp1252(options_.title);
        if (!title) {
            throw Exception("The title cannot be written in code page 1252: " + options_.title);
        }
        if (options_.maxSize != 0 && options_.maxSize < kMinVolumeSize) {
            throw Exception(
                TooSmallMessage(options_.maxSize, "any volume: a volume needs at least " +
                                                      std::to_string(kMinVolumeSize) + " bytes"));
        }

        volumes_ = std::make_unique<VolumeSet>(archivePath_);
        ArchiveHeader header;
        header.title = *title;
        header.titleLength = static_cast<std::int32_t>(title->size());
        header.totalSize = static_cast<std::int32_t>(total);
        WriteArchiveHeader(Out(), header);

        PackPool pool(options_.method, options_.level, WorkerCount(options_.jobs),
                      &PieceReader::MakeLoader);
        PieceReader reader(files, MaxPieceInput(options_.method));
        for (std::size_t i = 0; i < count; ++i) {
            // One file's names at a time: the list keeps them compactly.
            const SourceFile file = files.File(i);
            StartFile(file, i + 1 == count);
            for (bool ended = file.size == 0; !ended;) {
                while (pool.HasRoom() && !reader.AtEnd()) {
                    reader.Cut(pool.Fill());
                    pool.Submit();
                }
                const Piece& piece = pool.Next();
                if (piece.grew && events_.warning) {
                    events_.warning("The file " + file.displayPath +
                                    " grew while it was being archived; its first " +
                                    std::to_string(file.size) + " bytes are stored");
                }
                Place(piece);
                ended = piece.endsFile;
                done_ += static_cast<std::int64_t>(piece.size);
                pool.Release();
                if (events_.progress && (ended || done_ - reported_ >= kProgressStep)) {
                    reported_ = done_;
                    events_.progress(done_, total_);
                }
            }
        }
        if (framer_.IsOpen()) {
            framer_.Close(Out());
        }
        if (Room() < kEndRecordSize) {
            throw Exception(TooSmallMessage(options_.maxSize, "the archive header"));
        }
        WriteRecordHead(Out(), RecordHead{});
        volumes_->Finish();
        for (const auto& stale : volumes_->RemoveStaleVolumes()) {
            if (events_.warning) {
                events_.warning("Removed " + stale +
                                ", a volume left by an earlier archive of the same name");
            }
        }

        ArchiveResult result;
        result.volumes = volumes_->Created();
        result.totalSize = static_cast<std::int32_t>(total);
        result.files = count;
        result.archiveBytes = volumes_->Bytes();
        return result;
    }

private:
    VolumeOutput& Out() { return volumes_->Current(); }
    std::int64_t Room() { return plan_.Room(Out().Written()); }

    // Closes the block, ends the volume with a volume change and opens the next one with a
    // continuation block of the same file.
    void ChangeVolume() {
        const NextVolume next = volumes_->PlanNext();
        framer_.Close(Out());
        volumes_->Advance(next);
        framer_.Open(Out());
        freshVolume_ = true;
    }

    void StartFile(const SourceFile& file, bool last) {
        lastFile_ = last;
        const RecordHead record = FileRecordHead(file.name, file.date);
        const std::int64_t head = RecordHeadSize(record);
        const bool moreFollows = file.size > 0 || !last;
        if (Room() < plan_.RecordNeeds(head, framer_.IsOpen(), file.size, moreFollows, true)) {
            if (!framer_.IsOpen()) {
                throw Exception(TooSmallMessage(
                    options_.maxSize, "the archive header and the record of " + file.displayPath));
            }
            ChangeVolume();
            if (Room() < plan_.RecordNeeds(head, true, file.size, moreFollows, false)) {
                throw Exception(
                    TooSmallMessage(options_.maxSize, "the record of " + file.displayPath));
            }
        }
        if (framer_.IsOpen()) {
            framer_.Close(Out());
        }
        WriteRecordHead(Out(), record);
        framer_.Open(Out());
        freshVolume_ = false;
    }

    // Places one piece packed by the pool. When a volume ends inside it, the rest of the piece
    // is packed here and placed as a piece of its own; the next piece starts where the reader
    // cut it, so the pieces, and with them the archive, do not depend on the workers.
    void Place(const Piece& piece) {
        const unsigned char* data = piece.input.get();
        std::size_t size = piece.size;
        const unsigned char* packed = piece.output.get();
        std::size_t packedSize = piece.packed;
        const bool endsArchive = piece.endsFile && lastFile_;
        while (size > 0) {
            const std::size_t used = options_.method == DataMethod::Lzrw1KH
                                         ? PlaceChunk(data, size, packed, packedSize, endsArchive)
                                         : PlaceEntry(data, size, packed, packedSize, endsArchive);
            if (used == 0) {
                if (freshVolume_) {
                    throw std::logic_error("archive writer: no room on a fresh volume");
                }
                ChangeVolume();
                continue;
            }
            freshVolume_ = false;
            data += used;
            size -= used;
            if (size > 0) {
                packedSize = coder_.Pack(data, size, pack_.get(), size - 1);
                packed = pack_.get();
            }
        }
    }

    // One EC2 entry from the front of `data`, whose whole packed form is `packed` (`packedSize`
    // bytes; 0 when it is to be stored); returns the input bytes it holds (0: no room).
    std::size_t PlaceEntry(const unsigned char* data, std::size_t piece,
                           const unsigned char* packed, std::size_t packedSize, bool endsArchive) {
        const std::int64_t fit = plan_.WholePieceRoom(Room(), framer_.CountRoom(), endsArchive);
        if (packedSize > 0 && static_cast<std::int64_t>(packedSize) <= fit) {
            framer_.PutEntry(Out(), static_cast<std::int32_t>(packedSize), packed);
            return piece;
        }
        if (packedSize == 0 && static_cast<std::int64_t>(piece) <= fit) {
            framer_.PutEntry(Out(), -static_cast<std::int32_t>(piece), data);
            return piece;
        }
        // The volume ends inside this piece: fill it with a front part.
        const std::int64_t room = plan_.FrontPartRoom(Room(), framer_.CountRoom());
        if (room == 0) {
            return 0;
        }
        if (packedSize > 0) {
            const std::size_t prefix = VolumePlan::EstimatePrefix(piece, packedSize, room);
            if (static_cast<std::int64_t>(prefix) > room) {
                const std::size_t part =
                    coder_.Pack(data, prefix, pack_.get(),
                                std::min<std::size_t>(prefix - 1, static_cast<std::size_t>(room)));
                if (part > 0) {
                    framer_.PutEntry(Out(), static_cast<std::int32_t>(part), pack_.get());
                    return prefix;
                }
            }
        }
        framer_.PutEntry(Out(), -static_cast<std::int32_t>(room), data);
        return static_cast<std::size_t>(room);
    }

    // One ECS chunk from the front of `data`, whose whole chunk is `packed`; returns the input
    // bytes it holds (0: no room).
    std::size_t PlaceChunk(const unsigned char* data, std::size_t piece,
                           const unsigned char* packed, std::size_t packedSize, bool endsArchive) {
        const std::int64_t fit = plan_.WholePieceRoom(Room(), framer_.CountRoom(), endsArchive);
        if (static_cast<std::int64_t>(packedSize) <= fit) {
            framer_.PutChunk(Out(), packed, packedSize);
            return piece;
        }
        const std::int64_t room = plan_.FrontPartRoom(Room(), framer_.CountRoom());
        if (room == 0) {
            return 0;
        }
        std::size_t prefix = VolumePlan::EstimatePrefix(piece, packedSize, room);
        std::size_t part = coder_.Pack(data, prefix, pack_.get(), 0);
        if (static_cast<std::int64_t>(part) > room) {
            // The stored form of room - 1 bytes always fits.
            prefix = static_cast<std::size_t>(room - 1);
            part = coder_.Pack(data, prefix, pack_.get(), 0);
        }
        framer_.PutChunk(Out(), pack_.get(), part);
        return prefix;
    }

    std::string archivePath_;
    ArchiveOptions options_;
    ArchiveEvents events_;
    VolumePlan plan_;
    BlockFramer framer_;
    PieceCoder coder_; // for the parts of pieces that a volume end cuts
    std::unique_ptr<unsigned char[]> pack_;
    std::unique_ptr<VolumeSet> volumes_; // removes its volumes unless the run finished

    bool lastFile_ = false;
    bool freshVolume_ = false;

    std::int64_t total_ = 0;
    std::int64_t done_ = 0;
    std::int64_t reported_ = 0;
};

} // namespace

ArchiveResult WriteArchive(const std::string& archivePath, const SourceList& files,
                           const ArchiveOptions& options, const ArchiveEvents& events) {
    Writer writer(archivePath, options, events);
    return writer.Run(files);
}

ArchiveResult WriteArchive(const std::string& archivePath, const std::vector<SourceFile>& files,
                           const ArchiveOptions& options, const ArchiveEvents& events) {
    return WriteArchive(archivePath, SourceVector(files), options, events);
}

ArchiveResult CreateArchive(const std::string& archivePath, const std::string& sourceDir,
                            const ArchiveOptions& options, const ArchiveEvents& events) {
    const std::string given = options.root.empty() ? DefaultRoot(sourceDir) : options.root;
    const auto root = NormalRoot(given);
    if (!root) {
        throw Exception("The root " + given +
                        " is no Windows folder path beginning with a drive (like C:\\Talvern)");
    }
    // A source that is no folder is refused by the walk below, as what it is.
    if (HostKind(sourceDir, true) == HostFileKind::Directory &&
        HostPathInside(CanonicalHostPath(archivePath), CanonicalHostPath(sourceDir))) {
        throw Exception("The archive " + archivePath + " lies inside its source folder " +
                        sourceDir);
    }
    return WriteArchive(archivePath, CollectSourceTree(sourceDir, *root, events), options, events);
}

} // namespace setup
