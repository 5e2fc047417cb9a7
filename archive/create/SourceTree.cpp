// The source tree: the regular files below a host folder and their names in the archive.
#include "archive/create/SourceTree.h"

#include <algorithm>
#include <limits>
#include <map>

#include "platform/Cp1252.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/TreeWalk.h"
#include "platform/WinPath.h"
#include "platform/WindowsNames.h"

namespace setup {

namespace {

// Whether each '/'-separated component of a host path below the source folder can stand in a
// Windows path as it is.
bool EveryComponentHasWindowsName(std::string_view relPath) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = relPath.find('/', start);
        if (!HasWindowsName(relPath.substr(start, end - start))) {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

// Why Windows cannot hold a name (one component) as it is; empty when it can. Such a file
// restores on this host, but on Windows it cannot be made, is made under another name, or is
// written to a device.
std::string WindowsNameProblem(std::string_view name) {
    switch (CheckWindowsName(name)) {
    case WindowsNameFault::RefusedCharacter:
        return "holds a character that Windows refuses in names";
    case WindowsNameFault::DroppedEnd:
        return "ends in a dot or a space, which Windows drops";
    case WindowsNameFault::DeviceName:
        return "is the name of a device on Windows";
    case WindowsNameFault::None:
        break;
    }
    return {};
}

// The first problem of the components of a path below the source folder, with the component.
std::string WindowsPathProblem(std::string_view relPath) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = relPath.find('/', start);
        const std::string_view name = relPath.substr(start, end - start);
        if (const std::string problem = WindowsNameProblem(name); !problem.empty()) {
            std::string text(1, '\'');
            text.append(name).append("' ").append(problem);
            return text;
        }
        if (end == std::string_view::npos) {
            return {};
        }
        start = end + 1;
    }
}

} // namespace

std::optional<std::string> NormalRoot(std::string_view root) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (root.size() < 3 ||
        !((root[0] >= 'A' && root[0] <= 'Z') || (root[0] >= 'a' && root[0] <= 'z')) ||
        root[1] != ':' || !separator(root[2])) {
        return std::nullopt;
    }
    std::string normal(root.substr(0, 2));
    normal += '\\';
    std::size_t i = 3;
    while (i < root.size()) {
        if (separator(root[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < root.size() && !separator(root[end])) {
            ++end;
        }
        const std::string_view folder = root.substr(i, end - i);
        if (folder == "." || folder == ".." ||
            std::any_of(folder.begin(), folder.end(), IsRefusedNameCharacter)) {
            return std::nullopt;
        }
        normal.append(folder);
        normal += '\\';
        i = end;
    }
    return normal;
}

namespace {

// A CP1252 name as Windows compares names: without regard to case, beyond ASCII too.
std::string FoldCp1252Case(std::string name) {
    for (char& c : name) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7)) {
            c = static_cast<char>(b - 0x20);
        } else if (b == 0x9A || b == 0x9C || b == 0x9E) { // š œ ž
            c = static_cast<char>(b - 0x10);
        } else if (b == 0xFF) { // ÿ
            c = static_cast<char>(0x9F);
        }
    }
    return name;
}

} // namespace

std::string DefaultRoot(const std::string& sourceDir) {
    return "C:\\" + HostBaseName(AbsoluteHostPath(sourceDir));
}

std::vector<SourceFile> CollectSourceFiles(const std::string& sourceDir, const std::string& root,
                                           const ArchiveEvents& events) {
    const auto warn = [&](const std::string& message) {
        if (events.warning) {
            events.warning(message);
        }
    };
    const auto rootCp1252 = Utf8ToCp1252(root);
    if (!rootCp1252) {
        throw Exception("The root " + root + " cannot be written in code page 1252");
    }

    std::vector<SourceFile> files;
    for (TreeEntry& entry : WalkHostTree(sourceDir)) {
        switch (entry.kind) {
        case HostFileKind::SymbolicLink:
            warn("Skipped the symbolic link " + entry.relPath);
            continue;
        case HostFileKind::Directory:
        case HostFileKind::Missing:
            continue;
        case HostFileKind::Other:
            warn("Skipped the special file " + entry.relPath);
            continue;
        case HostFileKind::Regular:
            break;
        }
        SourceFile file;
        file.hostPath = std::move(entry.hostPath);
        file.displayPath = std::move(entry.relPath);
        file.size = entry.size;
        bool clamped = false;
        file.date = DosDateTimeFromTime(entry.modified, &clamped);
        if (clamped) {
            warn("The date of " + file.displayPath +
                 " lies outside 1980 to 2107; it is stored as the nearest one");
        }
        files.push_back(std::move(file));
    }

    std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) {
        return a.displayPath < b.displayPath;
    });
    std::vector<std::string> unwritable; // every name code page 1252 cannot hold, told at once
    std::map<std::string, std::string> folded; // a name as Windows compares it, and whose it is
    for (auto& file : files) {
        if (!EveryComponentHasWindowsName(file.displayPath)) {
            throw Exception("The name " + file.displayPath +
                            " holds '\\' or ':', which separate Windows paths; rename it");
        }
        if (const std::string problem = WindowsPathProblem(file.displayPath); !problem.empty()) {
            warn("The name " + file.displayPath +
                 " cannot be restored on Windows as it is: " + problem);
        }
        std::string below = file.displayPath;
        std::replace(below.begin(), below.end(), '/', '\\');
        const auto name = Utf8ToCp1252(below);
        if (!name) {
            unwritable.push_back(root + below);
            continue;
        }
        file.name = *rootCp1252 + *name;
        if (const auto [at, fresh] = folded.emplace(FoldCp1252Case(file.name), file.displayPath);
            !fresh) {
            warn("The name " + file.displayPath +
                 " cannot be restored on Windows as it is: it differs from " + at->second +
                 " only in case, and Windows holds the two as one file");
        }
        if (file.name.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            throw Exception("The name " + root + below + " is too long for an archive");
        }
    }
    if (unwritable.size() == 1) {
        throw Exception("The name " + unwritable.front() + " cannot be written in code page 1252");
    }
    if (!unwritable.empty()) {
        std::string list;
        for (const auto& name : unwritable) {
            list += "\n  " + name;
        }
        throw Exception(std::to_string(unwritable.size()) +
                        " names cannot be written in code page 1252:" + list);
    }
    return files;
}

} // namespace setup
