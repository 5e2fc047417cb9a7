// The source tree: the regular files below a host folder and their names in the archive.
#include "archive/create/SourceTree.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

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

std::string DefaultRoot(const std::string& sourceDir) {
    return "C:\\" + HostBaseName(AbsoluteHostPath(sourceDir));
}

std::string SourceTree::RelPath(const Entry& e) const {
    std::string rel = folders_[e.folder].rel;
    rel.append(Leaf(e));
    return rel;
}

SourceFile SourceTree::File(std::size_t i) const {
    const Entry& e = files_[i];
    SourceFile file;
    file.hostPath = folders_[e.folder].host;
    if (!folders_[e.folder].whole) {
        file.hostPath.append(Leaf(e));
    }
    file.displayPath = RelPath(e);
    std::string below = file.displayPath;
    std::replace(below.begin(), below.end(), '/', '\\');
    // Collecting the tree made sure that the name converts.
    file.name = root_ + Utf8ToCp1252(below).value_or(std::string());
    file.date = e.date;
    file.size = e.size;
    return file;
}

namespace {

// a1 a2 against b1 b2, each pair read as one text, byte by byte (unsigned, as std::string).
bool PairLess(std::string_view a1, std::string_view a2, std::string_view b1, std::string_view b2) {
    const std::size_t an = a1.size() + a2.size(), bn = b1.size() + b2.size();
    for (std::size_t i = 0; i < an && i < bn; ++i) {
        const auto a = static_cast<unsigned char>(i < a1.size() ? a1[i] : a2[i - a1.size()]);
        const auto b = static_cast<unsigned char>(i < b1.size() ? b1[i] : b2[i - b1.size()]);
        if (a != b) {
            return a < b;
        }
    }
    return an < bn;
}

} // namespace

