// The source tree: the regular files below a host folder, each with the Windows name it is
// stored under. The first stage of the archive writer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DosDate.h"

namespace setup {

// What the archive writer tells its caller while it works.
struct ArchiveEvents {
    // Something was skipped or adjusted (a link, a special file, a clamped date).
    std::function<void(const std::string& message)> warning;
    // Bytes of file data packed so far, of `total`.
    std::function<void(std::int64_t done, std::int64_t total)> progress;
};

// One file to archive, as collected from the source folder.
struct SourceFile {
    std::string hostPath;    // where to read it
    std::string displayPath; // its path below the source folder (UTF-8), for messages
    std::string name;        // record name: the Windows path in CP1252
    DosDateTime date = 0;
    std::int64_t size = 0;
};

// `root` as it stands before the names: drive letter, ":\" and its folders, each followed by
// '\' ('/' is taken as '\', repeated separators collapse). nullopt when it is not a drive-rooted
// Windows path, or a folder name is ".", "..", or holds a character Windows refuses in names.
std::optional<std::string> NormalRoot(std::string_view root);
// The default root of a source folder (a host path): C:\ and the folder's own name.
std::string DefaultRoot(const std::string& sourceDir);

// The files to archive, in archive order, as the writer's stages read them: by index, from any
// thread.
class SourceList {
public:
    virtual ~SourceList() = default;
    virtual std::size_t Count() const = 0;
    virtual std::int64_t Size(std::size_t i) const = 0;
    // The file with its names spelt out: a few strings made anew, so once per file.
    virtual SourceFile File(std::size_t i) const = 0;
};

// Files given one by one.
class SourceVector : public SourceList {
public:
    explicit SourceVector(const std::vector<SourceFile>& files) : files_(files) {}
    std::size_t Count() const override { return files_.size(); }
    std::int64_t Size(std::size_t i) const override { return files_[i].size; }
    SourceFile File(std::size_t i) const override { return files_[i]; }

private:
    const std::vector<SourceFile>& files_;
};

// The files of a walked source folder, kept compactly so that a tree of 100,000 files costs a
// few MiB: each file is its folder's number, its own name, size and date; each folder's paths
// are kept once. Made by CollectSourceTree.
class SourceTree : public SourceList {
public:
    std::size_t Count() const override { return files_.size(); }
    std::int64_t Size(std::size_t i) const override { return files_[i].size; }
    SourceFile File(std::size_t i) const override;

private:
    friend SourceTree CollectSourceTree(const std::string&, const std::string&,
                                        const ArchiveEvents&);
    struct Folder {
        std::string host;   // the host path of its files before their names
        std::string rel;    // their path below the source folder before their names ("" or "a/")
        bool whole = false; // `host` is one file's whole host path
    };
    struct Entry {
        std::uint32_t folder = 0;
        std::uint32_t leaf = 0; // the name's place in leaves_
        std::uint32_t leafSize = 0;
        DosDateTime date = 0;
        std::int64_t size = 0;
    };
    std::string_view Leaf(const Entry& e) const { return {leaves_.data() + e.leaf, e.leafSize}; }
    std::string RelPath(const Entry& e) const;

    std::string root_; // CP1252
    std::vector<Folder> folders_;
    std::vector<Entry> files_;
    std::string leaves_;
};

// The regular files below `sourceDir` (a host path), sorted by path, named `root` (as
// NormalRoot gives it) followed by their path below the folder. Raises Exception for a name
// that code page 1252 cannot hold, for a name with '\' or ':' (they would restore elsewhere)
// and for an unreadable folder; warns of a name that Windows cannot hold as it is (a character
// it refuses, a trailing dot or space, a device name such as CON).
SourceTree CollectSourceTree(const std::string& sourceDir, const std::string& root,
                             const ArchiveEvents& events = {});
// The same, each file spelt out.
std::vector<SourceFile> CollectSourceFiles(const std::string& sourceDir, const std::string& root,
                                           const ArchiveEvents& events = {});

} // namespace setup
