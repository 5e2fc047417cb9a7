// How an archive's continuation volumes are named and known, for the readers and the writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

} // namespace setup
