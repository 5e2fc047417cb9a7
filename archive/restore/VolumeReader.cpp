// The volume reader.
#include "archive/restore/VolumeReader.h"

#include "platform/Exceptions.h"
#include "platform/FileSystem.h"

namespace setup {

VolumeReader::VolumeReader(std::string firstVolume)
    : name_(std::move(firstVolume)),
      file_(std::make_unique<FileStream>(name_, FileMode::OpenRead)) {
    read_.insert(name_);
}

void VolumeReader::OpenNext(const std::string& volume) {
    file_.reset();
    if (!read_.insert(volume).second) {
        throw Exception("Damaged archive: volume " + volume + " is asked for a second time");
    }
    name_ = volume;
    file_ = std::make_unique<FileStream>(name_, FileMode::OpenRead);
}

bool VolumeReader::Advance(std::string_view recordName,
                           const std::function<bool(const std::string& next)>& ask) {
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
