// Folders and files made below a root folder without following any symbolic link inside it.
// Each component is opened relative to its parent with O_NOFOLLOW, so nothing can be swapped
// in between a check and an open. The root itself and the folders above it are followed: they
// are the user's choice.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FileStream.h"

namespace setup {

class ConfinedFolder {
public:
    // `hostRoot`: an absolute host path.
    explicit ConfinedFolder(std::string hostRoot);

    const std::string& Root() const { return root_; }

    // The components of `hostPath` below the root; nullopt when it does not lie below it (or
    // names a component "." or ".."). The root itself gives no components.
    std::optional<std::vector<std::string>> Below(std::string_view hostPath) const;

    enum class DirResult {
        Made,       // every folder exists now, none of them a link
        Link,       // a symbolic link stands in the way (nothing was made through it)
        CannotMake, // something else stands in the way, or the system refused
    };
    // Makes the root (following links) and the folders `parts` below it.
    DirResult MakeDirectories(const std::vector<std::string>& parts) const;

    // Opens the file `parts` below the root, in FileMode::Create or FileMode::OpenWrite, with no
    // link followed below the root; raises EFOpenError with `shownName` otherwise.
    FileStream Open(const std::vector<std::string>& parts, FileMode mode,
                    const std::string& shownName) const;

private:
    std::string root_;
};

} // namespace setup
