// The commands of setup-archive: create, list, test and extract.
#include "ArchiveCommands.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <set>

#include "ExitCodes.h"
#include "Interrupt.h"
#include "ProgressLine.h"
#include "archive/ArchiveFormat.h"
#include "archive/DecodeState.h"
#include "archive/RecordSource.h"
#include "archive/VolumeReader.h"
#include "platform/CommandLine.h"
#include "platform/ConfinedFiles.h"
#include "platform/Cp1252.h"
#include "platform/DriveMap.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "platform/TreeWalk.h"
#include "platform/WinPath.h"

namespace setup::tool {

namespace {

bool ProgressWanted() {
    return ErrorOutputIsTerminal();
}

// A path the user gave, as the system reads it: on Windows a dot or a space that ends a name is
// dropped ("C:\Ziel " is the folder C:\Ziel), as every file call drops it.
std::optional<std::string> ToWindowsPath(const std::string& hostPath) {
#ifdef _WIN32
    return CurrentDriveMap().ToWindows(AbsoluteHostPath(hostPath));
#else
    return CurrentDriveMap().ToWindows(hostPath);
#endif
}

std::string WindowsPathOf(const std::string& hostPath) {
    const auto win = ToWindowsPath(hostPath);
    if (!win) {
        throw Exception("The path " + hostPath + " lies on no drive");
    }
    return *win;
}

// Refuses an ARCHIVE that is missing, a folder or a continuation volume in the user's own
// words; the engine's open would name it by its Windows path, and its header reader would
// find only a read error in a continuation volume.
void ExpectArchiveAt(const std::string& archive) {
    switch (HostKind(archive, true)) {
    case HostFileKind::Missing:
        throw Exception("no archive " + archive);
    case HostFileKind::Directory:
        throw Exception("no archive " + archive + ": it is a folder");
    case HostFileKind::Regular:
        break;
    default:
        // A read of a pipe or a device could wait for ever, or never end.
        throw Exception("no archive " + archive + ": it is " + HostKindName(archive) +
                        ", not a file");
    }
    // Anything else wrong with it the command reports, in its context.
    if (BeginsAsContinuationVolume(archive)) {
        throw Exception("no archive " + archive +
                        ": it is a continuation volume; give the first volume of the set");
    }
}

std::string HostPathOf(const std::string& winPath) {
    const auto host = CurrentDriveMap().ToHost(winPath);
    return host ? *host : winPath;
}

// A CP1252 text of the archive as UTF-8 that cannot move the terminal's cursor or colours.
std::string Printable(std::string_view cp1252) {
    std::string out;
    for (const char c : cp1252) {
        const auto b = static_cast<unsigned char>(c);
        // Control characters, DEL and the C1 controls that the undefined bytes map to.
        const bool control =
            b < 0x20 || b == 0x7F || b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
        out += control ? std::string("?") : Cp1252ToUtf8(std::string_view(&c, 1));
    }
    return out;
}

// The same for a UTF-8 text (the engine's target paths).
std::string PrintableUtf8(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const bool c1 = b == 0xC2 && i + 1 < utf8.size() &&
                        static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(utf8[i + 1]) <= 0x9F;
        if (b < 0x20 || b == 0x7F || c1) {
            out += '?';
            i += c1 ? 1 : 0;
        } else {
            out += utf8[i];
        }
    }
    return out;
}

std::string FormatDosDate(DosDateTime date) {
    const auto u = static_cast<std::uint32_t>(date);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", (u >> 25) + 1980,
                  (u >> 21) & 0x0F, (u >> 16) & 0x1F, (u >> 11) & 0x1F, (u >> 5) & 0x3F,
                  (u & 0x1F) * 2);
    return text;
}

const char* MethodName(DataMethod method) {
    return method == DataMethod::Deflate ? "deflate" : "lzrw1kh";
}

// Where a reader of the archive's structure stands, to put a failure in its context: the volume,
// the offset of the record and the record itself.
struct ReadPoint {
    std::string volume; // host path
    std::int64_t offset = 0;
    std::size_t record = 0; // 1 for the first record of the archive
    std::string name;       // printable

