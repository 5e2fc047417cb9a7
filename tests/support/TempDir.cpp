// Temporary folders and drive maps for tests.
#include "TempDir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace setup::testing {

// Gives tests a folder of their own, a drive map that can be swapped for a while, and whole-file
// reads and writes. The constructor either makes a new folder or throws, so a living TempDir has a
// path_ that its destructor can remove. ScopedDriveMap changes a shared current map, so nested
// ones must end in reverse order, as objects in nested blocks do.
TempDir::TempDir() {
#ifdef _WIN32
    // No mkdtemp here: a random name, made by create_directory, which fails on one that exists.
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        const auto candidate = std::filesystem::temp_directory_path() /
                               ("setup-test-" + std::to_string(random() % 1000000000000ull));
        std::error_code ec;
        // An existing folder gives false without an error, so a name already taken just leads to
        // the next attempt.
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate;
        }
    }
    if (path_.empty()) {
        throw std::runtime_error("cannot create a temporary folder");
    }
#else
    std::string tmpl = (std::filesystem::temp_directory_path() / "setup-test-XXXXXX").string();
    // mkdtemp writes the name it chose over the X's, so tmpl holds the real path afterwards.
    if (mkdtemp(tmpl.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    path_ = tmpl;
#endif
}

TempDir::~TempDir() {
    // The error_code forms keep the removal from throwing out of a destructor, which would end the
    // test program.
    std::error_code ec;
    // Make read-only leftovers removable.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The rights are added before the iterator moves on, because moving on is what opens this
        // folder. A failure stops the walk, and remove_all is still tried.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

ScopedDriveMap::ScopedDriveMap(DriveMap map) : previous_(CurrentDriveMap()) {
    SetCurrentDriveMap(std::move(map));
}

ScopedDriveMap::~ScopedDriveMap() {
    SetCurrentDriveMap(std::move(previous_));
}

void WriteHostFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps Windows from turning LF into CR LF, which would shift every offset in a
    // volume.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string ReadHostFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace setup::testing
