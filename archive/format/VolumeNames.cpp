// Volume names: the volume-change record, the number it holds, the next volume's name.
#include "archive/format/VolumeNames.h"

#include <cstdio>
#include <exception>

#include "archive/format/ArchiveFormat.h"
#include "platform/Cp1252.h"
#include "platform/FileStream.h"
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
    std::string extension(1, '.');
    extension += VolumeNumberText(recordName);
    return ChangeFileExt(currentVolume, extension);
}

bool BeginsAsContinuationVolume(const std::string& hostPath) {
    try {
        FileStream volume = FileStream::OpenHost(hostPath, FileMode::ReadRegular);
        ReadMethodTag(volume);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace setup
