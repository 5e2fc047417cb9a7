// Volume names and the volume reader.
#include "archive/VolumeReader.h"

#include <cstdio>

#include "archive/ArchiveFormat.h"
#include "platform/Cp1252.h"
#include "platform/DriveMap.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/TreeWalk.h"
#include "platform/WinPath.h"

namespace setup {

namespace {

// The three stored bytes of the volume number (fewer when the name is shorter).
std::string_view NumberBytes(std::string_view recordName) {
    // "NEXT:DISK" takes up nine characters, so NEXT:DISK012 yields "012". The size test matters
    // because substr throws std::out_of_range when its start lies past the end.
    return recordName.size() > 9 ? recordName.substr(9, 3) : std::string_view();
}

} // namespace

std::string VolumeChangeName(int number) {
    char record[24];
    // The remainder keeps a large number to three digits, so 1002 is written as 002.
    std::snprintf(record, sizeof record, "NEXT:DISK%03d", number % 1000);
    return record;
}

std::string VolumeNumberText(std::string_view recordName) {
    return Cp1252ToUtf8(NumberBytes(recordName));
}

std::string DiskText(std::string_view recordName) {
    std::string_view bytes = NumberBytes(recordName);
    const auto first = bytes.find_first_not_of('0');
    // For "012" this drops one zero and leaves "12". When there are only zeros nothing is found,
    // and the whole text goes, giving an empty string.
    bytes.remove_prefix(first == std::string_view::npos ? bytes.size() : first);
    return Cp1252ToUtf8(bytes);
}

std::string NextVolumeName(std::string_view currentVolume, std::string_view recordName) {
    return ChangeFileExt(currentVolume, "." + VolumeNumberText(recordName));
}

bool BeginsAsContinuationVolume(const std::string& hostPath) {
    try {
        FileStream volume = FileStream::OpenHost(hostPath, FileMode::ReadRegular);
        // The tag's value is dropped; only whether reading it raises decides the answer.
        ReadMethodTag(volume);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string WhyNoVolume(const std::string& volume) {
    const auto host = CurrentDriveMap().ToHost(volume);
    if (host) {
        if (const std::string kind = HostKindName(*host); !kind.empty()) {
            return "is " + kind + ", not a file";
        }
    }
    return FileExists(volume) ? std::string() : "is missing";
}

VolumeReader::VolumeReader(std::string firstVolume)
    : name_(std::move(firstVolume)), file_(OpenVolume(name_)) {
    // The first volume counts as read too, so a chain that leads back to it is caught in OpenNext.
    read_.insert(name_);
}

std::unique_ptr<FileStream> VolumeReader::OpenVolume(const std::string& volume) {
    // A regular file only, opened without waiting: a named pipe put in a volume's place would
    // hold every reader for ever, a device would be read as an archive without end.
    return std::make_unique<FileStream>(volume, FileMode::ReadRegular);
}

void VolumeReader::OpenNext(const std::string& volume) {
    // The old volume is closed before the checks, so a throw from here on leaves none open.
    file_.reset();
    if (!read_.insert(volume).second) {
        throw Exception("Damaged archive: volume " + volume + " is asked for a second time");
    }
    name_ = volume;
    ++index_;
    file_ = OpenVolume(name_);
}

bool VolumeReader::Advance(std::string_view recordName,
                           const std::function<bool(const std::string& next)>& ask) {
    // Closed before asking, so that the disk can be changed while `ask` waits. The name outlives
    // the close, and NextName still needs it.
    Close();
    const std::string next = NextName(recordName);
    // `ask` runs at least once, even when the next volume is already there.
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
        if (const std::string why = WhyNoVolume(next); !why.empty()) {
            throw Exception("The volume " + next + " " + why);
        }
        return true;
    });
}

} // namespace setup
