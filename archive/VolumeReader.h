// The archive's volumes: how a continuation volume is named, and the one reader that opens,
// advances and closes them. Every reader of an archive (the restore run, the tool's list and
// test, the writer's naming, the tests) goes through here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "platform/FileStream.h"

namespace setup {

// A volume-change record with its length word: "NEXT:DISK" and three digits.
inline constexpr std::int64_t kVolumeChangeRecordSize = 4 + 12;

// The volume-change record name that leads to volume `number` (2 to 999): NEXT:DISK002.
std::string VolumeChangeName(int number);

// Characters 10 to 12 of a volume-change record name as stored (CP1252), as UTF-8. The three
// characters are taken before the conversion, so a character beyond ASCII stays whole.
std::string VolumeNumberText(std::string_view recordName);
// The disk text of the prompt: those characters without their leading zeros, as UTF-8.
std::string DiskText(std::string_view recordName);
// The volume a record leads to from `currentVolume`: its extension replaced by "." and the
// volume number text (D:\SETUP.WI_ with NEXT:DISK012 gives D:\SETUP.012).
std::string NextVolumeName(std::string_view currentVolume, std::string_view recordName);

// Whether the host file `hostPath` can be read and begins as a continuation volume does: with
// the method tag of a data block, where a first volume has its header.
bool BeginsAsContinuationVolume(const std::string& hostPath);

// Why `volume` (a Windows path) cannot be taken as the volume it should be, in words that follow
// its name: "is missing", or what it is when it is no regular file ("is a named pipe, not a
// file"); empty when it is a regular file.
std::string WhyNoVolume(const std::string& volume);

// The open volume of a front-to-back read. Volumes only move forward: one read a second time
// would bring its data again, for ever if a damaged chain runs in a circle.
class VolumeReader {
public:
    // Opens the first volume (a Windows path); raises EFOpenError when it cannot be opened or
    // is no regular file.
    explicit VolumeReader(std::string firstVolume);

    // The open volume; only valid while one is open.
    Stream& Source() { return *file_; }
    bool IsOpen() const { return file_ != nullptr; }
    // The name of the open volume, or of the last one after Close.
    const std::string& VolumeName() const { return name_; }
    // 1 for the first volume, then one more for each volume change.
    int VolumeIndex() const { return index_; }

    // The volume that `recordName` (a volume-change record, as stored) leads to.
    std::string NextName(std::string_view recordName) const {
        return NextVolumeName(name_, recordName);
    }
    void Close() { file_.reset(); }
    // Opens `volume` as the next one; raises Exception when it was read already and
    // EFOpenError when it cannot be opened.
    void OpenNext(const std::string& volume);
    // The one volume change of every reader: closes the open volume, then calls `ask` with
    // the name of the volume `recordName` leads to until that file exists, and opens it. False
    // (and no volume open) when `ask` gives up; `ask` may also raise.
    bool Advance(std::string_view recordName,
                 const std::function<bool(const std::string& next)>& ask);
    // The same for readers that ask nobody for a disk: a missing volume raises Exception
    // "The volume ... is missing" (or says what is there instead of a file).
    void Advance(std::string_view recordName);

private:
    // Every volume is opened here, first and continuation alike; raises EFOpenError when it
    // cannot be opened or is no regular file (saying what it is).
    static std::unique_ptr<FileStream> OpenVolume(const std::string& volume);

    std::string name_;
    int index_ = 1;
    std::unique_ptr<FileStream> file_;
    std::set<std::string> read_;
};

} // namespace setup
