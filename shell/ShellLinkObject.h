// The shell's link object: the interface the shortcut writer talks to, and the .lnk file writer
// that stands in for the Windows shell.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace setup {

// The object's persist-file facet (IPersistFile). It must not outlive its link object.
class IPersistFileObject {
public:
    virtual ~IPersistFileObject() = default; // the release of the facet
    // Writes the link to `name`, a zero-terminated UTF-16 Windows path; true when written.
    virtual bool Save(const char16_t* name, bool remember) = 0;
};

// One shell link object (IShellLinkA). Texts arrive as zero-terminated ANSI (CP1252) bytes.
// The setters report whether the object took the value; the writer does not look.
class IShellLinkObject {
public:
    virtual ~IShellLinkObject() = default; // the release of the object
    virtual bool SetDescription(const char* text) = 0;
    virtual bool SetPath(const char* path) = 0;
    virtual bool SetWorkingDirectory(const char* dir) = 0;
    virtual bool SetArguments(const char* args) = 0;
    virtual bool SetShowCmd(int showCmd) = 0;
    virtual bool SetHotkey(std::uint16_t hotKey) = 0;
    virtual bool SetIconLocation(const char* iconPath, int index) = 0;
    // The QueryInterface for IPersistFile: nullptr when the object offers none.
    virtual std::unique_ptr<IPersistFileObject> QueryPersistFile() = 0;
};

// What COM provides to the writer: entering and leaving COM on the thread and creating link
// objects (CoInitialize, CoCreateInstance, CoUninitialize). Tests install their own.
class ShellLinkFactory {
public:
    virtual ~ShellLinkFactory() = default;
    virtual void Initialize() {}
    virtual void Uninitialize() {}
    // A new, empty link object; nullptr when none can be created.
    virtual std::unique_ptr<IShellLinkObject> CreateShellLink() = 0;
};

// The factory in force: by default the system's link object (COM) on Windows and one that
// creates ShellLinkFile objects elsewhere.
// SetShellLinkFactory(nullptr) brings the default back.
ShellLinkFactory& CurrentShellLinkFactory();
void SetShellLinkFactory(std::shared_ptr<ShellLinkFactory> factory);
// The factory of our own .lnk writer (the default where the system has no link object).
std::shared_ptr<ShellLinkFactory> MakeLnkFileFactory();

// A link object that writes the published shell-link binary format. Layout (all little-endian;
// offsets hex, sizes in bytes):
//
// Header, 0x4C bytes
//   Off  Size  Value
//   00   4     0x0000004C (header size)
//   04   16    class id {00021401-0000-0000-C000-000000000046}
//   14   4     link flags: 0x02 HasLinkInfo (when there is a target), 0x04 HasName,
//              0x10 HasWorkingDir, 0x20 HasArguments, 0x40 HasIconLocation, 0x80 IsUnicode
//   18   4     target attributes: 0 (unknown)
//   1C   8*3   creation, access, write time: 0 (not set)
//   34   4     target size: 0 (unknown)
//   38   4     icon index (always)
//   3C   4     show command, as given
//   40   2     hot key, as given (low byte key code, high byte modifiers)
//   42   10    reserved: 0
// No target ID list follows: readers take the target from LinkInfo.
//
// LinkInfo (only with a target)
//   00   4     total size of LinkInfo
//   04   4     header size: 0x1C, or 0x24 when the path has bytes >= 0x80 (adds Unicode copies)
//   08   4     flags: 0x1 (VolumeID and local base path present)
//   0C   4     offset of VolumeID (= header size)
//   10   4     offset of local base path
//   14   4     offset of network part: 0
//   18   4     offset of common path suffix
//   1C   4     offset of Unicode local base path (header 0x24 only)
//   20   4     offset of Unicode common path suffix (header 0x24 only)
//   then: VolumeID (size 0x11, drive type 3 fixed, serial 0, label offset 0x10, empty label),
//   the whole target as base path (CP1252, zero-terminated, runs of '\' collapsed), an empty
//   suffix (one zero byte), and with header 0x24 the same two in UTF-16LE with 2-byte zeros.
//
// Strings, each only when non-empty, in this order: description, working dir, arguments,
// icon location; each a 2-byte count of UTF-16 units and the units, no terminator. Strings are
// stored as UTF-16 (converted from CP1252 by a fixed table), so that every reader shows them
// alike whatever code page it assumes.
//
// Extra data: the terminal block only (a 4-byte zero).
class ShellLinkFile : public IShellLinkObject {
public:
    bool SetDescription(const char* text) override;
    bool SetPath(const char* path) override;
    bool SetWorkingDirectory(const char* dir) override;
    bool SetArguments(const char* args) override;
    bool SetShowCmd(int showCmd) override;
    bool SetHotkey(std::uint16_t hotKey) override;
    bool SetIconLocation(const char* iconPath, int index) override;
    std::unique_ptr<IPersistFileObject> QueryPersistFile() override;

    // The file's bytes for what has been set so far.
    std::vector<std::uint8_t> Bytes() const;
    // Writes Bytes() to the Windows path `name` (through the current drive map), creating or
    // replacing the file. False when the name is no valid Windows file path or the file cannot
    // be written; a file left incomplete is removed.
    bool SaveTo(const std::u16string& name) const;

private:
    std::string description_, path_, workingDir_, arguments_, iconPath_; // CP1252 bytes
    std::int32_t showCmd_ = 0;
    std::uint16_t hotKey_ = 0;
    std::int32_t iconIndex_ = 0;
};

} // namespace setup
