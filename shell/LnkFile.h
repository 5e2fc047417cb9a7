// The shell-link file (.lnk) writer: a link object that writes the published shell-link binary
// format itself, where the Windows shell would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/ShellLinkObject.h"

namespace setup {

// Layout (all little-endian; offsets hex, sizes in bytes):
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
//   04   4     header size: 0x1C, or 0x24 when the path has characters above U+007F (adds
//              Unicode copies, the only true form of a path that CP1252 cannot hold)
//   08   4     flags: 0x1 (VolumeID and local base path present)
//   0C   4     offset of VolumeID (= header size)
//   10   4     offset of local base path
//   14   4     offset of network part: 0
//   18   4     offset of common path suffix
//   1C   4     offset of Unicode local base path (header 0x24 only)
//   20   4     offset of Unicode common path suffix (header 0x24 only)
//   then: VolumeID (size 0x11, drive type 3 fixed, serial 0, label offset 0x10, empty label),
//   the whole target as base path (CP1252 with '?' for what it cannot hold, zero-terminated,
//   runs of '\' collapsed), an empty suffix (one zero byte), and with header 0x24 the same two
//   in UTF-16LE with 2-byte zeros.
//
// Strings, each only when non-empty, in this order: description, working dir, arguments,
// icon location; each a 2-byte count of UTF-16 units and the units, no terminator. Strings are
// stored as UTF-16, so that every reader shows them alike whatever code page it assumes.
//
// Extra data: the terminal block only (a 4-byte zero).
class LnkFile : public IShellLinkObject {
public:
    bool SetDescription(const char16_t* text) override;
    bool SetPath(const char16_t* path) override;
    bool SetWorkingDirectory(const char16_t* dir) override;
    bool SetArguments(const char16_t* args) override;
    bool SetShowCmd(int showCmd) override;
    bool SetHotkey(std::uint16_t hotKey) override;
    bool SetIconLocation(const char16_t* iconPath, int index) override;
    std::unique_ptr<IPersistFileObject> QueryPersistFile() override;

    // The file's bytes for what has been set so far.
    std::vector<std::uint8_t> Bytes() const;
    // Writes Bytes() to the Windows path `name` (through the current drive map), creating or
    // replacing the file. False when the name is no valid Windows file path or the file cannot
    // be written; a file left incomplete is removed.
    bool SaveTo(const std::u16string& name) const;

private:
    std::u16string description_, path_, workingDir_, arguments_, iconPath_;
    std::int32_t showCmd_ = 0;
    std::uint16_t hotKey_ = 0;
    std::int32_t iconIndex_ = 0;
};

} // namespace setup
