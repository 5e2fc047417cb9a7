// The restore engine: properties, error report, progress step, data-block decoding and the
// restore run over the volumes of a setup archive.
#include "archive/restore/backup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>

#include "archive/restore/PrefetchQueue.h"
#include "archive/restore/RecordSource.h"
#include "platform/Cp1252.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/WinPath.h"

namespace setup {

RestoreUi RestoreUi::Defaults() {
    RestoreUi ui;
    ui.ProcessMessages = [] {};
    ui.ShowError = [](const std::string& message) {
        std::fprintf(stderr, "%s\n", message.c_str());
    };
    ui.AskOkCancel = [](const std::string&) { return false; };
    return ui;
}

RestoreTargets RestoreTargets::Defaults() {
    RestoreTargets targets;
    targets.MakeDirectories = [](const std::string& dir) { return ForceDirectories(dir); };
    targets.OpenFile = [](const std::string& path, FileMode mode) {
        return std::make_unique<FileStream>(path, mode);
    };
    targets.FileAge = [](const std::string& path) { return setup::FileAge(path); };
    return targets;
}

TPercentage ProgressPercent(std::int32_t done, std::int32_t total) {
    if (total <= 0) {
        return 100;
    }
    const std::int64_t p = static_cast<std::int64_t>(done) * 100 / total;
    return static_cast<TPercentage>(std::clamp<std::int64_t>(p, 0, 100));
}

std::string DiskPromptText(std::string_view diskText) {
    return "Please insert disk " + std::string(diskText) + " and click OK to continue.";
}

void TBackupFile::SetBackupMode(TBackupMode value) {
    if (value != FBackupMode) {
        FBackupMode = value;
        if (value == bmIncremental) {
            SetArchiveFlag = true;
        }
    }
}

void TBackupFile::ReportError(int Error) {
    const std::string message = BackupErrorMessage(Error);
    if (OnError) {
        OnError(this, Error, message);
    } else if (Ui.ShowError) {
        Ui.ShowError(message);
    }
}

void TBackupFile::Progress(std::int64_t bytesWritten, bool& Continue) {
    // A damaged header may understate the total; never let the counter wrap.
    const std::int64_t done =
        std::min<std::int64_t>(static_cast<std::int64_t>(FDoneSize) + bytesWritten,
                               std::numeric_limits<std::int32_t>::max());
    FDoneSize = static_cast<std::int32_t>(done);
    if (OnProgress) {
        OnProgress(this, FFileName, ProgressPercent(FDoneSize, FTotalSize), Continue);
    }
}

// ---------------------------------------------------------------------------------------------
// Data blocks: the walker of DecodeState.h on the run's own state

template <typename Walk> void TBackupFile::WithDecodeState(Stream* Target, Walk&& walk) {
    DecodeState state;
    state.Continue = FContinue;
    state.ErrorCode = FErrorCode;
    state.ProcessMessages = [this] {
        if (Ui.ProcessMessages) {
            Ui.ProcessMessages();
        }
    };
    state.Progress = [this](std::int64_t written, bool& Continue) { Progress(written, Continue); };
    // The header's total binds what the run writes.
    state.TotalSize = FTotalSize;
    state.Room = std::max<std::int64_t>(0, static_cast<std::int64_t>(FTotalSize) - FDoneSize);
    struct TakeBack {
        TBackupFile& engine;
        const DecodeState& state;
        ~TakeBack() {
            engine.FContinue = state.Continue;
            engine.FErrorCode = state.ErrorCode;
        }
    } takeBack{*this, state};
    walk(state, Target);
}

void TBackupFile::DecodeFileData(Stream& Source, Stream* Target, bool Restoring) {
    WithDecodeState(Restoring ? Target : nullptr, [&](DecodeState& state, Stream* target) {
        setup::DecodeFileData(state, Source, target);
    });
}

void TBackupFile::DecodeBlock(RecordSource& records, Stream* Target, bool Restoring) {
    records.BeginBlock(Restoring);
    WithDecodeState(Restoring ? Target : nullptr, [&](DecodeState& state, Stream* target) {
        setup::DecodeBlock(state, records, target);
    });
}

// ---------------------------------------------------------------------------------------------
// The restore run

namespace {

// Whether the part of a stored name that is appended to the destination could leave it:
// a ".." component, a '/' (Windows separates on it too) or a zero byte.
bool LeavesDestination(std::string_view relative) {
    return relative.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos ||
           SplitWinPathTail(relative).parentRef;
}

// Dates and closes a target file on every way out of the step that opened it.
struct DatedTarget {
    std::unique_ptr<FileStream> file;
    DosDateTime date = 0;
    ~DatedTarget() {
        if (file) {
            FileSetDate(*file, date);
        }
    }
};

// The disk text read as a decimal number: digits only (at most three of them stand in a
// record), anything else is the conversion error.
std::uint16_t DiskNumber(const std::string& text) {
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != text.npos) {
        throw EConvertError("'" + text + "' is not a valid integer value");
    }
    return static_cast<std::uint16_t>(std::stoi(text));
}

} // namespace

