// The volume reader.
#include "archive/restore/VolumeReader.h"

#include "platform/Exceptions.h"
#include "platform/FileSystem.h"

namespace setup {

VolumeReader::VolumeReader(std::string firstVolume)
    : name_(std::move(firstVolume)),
      file_(std::make_unique<FileStream>(name_, FileMode::OpenRead)) {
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
    file_ = std::make_unique<FileStream>(name_, FileMode::OpenRead);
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
