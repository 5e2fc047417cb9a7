// What the commands of setup-archive share.
#include "CommandSupport.h"

#include <exception>

#include "archive/format/AppendedArchive.h"
#include "platform/CommandLine.h"
#include "platform/Cp1252.h"
#include "platform/DriveMap.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "platform/TreeWalk.h"

namespace setup::tool {

bool ProgressWanted() {
    return ErrorOutputIsTerminal();
}

std::optional<std::string> ToWindowsPath(const std::string& hostPath) {
#ifdef _WIN32
    return CurrentDriveMap().ToWindows(AbsoluteHostPath(hostPath));
#else
    return CurrentDriveMap().ToWindows(hostPath);
#endif
}

std::string WindowsPathOf(const std::string& hostPath) {
    const auto win = ToWindowsPath(hostPath);
    if (!win) {
        throw Exception("The path " + hostPath + " lies on no drive");
    }
    return *win;
}

void ExpectArchiveAt(const std::string& archive) {
    switch (HostKind(archive, true)) {
    case HostFileKind::Missing:
        throw Exception("no archive " + archive);
    case HostFileKind::Directory:
        throw Exception("no archive " + archive + ": it is a folder");
    case HostFileKind::Regular:
        break;
    default:
        // A read of a pipe or a device could wait for ever, or never end.
        throw Exception("no archive " + archive + ": it is " + HostKindName(archive) +
                        ", not a file");
    }
    // A single-file medium that was cut or changed is told as such, in the user's words, before
    // anything is read from it.
    {
        FileStream file = FileStream::OpenHost(archive, FileMode::OpenRead);
        const AppendedProbe probe = ProbeAppended(file, true);
        if (probe.kind == AppendedKind::Damaged) {
            throw Exception("damaged archive: " + archive + " carries a setup archive that " +
                            probe.why + "; download it again");
        }
        if (probe.kind == AppendedKind::Whole) {
            return;
        }
    }
    // Anything else wrong with it the command reports, in its context.
    if (BeginsAsContinuationVolume(archive)) {
        throw Exception("no archive " + archive +
                        ": it is a continuation volume; give the first volume of the set");
    }
}

std::string HostPathOf(const std::string& winPath) {
    const auto host = CurrentDriveMap().ToHost(winPath);
    return host ? *host : winPath;
}

std::string Printable(std::string_view cp1252) {
    std::string out;
    for (const char c : cp1252) {
        const auto b = static_cast<unsigned char>(c);
        // Control characters, DEL and the C1 controls that the undefined bytes map to.
        const bool control =
            b < 0x20 || b == 0x7F || b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
        out += control ? std::string("?") : Cp1252ToUtf8(std::string_view(&c, 1));
    }
    return out;
}

std::string PrintableUtf8(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const bool c1 = b == 0xC2 && i + 1 < utf8.size() &&
                        static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(utf8[i + 1]) <= 0x9F;
        if (b < 0x20 || b == 0x7F || c1) {
            out += '?';
            i += c1 ? 1 : 0;
        } else {
            out += utf8[i];
        }
    }
    return out;
}

std::string ArchivePlace::Describe() const {
    std::string text =
        volume + ", offset " + std::to_string(offset) +
        (record == 0 ? std::string(", header") : ", record " + std::to_string(record));
    if (!name.empty()) {
        text += " (" + name + ")";
    }
    if (!file.empty() && file != name) { // a file's own record names it already
        text += " (in or after " + file + ")";
    }
    return text;
}

void RethrowIn(const std::string& context) {
    try {
        throw;
    } catch (const std::exception& e) {
        throw Exception(context + ": " + e.what());
    }
}

void ExpectVolume(const std::string& winVolume) {
    if (const std::string why = WhyNoVolume(winVolume); !why.empty()) {
        throw Exception("the volume " + HostPathOf(winVolume) + " " + why);
    }
}

void FollowVolumeChange(VolumeReader& volumes, const std::string& recordName) {
    const std::string number = DiskText(recordName);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        throw Exception("Damaged volume-change record " + Printable(recordName));
    }
    volumes.Advance(recordName, [](const std::string& next) {
        ExpectVolume(next);
        return true;
    });
}

std::string CountText(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace setup::tool
