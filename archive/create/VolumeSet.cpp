// The volumes of an archive being written.
#include "archive/create/VolumeSet.h"

#include "archive/create/VolumePlan.h"
#include "archive/format/ArchiveFormat.h"
#include "archive/format/VolumeNames.h"
#include "platform/DriveMap.h"
#include "platform/Exceptions.h"
#include "platform/TreeWalk.h"

namespace setup {

namespace {

// Volume output is gathered into this much memory between writes.
constexpr std::size_t kOutBuffer = 1 << 20;

// Where a volume is written until the archive is whole: beside its own name, which an earlier
// archive may hold until then.
std::string PartName(const std::string& hostPath) {
    return hostPath + ".part";
}

} // namespace

VolumeSet::VolumeSet(const std::string& firstHostPath) : firstHostPath_(firstHostPath) {
    const auto windows = CurrentDriveMap().ToWindows(firstHostPath);
    if (!windows) {
        throw Exception("The archive " + firstHostPath + " lies on no drive");
    }
    windows_ = *windows;
    buffer_ = std::make_unique_for_overwrite<unsigned char[]>(kOutBuffer);
    Open(firstHostPath);
}

VolumeSet::~VolumeSet() {
    if (!finished_) {
        out_.reset();
        for (const auto& path : removable_) {
            RemoveHostFile(path);
        }
    }
}

NextVolume VolumeSet::PlanNext() const {
    NextVolume next;
    next.number = static_cast<int>(created_.size()) + 1;
    if (next.number > kMaxVolumes) {
        throw Exception("The archive needs more than " + std::to_string(kMaxVolumes) +
                        " volumes; choose a larger volume size");
    }
    next.record = VolumeChangeName(next.number);
    next.windows = NextVolumeName(windows_, next.record);
    const auto host = CurrentDriveMap().ToHost(next.windows);
    if (!host) {
        throw Exception("The volume " + next.windows + " lies on no drive");
    }
    if (AbsoluteHostPath(*host) == AbsoluteHostPath(firstHostPath_)) {
        throw Exception("Volume " + std::to_string(next.number) + " of the archive would replace " +
                        firstHostPath_ + "; give the first volume another extension");
    }
    next.hostPath = *host;
    return next;
}

void VolumeSet::Advance(const NextVolume& next) {
    WriteRecordHead(*out_, VolumeChangeRecordHead(next.record));
    Close();
    Open(next.hostPath);
    windows_ = next.windows;
}

void VolumeSet::Finish() {
    Close();
    // Each volume takes its name now, replacing the earlier archive's volume of that name in one
    // step; after a failure the destructor removes the volumes still under their other names.
    for (const auto& [part, name] : named_) {
        if (const std::string why = RenameHostFile(part, name); !why.empty()) {
            ThrowCannotReplace(name, why);
        }
    }
    finished_ = true;
}

std::vector<std::string> VolumeSet::RemoveStaleVolumes() const {
    std::vector<std::string> removed;
    for (int number = static_cast<int>(created_.size()) + 1; number <= kMaxVolumes; ++number) {
        const auto host =
            CurrentDriveMap().ToHost(NextVolumeName(windows_, VolumeChangeName(number)));
        // Not a volume, but someone's own file: kept, and the ones after it too.
        if (!host || HostKind(*host, false) != HostFileKind::Regular ||
            AbsoluteHostPath(*host) == AbsoluteHostPath(firstHostPath_) ||
            !BeginsAsContinuationVolume(*host)) {
            break;
        }
        RemoveHostFile(*host);
        removed.push_back(*host);
    }
    return removed;
}

void VolumeSet::Open(const std::string& hostPath) {
    // A new file or one that replaces an ordinary file is written under another name until the
    // archive is whole, so that a failed or interrupted run leaves an earlier archive as it was.
    // A device, a pipe or a link is written as it is.
    const HostFileKind kind = HostKind(hostPath, false);
    const bool aside = kind == HostFileKind::Missing || kind == HostFileKind::Regular;
    if (kind == HostFileKind::Regular) {
        CheckWritable(hostPath);
    }
    const std::string writePath = aside ? PartName(hostPath) : hostPath;
    out_ = std::make_unique<VolumeOutput>(hostPath, buffer_.get(), kOutBuffer,
                                          aside ? writePath : std::string());
    created_.push_back(hostPath);
    if (out_->Regular()) {
        removable_.push_back(writePath);
    }
    if (aside) {
        named_.emplace_back(writePath, hostPath);
    }
}

void VolumeSet::Close() {
    bytes_ += out_->Written();
    out_->Close();
    out_.reset();
}

} // namespace setup
