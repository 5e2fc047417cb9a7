// Folders and files made below a root folder without following any symbolic link inside it.
// The root itself and the folders above it are followed: they are the user's choice. On Linux
// every target is opened relative to the root's descriptor, held for the whole run, in one
// openat2 call that refuses any link on the way; a new folder is made relative to its parent's
// descriptor, held while folders are made in and below it. Where the kernel lacks openat2,
// component by component with O_NOFOLLOW, keeping the last folder's descriptor for the next
// file in it. Either way nothing can be swapped in between a check and an open.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DosDate.h"
#include "FileStream.h"

namespace setup {

// Which file an open stream is: device and inode, or the Windows volume and file ID.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};

class ConfinedFolder {
public:
    // How targets are reached below the root. Kernel where it can (Linux: openat2), the
    // component walk otherwise; tests ask for the walk to check it where the kernel has both.
    enum class Resolve { Kernel, ComponentWalk };

    // `hostRoot`: an absolute host path.
    explicit ConfinedFolder(std::string hostRoot, Resolve resolve = Resolve::Kernel);
    ~ConfinedFolder();
    ConfinedFolder(const ConfinedFolder&) = delete;
    ConfinedFolder& operator=(const ConfinedFolder&) = delete;

    const std::string& Root() const { return root_; }

    // The components of `hostPath` below the root; nullopt when it does not lie below it (or
    // names a component "." or ".."). The root itself gives no components.
    std::optional<std::vector<std::string>> Below(std::string_view hostPath) const;

    enum class DirResult {
        Made,       // every folder exists now, none of them a link
        Link,       // a symbolic link stands in the way (nothing was made through it)
        CannotMake, // something else stands in the way, or the system refused (`why` says)
    };
    // Makes the root (following links) and the folders `parts` below it; folders are made only
    // where missing. `why`, when given, receives the system's reason for CannotMake.
    // With `made`, the depths (1 for the first folder below the root) of the folders this call
    // made itself are added to it.
    DirResult MakeDirectories(const std::vector<std::string>& parts, std::string* why = nullptr,
                              std::vector<std::size_t>* made = nullptr);

    // Opens the file `parts` below the root with no link followed below the root; raises
    // EFOpenError with `shownName` and the reason otherwise.
    // - FileMode::Create: a new file under the name. Whatever stood there is removed first (a
    //   link is removed, never followed), so a file shared with another name is never changed.
    // - FileMode::OpenWrite: the existing regular file, opened without blocking; with `same`,
    //   only that very file (a file put in its place meanwhile is refused).
    FileStream Open(const std::vector<std::string>& parts, FileMode mode,
                    const std::string& shownName, const FileIdentity* same = nullptr);

    // Removes the file `parts` below the root when it is still the file `identity` (a link is
    // never followed); whether it was removed.
    bool Remove(const std::vector<std::string>& parts, const FileIdentity& identity);

    // --- POSIX only: files written aside and put in place, existing targets looked at ---
    // One ConfinedFolder serves one thread; several may stand on the same root.

    // The last-write date of the regular file `parts` below the root as FileAge gives it, no
    // link followed: -1 when no regular file stands there (nothing, a folder, a link, or a link
    // on the way).
    DosDateTime AgeOf(const std::vector<std::string>& parts);

    // Creates a new regular file in the folder `folder` below the root (made before), to be put
    // in place later: without a name where the file system can (nothing is left of it when
    // the process dies), else under the name `temporary` (`*named` tells which). Raises
    // EFOpenError with `shownName` and the reason.
    FileStream CreateAside(const std::vector<std::string>& folder, const std::string& temporary,
                           const std::string& shownName, bool* named);
    // Gives the file made aside (still open) the name `name` in `folder`. A regular file of
    // that name is replaced in one step (by way of `temporary` for a file without a name); a
    // link there, a folder or anything else refuses, as Open refuses it (EFOpenError "Cannot
    // create file" with `shownName`), and the file stays aside.
    void PutInPlace(const std::vector<std::string>& folder, const FileStream& file,
                    const std::string& temporary, bool named, const std::string& name,
                    const std::string& shownName);
    // Removes the file `temporary` in `folder`, where it still stands; quiet.
    void RemoveAside(const std::vector<std::string>& folder, const std::string& temporary) noexcept;
    // Removes the folder `parts` when it is empty; quiet.
    void RemoveEmptyFolder(const std::vector<std::string>& parts) noexcept;

    // A run's mark in the root: a file `name` that it holds locked while it runs and removes at
    // its end. It is made and locked as `fresh` (a name the marks do not begin with), then
    // renamed, so that no other run ever sees it unlocked. Whether it could be made (the root
    // must exist).
    bool HoldMark(const std::string& name, const std::string& fresh);
    void DropMark() noexcept;
    // The marks in the root that begin with `prefix` and that no running process holds: left
    // by a run that was killed.
    std::vector<std::string> AbandonedMarks(const std::string& prefix);
    // Removes every regular file below the root whose name begins with `prefix` (no link
    // followed), then the mark `mark`.
    void RemoveLeftovers(const std::string& prefix, const std::string& mark) noexcept;

    // The identity of a file opened here.
    static FileIdentity IdentityOf(const FileStream& file);

    // The host's own state (descriptors on POSIX); opaque outside the platform layer.
    struct Host;

private:
    std::string root_;
    std::unique_ptr<Host> host_;
};

} // namespace setup
