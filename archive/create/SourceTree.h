// The source tree: the regular files below a host folder, each with the Windows name it is
// stored under. The first stage of the archive writer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DosDate.h"

namespace setup {

// What the archive writer tells its caller while it works.
struct ArchiveEvents {
    // Something was skipped or adjusted (a link, a special file, a clamped date).
    std::function<void(const std::string& message)> warning;
    // Bytes of file data packed so far, of `total`.
    std::function<void(std::int64_t done, std::int64_t total)> progress;
};

// One file to archive, as collected from the source folder.
struct SourceFile {
    std::string hostPath;    // where to read it
    std::string displayPath; // its path below the source folder (UTF-8), for messages
    std::string name;        // record name: the Windows path in CP1252
    DosDateTime date = 0;
    std::int64_t size = 0;
};

// `root` as it stands before the names: drive letter, ":\" and its folders, each followed by
// '\' ('/' is taken as '\', repeated separators collapse). nullopt when it is not a drive-rooted
// Windows path, or a folder name is ".", "..", or holds a character Windows refuses in names.
std::optional<std::string> NormalRoot(std::string_view root);
// The default root of a source folder (a host path): C:\ and the folder's own name.
std::string DefaultRoot(const std::string& sourceDir);

// The regular files below `sourceDir` (a host path), sorted by path, named `root` (as
// NormalRoot gives it) followed by their path below the folder. Raises Exception for a name
// that code page 1252 cannot hold, for a name with '\' or ':' (they would restore elsewhere)
// and for an unreadable folder; warns of a name that Windows cannot hold as it is (a character
// it refuses, a trailing dot or space, a device name such as CON).
std::vector<SourceFile> CollectSourceFiles(const std::string& sourceDir, const std::string& root,
                                           const ArchiveEvents& events = {});

} // namespace setup
