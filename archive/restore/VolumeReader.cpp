// Volume names and the volume reader.
#include "archive/restore/VolumeReader.h"

#include <cstdio>

#include "archive/format/ArchiveFormat.h"
#include "platform/Cp1252.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/WinPath.h"

namespace setup {

namespace {

// The three stored bytes of the volume number (fewer when the name is shorter).
std::string_view NumberBytes(std::string_view recordName) {
    return recordName.size() > 9 ? recordName.substr(9, 3) : std::string_view();
}

} // namespace

std::string VolumeChangeName(int number) {
    char record[24];
    std::snprintf(record, sizeof record, "NEXT:DISK%03d", number % 1000);
    return record;
}

std::string VolumeNumberText(std::string_view recordName) {
    return Cp1252ToUtf8(NumberBytes(recordName));
}

std::string DiskText(std::string_view recordName) {
    std::string_view bytes = NumberBytes(recordName);
    const auto first = bytes.find_first_not_of('0');
    bytes.remove_prefix(first == std::string_view::npos ? bytes.size() : first);
    return Cp1252ToUtf8(bytes);
}

std::string NextVolumeName(std::string_view currentVolume, std::string_view recordName) {
    return ChangeFileExt(currentVolume, "." + VolumeNumberText(recordName));
}

bool BeginsAsContinuationVolume(const std::string& hostPath) {
    try {
        FileStream volume = FileStream::OpenHost(hostPath, FileMode::OpenRead);
        ReadMethodTag(volume);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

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
    ++index_;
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

void VolumeReader::Advance(std::string_view recordName) {
    Advance(recordName, [](const std::string& next) {
        if (!FileExists(next)) {
            throw Exception("The volume " + next + " is missing");
        }
        return true;
    });
}

} // namespace setup
