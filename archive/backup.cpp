// The restore engine: properties, error report, progress step, data-block decoding and the
// restore run over the volumes of a setup archive.
#include "archive/backup.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "archive/LZRW1KH.h"
#include "platform/Cp1252.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/WinPath.h"

namespace setup {

// With these defaults a restore ends at its first volume change unless OnNeedDisk is set, because
// AskOkCancel answers false.
RestoreUi RestoreUi::Defaults() {
    RestoreUi ui;
    ui.ProcessMessages = [] {};
    ui.ShowError = [](const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); };
    ui.AskOkCancel = [](const std::string&) { return false; };
    return ui;
}

// An unknown code gives an empty text, which ReportError passes on as it is.
std::string BackupErrorMessage(int code) {
    switch (code) {
    case 1:
        return "Cannot read file";
    case 2:
        return "Overwriting file failed";
    case 3:
        return "Cannot read archive";
    case 4:
        return "Cannot write to archive";
    case 5:
        return "Invalid archive type";
    case 6:
        return "Compression error";
    case 7:
        return "Cannot create temporary file to save the file IDs";
    default:
        return {};
    }
}

std::string DiskPromptText(std::string_view diskText) {
    return "Please insert disk " + std::string(diskText) + " and click OK to continue.";
}

void TBackupFile::SetBackupMode(TBackupMode value) {
    if (value != FBackupMode) {
        FBackupMode = value;
        // Only the change to incremental touches the flag; leaving that mode later does not clear
        // it again.
        if (value == bmIncremental) {
            SetArchiveFlag = true;
        }
    }
}

void TBackupFile::ReportError(int Error) {
    const std::string message = BackupErrorMessage(Error);
    // A handler replaces the message of the Ui; the two are not both called.
    if (OnError) {
        OnError(this, Error, message);
    } else if (Ui.ShowError) {
        Ui.ShowError(message);
    }
}

TPercentage TBackupFile::Percent() const {
    // An empty total counts as finished, which also keeps the division below from dividing by
    // zero.
    if (FTotalSize <= 0) {
        return 100;
    }
    // The product needs 64 bits: 30,000,000 bytes done times 100 is already beyond a 32-bit
    // integer.
    const std::int64_t p = static_cast<std::int64_t>(FDoneSize) * 100 / FTotalSize;
    return static_cast<TPercentage>(std::clamp<std::int64_t>(p, 0, 100));
}

void TBackupFile::Progress(std::int64_t bytesWritten) {
    // A damaged header may understate the total; never let the counter wrap.
    const std::int64_t done = std::min<std::int64_t>(
        static_cast<std::int64_t>(FDoneSize) + bytesWritten, std::numeric_limits<std::int32_t>::max());
    FDoneSize = static_cast<std::int32_t>(done);
    if (OnProgress) {
        OnProgress(this, FFileName, Percent(), FContinue);
    }
}

// ---------------------------------------------------------------------------------------------
// Data blocks

void TBackupFile::DecodeFileData(Stream& Source, Stream* Target, bool Restoring) {
    // Reading the tag moves the source past it, so both decoders start at the first number after
    // the tag.
    if (ReadMethodTag(Source) == DataMethod::Lzrw1KH) {
        DecodeLzrwData(Source, Target, Restoring);
    } else {
        DecodeDeflateData(Source, Target, Restoring);
    }
}

namespace {

voidpf ZAlloc(voidpf, uInt items, uInt size) {
    // One factor is widened first, so the product is computed in std::size_t and not in zlib's
    // narrower uInt.
    return std::malloc(static_cast<std::size_t>(items) * size);
}

void ZFree(voidpf, voidpf block) {
    std::free(block);
}

// Inflates one compressed entry into `out` (kDeflateEntryMax bytes). Returns the bytes produced
// and whether the entry was a complete zlib stream of at most kDeflateEntryMax bytes; a stream
// that is cut short, asks for a dictionary or decodes to more is a failure, not a success.
std::pair<std::size_t, bool> InflateEntry(unsigned char* in, std::size_t size, unsigned char* out) {
    z_stream zs{};
    zs.zalloc = ZAlloc;
    zs.zfree = ZFree;
    zs.opaque = Z_NULL;
    // zlib reports errors here as negative values. After such a failure there is no inflate state
    // to end, so returning at once leaks nothing.
    if (inflateInit(&zs) < 0) {
        return {0, false};
    }
    zs.next_in = in;
    zs.avail_in = static_cast<uInt>(size);
    zs.next_out = out;
    zs.avail_out = kDeflateEntryMax;
    int ret = inflate(&zs, Z_NO_FLUSH);
    // Taken before the second inflate call below, so the probe byte is never counted as output.
    std::size_t produced = zs.total_out;
    if (ret == Z_OK && zs.avail_out == 0) {
        // The output is full: the stream may still end here (its last code and checksum
        // unread), or it holds more than an entry may.
        unsigned char extra;
        // One spare byte tells the two cases apart. A stream of exactly kDeflateEntryMax bytes
        // reaches its end without touching it; a longer one writes into it and pushes total_out
        // over the limit.
        zs.next_out = &extra;
        zs.avail_out = 1;
        ret = inflate(&zs, Z_NO_FLUSH);
        // The return code alone is not enough: a stream just one byte too long can still finish
        // with Z_STREAM_END in this call.
        if (zs.total_out > static_cast<uLong>(kDeflateEntryMax)) {
            ret = Z_DATA_ERROR;
        }
    }
    inflateEnd(&zs);
    return {produced, ret == Z_STREAM_END};
}

} // namespace