    std::string Describe() const {
        std::string text = volume + ", offset " + std::to_string(offset);
        if (record != 0) {
            text += ", record " + std::to_string(record);
        }
        if (!name.empty()) {
            text += " (" + name + ")";
        }
        return text;
    }
};

// Rethrows the failure in flight with `context` in front of its message, keeping its type for
// the failures the tool tells apart.
[[noreturn]] void RethrowIn(const std::string& context) {
    try {
        throw;
    } catch (const EReadError& e) {
        throw EReadError(context + ": " + e.what());
    } catch (const std::exception& e) {
        throw Exception(context + ": " + e.what());
    }
}

// Opens the volume a volume-change record leads to; the tool asks for no disk, so a missing one
// fails with its host name.
void FollowVolumeChange(VolumeReader& volumes, const std::string& recordName) {
    const std::string number = DiskText(recordName);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        throw Exception("Damaged volume-change record " + Printable(recordName));
    }
    volumes.Advance(recordName, [](const std::string& next) {
        if (const std::string why = WhyNoVolume(next); !why.empty()) {
            throw Exception("The volume " + HostPathOf(next) + " " + why);
        }
        return true;
    });
}

// A target that keeps nothing and counts what it was given.
class CountingSink : public Stream {
public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t count) override {
        if (count > 0) {
            bytes_ += count;
            if (onWrite) {
                onWrite(bytes_);
            }
        }
        return count > 0 ? count : 0;
    }
    std::int64_t Seek(std::int64_t, SeekOrigin) override { return bytes_; }
    std::int64_t Size() override { return bytes_; }

    std::int64_t Bytes() const { return bytes_; }
    std::function<void(std::int64_t)> onWrite;

private:
    std::int64_t bytes_ = 0;
};

// Decodes the next data block into `sink` with the engine's decoders; empty when it is intact,
// else what is wrong.
std::string CheckBlock(PieceSource& pieces, Stream& sink) {
    DecodeState state;
    try {
        DecodeBlock(state, pieces, &sink);
    } catch (const std::exception& e) {
        return e.what();
    }
    return state.ErrorCode != ecNone ? BackupErrorMessage(state.ErrorCode) : std::string();
}

// The header text as `list` shows it: a bounded part of it.
constexpr std::size_t kTitleShown = 1024;

