// The restore engine TBackupFile: its published properties, events, run state, error report,
// progress step, data-block decoding and the restore run.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/format/ArchiveFormat.h"
#include "archive/format/ErrorCodes.h"
#include "archive/restore/DecodeState.h"
#include "archive/restore/FileWriters.h"
#include "archive/restore/VolumeReader.h"
#include "platform/FileStream.h"

namespace setup {

enum TBackupMode { bmAll, bmIncremental };
enum TRestoreMode { rmAll, rmNoOverwrite, rmNewer, rmExisting, rmExistingNewer };
enum TCompressionLevel { clFastest, clNone, clDefault, clMax };

using TPercentage = std::uint8_t;

class TBackupFile;
class RecordSource;

using TProgressEvent = std::function<void(TBackupFile* Sender, const std::string& Filename,
                                          TPercentage Percent, bool& Continue)>;
using TNeedDiskEvent =
    std::function<void(TBackupFile* Sender, std::uint16_t DiskID, bool& Continue)>;
using TRestoreFileEvent = std::function<void(TBackupFile* Sender, std::string& Filename,
                                             std::int32_t FA, bool& DoRestore)>;
using TBackupErrorEvent =
    std::function<void(TBackupFile* Sender, const int Error, const std::string& ErrString)>;

// What the engine needs of the window toolkit. The wizard and the command-line tool install
// their own; the defaults are harmless without a window (nothing processed, the error written
// to standard error, the disk prompt answered with Cancel).
struct RestoreUi {
    // Lets the toolkit process pending window messages.
    std::function<void()> ProcessMessages;
    // Modal error box with one OK button.
    std::function<void(const std::string& message)> ShowError;
    // Modal information box with OK and Cancel; true when OK closed it.
    std::function<bool(const std::string& text)> AskOkCancel;

    static RestoreUi Defaults();
};

// How the run makes the folders of its targets and opens its target files. The defaults follow
// symbolic links like any program of the user (the wizard's case); a host that promises to
// write nothing outside its destination installs confined ones.
struct RestoreTargets {
    // Makes a directory with all missing parents; whether it exists afterwards. An empty path
    // raises EInOutError "Unable to create directory".
    std::function<bool(const std::string& dir)> MakeDirectories;
    // Opens a target (FileMode::Create or FileMode::OpenWrite); a failure raises.
    std::function<std::unique_ptr<FileStream>(const std::string& path, FileMode mode)> OpenFile;
    // The last-write date of a target as the modes that may skip compare it; -1 where no file
    // stands.
    std::function<DosDateTime(const std::string& path)> FileAge;
    // With writers, files are placed by them (FileWriters.h) and neither MakeDirectories nor
    // OpenFile is called; without, the run writes each file itself, in place.
    std::optional<FileWriterHost> Writers;

    static RestoreTargets Defaults();
};

// The progress percentage of `done` bytes in `total`, within 0..100: the product is formed in
// 64 bits, and a total of 0 or less counts as done.
TPercentage ProgressPercent(std::int32_t done, std::int32_t total);

// The disk prompt's text, with the disk text in place of %s.
std::string DiskPromptText(std::string_view diskText);

class TBackupFile {
public:
    TBackupFile() = default;
    virtual ~TBackupFile() = default;

    // --- Published properties, in declaration order ---
    // 1: always "3.00"; assigning is accepted and ignored.
    std::string Version() const { return "3.00"; }
    void SetVersion(const std::string&) {}
    // 2
    std::string BackupTitle;
    // 3: changing to bmIncremental also sets SetArchiveFlag.
    TBackupMode BackupMode() const { return FBackupMode; }
    void SetBackupMode(TBackupMode value);
    // 4
    TCompressionLevel CompressionLevel = clFastest;
    // 5
    TRestoreMode RestoreMode = rmAll;
    // 6
    std::int32_t MaxSize = 0;
    // 7
    bool SetArchiveFlag = false;
    // 8-11
    TProgressEvent OnProgress;
    TNeedDiskEvent OnNeedDisk;
    TRestoreFileEvent OnRestoreFile;
    TBackupErrorEvent OnError;
    // 12
    bool RestoreFullPath = false;
    // 13
    bool SaveFileID = false;

    // The host's window services.
    RestoreUi Ui = RestoreUi::Defaults();
    // Where the host lets target files be made.
    RestoreTargets Targets = RestoreTargets::Defaults();

    // Restores the archive whose first volume is ArchiveName (a Windows path) into DestDir
    // (a Windows path; empty puts every file back at its stored path). True when the end
    // record was reached with no error and no cancel. Structural failures raise.
    bool Restore(const std::string& ArchiveName, std::string DestDir);

    // Decodes (Restoring) or reads past one data block standing at Source's position, with the
    // run's continue flag, error code and progress step (a DecodeState filled from them).
    // Outside a run, decode with a DecodeState of your own.
    void DecodeFileData(Stream& Source, Stream* Target, bool Restoring);

    // Reports an error code through OnError or the error box.
    void ReportError(int Error);

    // --- Run state (read-only views for hosts and tests) ---
    std::int32_t TotalSize() const { return FTotalSize; }
    std::int32_t DoneSize() const { return FDoneSize; }
    const std::string& FileName() const { return FFileName; }
    bool ContinueFlag() const { return FContinue; }
    int ErrorCode() const { return FErrorCode; }
    // The volume being read, or during a volume change the one the run waits for: the very
    // file it will open (for a host's OnNeedDisk).
    const std::string& VolumeName() const { return FVolumeName; }
    // The record being read: its number (1 for the first after the header) and the offset in
    // its volume where it begins; with VolumeName, where a failure of the archive lies.
    std::int64_t RecordNumber() const { return FRecordNumber; }
    std::int64_t RecordOffset() const { return FRecordOffset; }
    // What ended the run's file step with ecCannotReadFile (null otherwise), for a host that
    // tells more than the code's message.
    std::exception_ptr FileFailure() const { return FFileFailure; }
    // False when the last target file the run opened did not get all its data (the run
    // stopped inside it, or before its continuation on the next volume).
    bool TargetWhole() const { return FTargetWhole; }

protected:
    // The progress step: counts bytes written and raises OnProgress with `Continue`.
    void Progress(std::int64_t bytesWritten, bool& Continue);

    std::int32_t FTotalSize = 0;
    std::int32_t FDoneSize = 0;
    std::string FFileName;
    bool FContinue = false;
    int FErrorCode = 0;
    std::string FVolumeName;
    std::int64_t FRecordNumber = 0;
    std::int64_t FRecordOffset = 0;
    std::exception_ptr FFileFailure;
    bool FTargetWhole = true;

private:
    // Runs one data block through the walker with a state filled from the run's fields, and
    // takes the state back on every way out.
    template <typename Walk> void WithDecodeState(Stream* Target, Walk&& walk);
    // One data block of the run, from its record source.
    void DecodeBlock(RecordSource& records, Stream* Target, bool Restoring);
    void RestoreFile(RecordSource& records, const RecordHead& head, std::string_view destDir,
                     bool& doRestore, DosDateTime& date);
    void ChangeVolume(VolumeReader& volumes, RecordSource& records, const std::string& recordName,
                      bool doRestore, DosDateTime date);

    // The file step with the host's writers: the folder and the file are theirs.
    void RestoreOnWriters(RecordSource& records, bool doRestore, DosDateTime date);
    // With the host's writers: settles them and, when one failed, stops the run at its file.
    bool SettleWriters();

    TBackupMode FBackupMode = bmAll;
    FileWriters* FWriters = nullptr; // during a run with writers
};

} // namespace setup
