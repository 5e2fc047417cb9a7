// The archive writer: collects a folder's files, packs them on the pool's workers and places
// the packed pieces into volumes, in order.
#include "archive/ArchiveWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>

#include "archive/PackPool.h"
#include "archive/VolumeReader.h"
#include "platform/Cp1252.h"
#include "platform/DriveMap.h"
#include "platform/FileStream.h"
#include "platform/TreeWalk.h"
#include "platform/WinPath.h"

namespace setup {

namespace {

// Volume output is gathered into this much memory between writes.
constexpr std::size_t kOutBuffer = 1 << 20;
// Progress is reported at most once per this many bytes (and at the end of each file).
constexpr std::int64_t kProgressStep = 1 << 20;

// ---- Volume-split planning ------------------------------------------------------------------
// Below this much room for a piece's bytes a volume is closed rather than given a sliver: every
// piece costs a length word, and a zlib stream 6 bytes of header and check value more, so a
// piece shorter than 64 bytes would carry more structure than data.
constexpr std::int64_t kMinPiece = 64;
// When a volume ends inside a piece, the front part that should fill it is estimated from the
// whole piece's packing ratio. A front part packs worse than the whole (less history for the
// matcher, the same fixed costs), so the estimate aims 6 % short: the front part then nearly
// always fits at the first try, and when it does not, the room is filled with stored bytes.
constexpr double kPrefixMargin = 0.94;

// A volume change takes its length word and a 12-character name.
constexpr std::int64_t kVolumeChangeSize = kVolumeChangeRecordSize;

std::string TooSmallMessage(std::int64_t maxSize, const std::string& what) {
    return "The volume size " + std::to_string(maxSize) + " is too small for " + what;
}

// Zero and negative counts ask the hardware, and hardware_concurrency may answer 0 when it cannot
// tell, so the clamp comes last: 0 becomes 1, and 32 cores become kMaxJobs, 16.
int WorkerCount(int jobs) {
    if (jobs <= 0) {
        jobs = static_cast<int>(std::thread::hardware_concurrency());
    }
    return std::clamp(jobs, 1, kMaxJobs);
}

// Reads the files piece by piece, in order, into the pool's pieces.
class PieceReader {
public:
    PieceReader(const std::vector<SourceFile>& files, std::size_t pieceSize,
                const ArchiveEvents& events)
        : files_(files), pieceSize_(pieceSize), events_(events) {}

    bool AtEnd() {
        SkipEmpty();
        return index_ == files_.size();
    }

    // Fills `piece` with the next piece of data; call only when !AtEnd().
    void Read(Piece& piece) {
        SkipEmpty();
        const SourceFile& file = files_[index_];
        if (!in_) {
            in_ = std::make_unique<FileStream>(
                FileStream::OpenHost(file.hostPath, FileMode::OpenRead));
            remaining_ = file.size;
        }
        const auto want = static_cast<std::int64_t>(
            std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(pieceSize_)));
        std::int64_t got = 0;
        while (got < want) {
            const auto n = in_->Read(piece.input.get() + got, want - got);
            if (n <= 0) {
                break;
            }
            got += n;
        }
        if (got < want) {
            throw Exception("The file " + file.displayPath +
                            " changed while it was being archived: it ended early");
        }
        remaining_ -= got;
        piece.file = index_;
        piece.size = static_cast<std::size_t>(got);
        piece.endsFile = remaining_ == 0;
        if (remaining_ == 0) {
            unsigned char extra;
            if (in_->Read(&extra, 1) > 0 && events_.warning) {
                events_.warning("The file " + file.displayPath +
                                " grew while it was being archived; its first " +
                                std::to_string(file.size) + " bytes are stored");
            }
            in_.reset();
            ++index_;
        }
    }

private:
    void SkipEmpty() {
        while (!in_ && index_ < files_.size() && files_[index_].size == 0) {
            ++index_;
        }
    }