std::string CountText(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

int RunCreate(const CreateArgs& args) {
    ProgressLine progress(ProgressWanted());
    // An interrupt unwinds the writer from its next progress step (about one a megabyte, and
    // none after the end record), which removes the volumes written: a cut archive must not be
    // left looking like one.
    CatchInterrupts();
    ArchiveEvents events;
    events.warning = [&](const std::string& message) {
        progress.Finish();
        std::cerr << "setup-archive: warning: " << message << '\n';
    };
    events.progress = [&](std::int64_t done, std::int64_t total) {
        if (InterruptRequested()) {
            progress.Finish();
            throw Interrupted();
        }
        progress.Update(done, total);
    };
    const ArchiveResult result = CreateArchive(args.archive, args.source, args.options, events);
    progress.Finish();
    std::cout << args.archive << ": " << CountText(result.files, "file", "files") << ", "
              << result.totalSize << " bytes, packed into " << result.archiveBytes << " bytes";
    if (result.volumes.size() > 1) {
        std::cout << " in " << result.volumes.size() << " volumes";
    }
    std::cout << '\n';
    return kExitOk;
}

int RunList(const std::string& archive) {
    ExpectArchiveAt(archive);
    VolumeReader volumes(WindowsPathOf(archive));
    ReadPoint at;
    at.volume = archive;
    ArchiveHeader header;
    try {
        header = ReadArchiveHeader(volumes.Source(), kTitleShown);
    } catch (const std::exception&) {
        RethrowIn(at.Describe() + ", header");
    }
    std::cout << "Title: " << Printable(header.title);
    if (header.titleLength > static_cast<std::int32_t>(header.title.size())) {
        std::cout << "... (" << header.titleLength << " bytes)";
    }
    std::cout << '\n' << "Total size: " << header.totalSize << " bytes\n";

    // A file's line waits until its data on later volumes is counted; the volume changes
    // that interrupted it follow it.
    struct Line {
        std::string kind, date, method, name;
        std::int64_t packed = -1;
    };
    std::optional<Line> pending;
    std::vector<Line> changes;
    const auto print = [](const Line& line) {
        char text[80];
        std::snprintf(text, sizeof text, "%-6s  %-19s  %-7s  %10s  ", line.kind.c_str(),
                      line.date.c_str(), line.method.c_str(),
                      line.packed < 0 ? "" : std::to_string(line.packed).c_str());
        std::cout << text << line.name << '\n';
    };
    const auto flush = [&] {
        if (pending) {
            print(*pending);
        }
        for (const auto& v : changes) {
            print(v);
        }
        pending.reset();
        changes.clear();
    };

    print({"kind", "date", "method", "name", -1});
    SequentialRecords records(volumes.Source());
    RecordSteps steps;
    steps.atRecord = [&](std::int64_t offset) {
        at = {HostPathOf(volumes.VolumeName()), offset, at.record + 1, ""};
    };
    steps.volumeChange = [&](const RecordHead& head) {
        at.name = Printable(head.name);
        FollowVolumeChange(volumes, head.name);
        records.ContinueIn(volumes.Source());
        changes.push_back(
            {"volume", "", "", at.name + " -> " + HostPathOf(volumes.VolumeName()), -1});
        at = {HostPathOf(volumes.VolumeName()), 0, at.record, at.name + ", its continuation"};
        const BlockSummary block = ReadPastBlock(records);
        if (pending) {
            pending->packed += block.packedBytes;
            if (pending->method != MethodName(block.method)) {
                pending->method = "mixed";
            }
        }
    };
    steps.file = [&](const RecordHead& head) {
        at.name = Printable(head.name);
        flush();
        const BlockSummary block = ReadPastBlock(records);
        pending =
            Line{head.kind == RecordKind::FileList ? "list" : "file", FormatDosDate(head.date),
                 MethodName(block.method), at.name, block.packedBytes};
    };
    try {
        WalkRecords(records, steps);
    } catch (const std::exception&) {
        flush();
        RethrowIn(at.Describe());
    }
    flush();
    return kExitOk;
}

int RunTest(const std::string& archive) {
    ExpectArchiveAt(archive);
    VolumeReader volumes(WindowsPathOf(archive));
    ProgressLine progress(ProgressWanted());
    const auto report = [&](const std::string& what, const std::string& problem) {
        progress.Finish();
        std::cout << what << ": " << problem << '\n';
    };

    ArchiveHeader header;
    try {
        header = ReadArchiveHeader(volumes.Source());
    } catch (const std::exception&) {
        report(archive, BackupErrorMessage(ecCannotReadArchive));
        return kExitBroken;
    }

    CountingSink sink;
    sink.onWrite = [&](std::int64_t bytes) { progress.Update(bytes, header.totalSize); };
    std::size_t files = 0, damaged = 0;
    bool broken = false;
    std::string current; // the file whose data is being read (printable)
    bool currentDamaged = false;
    ReadPoint at;
    at.volume = archive;

    SequentialRecords records(volumes.Source());
    // Decodes a file's block; a damaged one is reported once per file and read past.
    const auto checkBlock = [&] {
        Stream& source = volumes.Source();
        const std::int64_t start = source.Position();
        const std::string problem = CheckBlock(records, sink);
        if (problem.empty()) {
            return;
        }
        if (!currentDamaged) {
            report(current, "damaged (" + problem + ")");
            ++damaged;
            currentDamaged = true;
        }
        source.SetPosition(start);
        ReadPastBlock(records);
    };

    bool haveFile = false;
    RecordSteps steps;
    steps.atRecord = [&](std::int64_t offset) {
        at = {HostPathOf(volumes.VolumeName()), offset, at.record + 1, ""};
    };
    steps.file = [&](const RecordHead& head) {
        at.name = Printable(head.name);
        if (head.kind == RecordKind::FileList) {
            haveFile = false;
            ReadPastBlock(records);
            return;
        }
        ++files;
        haveFile = true;
        current = at.name;
        currentDamaged = false;
        checkBlock();
    };
    steps.volumeChange = [&](const RecordHead& head) {
        at.name = Printable(head.name);
        FollowVolumeChange(volumes, head.name);
        records.ContinueIn(volumes.Source());
        at = {HostPathOf(volumes.VolumeName()), 0, at.record, at.name};
        if (haveFile) {
            checkBlock();
        } else {
            ReadPastBlock(records);
        }
    };
    try {
        WalkRecords(records, steps);
    } catch (const std::exception& e) {
        report(at.volume, "damaged archive at offset " + std::to_string(at.offset) + ", record " +
                              std::to_string(at.record) +
                              (at.name.empty() ? "" : " (" + at.name + ")") + ": " + e.what() +
                              (current.empty() ? "" : "; in or after " + current));
        broken = true;
    }
    progress.Finish();

    if (!broken && damaged == 0 && sink.Bytes() != header.totalSize) {
        report(archive, "the header's total size " + std::to_string(header.totalSize) +
                            " differs from the " + std::to_string(sink.Bytes()) +
                            " bytes the files hold");
        broken = true;
    }
    std::cout << CountText(files, "file", "files") << " tested, " << damaged << " damaged"
              << (broken ? ", the archive is damaged" : "") << '\n';
    return damaged != 0 || broken ? kExitBroken : kExitOk;
}

namespace {

// What went wrong on the destination's side of an extract, each with its host path and the
// system's reason, and the target file the run wrote last.
struct ExtractLog {
    std::vector<std::string> skipped;         // files whose folder could not be made
    std::optional<std::string> targetFailure; // a target that could not be made or written
    // The last target created: where it lies below DEST, and the file itself, kept open from
    // the engine's close to the next target's, to know it again for a continuation or a
    // removal without a status query for every file.
    std::optional<std::vector<std::string>> lastParts;
    std::string lastHost;
    std::optional<FileStream> written;
};

// A target file that notes the system's reason when a write comes up short (a full disk, a
// file-size limit), and leaves its descriptor to the log when the engine closes it.
class TargetFile : public FileStream {
public:
    TargetFile(FileStream&& file, ExtractLog& log) : FileStream(std::move(file)), log_(log) {}
    ~TargetFile() override {
        log_.written.reset();
        log_.written.emplace(FileStream::Adopt(ReleaseHandle(), HostPath(), FileMode::OpenWrite));
    }
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    std::int64_t Write(const void* buffer, std::int64_t count) override {
        const std::int64_t written = FileStream::Write(buffer, count);
        if (written != count) {
            log_.targetFailure = "Cannot write file \"" + HostPath() + "\". " + LastError();
        }
        return written;
    }

private:
    ExtractLog& log_;
};

// A host path split into its folder and its name, and the name into stem and extension.
struct HostName {
    std::string folder, stem, extension; // extension with its dot
    explicit HostName(const std::string& path) {
#ifdef _WIN32
        const auto slash = path.find_last_of("\\/");
#else
        const auto slash = path.rfind('/');
#endif
        folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
        const std::string name = path.substr(slash + 1);
        const auto dot = name.rfind('.');
        stem = name.substr(0, dot);
        extension = dot == std::string::npos ? std::string() : name.substr(dot);
    }
};

// Whether a target is a volume of the archive being read: its first volume, or a name beside
// it with its stem and a number for extension. Replacing one destroys the archive, and a
// continuation not yet read would be read back from the very file being written.
bool IsVolumeOf(const std::string& targetHost, const std::string& firstVolumeHost) {
    const auto numbered = [](const std::string& ext) {
        return ext.size() > 1 && ext.find_first_not_of("0123456789", 1) == std::string::npos;
    };
    const HostName target(targetHost), first(firstVolumeHost);
    // The names first, so that an ordinary file costs no look-up of its folder. One file,
    // whatever the case, where the file system takes it so.
    if (!SameHostName(target.stem, first.stem) ||
        (!SameHostName(target.extension, first.extension) && !numbered(target.extension))) {
        return false;
    }
    return SameHostName(HostName(CanonicalHostPath(targetHost)).folder,
                        HostName(CanonicalHostPath(firstVolumeHost)).folder);
}

// The engine's target folders and files confined to the destination: no symbolic link inside
// it is written through. A link in the way of a folder lets the folder count as made, so that
// opening the file refuses it and the run reports its name. Existing targets are replaced, not
// truncated; a file's continuation reopens only the very file made for it.
RestoreTargets ConfinedTargets(ConfinedFolder& folder, ExtractLog& log, const TBackupFile& engine,
                               const std::string& archive, ProgressLine& progress) {
    RestoreTargets targets;
    targets.MakeDirectories = [&](const std::string& dir) {
        if (dir.empty()) {
            throw EInOutError("Unable to create directory");
        }
        const std::string host = HostPathOf(dir);
        const auto parts = folder.Below(host);
        std::string why = "It lies outside the destination";
        if (parts) {
            const auto made = folder.MakeDirectories(*parts, &why);
            if (made != ConfinedFolder::DirResult::CannotMake) {
                return true;
            }
        }
        // The engine skips the file; the tool says so, and the run fails in the end.
        progress.Finish();
        const std::string file = PrintableUtf8(HostPathOf(engine.FileName()));
        std::cerr << "setup-archive: not restored: " << file << "\n  Cannot make the folder \""
                  << PrintableUtf8(host) << "\". " << why << '\n';
        log.skipped.push_back(file);
        return false;
    };
    targets.OpenFile = [&](const std::string& path, FileMode mode) -> std::unique_ptr<FileStream> {
        const std::string host = HostPathOf(path);
        const bool create = mode == FileMode::Create;
        if (create) {
            // The last target is whole by now, and is let go before anything can refuse this
            // one, so that the removal of a cut file never takes it. Windows also deletes no
            // file that is still open, and the same name may come again.
            log.written.reset();
        }
        const auto refuse = [&](const std::string& why) {
            log.targetFailure =
                std::string(create ? "Cannot create file \"" : "Cannot open file \"") +
                PrintableUtf8(host) + "\". " + why;
            throw EFOpenError(*log.targetFailure);
        };
        const auto parts = folder.Below(host);
        if (!parts) {
            refuse("It lies outside the destination");
        }
        if (!create && (!log.lastParts || *log.lastParts != *parts || !log.written)) {
            refuse("It is no longer the file written before");
        }
        if (create && IsVolumeOf(host, archive)) {
            refuse("It is a volume of the archive being read");
        }
        try {
            FileIdentity same;
            if (!create) {
                same = ConfinedFolder::IdentityOf(*log.written);
            }
            FileStream file =
                folder.Open(*parts, mode, PrintableUtf8(host), create ? nullptr : &same);
            if (create) {
                log.lastParts = *parts;
                log.lastHost = host;
            }
            return std::make_unique<TargetFile>(std::move(file), log);
        } catch (const EFOpenError& e) {
            log.targetFailure = e.what();
            throw;
        }
    };
    return targets;
}

// Where the run stood in the archive, as list and test say it.
std::string ArchivePoint(const TBackupFile& engine) {
    // Before the first record the run stands in the header, as list says it.
    std::string text =
        HostPathOf(engine.VolumeName()) + ", offset " + std::to_string(engine.RecordOffset()) +
        (engine.RecordNumber() == 0 ? std::string(", header")
                                    : ", record " + std::to_string(engine.RecordNumber()));
    if (!engine.FileName().empty()) {
        text += " (in or after " + PrintableUtf8(HostPathOf(engine.FileName())) + ")";
    }
    return text;
}

std::string MessageOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Whether the failure that ended a file's restore lies with the destination (its target could
// not be made or written) rather than with the archive.
bool DestinationFailed(const ExtractLog& log, const TBackupFile& engine) {
    if (log.targetFailure) {
        return true;
    }
    if (!engine.FileFailure()) {
        return false;
    }
    try {
        std::rethrow_exception(engine.FileFailure());
    } catch (const EFOpenError&) {
        return true;
    } catch (const EWriteError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

int RunExtract(const ExtractArgs& args) {
    ExpectArchiveAt(args.archive);
    const std::string archiveWin = WindowsPathOf(args.archive);
    // A destination the engine cannot reach (a network path, a drive that is not there) is the
    // destination's failure, not the archive's.
    const auto destWin = ToWindowsPath(args.dest);
    if (!destWin) {
        std::cerr << "setup-archive: cannot restore into " << args.dest
                  << ": it lies on no drive\n";
        return kExitFailed;
    }

    ProgressLine progress(ProgressWanted());
    TBackupFile engine;
    engine.RestoreMode = args.mode;
    engine.RestoreFullPath = args.fullPath;
    ConfinedFolder dest(HostPathOf(*destWin));
    ExtractLog log;
    engine.Targets = ConfinedTargets(dest, log, engine, args.archive, progress);
    bool volumeMissing = false;
    // The engine's own words first, then what lies behind them on the next line: the
    // destination's host path and reason, or where in the archive the damage lies.
    engine.Ui.ShowError = [&](const std::string& message) {
        progress.Finish();
        std::cerr << "setup-archive: " << message;
        if (!engine.FileName().empty()) {
            std::cerr << " (" << PrintableUtf8(HostPathOf(engine.FileName())) << ")";
        }
        std::cerr << "\n  ";
        if (log.targetFailure) {
            std::cerr << *log.targetFailure;
        } else if (DestinationFailed(log, engine)) {
            std::cerr << MessageOf(engine.FileFailure());
        } else {
            std::cerr << ArchivePoint(engine);
            if (engine.FileFailure()) {
                std::cerr << ": " << MessageOf(engine.FileFailure());
            }
        }
        std::cerr << '\n';
    };
    engine.Ui.AskOkCancel = [](const std::string&) { return false; };
    // Continuation volumes are looked for beside the first: the engine names the very file it
    // will open. It asks again until the file is there, so a volume asked for twice (a damaged
    // archive that runs in a circle) ends the run.
    std::set<std::string> asked;
    engine.OnNeedDisk = [&](TBackupFile* sender, std::uint16_t, bool& Continue) {
        const std::string& volume = sender->VolumeName();
        if (!asked.insert(volume).second) {
            progress.Finish();
            std::cerr << "setup-archive: the volume " << HostPathOf(volume)
                      << " is asked for twice; the archive is damaged\n";
            Continue = false;
            volumeMissing = true;
        } else if (const std::string why = WhyNoVolume(volume); !why.empty()) {
            progress.Finish();
            std::cerr << "setup-archive: the volume " << HostPathOf(volume) << " " << why << '\n';
            Continue = false;
            volumeMissing = true;
        }
    };
    // An interrupt stops the run at its next step, like a cancel: the file it was writing is
    // removed below, so that a later run in a newer mode does not take it for whole.
    CatchInterrupts();
    engine.OnProgress = [&](TBackupFile* sender, const std::string&, TPercentage, bool& Continue) {
        if (InterruptRequested()) {
            Continue = false;
            return;
        }
        progress.Update(sender->DoneSize(), sender->TotalSize());
    };
    // Files the mode skips are read past without progress: the run is stopped at the next file
    // as well, where the last one is whole.
    engine.OnRestoreFile = [](TBackupFile*, std::string&, std::int32_t, bool&) {
        if (InterruptRequested()) {
            throw Interrupted();
        }
    };

    // A file the run stopped inside must not look whole: it is removed.
    const auto dropCutFile = [&] {
        if (engine.TargetWhole() || !log.lastParts || !log.written) {
            return;
        }
        const FileIdentity identity = ConfinedFolder::IdentityOf(*log.written);
        log.written.reset();
        if (dest.Remove(*log.lastParts, identity)) {
            std::cerr << "setup-archive: removed the partly written " << PrintableUtf8(log.lastHost)
                      << '\n';
        }
    };
    bool ok = false;
    try {
        ok = engine.Restore(archiveWin, *destWin);
    } catch (const std::exception& e) {
        progress.Finish();
        dropCutFile();
        if (InterruptRequested()) {
            throw Interrupted();
        }
        if (log.targetFailure) {
            std::cerr << "setup-archive: " << e.what() << "\n  " << *log.targetFailure << '\n';
            return kExitFailed;
        }
        std::cerr << "setup-archive: " << ArchivePoint(engine) << ": " << e.what() << '\n';
        return kExitBroken;
    }
    progress.Finish();
    if (!ok && InterruptRequested()) {
        dropCutFile();
        throw Interrupted();
    }
    if (!ok) {
        dropCutFile();
        // What failed: the destination (1), or the archive, damaged or missing a volume (3).
        return DestinationFailed(log, engine) || (engine.ErrorCode() == ecNone && !volumeMissing)
                   ? kExitFailed
                   : kExitBroken;
    }
    return log.skipped.empty() ? kExitOk : kExitFailed;
}

} // namespace setup::tool
