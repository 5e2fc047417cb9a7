// The one reader that opens, advances and closes an archive's volumes. Every reader of an
// archive (the restore run, the tool's list and test, the tests) goes through here; how a
// continuation volume is named is the ground's (VolumeNames.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "archive/format/AppendedArchive.h"
#include "archive/format/VolumeNames.h"
#include "platform/FileStream.h"

namespace setup {

// Why `volume` (a Windows path) cannot be taken as the volume it should be, in words that follow
// its name: "is missing", or what it is when it is no regular file ("is a named pipe, not a
// file"); empty when it is a regular file.
std::string WhyNoVolume(const std::string& volume);

// The open volume of a front-to-back read. Volumes only move forward: one read a second time
// would bring its data again, for ever if a damaged chain runs in a circle.
class VolumeReader {
public:
    // Opens the first volume (a Windows path); raises EFOpenError when it cannot be opened
    // or is no regular file.
    // A single-file medium (a setup program that carries its archive) is read as the archive it
    // carries, once its check value matched; a damaged one raises Exception.
    explicit VolumeReader(std::string firstVolume);

    // The open volume; only valid while one is open.
    Stream& Source() { return view_ ? static_cast<Stream&>(*view_) : *file_; }
    // Whether the archive is one carried inside a setup program.
    bool IsAppended() const { return appended_; }
    bool IsOpen() const { return file_ != nullptr; }
    // The name of the open volume, or of the last one after Close.
    const std::string& VolumeName() const { return name_; }

    // The volume that `recordName` (a volume-change record, as stored) leads to.
    std::string NextName(std::string_view recordName) const {
        return NextVolumeName(name_, recordName);
    }
    void Close() {
        view_.reset();
        file_.reset();
    }
    // Opens `volume` as the next one; raises Exception when it was read already and
    // EFOpenError when it cannot be opened.
    void OpenNext(const std::string& volume);
    // The one volume change of every reader: closes the open volume, then calls `ask` with
    // the name of the volume `recordName` leads to until that file exists, and opens it. False
    // (and no volume open) when `ask` gives up; `ask` may also raise.
    bool Advance(std::string_view recordName,
                 const std::function<bool(const std::string& next)>& ask);

private:
    // Every volume is opened here, first and continuation alike; raises EFOpenError when it
    // cannot be opened or is no regular file (saying what it is).
    static std::unique_ptr<FileStream> OpenVolume(const std::string& volume);

    std::string name_;
    std::unique_ptr<FileStream> file_;
    std::unique_ptr<RangeStream> view_;
    bool appended_ = false;
    std::set<std::string> read_;
};

} // namespace setup
