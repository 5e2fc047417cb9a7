// The messages of the engine's error codes.
#include "archive/format/ErrorCodes.h"

namespace setup {

// Maps an engine error code to its fixed English text, keeping no state. ecNone and numbers
// outside the table share the default branch, so an empty result means that the code has no
// message.
std::string BackupErrorMessage(int code) {
    switch (code) {
    case ecCannotReadFile:
        return "Cannot read file";
    case ecOverwriteFailed:
        return "Overwriting file failed";
    case ecCannotReadArchive:
        return "Cannot read archive";
    case ecCannotWriteArchive:
        return "Cannot write to archive";
    case ecInvalidArchiveType:
        return "Invalid archive type";
    case ecCompression:
        return "Compression error";
    case ecFileIdTempFile:
        return "Cannot create temporary file to save the file IDs";
    default:
        return {};
    }
}

} // namespace setup
