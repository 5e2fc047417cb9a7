// The archive writer: collects a folder's files and packs them into volumes.
#include "archive/ArchiveWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/LZRW1KH.h"
#include "archive/Lzrw1KHCompress.h"
#include "archive/VolumeReader.h"
#include "platform/Cp1252.h"
#include "platform/DriveMap.h"
#include "platform/FileStream.h"

namespace setup {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kOutBuffer = 1 << 20;
constexpr std::size_t kReadBuffer = 1 << 20;
// Below this much room a volume is closed rather than filled with a sliver of an entry.
constexpr std::int64_t kMinPiece = 64;
constexpr std::int64_t kVolumeChangeSize = kVolumeChangeRecordSize;
constexpr std::int64_t kEndRecordSize = 4;

std::string TooSmallMessage(std::int64_t maxSize, const std::string& what) {
    return "The volume size " + std::to_string(maxSize) + " is too small for " + what;
}

// One volume being written through the writer's output buffer (kOutBuffer bytes, shared by
// the volumes one after the other); the ECS byte count is patched in place.
class VolumeFile {
public:
    VolumeFile(const std::string& hostPath, unsigned char* buffer)
        : hostPath_(hostPath), buf_(buffer) {
        struct stat st {};
        const bool existed = ::lstat(hostPath.c_str(), &st) == 0;
        try {
            file_ = std::make_unique<FileStream>(FileStream::OpenHost(hostPath, FileMode::Create));
        } catch (const EFOpenError& e) {
            throw EArchiveWriteError(existed ? BackupErrorMessage(2) : BackupErrorMessage(4),
                                     e.what());
        }
        regular_ = ::fstat(file_->Handle(), &st) == 0 && S_ISREG(st.st_mode);
    }

    // Whether the volume is an ordinary file (only those are removed after a failure).
    bool Regular() const { return regular_; }

    std::int64_t Position() const { return flushed_ + static_cast<std::int64_t>(used_); }

    void Put(const void* data, std::size_t size) {
        if (used_ + size > kOutBuffer) {
            Flush();
            if (size >= kOutBuffer) {
                WriteOut(data, size);
                return;
            }
        }
        std::memcpy(buf_ + used_, data, size);
        used_ += size;
    }

    void PutInt32(std::int32_t value) {
        unsigned char b[4];
        Encode(value, b);
        Put(b, 4);
    }

    void PatchInt32(std::int64_t at, std::int32_t value) {
        unsigned char b[4];
        Encode(value, b);
        if (at >= flushed_) {
            std::memcpy(buf_ + (at - flushed_), b, 4);
            return;
        }
        Flush();
        file_->Seek(at, SeekOrigin::Begin);
        WriteOut(b, 4);
        file_->Seek(0, SeekOrigin::End);
        flushed_ -= 4; // WriteOut counted the patch as new bytes
    }

    void Close() {
        Flush();
        file_.reset();
    }

private:
    static void Encode(std::int32_t value, unsigned char b[4]) {
        const auto u = static_cast<std::uint32_t>(value);
        b[0] = static_cast<unsigned char>(u);
        b[1] = static_cast<unsigned char>(u >> 8);
        b[2] = static_cast<unsigned char>(u >> 16);
        b[3] = static_cast<unsigned char>(u >> 24);
    }

    void Flush() {
        if (used_ != 0) {
            WriteOut(buf_, used_);
            used_ = 0;
        }
    }

    void WriteOut(const void* data, std::size_t size) {
        errno = 0;
        try {
            file_->WriteBuffer(data, static_cast<std::int64_t>(size));
        } catch (const EWriteError&) {
            const int err = errno;
            throw EArchiveWriteError(BackupErrorMessage(4),
                                     hostPath_ + ": " +
                                         (err != 0 ? std::strerror(err) : "short write"));
        }
        flushed_ += static_cast<std::int64_t>(size);
    }

