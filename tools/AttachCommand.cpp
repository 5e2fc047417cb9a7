// setup-archive attach: a setup program and a one-volume archive made into one file.
#include <iostream>
#include <memory>
#include <vector>

#include "ArchiveCommands.h"
#include "CommandSupport.h"
#include "ExitCodes.h"
#include "archive/format/AppendedArchive.h"
#include "archive/format/ArchiveFormat.h"
#include "archive/restore/DecodeState.h"
#include "archive/restore/RecordSource.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/TreeWalk.h"

namespace setup::tool {

namespace {

// Reads the archive's structure through to its end record: a damaged archive is not attached,
// and one that runs on to a further volume cannot be, since a single file holds one volume.
void ExpectOneWholeVolume(const std::string& archive) {
    FileStream file = FileStream::OpenHost(archive, FileMode::OpenRead);
    if (ProbeAppended(file, false).kind != AppendedKind::None) {
        throw Exception("cannot attach " + archive +
                        ": it is a setup program; give the archive it was made from");
    }
    file.SetPosition(0);
    ArchivePlace at;
    at.volume = archive;
    bool runsOn = false;
    try {
        ReadArchiveHeader(file);
        SequentialRecords records(file);
        RecordSteps steps;
        steps.atRecord = [&](std::int64_t offset) {
            at.offset = offset;
            ++at.record;
        };
        steps.file = [&](const RecordHead& head) {
            at.name = Printable(head.name);
            ReadPastBlock(records);
        };
        // Thrown past the handler for damage below: an archive of several volumes is whole.
        struct RunsOn {};
        steps.volumeChange = [&](const RecordHead&) { throw RunsOn{}; };
        try {
            WalkRecords(records, steps);
        } catch (const RunsOn&) {
            runsOn = true;
        }
    } catch (const std::exception&) {
        RethrowIn("cannot attach " + archive + ": damaged archive at " + at.Describe());
    }
    if (runsOn) {
        throw Exception("cannot attach " + archive +
                        ": it runs on to further volumes; a single file carries an archive of "
                        "one volume (create it without --volume-size)");
    }
    if (file.Position() != file.Size()) {
        throw Exception("cannot attach " + archive + ": " +
                        std::to_string(file.Size() - file.Position()) +
                        " bytes follow its end record");
    }
}

void CopyBytes(Stream& from, Stream& to, std::int64_t count) {
    std::vector<unsigned char> buffer(1 << 16);
    while (count > 0) {
        const std::int64_t n =
            std::min<std::int64_t>(count, static_cast<std::int64_t>(buffer.size()));
        from.ReadBuffer(buffer.data(), n);
        to.WriteBuffer(buffer.data(), n);
        count -= n;
    }
}

} // namespace

int RunAttach(const AttachArgs& args) {
    for (const std::string* input : {&args.program, &args.archive}) {
        if (HostKind(*input, true) != HostFileKind::Regular) {
            throw Exception("cannot attach: no file " + *input);
        }
    }
    ExpectArchiveAt(args.archive);
    ExpectOneWholeVolume(args.archive);

    FileStream program = FileStream::OpenHost(args.program, FileMode::OpenRead);
    const AppendedProbe probe = ProbeAppended(program, false);
    if (ExecutableImageEnd(program) < 0) {
        throw Exception("cannot attach to " + args.program + ": it is no Windows or Linux program");
    }
    if (probe.kind != AppendedKind::None) {
        throw Exception("cannot attach to " + args.program +
                        ": it carries an archive already (or bytes after its image)");
    }
    // A signature covers the image as it was signed: attached after it, the archive would break
    // it. The single file takes the image without it, to be signed as a whole.
    const bool signedProgram = probe.payloadEnd != program.Size();
    if (!signedProgram && probe.imageEnd != program.Size()) {
        throw Exception("cannot attach to " + args.program + ": the program is cut short");
    }

    // Written aside and named when whole, so that no cut single file ever lies under its name.
    const std::string part = args.output + ".part";
    try {
        FileStream archive = FileStream::OpenHost(args.archive, FileMode::OpenRead);
        FileStream out = FileStream::OpenHost(part, FileMode::Create);
        AppendedArchive appended;
        appended.offset = probe.imageEnd;
        appended.length = archive.Size();
        program.SetPosition(0);
        if (signedProgram) {
            CopyBytes(program, out, probe.signatureEntryAt);
            const unsigned char none[8] = {};
            out.WriteBuffer(none, sizeof none);
            program.SetPosition(probe.signatureEntryAt + 8);
            CopyBytes(program, out, appended.offset - probe.signatureEntryAt - 8);
        } else {
            CopyBytes(program, out, appended.offset);
        }
        appended.crc = RangeCrc(archive, 0, appended.length);
        archive.SetPosition(0);
        CopyBytes(archive, out, appended.length);
        const std::vector<unsigned char> trailer = TrailerBytes(appended);
        out.WriteBuffer(trailer.data(), static_cast<std::int64_t>(trailer.size()));
    } catch (const std::exception& e) {
        RemoveHostFile(part);
        throw Exception("cannot write " + part + ": " + e.what());
    }
    if (const std::string why = CopyHostPermissions(args.program, part); !why.empty()) {
        RemoveHostFile(part);
        throw Exception("cannot make " + part + " a program: " + why);
    }
    if (const std::string why = RenameHostFile(part, args.output); !why.empty()) {
        RemoveHostFile(part);
        throw Exception("cannot name " + part + " " + args.output + ": " + why);
    }
    if (signedProgram) {
        std::cerr << "setup-archive: warning: " << args.program
                  << " is signed; its signature is left out of " << args.output
                  << ": sign the single file\n";
    }
    return kExitOk;
}

} // namespace setup::tool
