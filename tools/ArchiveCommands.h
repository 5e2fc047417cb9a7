// The commands of setup-archive: create (the archive writer), list and test (the archive
// structure and the engine's decoders) and extract (the engine's restore run).
#pragma once

#include <string>

#include "archive/create/ArchiveWriter.h"
#include "archive/restore/backup.h"

namespace setup::tool {

struct CreateArgs {
    std::string archive; // host paths
    std::string source;
    ArchiveOptions options;
};

struct ExtractArgs {
    std::string archive; // host paths
    std::string dest;
    TRestoreMode mode = rmAll;
    bool fullPath = false;
};

struct AttachArgs {
    std::string program; // host paths
    std::string archive;
    std::string output;
};

// Each returns the tool's exit code (ExitCodes.h: done, or the archive is damaged or the restore
// returned false); failures they do not expect raise with their context, and main maps them.
int RunCreate(const CreateArgs& args);
int RunList(const std::string& archive);
int RunTest(const std::string& archive);
int RunExtract(const ExtractArgs& args);
int RunAttach(const AttachArgs& args);

} // namespace setup::tool
