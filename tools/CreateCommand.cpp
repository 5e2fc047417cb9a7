// setup-archive create: the archive writer with warnings, progress and interrupts.
#include <iostream>

#include "ArchiveCommands.h"
#include "CommandSupport.h"
#include "ExitCodes.h"
#include "Interrupt.h"
#include "ProgressLine.h"

namespace setup::tool {

int RunCreate(const CreateArgs& args) {
    ProgressLine progress(ProgressWanted());
    // An interrupt unwinds the writer from its next progress step (about one a megabyte, and
    // none after the end record), which removes the volumes written: a cut archive must not be
    // left looking like one.
    CatchInterrupts();
    ArchiveEvents events;
    events.warning = [&](const std::string& message) {
        progress.Finish();
        std::cerr << "setup-archive: warning: " << message << '\n';
    };
    events.progress = [&](std::int64_t done, std::int64_t total) {
        if (InterruptRequested()) {
            progress.Finish();
            throw Interrupted();
        }
        progress.Update(done, total);
    };
    const ArchiveResult result = CreateArchive(args.archive, args.source, args.options, events);
    progress.Finish();
    std::cout << args.archive << ": " << CountText(result.files, "file", "files") << ", "
              << result.totalSize << " bytes, packed into " << result.archiveBytes << " bytes";
    if (result.volumes.size() > 1) {
        std::cout << " in " << result.volumes.size() << " volumes";
    }
    std::cout << '\n';
    return kExitOk;
}

} // namespace setup::tool
