// The host's folder tree for the archive writer on Windows: FindFirstFileExW, with reparse points
// (symbolic links, junctions) reported as links and never entered.
#include "platform/TreeWalk.h"

#include <algorithm>
#include <filesystem>

#include "Wide.h"
#include "platform/Exceptions.h"
#include "platform/WindowsNames.h"

#include <windows.h>

namespace setup {

namespace fs = std::filesystem;

namespace {

fs::path PathOf(const std::string& utf8) {
    return fs::path(win32::Wide(utf8));
}

std::string Utf8Of(const fs::path& path) {
    return win32::Narrow(path.native());
}

HostFileKind KindOf(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return HostFileKind::SymbolicLink;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        return HostFileKind::Directory;
    }
    return (attributes & FILE_ATTRIBUTE_DEVICE) ? HostFileKind::Other : HostFileKind::Regular;
}

// FILETIME counts 100 ns steps from 1601; time_t seconds from 1970.
std::time_t TimeOf(const FILETIME& ft) {
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<std::time_t>((static_cast<std::int64_t>(ticks) - 116444736000000000LL) /
                                    10000000LL);
}

// Whether Windows takes a name in an ordinary path for something else: a device (CON, NUL.txt,
// COM1, ...) or the name without its trailing dots and spaces. Such names come from other
// systems (a Linux tree seen through Wine); an ordinary path would read the console, or another
// file, in their place.
bool ReadAsAnother(const std::wstring& name) {
    if (name.empty()) {
        return true;
    }
    const std::string utf8 = win32::Narrow(name);
    return WindowsReadName(utf8) != utf8 || IsDeviceName(utf8);
}

// The literal form of an absolute path ("\\?\C:\..."), which takes every name as it is.
fs::path Literal(const fs::path& path) {
    const std::wstring& p = path.native();
    if (p.starts_with(L"\\\\?\\")) {
        return path;
    }
    return fs::path(p.starts_with(L"\\\\") ? L"\\\\?\\UNC\\" + p.substr(2) : L"\\\\?\\" + p);
}

void Walk(const fs::path& dir, const std::wstring& relDir,
          const std::function<void(TreeEntry&)>& visit) {
    WIN32_FIND_DATAW data;
    const std::wstring pattern = (dir / L"*").native();
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            return; // an empty folder (not even "." on some file systems)
        }
        throw Exception("Cannot read the folder " + Utf8Of(dir) + ": " + win32::ErrorText(error));
    }
    std::vector<std::pair<fs::path, std::wstring>> folders;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        const fs::path path = ReadAsAnother(name) ? Literal(dir / name) : dir / name;
        const std::wstring rel = relDir.empty() ? name : relDir + L"/" + name;
        TreeEntry entry;
        entry.hostPath = Utf8Of(path);
        entry.relPath = win32::Narrow(rel);
        entry.kind = KindOf(data.dwFileAttributes);
        entry.size =
            entry.kind == HostFileKind::Regular
                ? static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                            data.nFileSizeLow)
                : 0;
        entry.modified = TimeOf(data.ftLastWriteTime);
        if (entry.kind == HostFileKind::Directory) {
            folders.emplace_back(path, rel);
        }
        visit(entry);
    } while (FindNextFileW(find, &data));
    const DWORD error = GetLastError();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES) {
        throw Exception("Cannot read the folder " + Utf8Of(dir) + ": " + win32::ErrorText(error));
    }
    for (const auto& [folder, rel] : folders) {
        Walk(folder, rel, visit);
    }
}

bool SameComponent(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

} // namespace

std::vector<TreeEntry> WalkHostTree(const std::string& root) {
    std::vector<TreeEntry> entries;
    WalkHostTree(root, [&](TreeEntry& entry) { entries.push_back(std::move(entry)); });
    return entries;
}

void WalkHostTree(const std::string& root, const std::function<void(TreeEntry&)>& visit) {
    const fs::path base = PathOf(AbsoluteHostPath(root));
    const DWORD attributes = GetFileAttributesW(base.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        throw Exception("The source folder " + root + " does not exist or is no folder");
    }
    Walk(base, L"", visit);
}

HostFileKind HostKind(const std::string& hostPath, bool followLinks) {
    const std::wstring name = win32::Wide(hostPath);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return HostFileKind::Missing;
    }
    if (!followLinks || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return KindOf(attributes);
    }
    // What the link leads to: open it (following) and ask the handle.
    HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return HostFileKind::Missing;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    return ok ? KindOf(info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT))
              : HostFileKind::Missing;
}

std::string HostKindName(const std::string& hostPath) {
    switch (HostKind(hostPath, true)) {
    case HostFileKind::Directory:
        return "a folder";
    case HostFileKind::Other:
        return "a device";
    default:
        return {};
    }
}

// As the system reads the path: "C:\Data " and "C:\Data." are the folder C:\Data.
std::string AbsoluteHostPath(const std::string& hostPath) {
    // The system's full path is normal already; a UNC path keeps its two leading separators.
    const std::wstring full = win32::FullPathName(win32::Wide(hostPath));
    return full.empty() ? Utf8Of(fs::absolute(PathOf(hostPath)).lexically_normal())
                        : win32::Narrow(full);
}

std::string CanonicalHostPath(const std::string& hostPath) {
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(PathOf(AbsoluteHostPath(hostPath)), ec);
    return ec ? AbsoluteHostPath(hostPath) : Utf8Of(canonical.lexically_normal());
}

bool HostPathInside(const std::string& path, const std::string& dir) {
    const fs::path p = PathOf(path), d = PathOf(dir);
    // Windows file names compare without regard to case.
    const auto [di, pi] = std::mismatch(
        d.begin(), d.end(), p.begin(), p.end(),
        [](const fs::path& a, const fs::path& b) { return SameComponent(a.native(), b.native()); });
    // A trailing separator of `dir` is an empty last component.
    return di == d.end() || (std::next(di) == d.end() && di->empty());
}

bool SameHostName(const std::string& a, const std::string& b) {
    return SameComponent(win32::Wide(a), win32::Wide(b));
}

std::string HostBaseName(const std::string& hostPath) {
    fs::path p = PathOf(hostPath);
    if (!p.has_filename()) {
        p = p.parent_path();
    }
    return p == p.root_path() ? std::string() : Utf8Of(p.filename());
}

void RemoveHostFile(const std::string& hostPath) noexcept {
    DeleteFileW(win32::Wide(hostPath).c_str());
}

std::string RenameHostFile(const std::string& from, const std::string& to) {
    if (MoveFileExW(win32::Wide(from).c_str(), win32::Wide(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
        return {};
    }
    return win32::ErrorText(GetLastError());
}

std::string CopyHostPermissions(const std::string&, const std::string&) {
    return {};
}

std::string DeleteHostFile(const std::string& hostPath) {
    if (DeleteFileW(win32::Wide(hostPath).c_str()) != 0) {
        return {};
    }
    const DWORD err = GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? std::string()
                                                                      : win32::ErrorText(err);
}

std::string SyncHostFolder(const std::string&) {
    return {};
}

} // namespace setup
