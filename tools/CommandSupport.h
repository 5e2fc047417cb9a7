// What the commands of setup-archive share: the paths the user gives, texts of the archive made
// printable, where a reader stands in the archive, and following a volume change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/restore/VolumeReader.h"

namespace setup::tool {

// Whether progress is shown: on a terminal only.
bool ProgressWanted();

// A path the user gave, as the system reads it: on Windows a dot or a space that ends a name is
// dropped ("C:\Ziel " is the folder C:\Ziel), as every file call drops it.
std::optional<std::string> ToWindowsPath(const std::string& hostPath);
// The same; a path on no drive raises Exception.
std::string WindowsPathOf(const std::string& hostPath);
// The host path of a Windows path, or the path itself when it lies on no drive.
std::string HostPathOf(const std::string& winPath);

// Refuses an ARCHIVE that is missing, no regular file or a continuation volume in the user's own
// words; the engine's open would name it by its Windows path, and its header reader would
// find only a read error in a continuation volume.
void ExpectArchiveAt(const std::string& archive);

// A CP1252 text of the archive as UTF-8 that cannot move the terminal's cursor or colours.
std::string Printable(std::string_view cp1252);
// The same for a UTF-8 text (the engine's target paths).
std::string PrintableUtf8(std::string_view utf8);

// "1 file", "2 files".
std::string CountText(std::size_t n, const char* one, const char* many);

// A place in the archive, to put a failure in its context: the volume, the offset of the record
// and the record itself, and the file whose data was read last.
struct ArchivePlace {
    std::string volume;      // host path
    std::int64_t offset = 0; // where the record begins in its volume
    std::size_t record = 0;  // 1 for the first record of the archive; 0 the header
    std::string name;        // the record's name, printable, when known
    std::string file;        // the file whose data was read last, printable, when known

    // "VOLUME, offset N, record R (NAME) (in or after FILE)"; "VOLUME, offset N, header".
    std::string Describe() const;
};

// Rethrows the failure in flight with `context` in front of its message.
[[noreturn]] void RethrowIn(const std::string& context);

// The one rule for a continuation volume: the tool looks for it beside the first and asks for
// no disk, so a missing one (`winVolume`, the very file the reader would open) fails the archive
// with its host name, and so does one that is no regular file, named for what it is.
void ExpectVolume(const std::string& winVolume);

// Opens the volume a volume-change record leads to, by the rule above.
void FollowVolumeChange(VolumeReader& volumes, const std::string& recordName);

} // namespace setup::tool
