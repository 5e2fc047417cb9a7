// The volumes of an archive being written: naming the next one, opening and closing them, and
// removing them again when the archive cannot be finished.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/create/VolumeOutput.h"

namespace setup {

// The volume that follows the current one, checked and named before anything is written.
struct NextVolume {
    int number = 0;
    std::string record;   // the volume-change record's name, NEXT:DISKnnn
    std::string windows;  // its Windows path, which names the one after it
    std::string hostPath; // where it is written
};

// The calls that give a finished set its names, each returning the system's reason (empty on
// success): the platform's own until a test replaces one to make it fail.
struct VolumeNamingCalls {
    std::function<std::string(const std::string& from, const std::string& to)> rename;
    std::function<std::string(const std::string& hostPath)> remove;
    std::function<std::string(const std::string& folder)> syncFolder;
};
VolumeNamingCalls& VolumeNaming();
void ResetVolumeNaming();

class VolumeSet {
public:
    // Opens the first volume. Raises Exception when its path lies on no drive: the Windows
    // name is what the next volumes are named after.
    explicit VolumeSet(const std::string& firstHostPath);
    // Removes the volumes created (ordinary files only) unless Finish was called. Until then
    // the volumes are written under other names (".part" added): an earlier archive of the same
    // name stays as it was when the archive cannot be finished.
    ~VolumeSet();
    VolumeSet(const VolumeSet&) = delete;
    VolumeSet& operator=(const VolumeSet&) = delete;

    VolumeOutput& Current() { return *out_; }

    // Raises Exception past kMaxVolumes volumes, for a volume on no drive and for one that
    // would replace the first.
    NextVolume PlanNext() const;
    // Ends the current volume with the volume-change record to `next` and opens `next`.
    void Advance(const NextVolume& next);
    // Closes the last volume and gives each volume its name; the volumes are kept. Whatever
    // stops it (a failure, a kill, a power loss), the archive's name holds the earlier set whole,
    // this set whole, or no first volume at all, never volumes of two sets: the earlier first
    // volume goes before any continuation volume is replaced, and the new one takes its name
    // last. Raises EArchiveWriteError when a volume cannot take its name.
    void Finish();
    // After Finish: removes the volumes that an earlier, longer archive of the same name left
    // after the last one (ordinary files, numbered on without a gap, each beginning as a
    // continuation volume does), so that none is taken for part of this one; their host paths.
    std::vector<std::string> RemoveStaleVolumes() const;

    const std::vector<std::string>& Created() const { return created_; }
    std::int64_t Bytes() const { return bytes_; }

private:
    void Open(const std::string& hostPath);
    void Close();

    std::string firstHostPath_;
    std::unique_ptr<unsigned char[]> buffer_; // shared by the volumes, one after the other
    std::unique_ptr<VolumeOutput> out_;
    std::string windows_; // the current volume's Windows path
    std::vector<std::string> created_;
    std::vector<std::string> removable_; // where created_ are written, without devices and the like
    // Volumes written under another name and the name each takes when the archive is whole.
    std::vector<std::pair<std::string, std::string>> named_;
    std::int64_t bytes_ = 0; // of the volumes closed
    bool finished_ = false;
};

} // namespace setup
