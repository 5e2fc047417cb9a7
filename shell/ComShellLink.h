// The system's own shell link object (COM IShellLinkW and IPersistFile) behind the link-object
// interface, for the Windows build.
#pragma once

#include <memory>

#include "shell/ShellLinkObject.h"

namespace setup {

// Enters COM per write (CoInitialize / CoUninitialize) and creates CLSID_ShellLink objects.
std::shared_ptr<ShellLinkFactory> MakeComShellLinkFactory();

} // namespace setup