    const std::vector<SourceFile>& files_;
    std::size_t pieceSize_;
    const ArchiveEvents& events_;
    std::size_t index_ = 0;
    std::unique_ptr<FileStream> in_;
    std::int64_t remaining_ = 0;
};

class Writer {
public:
    Writer(const std::string& archivePath, const ArchiveOptions& options,
           const ArchiveEvents& events)
        : archivePath_(archivePath), options_(options), events_(events), method_(options.method),
          coder_(options.method, options.level) {
        const std::size_t piece = MaxPieceInput(method_);
        pack_ = std::make_unique_for_overwrite<unsigned char[]>(piece + 1);
        outBuffer_ = std::make_unique_for_overwrite<unsigned char[]>(kOutBuffer);
    }

    ~Writer() {
        if (!finished_) {
            RemoveVolumes();
        }
    }

    ArchiveResult Run(const std::vector<SourceFile>& files) {
        std::int64_t total = 0;
        for (const auto& f : files) {
            total += f.size;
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
        const auto firstWin = CurrentDriveMap().ToWindows(archivePath_);
        if (!firstWin) {
            throw Exception("The archive " + archivePath_ + " lies on no drive");
        }
        volumeWin_ = *firstWin;

        OpenVolume(archivePath_);
        ArchiveHeader header;
        header.title = *title;
        header.titleLength = static_cast<std::int32_t>(title->size());
        header.totalSize = static_cast<std::int32_t>(total);
        WriteArchiveHeader(*out_, header);

        PackPool pool(method_, options_.level, WorkerCount(options_.jobs));
        PieceReader reader(files, MaxPieceInput(method_), events_);
        for (std::size_t i = 0; i < files.size(); ++i) {
            StartFile(files[i], i + 1 == files.size());
            for (bool ended = files[i].size == 0; !ended;) {
                while (pool.HasRoom() && !reader.AtEnd()) {
                    reader.Read(pool.Fill());
                    pool.Submit();
                }
                const Piece& piece = pool.Next();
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
        if (blockOpen_) {
            CloseBlock();
        }
        if (Room() < kEndRecordSize) {
            throw Exception(TooSmallMessage(options_.maxSize, "the archive header"));
        }
        WriteRecordHead(*out_, RecordHead{});
        CloseVolume();
        finished_ = true;

        ArchiveResult result;
        result.volumes = created_;
        result.totalSize = static_cast<std::int32_t>(total);
        result.files = files.size();
        result.archiveBytes = archiveBytes_;
        return result;
    }

private:
    bool Lzrw() const { return method_ == DataMethod::Lzrw1KH; }

    std::int64_t Room() const {
        return options_.maxSize == 0 ? std::numeric_limits<std::int64_t>::max() / 4
                                     : options_.maxSize - out_->Written();
    }

    // What must still fit behind the data written so far: closing the block, then a volume
    // change (when anything follows) or the end record.
    std::int64_t Reserve(bool moreFollows) const {
        return BlockCloseSize(method_) + (moreFollows ? kVolumeChangeSize : kEndRecordSize);
    }

    // Room for one more ECS chunk of this block, so that its byte count stays a 32-bit value.
    std::int64_t CountRoom() const {
        return Lzrw() ? std::numeric_limits<std::int32_t>::max() - count_
                      : std::numeric_limits<std::int64_t>::max();
    }

    void OpenVolume(const std::string& hostPath) {
        out_ = std::make_unique<VolumeOutput>(hostPath, outBuffer_.get(), kOutBuffer);
        created_.push_back(hostPath);
        if (out_->Regular()) {
            removable_.push_back(hostPath);
        }
    }

    void CloseVolume() {
        archiveBytes_ += out_->Written();
        out_->Close();
        out_.reset();
    }

    void RemoveVolumes() noexcept {
        out_.reset();
        for (const auto& path : removable_) {
            RemoveHostFile(path);
        }
    }

    void StartBlock() {
        WriteMethodTag(*out_, method_);
        if (Lzrw()) {
            countAt_ = out_->Written();
            count_ = 0;
            out_->WriteInt32(0); // patched when the block closes
        }
        blockOpen_ = true;
    }

    void CloseBlock() {
        if (Lzrw()) {
            out_->PatchInt32(countAt_, static_cast<std::int32_t>(count_));
        } else {
            out_->WriteInt32(0);
        }
        blockOpen_ = false;
    }

    // Closes the block, ends the volume with a volume change and opens the next one with a
    // continuation block of the same file.
    void ChangeVolume() {
        const int number = static_cast<int>(created_.size()) + 1;
        if (number > kMaxVolumes) {
            throw Exception("The archive needs more than " + std::to_string(kMaxVolumes) +
                            " volumes; choose a larger volume size");
        }
        const std::string record = VolumeChangeName(number);
        const std::string nextWin = NextVolumeName(volumeWin_, record);
        const auto nextHost = CurrentDriveMap().ToHost(nextWin);
        if (!nextHost) {
            throw Exception("The volume " + nextWin + " lies on no drive");
        }
        if (AbsoluteHostPath(*nextHost) == AbsoluteHostPath(archivePath_)) {
            throw Exception("Volume " + std::to_string(number) + " of the archive would replace " +
                            archivePath_ + "; give the first volume another extension");
        }
        CloseBlock();
        WriteRecordHead(*out_, VolumeChangeRecordHead(record));
        CloseVolume();
        OpenVolume(*nextHost);
        volumeWin_ = nextWin;
        StartBlock();
        freshVolume_ = true;
    }

    void StartFile(const SourceFile& file, bool last) {
        lastFile_ = last;
        const RecordHead record = FileRecordHead(file.name, file.date);
        const std::int64_t head = RecordHeadSize(record) + BlockHeadSize(method_);
        const std::int64_t close = blockOpen_ ? BlockCloseSize(method_) : 0;
        const std::int64_t reserve = Reserve(file.size > 0 || !last);
        // Start the record here only when some of its data fits behind it as well: a length
        // word, the smallest piece placed (or the whole file) and an ECS chunk's flag byte.
        const std::int64_t firstPiece =
            file.size > 0 ? kWordSize + std::min(kMinPiece, file.size) + 1 : 0;
        if (Room() < close + head + firstPiece + reserve) {
            if (!blockOpen_) {
                throw Exception(TooSmallMessage(
                    options_.maxSize, "the archive header and the record of " + file.displayPath));
            }
            ChangeVolume();
            if (Room() < close + head + reserve) {
                throw Exception(
                    TooSmallMessage(options_.maxSize, "the record of " + file.displayPath));
            }
        }
        if (blockOpen_) {
            CloseBlock();
        }
        WriteRecordHead(*out_, record);
        StartBlock();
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
        while (size > 0) {
            const std::size_t used =
                Lzrw() ? PlaceChunk(data, size, packed, packedSize, piece.endsFile)
                       : PlaceEntry(data, size, packed, packedSize, piece.endsFile);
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
            if (size > 0 && used > 0) {
                packedSize = coder_.Pack(data, size, pack_.get(), size - 1);
                packed = pack_.get();
            }
        }
    }

    // A prefix length of `piece` bytes that should pack into about `room` bytes, judged by the
    // packed size of the whole piece.
    static std::size_t EstimatePrefix(std::size_t piece, std::size_t packed, std::int64_t room) {
        const auto p =
            static_cast<std::size_t>(static_cast<double>(piece) * static_cast<double>(room) /
                                     static_cast<double>(packed) * kPrefixMargin);
        return std::clamp<std::size_t>(p, 1, piece - 1);
    }

    void PutEntry(std::int32_t length, const unsigned char* bytes) {
        out_->WriteInt32(length);
        out_->Write(bytes, length < 0 ? -length : length);
    }

    // One EC2 entry from the front of `data`, whose whole packed form is `packed` (`packedSize`
    // bytes; 0 when it is to be stored); returns the input bytes it holds (0: no room).
    std::size_t PlaceEntry(const unsigned char* data, std::size_t piece,
                           const unsigned char* packed, std::size_t packedSize, bool endsFile) {
        const std::int64_t fit = Room() - kWordSize - Reserve(endsFile ? !lastFile_ : true);
        if (packedSize > 0 && static_cast<std::int64_t>(packedSize) <= fit) {
            PutEntry(static_cast<std::int32_t>(packedSize), packed);
            return piece;
        }
        if (packedSize == 0 && static_cast<std::int64_t>(piece) <= fit) {
            PutEntry(-static_cast<std::int32_t>(piece), data);
            return piece;
        }
        // The volume ends inside this piece: fill it with a front part.
        const std::int64_t room = Room() - kWordSize - Reserve(true);
        if (room < kMinPiece) {
            return 0;
        }
        if (packedSize > 0) {
            const std::size_t prefix = EstimatePrefix(piece, packedSize, room);
            if (static_cast<std::int64_t>(prefix) > room) {
                const std::size_t part =
                    coder_.Pack(data, prefix, pack_.get(),
                                std::min<std::size_t>(prefix - 1, static_cast<std::size_t>(room)));
                if (part > 0) {
                    PutEntry(static_cast<std::int32_t>(part), pack_.get());
                    return prefix;
                }
            }
        }
        PutEntry(-static_cast<std::int32_t>(room), data);
        return static_cast<std::size_t>(room);
    }

    void PutChunk(const unsigned char* chunk, std::size_t length) {
        out_->WriteInt32(static_cast<std::int32_t>(length));
        out_->Write(chunk, static_cast<std::int64_t>(length));
        count_ += static_cast<std::int64_t>(length) + kWordSize;
    }

    // One ECS chunk from the front of `data`, whose whole chunk is `packed`; returns the input
    // bytes it holds (0: no room).
    std::size_t PlaceChunk(const unsigned char* data, std::size_t piece,
                           const unsigned char* packed, std::size_t packedSize, bool endsFile) {
        const std::int64_t fit = std::min(
            Room() - kWordSize - Reserve(endsFile ? !lastFile_ : true), CountRoom() - kWordSize);
        if (static_cast<std::int64_t>(packedSize) <= fit) {
            PutChunk(packed, packedSize);
            return piece;
        }
        const std::int64_t room =
            std::min(Room() - kWordSize - Reserve(true), CountRoom() - kWordSize);
        if (room < kMinPiece) {
            return 0;
        }
        std::size_t prefix = EstimatePrefix(piece, packedSize, room);
        std::size_t part = coder_.Pack(data, prefix, pack_.get(), 0);
        if (static_cast<std::int64_t>(part) > room) {
            // The stored form of room - 1 bytes always fits.
            prefix = static_cast<std::size_t>(room - 1);
            part = coder_.Pack(data, prefix, pack_.get(), 0);
        }
        PutChunk(pack_.get(), part);
        return prefix;
    }

    std::string archivePath_;
    ArchiveOptions options_;
    ArchiveEvents events_;
    DataMethod method_;
    PieceCoder coder_; // for the parts of pieces that a volume end cuts
    std::unique_ptr<unsigned char[]> pack_;
    std::unique_ptr<unsigned char[]> outBuffer_;

    std::unique_ptr<VolumeOutput> out_;
    std::string volumeWin_; // the current volume's Windows path, for the next one's name
    std::vector<std::string> created_;
    std::vector<std::string> removable_; // created_ without devices and the like
    std::int64_t archiveBytes_ = 0;
    bool finished_ = false;

    bool blockOpen_ = false;
    bool lastFile_ = false;
    bool freshVolume_ = false;
    std::int64_t countAt_ = 0; // where the open ECS block's byte count stands
    std::int64_t count_ = 0;   // its value so far

    std::int64_t total_ = 0;
    std::int64_t done_ = 0;
    // The value of done_ at the last progress call.
    std::int64_t reported_ = 0;
};

// Characters Windows refuses in a file or folder name, besides the separators.
bool ValidNameCharacter(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && std::strchr("<>:\"|?*", c) == nullptr;
}

} // namespace

// Whether each '/'-separated component of a host path below the source folder can stand in a
// Windows path as it is.
static bool EveryComponentHasWindowsName(std::string_view relPath) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = relPath.find('/', start);
        if (!HasWindowsName(relPath.substr(start, end - start))) {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

std::optional<std::string> NormalRoot(std::string_view root) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (root.size() < 3 ||
        !((root[0] >= 'A' && root[0] <= 'Z') || (root[0] >= 'a' && root[0] <= 'z')) ||
        root[1] != ':' || !separator(root[2])) {
        return std::nullopt;
    }
    std::string normal(root.substr(0, 2));
    normal += '\\';
    std::size_t i = 3;
    while (i < root.size()) {
        if (separator(root[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < root.size() && !separator(root[end])) {
            ++end;
        }
        const std::string_view folder = root.substr(i, end - i);
        if (folder == "." || folder == ".." ||
            !std::all_of(folder.begin(), folder.end(), ValidNameCharacter)) {
            return std::nullopt;
        }
        normal.append(folder);
        normal += '\\';
        i = end;
    }
    return normal;
}

std::string DefaultRoot(const std::string& sourceDir) {
    return "C:\\" + HostBaseName(AbsoluteHostPath(sourceDir));
}

std::vector<SourceFile> CollectSourceFiles(const std::string& sourceDir, const std::string& root,
                                           const ArchiveEvents& events) {
    const auto warn = [&](const std::string& message) {
        if (events.warning) {
            events.warning(message);
        }
    };
    const auto rootCp1252 = Utf8ToCp1252(root);
    if (!rootCp1252) {
        throw Exception("The root " + root + " cannot be written in code page 1252");
    }

    std::vector<SourceFile> files;
    for (TreeEntry& entry : WalkHostTree(sourceDir)) {
        switch (entry.kind) {
        case HostFileKind::SymbolicLink:
            warn("Skipped the symbolic link " + entry.relPath);
            continue;
        case HostFileKind::Directory:
        case HostFileKind::Missing:
            continue;
        case HostFileKind::Other:
            warn("Skipped the special file " + entry.relPath);
            continue;
        case HostFileKind::Regular:
            break;
        }
        SourceFile file;
        file.hostPath = std::move(entry.hostPath);
        file.displayPath = std::move(entry.relPath);
        file.size = entry.size;
        bool clamped = false;
        file.date = DosDateTimeFromTime(entry.modified, &clamped);
        if (clamped) {
            warn("The date of " + file.displayPath +
                 " lies outside 1980 to 2107; it is stored as the nearest one");
        }
        files.push_back(std::move(file));
    }

    std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) {
        return a.displayPath < b.displayPath;
    });
    for (auto& file : files) {
        if (!EveryComponentHasWindowsName(file.displayPath)) {
            throw Exception("The name " + file.displayPath +
                            " holds '\\' or ':', which separate Windows paths; rename it");
        }
        std::string below = file.displayPath;
        std::replace(below.begin(), below.end(), '/', '\\');
        const auto name = Utf8ToCp1252(below);
        if (!name) {
            throw Exception("The name " + root + below + " cannot be written in code page 1252");
        }
        file.name = *rootCp1252 + *name;
        if (file.name.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            throw Exception("The name " + root + below + " is too long for an archive");
        }
    }
    return files;
}

ArchiveResult WriteArchive(const std::string& archivePath, const std::vector<SourceFile>& files,
                           const ArchiveOptions& options, const ArchiveEvents& events) {
    // An exception from Run destroys the Writer and with it the VolumeSet, which removes the
    // unfinished volumes.
    Writer writer(archivePath, options, events);
    return writer.Run(files);
}

ArchiveResult CreateArchive(const std::string& archivePath, const std::string& sourceDir,
                            const ArchiveOptions& options, const ArchiveEvents& events) {
    const std::string given = options.root.empty() ? DefaultRoot(sourceDir) : options.root;
    const auto root = NormalRoot(given);
    if (!root) {
        throw Exception("The root " + given +
                        " is no Windows folder path beginning with a drive (like C:\\Talvern)");
    }
    // Both paths are made canonical first, so that different spellings of one folder compare
    // alike. The test comes before the folder is walked and anything is written.
    if (HostPathInside(CanonicalHostPath(archivePath), CanonicalHostPath(sourceDir))) {
        throw Exception("The archive " + archivePath + " lies inside its source folder " +
                        sourceDir);
    }
    return WriteArchive(archivePath, CollectSourceFiles(sourceDir, *root, events), options, events);
}

} // namespace setup
