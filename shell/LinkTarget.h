// Reading back where a shell-link file (.lnk) leads: the target path of its LinkInfo, as any
// writer of the format stores it (ours, the Windows shell, Wine's).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace setup {

// What is read (all little-endian; offsets hex):
//
// Header: 00 size 0x4C; 04 the class id {00021401-0000-0000-C000-000000000046}; 14 link flags
//   (0x01 a target ID list follows the header, 0x02 LinkInfo follows, 0x100 readers ignore it).
// Target ID list: a 2-byte size, then that many bytes, passed over.
// LinkInfo: 00 its total size; 04 its header size (0x1C, or 0x24 and more with Unicode
//   offsets); 08 flags (0x1 VolumeID and local base path present); 10 offset of the local base
//   path; 18 offset of the common path suffix; with header 0x24, 1C and 20 the offsets of their
//   UTF-16LE copies (0 for none). Each text is zero-terminated and lies inside LinkInfo.
// The target is the base path followed by the suffix, from the Unicode copies where they are,
// else from the code page 1252 texts.
//
// Every offset and length is checked against the bytes: a file that is cut short, or whose
// parts point outside it or outside LinkInfo, gives nullopt, as does a link with no local path.
std::optional<std::string> ParseShellLinkTarget(std::span<const std::uint8_t> bytes);

// The target (UTF-8 Windows path) of the shell-link file at the Windows path `linkFile`;
// nullopt when the file cannot be read or leads to no local path.
std::optional<std::string> ReadShellLinkTarget(std::string_view linkFile);

} // namespace setup