    std::string hostPath_;
    std::unique_ptr<FileStream> file_;
    unsigned char* buf_;
    std::size_t used_ = 0;
    std::int64_t flushed_ = 0;
    bool regular_ = false;
};

// One deflate state for the whole archive, reset between entries.
class DeflateEncoder {
public:
    explicit DeflateEncoder(int level) {
        if (deflateInit2(&zs_, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw Exception(BackupErrorMessage(6));
        }
    }
    ~DeflateEncoder() { deflateEnd(&zs_); }
    DeflateEncoder(const DeflateEncoder&) = delete;
    DeflateEncoder& operator=(const DeflateEncoder&) = delete;

    // The zlib stream of `in` when it fits `capacity` bytes of `out`; 0 when it does not.
    std::size_t Encode(const unsigned char* in, std::size_t size, unsigned char* out,
                       std::size_t capacity) {
        if (capacity == 0) {
            return 0;
        }
        deflateReset(&zs_);
        zs_.next_in = const_cast<Bytef*>(in);
        zs_.avail_in = static_cast<uInt>(size);
        zs_.next_out = out;
        zs_.avail_out = static_cast<uInt>(capacity);
        return deflate(&zs_, Z_FINISH) == Z_STREAM_END ? capacity - zs_.avail_out : 0;
    }

private:
    z_stream zs_{};
};

int ZlibLevel(TCompressionLevel level) {
    switch (level) {
    case clFastest:
        return 1;
    case clDefault:
        return 6;
    case clMax:
        return 9;
    case clNone:
        break;
    }
    return 0;
}

class Writer {
public:
    Writer(const std::string& archivePath, const ArchiveOptions& options,
           const ArchiveEvents& events)
        : archivePath_(archivePath), options_(options), events_(events) {
        if (options.method == DataMethod::Deflate && options.level != clNone) {
            deflate_ = std::make_unique<DeflateEncoder>(ZlibLevel(options.level));
        }
        const std::size_t packBuffer = options.method == DataMethod::Deflate
                                           ? static_cast<std::size_t>(kDeflateEntryMax)
                                           : kLzrwMaxChunkInput + 1;
        pack_ = std::make_unique_for_overwrite<unsigned char[]>(packBuffer);
        read_ = std::make_unique_for_overwrite<unsigned char[]>(kReadBuffer);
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
        out_->PutInt32(static_cast<std::int32_t>(title->size()));
        out_->Put(title->data(), title->size());
        out_->PutInt32(static_cast<std::int32_t>(total));
        out_->PutInt32(0);

        for (std::size_t i = 0; i < files.size(); ++i) {
            StartFile(files[i], i + 1 == files.size());
            PackFile(files[i]);
        }
        if (blockOpen_) {
            CloseBlock();
        }
        if (Room() < kEndRecordSize) {
            throw Exception(TooSmallMessage(options_.maxSize, "the archive header"));
        }
        out_->PutInt32(0);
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
    bool Lzrw() const { return options_.method == DataMethod::Lzrw1KH; }

    std::int64_t Room() const {
        return options_.maxSize == 0 ? std::numeric_limits<std::int64_t>::max() / 4
                                     : options_.maxSize - out_->Position();
    }

    // What must still fit behind the data written so far: closing the block, then a volume
    // change (when anything follows) or the end record.
    std::int64_t Reserve(bool moreFollows) const {
        return CloseSize() + (moreFollows ? kVolumeChangeSize : kEndRecordSize);
    }

    // Closing a block: the EC2 end entry; an ECS block ends with its byte count.
    std::int64_t CloseSize() const { return Lzrw() ? 0 : 4; }

    // Room for one more ECS chunk of this block, so that its byte count stays a 32-bit value.
    std::int64_t CountRoom() const {
        return Lzrw() ? std::numeric_limits<std::int32_t>::max() - count_
                      : std::numeric_limits<std::int64_t>::max();
    }

    void OpenVolume(const std::string& hostPath) {
        out_ = std::make_unique<VolumeFile>(hostPath, outBuffer_.get());
        created_.push_back(hostPath);
        if (out_->Regular()) {
            removable_.push_back(hostPath);
        }
    }

    void CloseVolume() {
        archiveBytes_ += out_->Position();
        out_->Close();
        out_.reset();
    }

    void RemoveVolumes() noexcept {
        out_.reset();
        for (const auto& path : removable_) {
            ::unlink(path.c_str());
        }
    }

    void StartBlock() {
        out_->Put(Lzrw() ? kTagLzrw : kTagDeflate, 4);
        if (Lzrw()) {
            countAt_ = out_->Position();
            count_ = 0;
            out_->PutInt32(0);
        }
        blockOpen_ = true;
    }

    void CloseBlock() {
        if (Lzrw()) {
            out_->PatchInt32(countAt_, static_cast<std::int32_t>(count_));
        } else {
            out_->PutInt32(0);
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
        if (fs::absolute(*nextHost).lexically_normal() ==
            fs::absolute(archivePath_).lexically_normal()) {
            throw Exception("Volume " + std::to_string(number) + " of the archive would replace " +
                            archivePath_ + "; give the first volume another extension");
        }
        CloseBlock();
        out_->PutInt32(12);
        out_->Put(record.data(), 12);
        CloseVolume();
        OpenVolume(*nextHost);
        volumeWin_ = nextWin;
        StartBlock();
        freshVolume_ = true;
    }

    void StartFile(const SourceFile& file, bool last) {
        lastFile_ = last;
        const std::int64_t head =
            4 + static_cast<std::int64_t>(file.name.size()) + 4 + 4 + (Lzrw() ? 4 : 0);
        const std::int64_t close = blockOpen_ ? CloseSize() : 0;
        const std::int64_t reserve = Reserve(file.size > 0 || !last);
        // Start the record here only when some of its data fits behind it as well.
        const std::int64_t firstPiece = file.size > 0 ? 4 + std::min(kMinPiece, file.size) + 1 : 0;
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
        out_->PutInt32(static_cast<std::int32_t>(file.name.size()));
        out_->Put(file.name.data(), file.name.size());
        out_->PutInt32(file.date);
        StartBlock();
        freshVolume_ = false;
    }

    void PackFile(const SourceFile& file) {
        if (file.size == 0) {
            return;
        }
        FileStream in = FileStream::OpenHost(file.hostPath, FileMode::OpenRead);
        std::int64_t remaining = file.size;
        while (remaining > 0) {
            const auto want = static_cast<std::int64_t>(
                std::min<std::int64_t>(remaining, static_cast<std::int64_t>(kReadBuffer)));
            std::int64_t got = 0;
            while (got < want) {
                const auto n = in.Read(read_.get() + got, want - got);
                if (n <= 0) {
                    break;
                }
                got += n;
            }
            if (got < want) {
                throw Exception("The file " + file.displayPath +
                                " changed while it was being archived: it ended early");
            }
            remaining -= got;
            Pack(read_.get(), static_cast<std::size_t>(got), remaining == 0);
            done_ += got;
            if (events_.progress) {
                events_.progress(done_, total_);
            }
        }
        unsigned char extra;
        if (in.Read(&extra, 1) > 0 && events_.warning) {
            events_.warning("The file " + file.displayPath +
                            " grew while it was being archived; its first " +
                            std::to_string(file.size) + " bytes are stored");
        }
    }

    void Pack(const unsigned char* data, std::size_t size, bool endsFile) {
        const std::size_t maxPiece =
            Lzrw() ? kLzrwMaxChunkInput : static_cast<std::size_t>(kDeflateEntryMax);
        while (size > 0) {
            const std::size_t piece = std::min(size, maxPiece);
            const bool endsHere = endsFile && piece == size;
            const std::size_t used =
                Lzrw() ? PackChunk(data, piece, endsHere) : PackEntry(data, piece, endsHere);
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
        }
    }

    // A prefix length of `piece` bytes that should pack into about `room` bytes, judged by the
    // packed size of the whole piece.
    static std::size_t EstimatePrefix(std::size_t piece, std::size_t packed, std::int64_t room) {
        const auto p =
            static_cast<std::size_t>(static_cast<double>(piece) * static_cast<double>(room) /
                                     static_cast<double>(packed) * 0.94);
        return std::clamp<std::size_t>(p, 1, piece - 1);
    }

    void PutEntry(std::int32_t length, const unsigned char* bytes) {
        out_->PutInt32(length);
        out_->Put(bytes, static_cast<std::size_t>(length < 0 ? -length : length));
    }

    // One EC2 entry from the front of `data`; returns the input bytes it holds (0: no room).
    std::size_t PackEntry(const unsigned char* data, std::size_t piece, bool endsHere) {
        const std::int64_t fit = Room() - 4 - Reserve(endsHere ? !lastFile_ : true);
        std::size_t packed = 0;
        if (deflate_ && piece > 1) {
            packed = deflate_->Encode(data, piece, pack_.get(), piece - 1);
        }
        if (packed > 0 && static_cast<std::int64_t>(packed) <= fit) {
            PutEntry(static_cast<std::int32_t>(packed), pack_.get());
            return piece;
        }
        if (packed == 0 && static_cast<std::int64_t>(piece) <= fit) {
            PutEntry(-static_cast<std::int32_t>(piece), data);
            return piece;
        }
        // The volume ends inside this piece: fill it with a front part.
        const std::int64_t room = Room() - 4 - Reserve(true);
        if (room < kMinPiece) {
            return 0;
        }
        if (packed > 0) {
            const std::size_t prefix = EstimatePrefix(piece, packed, room);
            if (static_cast<std::int64_t>(prefix) > room) {
                const std::size_t part = deflate_->Encode(
                    data, prefix, pack_.get(),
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

    std::size_t Chunk(const unsigned char* data, std::size_t size) {
        if (options_.level == clNone) {
            pack_[0] = kLzrwStoredFlag;
            std::memcpy(pack_.get() + 1, data, size);
            return size + 1;
        }
        return Lzrw1KHCompress(data, size, pack_.get());
    }

    void PutChunk(std::size_t length) {
        out_->PutInt32(static_cast<std::int32_t>(length));
        out_->Put(pack_.get(), length);
        count_ += static_cast<std::int64_t>(length) + 4;
    }

    // One ECS chunk from the front of `data`; returns the input bytes it holds (0: no room).
    std::size_t PackChunk(const unsigned char* data, std::size_t piece, bool endsHere) {
        const std::int64_t fit =
            std::min(Room() - 4 - Reserve(endsHere ? !lastFile_ : true), CountRoom() - 4);
        const std::size_t packed = Chunk(data, piece);
        if (static_cast<std::int64_t>(packed) <= fit) {
            PutChunk(packed);
            return piece;
        }
        const std::int64_t room = std::min(Room() - 4 - Reserve(true), CountRoom() - 4);
        if (room < kMinPiece) {
            return 0;
        }
        std::size_t prefix = EstimatePrefix(piece, packed, room);
        std::size_t part = Chunk(data, prefix);
        if (static_cast<std::int64_t>(part) > room) {
            // The stored form of room - 1 bytes always fits.
            prefix = static_cast<std::size_t>(room - 1);
            part = Chunk(data, prefix);
        }
        PutChunk(part);
        return prefix;
    }

    std::string archivePath_;
    ArchiveOptions options_;
    ArchiveEvents events_;
    std::unique_ptr<DeflateEncoder> deflate_;
    std::unique_ptr<unsigned char[]> pack_;
    std::unique_ptr<unsigned char[]> read_;
    std::unique_ptr<unsigned char[]> outBuffer_;

    std::unique_ptr<VolumeFile> out_;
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
};

bool IsInside(const fs::path& path, const fs::path& dir) {
    const auto [d, p] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
    return d == dir.end();
}

} // namespace

std::vector<SourceFile> CollectSourceFiles(const std::string& sourceDir,
                                           const ArchiveEvents& events) {
    const fs::path root = fs::absolute(sourceDir).lexically_normal();
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        throw Exception("The source folder " + sourceDir + " does not exist or is no folder");
    }
    const auto warn = [&](const std::string& message) {
        if (events.warning) {
            events.warning(message);
        }
    };

    std::vector<SourceFile> files;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string rel = path.lexically_relative(root).generic_string();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            throw Exception("Cannot read " + path.string() + ": " + std::strerror(errno));
        }
        if (S_ISLNK(st.st_mode)) {
            warn("Skipped the symbolic link " + rel);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            warn("Skipped the special file " + rel);
            continue;
        }
        SourceFile file;
        file.hostPath = path.string();
        file.displayPath = rel;
        file.size = st.st_size;
        bool clamped = false;
        file.date = DosDateTimeFromTime(st.st_mtim.tv_sec, &clamped);
        if (clamped) {
            warn("The date of " + rel +
                 " lies outside 1980 to 2107; it is stored as the nearest one");
        }
        files.push_back(std::move(file));
    }
    if (ec) {
        throw Exception("Cannot read the folder below " + root.string() + ": " + ec.message());
    }

    std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) {
        return a.displayPath < b.displayPath;
    });
    for (auto& file : files) {
        if (file.displayPath.find_first_of("\\:") != std::string::npos) {
            throw Exception("The name " + file.displayPath +
                            " holds '\\' or ':', which separate Windows paths; rename it");
        }
        const auto win = CurrentDriveMap().ToWindows(file.hostPath);
        if (!win) {
            throw Exception("The file " + file.hostPath + " lies on no drive");
        }
        const auto name = Utf8ToCp1252(*win);
        if (!name) {
            throw Exception("The name " + *win + " cannot be written in code page 1252");
        }
        file.name = *name;
    }
    return files;
}

ArchiveResult WriteArchive(const std::string& archivePath, const std::vector<SourceFile>& files,
                           const ArchiveOptions& options, const ArchiveEvents& events) {
    Writer writer(archivePath, options, events);
    return writer.Run(files);
}

ArchiveResult CreateArchive(const std::string& archivePath, const std::string& sourceDir,
                            const ArchiveOptions& options, const ArchiveEvents& events) {
    std::error_code ec;
    const fs::path source = fs::weakly_canonical(fs::absolute(sourceDir), ec);
    const fs::path archive = fs::weakly_canonical(fs::absolute(archivePath), ec);
    if (!ec && IsInside(archive, source)) {
        throw Exception("The archive " + archivePath + " lies inside its source folder " +
                        sourceDir);
    }
    return WriteArchive(archivePath, CollectSourceFiles(sourceDir, events), options, events);
}

} // namespace setup
