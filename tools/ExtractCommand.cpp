// setup-archive extract: the engine's restore run, confined to the destination, with the
// tool's messages and exit code.
#ifndef _WIN32
#include <sched.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "ArchiveCommands.h"
#include "CommandSupport.h"
#include "ExitCodes.h"
#include "Interrupt.h"
#include "ProgressLine.h"
#include "platform/ConfinedFiles.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "platform/TreeWalk.h"
#include "platform/WinPath.h"

namespace setup::tool {

namespace {

// What the run's targets leave behind: the files skipped because their folder could not be made,
// and the target file the run wrote last.
struct ExtractLog {
    std::vector<std::string> skipped; // printable host paths
    // The last target created: where it lies below DEST, and the file itself, kept open from
    // the engine's close to the next target's, to know it again for a continuation or a
    // removal without a status query for every file.
    std::optional<std::vector<std::string>> lastParts;
    std::string lastHost;
    std::optional<FileStream> written;
};

// A target file that fails the destination with the system's reason when a write comes up short
// (a full disk, a file-size limit), and leaves its descriptor to the log when the engine closes
// it.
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
            throw ETargetError("Cannot write file \"" + HostPath() + "\". " + LastError());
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
// truncated; a file's continuation reopens only the very file made for it. Every refusal and
// failure raises ETargetError.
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
            throw ETargetRefused(
                std::string(create ? "Cannot create file \"" : "Cannot open file \"") +
                PrintableUtf8(host) + "\". " + why);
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
        } catch (const ELinkInTheWay& e) {
            throw ETargetRefused(e.what());
        } catch (const EFOpenError& e) {
            throw ETargetError(e.what());
        }
    };
    return targets;
}

#ifndef _WIN32
// Files written aside and renamed into place once whole and dated, by writers of their own: a
// kill at any moment leaves each target absent, as it was, or whole. A temporary's name begins
// with a byte that no name of an archive can hold (they are CP1252, written as UTF-8), and the
// run's id; the run's mark in DEST, held locked while it runs, lets the next extract into DEST
// know the temporaries of a run that was killed, and remove them.
const std::string kAsidePrefix = ".setup-archive\xff";
const std::string kMarkPrefix = kAsidePrefix + "run.";
const std::string kFreshMarkPrefix = kAsidePrefix + "new.";

std::string RunId() {
    std::random_device random;
    const std::uint64_t id = (static_cast<std::uint64_t>(random()) << 32) ^ random();
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(id));
    return text;
}

// As many writers as the CPUs the process may run on, a few at most.
std::size_t WriterCount() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int usable = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    return static_cast<std::size_t>(std::clamp(usable, 1, 4));
}

// How many files may wait, open, to be put in place: the descriptors the process may hold,
// raised to what the system allows, less some for everything else.
std::size_t FilesThatMayWait() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0) {
        return 64;
    }
    if (files.rlim_cur < files.rlim_max && files.rlim_cur < 8192) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
        ::setrlimit(RLIMIT_NOFILE, &files);
        ::getrlimit(RLIMIT_NOFILE, &files);
    }
    return files.rlim_cur > 256 ? static_cast<std::size_t>(files.rlim_cur - 128) : 64;
}

// What the writers share: the destination, the archive, the run's id and its mark.
struct AsideRun {
    std::string root;
    std::string archive;
    std::string id = RunId();
    std::atomic<std::uint64_t> counter{0};
    std::once_flag marked;
    ConfinedFolder markFolder{root};

    AsideRun(std::string rootPath, std::string archivePath)
        : root(std::move(rootPath)), archive(std::move(archivePath)), markFolder(root) {}
    std::string Temporary() { return kAsidePrefix + id + "." + std::to_string(counter++); }
    void Mark() {
        std::call_once(marked,
                       [&] { markFolder.HoldMark(kMarkPrefix + id, kFreshMarkPrefix + id); });
    }
};

// One target of one writer, in the writer's own confined view of DEST.
class AsideFile : public PlacedFile {
public:
    AsideFile(ConfinedFolder& folder, AsideRun& run, const std::string& path)
        : folder_(folder), run_(run), path_(path), host_(HostPathOf(path)),
          shown_(PrintableUtf8(host_)) {}

