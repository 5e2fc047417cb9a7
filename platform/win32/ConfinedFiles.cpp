// Folders and files below a root folder on Windows, without following a reparse point (symbolic
// link, junction) inside it. Every folder of the way is held open without delete sharing while
// the next one is looked at, so none of them can be renamed or swapped for a link meanwhile.
#include "ConfinedFiles.h"

#include <memory>
#include <utility>

#include "Exceptions.h"
#include "Wide.h"

#include <windows.h>

namespace setup {

namespace {

// A handle closed on every way out.
class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) {
            CloseHandle(h_);
        }
    }
    Handle(Handle&& other) noexcept : h_(other.Release()) {}
    Handle& operator=(Handle&& other) noexcept {
        std::swap(h_, other.h_);
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return h_; }
    HANDLE Release() {
        const HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }

private:
    HANDLE h_;
};

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Opens a folder itself (a reparse point is opened as such, not followed) and keeps others from
// deleting or renaming it while held.
Handle OpenFolder(const std::wstring& path) {
    return Handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

enum class Kind { Missing, Folder, File, Link, Other };

Kind KindOf(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
        return Kind::Other;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return Kind::Link;
    }
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Folder : Kind::File;
}

Kind KindOf(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        return Kind::Missing;
    }
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) {
        return Kind::Link;
    }
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Folder : Kind::File;
}