// Walks the entries of a block, each led by a signed length word: a positive one means zlib data,
// a negative one bytes stored as they are, and zero ends the block. For example, -500 is followed
// by 500 bytes that are copied unchanged. Target may be null only when Restoring is false.
void TBackupFile::DecodeDeflateData(Stream& Source, Stream* Target, bool Restoring) {
    std::unique_ptr<unsigned char[]> in, out;
    if (Restoring) {
        in = std::make_unique_for_overwrite<unsigned char[]>(kDeflateEntryMax);
        out = std::make_unique_for_overwrite<unsigned char[]>(kDeflateEntryMax);
    }
    std::int32_t n = 1;
    while (n != 0 && FContinue) {
        n = Source.ReadInt32();
        std::size_t written = 0;
        if (n != 0) {
            // Both buffers hold kDeflateEntryMax bytes, so the check must come before the read. It
            // also rules out the smallest 32-bit integer, whose negation below would overflow.
            if (n < -kDeflateEntryMax || n > kDeflateEntryMax) {
                throw Exception(DamagedEntryMessage(n));
            }
            const std::int32_t size = n < 0 ? -n : n;
            if (Restoring) {
                Source.ReadBuffer(in.get(), size);
                if (n > 0) {
                    bool ok;
                    std::tie(written, ok) = InflateEntry(in.get(), static_cast<std::size_t>(size), out.get());
                    if (!ok) {
                        // The loop stops after this entry, but whatever was inflated before the
                        // failure is still written and counted. Restore reports the code once the
                        // run has ended.
                        FErrorCode = 6;
                        FContinue = false;
                    }
                    Target->WriteBuffer(out.get(), static_cast<std::int64_t>(written));
                } else {
                    written = static_cast<std::size_t>(size);
                    Target->WriteBuffer(in.get(), size);
                }
            } else {
                // Skipping must still move past the bytes, or the next length word would be read
                // from the middle of the data.
                Source.Seek(size, SeekOrigin::Current);
            }
        }
        if (Ui.ProcessMessages) {
            Ui.ProcessMessages();
        }
        // Skipped blocks have no target and do not count as progress; neither does the closing
        // zero word.
        if (Target != nullptr && n != 0) {
            Progress(static_cast<std::int64_t>(written));
        }
    }
}

