// setup-archive extract: the engine's restore run, confined to the destination, with the
// tool's messages and exit code.
#include <iostream>
#include <memory>
#include <optional>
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
