// The engine's error codes and their fixed messages, for both roads: the restore run reports
// them, the archive writer raises with their texts.
#pragma once

#include <string>

namespace setup {

// The restore engine's error codes. Restoring records only ecCannotReadFile and ecCompression;
// the others name the rest of the table.
enum TBackupErrorCode : int {
    ecNone = 0,
    ecCannotReadFile = 1,
    ecOverwriteFailed = 2,
    ecCannotReadArchive = 3,
    ecCannotWriteArchive = 4,
    ecInvalidArchiveType = 5,
    ecCompression = 6,
    ecFileIdTempFile = 7,
};

// The fixed message of an error code; empty for codes outside 1..7.
std::string BackupErrorMessage(int code);

} // namespace setup