bool TBackupFile::Restore(const std::string& ArchiveName, std::string DestDir) {
    if (!DestDir.empty() && DestDir.back() != '\\') {
        DestDir += '\\';
    }
    FErrorCode = ecNone;
    FContinue = true;
    FFileFailure = nullptr;
    FTargetWhole = true;
    FRecordNumber = 0;
    FRecordOffset = 0;
    if (!FileExists(ArchiveName)) {
        return false;
    }

    FVolumeName = ArchiveName;
    std::optional<VolumeReader> volumes;
    try {
        volumes.emplace(ArchiveName);
        Stream& source = volumes->Source();
        // The text is read past, never kept; the total counts from the moment it is read.
        ReadHeaderText(source, 0);
        FTotalSize = source.ReadInt32();
        source.ReadInt32(); // the reserved value
        FDoneSize = 0;
    } catch (const std::exception&) {
        throw Exception(BackupErrorMessage(ecCannotReadArchive));
    }

    bool doRestore = true;
    bool haveFile = false; // whether a file record came before a volume change
    DosDateTime date = 0;
    std::optional<FileWriters> writers;
    if (Targets.Writers) {
        writers.emplace(*Targets.Writers);
        FWriters = &*writers;
    }
    struct LetGo {
        FileWriters*& writers;
        ~LetGo() { writers = nullptr; }
    } letGo{FWriters};
    std::exception_ptr escaped;
    {
        // Records are read and decoded ahead on a thread of their own; files are made and
        // written, and every event raised, here or on the host's writers. Blocks are decoded
        // before the decision in every mode: the run nearly always restores under rmAll, and a
        // decision awaited per file would cost a meeting of the threads per file where the
        // modes skip many.
        PrefetchQueue records(volumes->Source(), true);
        RecordSteps steps;
        steps.atRecord = [&](std::int64_t offset) {
            ++FRecordNumber;
            FRecordOffset = offset;
        };
        steps.file = [&](const RecordHead& head) {
            haveFile = true;
            RestoreFile(records, head, DestDir, doRestore, date);
        };
        steps.volumeChange = [&](const RecordHead& head) {
            ChangeVolume(*volumes, records, head.name, haveFile && doRestore, date);
        };
        steps.going = [this] { return FContinue; };
        try {
            WalkRecords(records, steps);
        } catch (...) {
            if (!writers) {
                throw;
            }
            escaped = std::current_exception();
        }
    }
    volumes.reset();
    if (writers) {
        writers->End(FTargetWhole);
        // A writer's failure came first in archive order: the run had stopped there.
        if (SettleWriters()) {
            escaped = nullptr;
        }
        if (escaped) {
            std::rethrow_exception(escaped);
        }
    }

    const bool result = FErrorCode == ecNone && FContinue;
    if (OnProgress) {
        OnProgress(this, std::string(), 100, FContinue);
    }
    if (FErrorCode != ecNone) {
        ReportError(FErrorCode);
    }
    return result;
}

