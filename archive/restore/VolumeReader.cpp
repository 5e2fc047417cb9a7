// The volume reader.
#include "archive/restore/VolumeReader.h"

#include "platform/DriveMap.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/TreeWalk.h"

namespace setup {

std::string WhyNoVolume(const std::string& volume) {
    if (const auto host = CurrentDriveMap().ToHost(volume)) {
        if (const std::string kind = HostKindName(*host); !kind.empty()) {
            return "is " + kind + ", not a file";
        }
    }
    return FileExists(volume) ? std::string() : "is missing";
}

VolumeReader::VolumeReader(std::string firstVolume)
    : name_(std::move(firstVolume)), file_(OpenVolume(name_)) {
    read_.insert(name_);
    const AppendedProbe probe = ProbeAppended(*file_, true);
    file_->SetPosition(0);
    switch (probe.kind) {
    case AppendedKind::None:
        break;
    case AppendedKind::Damaged:
        throw Exception("Damaged archive: " + name_ + " carries a setup archive that " + probe.why +
                        ".");
    case AppendedKind::Whole:
        appended_ = true;
        view_ = std::make_unique<RangeStream>(*file_, probe.archive.offset, probe.archive.length);
        break;
    }
}

std::unique_ptr<FileStream> VolumeReader::OpenVolume(const std::string& volume) {
    // A regular file only, opened without waiting: a named pipe put in a volume's place would
    // hold every reader for ever, a device would be read as an archive without end.
    return std::make_unique<FileStream>(volume, FileMode::ReadRegular);
}

void VolumeReader::OpenNext(const std::string& volume) {
    Close();
    if (appended_) {
        // A single file holds one volume; the record names one that no medium carries.
        throw Exception("Damaged archive: the setup archive in " + name_ +
                        " runs on to a further volume, which a single-file medium cannot have.");
    }
    if (!read_.insert(volume).second) {
        throw Exception("Damaged archive: volume " + volume + " is asked for a second time");
    }
    name_ = volume;
    file_ = OpenVolume(name_);
}

bool VolumeReader::Advance(std::string_view recordName,
                           const std::function<bool(const std::string& next)>& ask) {
    if (appended_) {
        OpenNext(NextName(recordName));
    }
    Close();
    const std::string next = NextName(recordName);
    do {
        if (!ask(next)) {
            return false;
        }
    } while (!FileExists(next));
    OpenNext(next);
    return true;
}

} // namespace setup