SourceTree CollectSourceTree(const std::string& sourceDir, const std::string& root,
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

    SourceTree tree;
    tree.root_ = *rootCp1252;
    // Folders by their host prefix; the files of one folder mostly come one after another.
    std::unordered_map<std::string, std::uint32_t> folderOf;
    std::uint32_t lastFolder = 0;
    WalkHostTree(sourceDir, [&](TreeEntry& entry) {
        switch (entry.kind) {
        case HostFileKind::SymbolicLink:
            warn("Skipped the symbolic link " + entry.relPath);
            return;
        case HostFileKind::Directory:
        case HostFileKind::Missing:
            return;
        case HostFileKind::Other:
            warn("Skipped the special file " + entry.relPath);
            return;
        case HostFileKind::Regular:
            break;
        }
        const std::size_t slash = entry.relPath.rfind('/');
        const std::size_t leafAt = slash == std::string::npos ? 0 : slash + 1;
        const std::string_view leaf = std::string_view(entry.relPath).substr(leafAt);
        std::string_view host = entry.hostPath;
        const std::string_view rel = std::string_view(entry.relPath).substr(0, leafAt);
        // The host path ends with the name as it stands below the folder; where it does not,
        // the whole host path is the file's folder entry.
        const bool whole = !host.ends_with(leaf);
        if (!whole) {
            host.remove_suffix(leaf.size());
        }
        const auto matches = [&](const SourceTree::Folder& f) {
            return f.whole == whole && f.host == host && f.rel == rel;
        };
        if (tree.folders_.empty() || !matches(tree.folders_[lastFolder])) {
            std::string key(host);
            key += '\0';
            key.append(rel);
            key += whole ? '*' : '=';
            const auto [it, added] = folderOf.try_emplace(
                std::move(key), static_cast<std::uint32_t>(tree.folders_.size()));
            if (added) {
                tree.folders_.push_back({std::string(host), std::string(rel), whole});
            }
            lastFolder = it->second;
        }
        if (tree.leaves_.size() + leaf.size() > std::numeric_limits<std::uint32_t>::max() ||
            tree.files_.size() >= std::numeric_limits<std::uint32_t>::max()) {
            throw Exception("The source folder " + sourceDir + " holds too many files");
        }
        SourceTree::Entry file;
        file.folder = lastFolder;
        file.leaf = static_cast<std::uint32_t>(tree.leaves_.size());
        file.leafSize = static_cast<std::uint32_t>(leaf.size());
        tree.leaves_.append(leaf);
        file.size = entry.size;
        bool clamped = false;
        file.date = DosDateTimeFromTime(entry.modified, &clamped);
        if (clamped) {
            warn("The date of " + entry.relPath +
                 " lies outside 1980 to 2107; it is stored as the nearest one");
        }
        tree.files_.push_back(file);
    });
    tree.files_.shrink_to_fit();
    tree.leaves_.shrink_to_fit();

    std::sort(tree.files_.begin(), tree.files_.end(),
              [&](const SourceTree::Entry& a, const SourceTree::Entry& b) {
                  const std::string_view ra = tree.folders_[a.folder].rel;
                  const std::string_view rb = tree.folders_[b.folder].rel;
                  if (a.folder == b.folder || ra == rb) {
                      return tree.Leaf(a) < tree.Leaf(b);
                  }
                  return PairLess(ra, tree.Leaf(a), rb, tree.Leaf(b));
              });
    // The names as Windows compares them, a hash and an index per file, not the names: memory
    // stays a small constant per file. Equal hashes are compared in full, and each name that
    // Windows holds as one with an earlier one is told with that one.
    const auto folded = [&](const SourceTree::Entry& file) -> std::optional<std::string> {
        std::string below = tree.RelPath(file);
        std::replace(below.begin(), below.end(), '/', '\\');
        const auto name = Utf8ToCp1252(below);
        return name ? std::optional<std::string>(FoldCp1252Case(*name)) : std::nullopt;
    };
    std::vector<std::pair<std::size_t, std::uint32_t>> hashes;
    hashes.reserve(tree.files_.size());
    for (std::size_t i = 0; i < tree.files_.size(); ++i) {
        if (const auto name = folded(tree.files_[i])) {
            hashes.emplace_back(std::hash<std::string>{}(*name), static_cast<std::uint32_t>(i));
        }
    }
    std::sort(hashes.begin(), hashes.end());
    std::unordered_map<std::uint32_t, std::uint32_t> sameAs; // a later file -> the earlier one
    for (std::size_t a = 0; a < hashes.size(); ++a) {
        for (std::size_t b = a + 1; b < hashes.size() && hashes[b].first == hashes[a].first; ++b) {
            if (!sameAs.count(hashes[b].second) &&
                folded(tree.files_[hashes[a].second]) == folded(tree.files_[hashes[b].second])) {
                sameAs.emplace(hashes[b].second, hashes[a].second);
            }
        }
    }
    hashes.clear();
    hashes.shrink_to_fit();

    std::vector<std::string> unwritable; // every name code page 1252 cannot hold, told at once
    for (std::size_t i = 0; i < tree.files_.size(); ++i) {
        const auto& file = tree.files_[i];
        const std::string displayPath = tree.RelPath(file);
        if (!EveryComponentHasWindowsName(displayPath)) {
            throw Exception("The name " + displayPath +
                            " holds '\\' or ':', which separate Windows paths; rename it");
        }
        if (const std::string problem = WindowsPathProblem(displayPath); !problem.empty()) {
            warn("The name " + displayPath + " cannot be restored on Windows as it is: " + problem);
        }
        std::string below = displayPath;
        std::replace(below.begin(), below.end(), '/', '\\');
        const auto name = Utf8ToCp1252(below);
        if (!name) {
            unwritable.push_back(root + below);
            continue;
        }
        if (const auto same = sameAs.find(static_cast<std::uint32_t>(i)); same != sameAs.end()) {
            warn("The name " + displayPath +
                 " cannot be restored on Windows as it is: it differs from " +
                 tree.RelPath(tree.files_[same->second]) +
                 " only in case, and Windows holds the two as one file");
        }
        if (rootCp1252->size() + name->size() >
            static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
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
    return tree;
}

std::vector<SourceFile> CollectSourceFiles(const std::string& sourceDir, const std::string& root,
                                           const ArchiveEvents& events) {
    const SourceTree tree = CollectSourceTree(sourceDir, root, events);
    std::vector<SourceFile> files;
    files.reserve(tree.Count());
    for (std::size_t i = 0; i < tree.Count(); ++i) {
        files.push_back(tree.File(i));
    }
    return files;
}

} // namespace setup