FileIdentity IdentityOfHandle(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
        return {};
    }
    return {info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

struct Walked {
    std::vector<Handle> held; // the folders of the way, root first
    std::wstring path;        // the last folder's path
    bool link = false;        // a link stood in the way
    // Why the system would not make the folder (access denied, say): the look that follows
    // it only finds the folder missing.
    DWORD makeError = ERROR_SUCCESS;
};

// Walks (and with `make`, creates) the folders parts[0, count) below `root`; false when one
// cannot be made or opened, or is no plain folder.
bool WalkFolders(const std::string& root, const std::vector<std::string>& parts, std::size_t count,
                 bool make, Walked& walked) {
    walked.path = win32::Wide(root);
    Handle top = OpenFolder(walked.path);
    if (top.Get() == INVALID_HANDLE_VALUE) {
        return false;
    }
    // The handle opens a file as well: a root that is one holds nothing.
    if (KindOf(top.Get()) == Kind::File) {
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    walked.held.push_back(std::move(top));
    for (std::size_t i = 0; i < count; ++i) {
        const std::wstring next = walked.path + L"\\" + win32::Wide(parts[i]);
        if (make && KindOf(next) == Kind::Missing) {
            // It may have come meanwhile: checked below.
            if (!CreateDirectoryW(next.c_str(), nullptr) &&
                GetLastError() != ERROR_ALREADY_EXISTS) {
                walked.makeError = GetLastError();
            }
        }
        Handle folder = OpenFolder(next);
        const Kind kind =
            folder.Get() == INVALID_HANDLE_VALUE ? KindOf(next) : KindOf(folder.Get());
        if (kind != Kind::Folder) {
            walked.link = kind == Kind::Link;
            return false;
        }
        walked.held.push_back(std::move(folder));
        walked.path = next;
    }
    return true;
}

} // namespace

// Windows opens every target by its walk; nothing is held between calls.
struct ConfinedFolder::Host {};

ConfinedFolder::ConfinedFolder(std::string hostRoot, Resolve)
    : root_(std::move(hostRoot)), host_(std::make_unique<Host>()) {
    // "C:\" keeps its separator; other roots lose a trailing one.
    while (root_.size() > 3 && IsSeparator(root_.back())) {
        root_.pop_back();
    }
}

ConfinedFolder::~ConfinedFolder() = default;

std::optional<std::vector<std::string>> ConfinedFolder::Below(std::string_view hostPath) const {
    std::string_view root = root_;
    while (!root.empty() && IsSeparator(root.back())) {
        root.remove_suffix(1);
    }
    if (hostPath.size() < root.size() ||
        (hostPath.size() > root.size() && !IsSeparator(hostPath[root.size()]))) {
        return std::nullopt;
    }
    for (std::size_t k = 0; k < root.size(); ++k) {
        // Windows names compare without regard to case; the separators are one.
        const char a = hostPath[k], b = root[k];
        if (Lower(a) != Lower(b) && !(IsSeparator(a) && IsSeparator(b))) {
            return std::nullopt;
        }
    }
    std::vector<std::string> parts;
    std::string_view rest = hostPath.substr(root.size());
    while (!rest.empty()) {
        rest.remove_prefix(1); // the separator
        const auto end = rest.find_first_of("\\/");
        const std::string_view part = rest.substr(0, end);
        if (part == "." || part == "..") {
            return std::nullopt;
        }
        if (!part.empty()) {
            parts.emplace_back(part);
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    return parts;
}

ConfinedFolder::DirResult ConfinedFolder::MakeDirectories(const std::vector<std::string>& parts,
                                                          std::string* why,
                                                          std::vector<std::size_t>*) {
    // The root is the user's own choice: made with its parents when missing, links followed.
    const std::wstring root = win32::Wide(root_);
    if (KindOf(root) == Kind::Missing) {
        for (std::size_t at = 3; at <= root.size(); ++at) {
            if (at == root.size() || root[at] == L'\\' || root[at] == L'/') {
                CreateDirectoryW(root.substr(0, at).c_str(), nullptr);
            }
        }
    }
    Walked walked;
    if (!WalkFolders(root_, parts, parts.size(), true, walked)) {
        const DWORD error = walked.makeError != ERROR_SUCCESS ? walked.makeError : GetLastError();
        if (!walked.link && why != nullptr) {
            *why = win32::ErrorText(error != ERROR_SUCCESS ? error : ERROR_DIRECTORY);
        }
        return walked.link ? DirResult::Link : DirResult::CannotMake;
    }
    return DirResult::Made;
}

FileStream ConfinedFolder::Open(const std::vector<std::string>& parts, FileMode mode,
                                const std::string& shownName, const FileIdentity* same) {
    const bool create = mode == FileMode::Create;
    const std::string linkText = "A symbolic link stands in its path inside the destination";
    const auto fail = [&](const std::string& why) -> FileStream {
        const std::string message =
            std::string(create ? "Cannot create file \"" : "Cannot open file \"") + shownName +
            "\". " + why;
        if (why == linkText) {
            throw ELinkInTheWay(message);
        }
        throw EFOpenError(message);
    };
    if (parts.empty() || mode == FileMode::OpenRead) {
        return fail(win32::ErrorText(ERROR_INVALID_PARAMETER));
    }
    Walked walked;
    if (!WalkFolders(root_, parts, parts.size() - 1, false, walked)) {
        return fail(walked.link ? linkText : win32::ErrorText(ERROR_PATH_NOT_FOUND));
    }
    const std::wstring name = walked.path + L"\\" + win32::Wide(parts.back());
    if (KindOf(name) == Kind::Link) {
        return fail(linkText);
    }
    // FILE_FLAG_OPEN_REPARSE_POINT: a link put there meanwhile is opened itself, never followed,
    // and refused below.
    // A new file under the name (CREATE_NEW): an existing one is deleted first, never
    // truncated, so a file shared with another name (a hard link) keeps its content.
    const auto openName = [&] {
        return Handle(CreateFileW(
            name.c_str(), create ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE,
            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, create ? CREATE_NEW : OPEN_EXISTING,
            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    };
    Handle file = openName();
    if (create && file.Get() == INVALID_HANDLE_VALUE &&
        (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)) {
        if (KindOf(name) == Kind::Link) {
            return fail(linkText);
        }
        if (!DeleteFileW(name.c_str())) {
            return fail(win32::ErrorText(GetLastError()));
        }
        file = openName();
    }
    if (file.Get() == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return fail(KindOf(name) == Kind::Link ? linkText : win32::ErrorText(error));
    }
    const Kind kind = KindOf(file.Get());
    if (kind != Kind::File) {
        return fail(kind == Kind::Link ? linkText : win32::ErrorText(ERROR_ACCESS_DENIED));
    }
    if (same != nullptr && !(IdentityOfHandle(file.Get()) == *same)) {
        return fail("It is no longer the file written before");
    }
    std::string hostPath = root_;
    for (const auto& part : parts) {
        if (!IsSeparator(hostPath.back())) {
            hostPath += '\\';
        }
        hostPath += part;
    }
    return FileStream::Adopt(file.Release(), hostPath, mode);
}

bool ConfinedFolder::Remove(const std::vector<std::string>& parts, const FileIdentity& identity) {
    if (parts.empty()) {
        return false;
    }
    Walked walked;
    if (!WalkFolders(root_, parts, parts.size() - 1, false, walked)) {
        return false;
    }
    const std::wstring name = walked.path + L"\\" + win32::Wide(parts.back());
    // The file itself, never what a link points to; deleted when its handle closes.
    Handle file(CreateFileW(name.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE || KindOf(file.Get()) != Kind::File ||
        !(IdentityOfHandle(file.Get()) == identity)) {
        return false;
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(file.Get(), FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

FileIdentity ConfinedFolder::IdentityOf(const FileStream& file) {
    return IdentityOfHandle(file.Handle());
}

} // namespace setup
