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

VolumeNamingCalls SystemNaming() {
    return {&RenameHostFile, &DeleteHostFile, &SyncHostFolder};
}

std::string FolderOf(const std::string& hostPath) {
    const std::string absolute = AbsoluteHostPath(hostPath);
    const std::string name = HostBaseName(absolute);
    return absolute.substr(0, absolute.size() - name.size());
}

} // namespace

VolumeNamingCalls& VolumeNaming() {
    static VolumeNamingCalls calls = SystemNaming();
    return calls;
}

void ResetVolumeNaming() {
    VolumeNaming() = SystemNaming();
}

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
    const VolumeNamingCalls& calls = VolumeNaming();
    const auto sync = [&](const std::string& hostPath) {
        if (const std::string why = calls.syncFolder(FolderOf(hostPath)); !why.empty()) {
            ThrowCannotWrite(FolderOf(hostPath) + ": " + why);
        }
    };
    // The continuation volumes take their names first, each replacing the earlier archive's
    // volume of that name in one step. The earlier first volume goes before the first of them is
    // replaced: its set would read on into volumes of this one. After a failure the destructor
    // removes the volumes still under their other names.
    const bool firstAside = !named_.empty() && named_.front().second == firstHostPath_;
    bool replaces = false;
    for (std::size_t i = firstAside ? 1 : 0; i < named_.size(); ++i) {
        replaces = replaces || HostKind(named_[i].second, false) != HostFileKind::Missing;
    }
    bool earlierRemoved = false;
    if (firstAside && replaces && HostKind(firstHostPath_, false) != HostFileKind::Missing) {
        if (const std::string why = calls.remove(firstHostPath_); !why.empty()) {
            ThrowCannotReplace(firstHostPath_, why);
        }
        earlierRemoved = true;
        sync(firstHostPath_);
    }
    const auto name = [&](const std::pair<std::string, std::string>& volume) {
        if (const std::string why = calls.rename(volume.first, volume.second); !why.empty()) {
            if (earlierRemoved) {
                ThrowCannotWrite(volume.second + ": " + why + "; the earlier archive " +
                                 firstHostPath_ +
                                 " was removed first, so none is left under its name");
            }
            ThrowCannotReplace(volume.second, why);
        }
    };
    for (std::size_t i = firstAside ? 1 : 0; i < named_.size(); ++i) {
        name(named_[i]);
    }
    if (named_.size() > (firstAside ? 1u : 0u)) {
        sync(named_.back().second);
    }
    if (firstAside) {
        name(named_.front());
        sync(firstHostPath_);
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
