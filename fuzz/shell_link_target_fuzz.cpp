// Fuzz target: a shell-link file, as a shortcut left by the user or another writer may be,
// through the reader of its target path.
#include <cstddef>
#include <cstdint>
#include <span>

#include "shell/LinkTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    setup::ParseShellLinkTarget(std::span<const std::uint8_t>(data, size));
    return 0;
}