    bool Open(std::string& note) override {
        const std::string dirHost = HostPathOf(ExtractFilePath(path_));
        const auto dirParts = folder_.Below(dirHost);
        std::string why = "It lies outside the destination";
        if (dirParts) {
            const auto made = folder_.MakeDirectories(*dirParts, &why, &made_);
            dirParts_ = *dirParts;
            if (made != ConfinedFolder::DirResult::CannotMake) {
                why.clear();
            }
        }
        if (!why.empty()) {
            note = "not restored: " + shown_ + "\n  Cannot make the folder \"" +
                   PrintableUtf8(dirHost) + "\". " + why;
            return false;
        }
        const auto parts = folder_.Below(host_);
        if (!parts) {
            Refuse("It lies outside the destination");
        }
        if (IsVolumeOf(host_, run_.archive)) {
            Refuse("It is a volume of the archive being read");
        }
        run_.Mark();
        folderParts_.assign(parts->begin(), parts->end() - 1);
        name_ = parts->back();
        temporary_ = run_.Temporary();
        try {
            file_.emplace(folder_.CreateAside(folderParts_, temporary_, shown_, &named_));
        } catch (const ELinkInTheWay& e) {
            throw ETargetRefused(e.what());
        } catch (const EFOpenError& e) {
            throw ETargetError(e.what());
        }
        return true;
    }
    void Write(const unsigned char* data, std::size_t size) override {
        const auto count = static_cast<std::int64_t>(size);
        if (file_->Write(data, count) != count) {
            throw ETargetError("Cannot write file \"" + shown_ + "\". " + file_->LastError());
        }
    }
    void Close(DosDateTime date) override {
        FileSetDate(*file_, date);
        if (named_) {
            file_.reset();
        }
        // A file without a name keeps its descriptor until it has one.
    }
    void PutInPlace() override {
        try {
            folder_.PutInPlace(folderParts_, *file_, temporary_, named_, name_, shown_);
        } catch (const ELinkInTheWay& e) {
            throw ETargetRefused(e.what());
        } catch (const EFOpenError& e) {
            throw ETargetError(e.what());
        }
        file_.reset();
        temporary_.clear();
    }
    void Drop(bool folders) noexcept override {
        file_.reset();
        if (named_ && !temporary_.empty()) {
            folder_.RemoveAside(folderParts_, temporary_);
            temporary_.clear();
        }
        if (folders) {
            for (auto depth = made_.rbegin(); depth != made_.rend(); ++depth) {
                folder_.RemoveEmptyFolder(
                    {dirParts_.begin(), dirParts_.begin() + static_cast<std::ptrdiff_t>(*depth)});
            }
            made_.clear();
        }
    }

private:
    // A place the tool may not write is a refusal, told as a file not restored.
    [[noreturn]] void Refuse(const std::string& why) {
        throw ETargetRefused("Cannot create file \"" + shown_ + "\". " + why);
    }

    ConfinedFolder& folder_;
    AsideRun& run_;
    std::string path_;
    std::string host_, shown_;
    std::vector<std::string> dirParts_, folderParts_;
    std::vector<std::size_t> made_;
    std::string name_, temporary_;
    bool named_ = false;
    std::optional<FileStream> file_;
};

class AsidePlacer : public FilePlacer {
public:
    explicit AsidePlacer(AsideRun& run) : run_(run), folder_(run.root) {}
    std::unique_ptr<PlacedFile> Prepare(const std::string& path) override {
        return std::make_unique<AsideFile>(folder_, run_, path);
    }

private:
    AsideRun& run_;
    ConfinedFolder folder_;
};
#endif

// Where the run stood in the archive, as list and test say it.
std::string ArchivePoint(const TBackupFile& engine) {
    ArchivePlace place;
    place.volume = HostPathOf(engine.VolumeName());
    place.offset = engine.RecordOffset();
    place.record = static_cast<std::size_t>(engine.RecordNumber());
    if (!engine.FileName().empty()) {
        place.file = PrintableUtf8(HostPathOf(engine.FileName()));
    }
    return place.Describe();
}

std::string MessageOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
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
    std::optional<std::string> cutPath; // the file the writers removed, cut short