void TBackupFile::RestoreFile(RecordSource& records, const RecordHead& head,
                              std::string_view destDir, bool& doRestore, DosDateTime& date) {
    date = head.date;
    bool leaves = false;
    if (destDir.empty()) {
        FFileName = Cp1252ToUtf8(head.name);
    } else {
        const std::string relative =
            RestoreFullPath ? (head.name.size() > 3 ? head.name.substr(3) : std::string())
                            : ExtractFileName(head.name);
        leaves = LeavesDestination(relative);
        FFileName = std::string(destDir) + Cp1252ToUtf8(relative);
    }

    // rmAll decides without looking at the target: no file lookups on the common path. The
    // other modes ask once: FileAge is -1 exactly where FileExists is false (no file, or a
    // folder), and no existing file's date packs to -1.
    const DosDateTime age = RestoreMode != rmAll ? Targets.FileAge(FFileName) : -1;
    const bool exists = age != -1;
    switch (RestoreMode) {
    case rmAll:
        doRestore = true;
        break;
    case rmNoOverwrite:
        doRestore = !exists;
        break;
    case rmNewer:
        doRestore = !exists || age < date;
        break;
    case rmExisting:
        doRestore = exists;
        break;
    case rmExistingNewer:
        doRestore = exists && age < date;
        break;
    }

    if (head.kind == RecordKind::FileList) {
        doRestore = false;
    } else if (OnRestoreFile) {
        const std::string before = FFileName;
        OnRestoreFile(this, FFileName, date, doRestore);
        // A redirect is the host's own choice of place.
        if (FFileName != before) {
            leaves = false;
        }
    }

    if (doRestore && leaves) {
        // Refused like a target that cannot be created: nothing is made outside the destination.
        FErrorCode = ecCannotReadFile;
        FContinue = false;
        FFileFailure = std::make_exception_ptr(
            ETargetRefused("Cannot create file \"" + FFileName +
                           "\". Its stored name leads out of the destination"));
        return;
    }
    if (FWriters) {
        RestoreOnWriters(records, doRestore, date);
        return;
    }
    if (doRestore) {
        doRestore = Targets.MakeDirectories(ExtractFilePath(FFileName));
    }
    if (!doRestore) {
        DecodeBlock(records, nullptr, false);
        return;
    }
    DatedTarget target;
    target.date = date;
    FTargetWhole = false;
    try {
        target.file = Targets.OpenFile(FFileName, FileMode::Create);
        DecodeBlock(records, target.file.get(), true);
        FTargetWhole = FContinue;
    } catch (const std::exception&) {
        FErrorCode = ecCannotReadFile;
        FContinue = false;
        FFileFailure = std::current_exception();
    }
}

void TBackupFile::ChangeVolume(VolumeReader& volumes, RecordSource& records,
                               const std::string& recordName, bool doRestore, DosDateTime date) {
    // The records wait at this one until the next volume is open.
    if (doRestore) {
        FTargetWhole = false; // its data goes on there
    }
    // No prompt after a file that failed on a writer: the run had stopped there.
    if (FWriters && SettleWriters()) {
        return;
    }
    const std::string diskText = DiskText(recordName);
    const bool opened = volumes.Advance(recordName, [&](const std::string& next) {
        // The name does not change between the asks; a host's handler may look for it.
        FVolumeName = next;
        // A failure from here on lies in that volume, whose continuation block begins at 0.
        FRecordOffset = 0;
        if (OnNeedDisk) {
            OnNeedDisk(this, DiskNumber(diskText), FContinue);
        } else {
            FContinue = Ui.AskOkCancel && Ui.AskOkCancel(DiskPromptText(diskText));
        }
        return FContinue;
    });
    if (!opened) {
        return;
    }
    records.ContinueIn(volumes.Source());
    if (!doRestore) {
        DecodeBlock(records, nullptr, false);
        return;
    }
    if (FWriters) {
        // The writer that began the file finishes it.
        DecodeBlock(records, &FWriters->Target(), true);
        FTargetWhole = FContinue;
        return;
    }
    DatedTarget target;
    target.date = date;
    target.file = Targets.OpenFile(FFileName, FileMode::OpenWrite);
    target.file->Seek(0, SeekOrigin::End);
    DecodeBlock(records, target.file.get(), true);
    FTargetWhole = FContinue;
}

void TBackupFile::RestoreOnWriters(RecordSource& records, bool doRestore, DosDateTime date) {
    if (FWriters->InFile()) {
        FWriters->End(true); // the run went on after it: it is whole
    }
    if (FWriters->Failed() && SettleWriters()) {
        return;
    }
    if (!doRestore) {
        DecodeBlock(records, nullptr, false);
        return;
    }
    if (ExtractFilePath(FFileName).empty()) {
        throw EInOutError("Unable to create directory");
    }
    FWriters->Begin(FFileName, date, {FVolumeName, FRecordNumber, FRecordOffset});
    FTargetWhole = false;
    try {
        DecodeBlock(records, &FWriters->Target(), true);
        FTargetWhole = FContinue;
    } catch (const std::exception&) {
        FErrorCode = ecCannotReadFile;
        FContinue = false;
        FFileFailure = std::current_exception();
    }
}

bool TBackupFile::SettleWriters() {
    const auto failure = FWriters->Settle();
    if (!failure) {
        return false;
    }
    FErrorCode = ecCannotReadFile;
    FContinue = false;
    FFileFailure = failure->error;
    FFileName = failure->path;
    FVolumeName = failure->point.volume;
    FRecordNumber = failure->point.record;
    FRecordOffset = failure->point.offset;
    FTargetWhole = false;
    return true;
}

} // namespace setup