// Unlike the deflate form, this block has no end mark: it starts with its byte count, and chunks
// are read until that is used up. The input buffer is needed even when skipping, because chunks
// are then read and dropped instead of sought past.
void TBackupFile::DecodeLzrwData(Stream& Source, Stream* Target, bool Restoring) {
    auto in = std::make_unique_for_overwrite<unsigned char[]>(kLzrwChunkMax);
    std::unique_ptr<unsigned char[]> out;
    if (Restoring) {
        out = std::make_unique_for_overwrite<unsigned char[]>(kLzrwChunkMax);
    }
    std::int32_t remaining = Source.ReadInt32();
    while (remaining > 0 && FContinue) {
        const std::int32_t m = Source.ReadInt32();
        if (m < 1 || m > kLzrwChunkMax) {
            throw Exception(DamagedChunkMessage(m));
        }
        Source.ReadBuffer(in.get(), m);
        int written = 0;
        if (Restoring) {
            written = Lzrw1KHDecompress(in.get(), out.get(), static_cast<std::uint16_t>(m),
                                        kLzrwChunkMax);
            if (written < 0) {
                throw Exception("Damaged archive: an LZRW1-KH chunk of " + std::to_string(m) +
                                " bytes does not expand");
            }
            Target->WriteBuffer(out.get(), written);
        }
        // The count includes each chunk's 4-byte length word: with 104 remaining, a chunk of 100
        // bytes brings it to 0. Should a chunk overshoot the count, the negative rest ends the
        // loop as well.
        remaining -= m + 4;
        if (Ui.ProcessMessages) {
            Ui.ProcessMessages();
        }
        if (Restoring) {
            Progress(written);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The restore run

namespace {

// Whether the part of a stored name that is appended to the destination could leave it:
// a ".." component, a '/' (Windows separates on it too) or a zero byte.
bool LeavesDestination(std::string_view relative) {
    // The explicit length 2 makes the zero byte part of the set; built from the bare literal, the
    // view would end after the slash.
    return relative.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos ||
           SplitWinPathTail(relative).parentRef;
}

// Dates and closes a target file on every way out of the step that opened it.
struct DatedTarget {
    // The destructor's body runs before its members are destroyed, so the date is set while the
    // file is still open, and the close follows. Set `date` before opening `file`, so that an
    // exception in between cannot leave the wrong date.
    std::unique_ptr<FileStream> file;
    DosDateTime date = 0;
    ~DatedTarget() {
        if (file) {
            FileSetDate(*file, date);
        }
    }
};

// The number of a disk text, as the toolkit's integer conversion reads it.
std::uint16_t DiskNumber(const std::string& text) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // strtol skips leading blanks and stops at the first character that is no digit, so both are
    // checked here: "12" gives 12, while "1A", " 12" and an empty text raise EConvertError. The
    // empty text arises from a record numbered 000, as DiskText strips all its zeros.
    if (text.empty() || end == nullptr || *end != '\0' || text[0] == ' ' || text[0] == '\t') {
        throw EConvertError("'" + text + "' is not a valid integer value");
    }
    return static_cast<std::uint16_t>(value);
}

} // namespace

bool TBackupFile::Restore(std::string ArchiveName, std::string DestDir) {
    // RestoreFile joins folder and name without adding a separator, so the folder must end in one.
    // An empty folder stays empty, which makes RestoreFile use the stored names as complete paths.
    if (!DestDir.empty() && DestDir.back() != '\\') {
        DestDir += '\\';
    }
    FErrorCode = 0;
    FContinue = true;
    // A missing archive only gives false: no error code, no event and no exception.
    if (!FileExists(ArchiveName)) {
        return false;
    }

    std::unique_ptr<FileStream> source;
    try {
        source = std::make_unique<FileStream>(ArchiveName, FileMode::OpenRead);
        const ArchiveHeader header = ReadArchiveHeader(*source);
        FTotalSize = header.totalSize;
        // Zeroed once per run and not per volume, since the total from the first volume's header
        // is what Percent divides by.
        FDoneSize = 0;
    } catch (const std::exception&) {
        throw Exception("Cannot read archive");
    }

    std::string volumeName = ArchiveName;
    std::vector<std::string> volumesRead{volumeName};
    // Together with `date` this outlives a single record: RestoreFile sets both, and ChangeVolume
    // uses them to go on with the same file or to skip the rest of it.
    bool doRestore = true;
    bool haveFile = false; // whether a file record came before a volume change
    DosDateTime date = 0;
    RecordHead head;
    do {
        head = ReadRecordHead(*source);
        if (head.kind == RecordKind::VolumeChange) {
            // doRestore starts as true, so without haveFile a volume change before any file record
            // would append to whatever FFileName was left from earlier.
            ChangeVolume(source, volumeName, volumesRead, head.name, haveFile && doRestore, date);
        } else if (head.kind == RecordKind::File || head.kind == RecordKind::FileList) {
            haveFile = true;
            RestoreFile(*source, head, DestDir, doRestore, date);
        }
    } while (head.kind != RecordKind::End && FContinue);
    source.reset();

    // A run stopped by the user has no error code, yet returns false because FContinue is off;
    // nothing is reported for it.
    const bool result = FErrorCode == 0 && FContinue;
    if (OnProgress) {
        // This closing event comes with an empty name and 100 percent even when the run was
        // stopped early.
        OnProgress(this, std::string(), 100, FContinue);
    }
    if (FErrorCode != 0) {
        ReportError(FErrorCode);
    }
    return result;
}

void TBackupFile::RestoreFile(Stream& source, const RecordHead& head, std::string_view destDir,
                              bool& doRestore, DosDateTime& date) {
    date = head.date;
    bool leaves = false;
    if (destDir.empty()) {
        FFileName = Cp1252ToUtf8(head.name);
    } else {
        // Dropping three characters removes a drive prefix: C:\DIR\A.TXT becomes DIR\A.TXT. The
        // length test turns a name of three characters or fewer into an empty one.
        const std::string relative = RestoreFullPath
                                         ? (head.name.size() > 3 ? head.name.substr(3) : std::string())
                                         : ExtractFileName(head.name);
        // Only noted here and acted on further down, so an entry that the mode or the handler
        // skips does not end the run because of its name.
        leaves = LeavesDestination(relative);
        FFileName = std::string(destDir) + Cp1252ToUtf8(relative);
    }

    // rmAll decides without looking at the target: no file lookups on the common path.
    const bool exists = RestoreMode != rmAll && FileExists(FFileName);
    // The -1 is a mere filler: the modes below compare ages only when the target exists.
    const DosDateTime age = exists ? FileAge(FFileName) : -1;
    switch (RestoreMode) {
    case rmAll:
        doRestore = true;
        break;
    case rmNoOverwrite:
        doRestore = !exists;
        break;
    case rmNewer:
        // The comparison is strict, so a target with the same date as the archived file is left
        // alone.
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
        // A file list's block is read past without asking the handler, and a volume change inside
        // it goes on skipping.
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
        FErrorCode = 1;
        // The data block is left unread here. That works only because FContinue is off, so Restore
        // reads no further record from this position.
        FContinue = false;
        return;
    }
    if (doRestore) {
        // When the folder cannot be made, the file is treated as a skipped one: no error code is
        // set and the run goes on. The result also reaches ChangeVolume through the reference.
        doRestore = ForceDirectories(ExtractFilePath(FFileName));
    }
    if (!doRestore) {
        // The block must be consumed even for a skipped file, because the next record head starts
        // right after it.
        DecodeFileData(source, nullptr, false);
        return;
    }
    DatedTarget target;
    target.date = date;
    try {
        target.file = std::make_unique<FileStream>(FFileName, FileMode::Create);
        DecodeFileData(source, target.file.get(), true);
    } catch (const std::exception&) {
        // Failures in creating, decoding and writing all end up as code 1 here, including a
        // damaged length word. The same exceptions from the skipping call above are not caught and
        // leave Restore. The target was declared outside the try, so it is dated and closed after
        // this handler.
        FErrorCode = 1;
        FContinue = false;
    }
}

void TBackupFile::ChangeVolume(std::unique_ptr<FileStream>& source, std::string& volumeName,
                               std::vector<std::string>& volumesRead,
                               const std::string& recordName, bool doRestore, DosDateTime date) {
    // Closed before the prompt, so that the disk holding the old volume can be taken out.
    source.reset();
    const std::string diskText = DiskText(recordName);
    do {
        if (OnNeedDisk) {
            OnNeedDisk(this, DiskNumber(diskText), FContinue);
        } else {
            FContinue = Ui.AskOkCancel && Ui.AskOkCancel(DiskPromptText(diskText));
        }
        // Repeating this is harmless, as only the extension is replaced: SETUP.WI_ becomes
        // SETUP.002, and a second round gives SETUP.002 again.
        volumeName = NextVolumeName(volumeName, Cp1252ToUtf8(recordName));
    } while (!FileExists(volumeName) && FContinue);
    // The source is null at this point. Restore's loop tests FContinue before it would read from
    // it again.
    if (!FContinue) {
        return;
    }
    // Volumes only move forward; one read again would append its data again, for ever if the
    // chain runs in a circle.
    if (std::find(volumesRead.begin(), volumesRead.end(), volumeName) != volumesRead.end()) {
        throw Exception("Damaged archive: volume " + volumeName + " is asked for a second time");
    }
    volumesRead.push_back(volumeName);
    source = std::make_unique<FileStream>(volumeName, FileMode::OpenRead);
    // A continuation volume opens with a data block that has its own method tag. It must be read
    // past even when unwanted, to reach the records behind it.
    if (!doRestore) {
        DecodeFileData(*source, nullptr, false);
        return;
    }
    DatedTarget target;
    target.date = date;
    // FFileName still names the file of the last record, which was closed at the end of the
    // previous volume. It is opened for writing without being created anew, and the seek to its
    // end makes the new data follow the old.
    target.file = std::make_unique<FileStream>(FFileName, FileMode::OpenWrite);
    target.file->Seek(0, SeekOrigin::End);
    // An exception here is not turned into an error code but leaves Restore; the target is still
    // dated and closed on the way out.
    DecodeFileData(*source, target.file.get(), true);
}

} // namespace setup
