// The archive writer: packs a host folder into a setup archive (deflate or LZRW1-KH, volumes).
//
// What it writes, volume by volume:
//   first volume   header (title, total size, reserved 0), then records
//   file record    name (the root and the file's path below the source folder, CP1252), DOS
//                  date, one data block
//   data block     "EC2": entries of at most 16384 input bytes, each a complete zlib stream or
//                  stored when compression does not pay; "ECS": chunks of at most 32768 input
//                  bytes with the block's byte count T before them
//   volume change  after a complete block, "NEXT:DISKnnn"; the next volume opens with a block
//                  of the same method carrying the rest of that file (possibly nothing)
//   last volume    closed by the end record
// No file-list record is written. Only regular files are archived: symbolic links are never
// followed (a link is skipped with a warning, whatever it points to), other special files are
// skipped with a warning, and empty folders have no record in this format.
//
// The road, one stage per place: the source tree (SourceTree) → pieces of its files
// (PieceReader) → packed pieces (PackPool; every piece packs the same on any worker, so the
// archive does not depend on the number of jobs) → framed data blocks (BlockFramer, beside the
// readers in ArchiveFormat) → volumes (VolumeSet), split where VolumePlan says. This file ties
// them together.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/create/PackLevel.h"
#include "archive/create/SourceTree.h"
#include "archive/create/VolumeOutput.h"
#include "archive/create/VolumePlan.h"
#include "archive/format/ArchiveFormat.h"
#include "platform/Exceptions.h"

namespace setup {

// Most packing workers: each holds a compressor's state (about 256 KiB for deflate) and two
// pieces in flight, so memory stays within a few MiB at this many.
inline constexpr int kMaxJobs = 16;

struct ArchiveOptions {
    DataMethod method = DataMethod::Deflate;
    // See PackLevel.
    PackLevel level = PackLevel::Fastest;
    // Largest size of one volume in bytes; 0 puts everything into one volume.
    std::int64_t maxSize = 0;
    // Header text (UTF-8; written in CP1252).
    std::string title;
    // The Windows folder the names are stored under (UTF-8, drive-rooted, "C:\Talvern"); empty
    // for the default, C:\ and the source folder's own name.
    std::string root;
    // Packing workers, 1 to kMaxJobs; 0 for one per processor the process may run on (its
    // affinity; at most kMaxJobs).
    int jobs = 0;
};

struct ArchiveResult {
    std::vector<std::string> volumes; // host paths, first volume first
    std::int32_t totalSize = 0;
    std::size_t files = 0;
    std::int64_t archiveBytes = 0; // all volumes together
};

// Writes `files` into the archive whose first volume is `archivePath` (a host path); further
// volumes get the names the restore engine looks for beside it. Raises Exception for a total
// above 2^31-1 bytes, a volume size too small, more than 999 volumes or a file that changed
// while it was read, and EArchiveWriteError when a volume cannot be written. After a failure
// the volumes created by the call are removed; after success, the volumes an earlier, longer
// archive of the same name left after the last one (with a warning for each).
ArchiveResult WriteArchive(const std::string& archivePath, const SourceList& files,
                           const ArchiveOptions& options, const ArchiveEvents& events = {});
ArchiveResult WriteArchive(const std::string& archivePath, const std::vector<SourceFile>& files,
                           const ArchiveOptions& options, const ArchiveEvents& events = {});

// CollectSourceFiles and WriteArchive in one, refusing a root that NormalRoot refuses and an
// archive inside its own source folder.
ArchiveResult CreateArchive(const std::string& archivePath, const std::string& sourceDir,
                            const ArchiveOptions& options, const ArchiveEvents& events = {});

} // namespace setup
