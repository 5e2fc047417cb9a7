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
    DirResult MakeDirectories(const std::vector<std::string>& parts, std::string* why = nullptr);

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

    // The identity of a file opened here.
    static FileIdentity IdentityOf(const FileStream& file);

    // The host's own state (descriptors on POSIX); opaque outside the platform layer.
    struct Host;

private:
    std::string root_;
    std::unique_ptr<Host> host_;
};

} // namespace setup