#ifndef _WIN32
    AsideRun aside(dest.Root(), args.archive);
    struct DropMark {
        AsideRun& run;
        ~DropMark() { run.markFolder.DropMark(); }
    } dropMark{aside};
    // What a killed run left aside goes first.
    for (const std::string& prefix : {kMarkPrefix, kFreshMarkPrefix}) {
        for (const std::string& mark : dest.AbandonedMarks(prefix)) {
            dest.RemoveLeftovers(kAsidePrefix + mark.substr(prefix.size()) + ".", mark);
        }
    }
    FileWriterHost writers;
    writers.writers = WriterCount();
    writers.waiting = FilesThatMayWait();
    writers.makePlacer = [&] { return std::make_unique<AsidePlacer>(aside); };
    writers.skipped = [&](const std::string& note) {
        progress.Finish();
        std::cerr << "setup-archive: " << note << '\n';
        log.skipped.push_back(note);
    };
    writers.cut = [&](const std::string& path) { cutPath = path; };
    engine.Targets.Writers = std::move(writers);
    // The modes that may skip look at what stands at the name, as the writers would meet it.
    engine.Targets.FileAge = [&](const std::string& path) -> DosDateTime {
        const auto parts = dest.Below(HostPathOf(path));
        return parts ? dest.AgeOf(*parts) : -1;
    };
#endif
    // What ended the run, whichever way it travelled: raised out of the run, kept by the run's
    // file step (FileFailure), or met by the tool's own volume rule. Its type alone picks the
    // exit code.
    std::exception_ptr failure;
    // The engine's own words first, then what lies behind them on the next line: the
    // destination's host path and reason, or where in the archive the damage lies.
    engine.Ui.ShowError = [&](const std::string& message) {
        progress.Finish();
        // A refusal is no failure to read or write: it is told as a file not restored, the way
        // a file whose folder cannot be made is.
        try {
            if (engine.FileFailure()) {
                std::rethrow_exception(engine.FileFailure());
            }
        } catch (const ETargetRefused& e) {
            std::cerr << "setup-archive: not restored: "
                      << PrintableUtf8(HostPathOf(engine.FileName())) << "\n  " << e.what() << '\n';
            return;
        } catch (...) {
        }
        std::cerr << "setup-archive: " << message;
        if (!engine.FileName().empty()) {
            std::cerr << " (" << PrintableUtf8(HostPathOf(engine.FileName())) << ")";
        }
        std::cerr << "\n  ";
        const std::exception_ptr& cause = engine.FileFailure();
        if (cause && ExitCodeOf(cause) == kExitFailed) {
            std::cerr << MessageOf(cause);
        } else {
            std::cerr << ArchivePoint(engine);
            if (cause) {
                std::cerr << ": " << MessageOf(cause);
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
        try {
            if (!asked.insert(volume).second) {
                throw Exception("the volume " + HostPathOf(volume) +
                                " is asked for twice; the archive is damaged");
            }
            ExpectVolume(volume);
        } catch (const std::exception& e) {
            progress.Finish();
            std::cerr << "setup-archive: " << e.what() << '\n';
            failure = std::current_exception();
            Continue = false;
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
        if (cutPath) {
            std::cerr << "setup-archive: removed the partly written "
                      << PrintableUtf8(HostPathOf(*cutPath)) << '\n';
            return;
        }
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
        failure = std::current_exception();
        // A target's failure names the file and the reason itself; damage is told with its place.
        if (ExitCodeOf(failure) == kExitFailed) {
            std::cerr << "setup-archive: " << e.what() << '\n';
        } else {
            std::cerr << "setup-archive: " << ArchivePoint(engine) << ": " << e.what() << '\n';
        }
        return ExitCodeOf(failure);
    }
    progress.Finish();
    if (!ok) {
        dropCutFile();
        if (InterruptRequested()) {
            throw Interrupted();
        }
        if (engine.FileFailure()) {
            failure = engine.FileFailure();
        }
        // Without a failure of its own the run stopped on the archive: a decoder's error code,
        // or an archive that was gone when the run looked for it.
        return failure ? ExitCodeOf(failure) : kExitBroken;
    }
    return log.skipped.empty() ? kExitOk : kExitFailed;
}

} // namespace setup::tool
