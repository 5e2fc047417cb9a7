// Fuzz target: the one Windows-path splitter. Whatever the text, its components are clean, a
// split path joins and splits again to the same parts, a mapped path stays below its drive's
// host root and maps back to the same Windows path, and a tail without ".." stays below the
// folder it is appended to.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/DriveMap.h"
#include "platform/WinPath.h"

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "winpath_split: %s\n", what);
        std::abort();
    }
}

void CheckComponents(const setup::WinPathParts& parts) {
    Check(parts.drive == '\0' || (parts.drive >= 'A' && parts.drive <= 'Z'), "drive letter");
    for (const std::string& c : parts.components) {
        Check(!c.empty() && c != "." && c != "..", "empty, \".\" or \"..\" component");
        Check(c.find_first_of("\\/") == std::string::npos, "separator inside a component");
    }
}

// Host paths are the host's own: POSIX paths here, Windows paths in the Windows build.
#ifdef _WIN32
constexpr char kHostSeparator = '\\';
constexpr const char* kRootC = "E:\\fuzz\\c";
constexpr const char* kRootD = "E:\\fuzz\\d\\e";
#else
constexpr char kHostSeparator = '/';
constexpr const char* kRootC = "/fuzz/c";
constexpr const char* kRootD = "/fuzz/d/e";
#endif

const setup::DriveMap& Map() {
    static const setup::DriveMap map = [] {
        setup::DriveMap m;
        m.Map('C', kRootC);
        m.Map('D', kRootD);
        return m;
    }();
    return map;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view path(reinterpret_cast<const char*>(data), size);

    const setup::WinPathParts parts = setup::SplitWinPath(path);
    CheckComponents(parts);
    const std::string joined = setup::JoinWinPath(parts);
    const setup::WinPathParts again = setup::SplitWinPath(joined);
    Check(again.drive == parts.drive && again.components == parts.components,
          "join and split again changed the parts");
    Check(!again.parentRef, "a joined path still holds \"..\"");

    // Only paths with a drive: the others depend on the working directory.
    if (parts.drive == 'C' || parts.drive == 'D') {
        const auto host = Map().ToHost(path);
        Check(host.has_value(), "a mapped drive gave no host path");
        const std::string root = Map().HostRoot(parts.drive);
        Check(host->compare(0, root.size(), root) == 0 &&
                  (host->size() == root.size() || (*host)[root.size()] == kHostSeparator),
              "host path left its drive's root");
        const auto back = Map().ToWindows(*host);
        Check(back.has_value() && *back == joined, "host path does not map back");
    }

    const setup::WinPathParts tail = setup::SplitWinPathTail(path);
    CheckComponents(tail);
    Check(tail.drive == '\0', "a tail has no drive");
    if (!tail.parentRef) {
        const setup::WinPathParts inside = setup::SplitWinPath("C:\\dest\\" + std::string(path));
        Check(!inside.components.empty() && inside.components.front() == "dest" &&
                  inside.components.size() == tail.components.size() + 1,
              "a tail without \"..\" left the folder it was appended to");
    }
    return 0;
}
