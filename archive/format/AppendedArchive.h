// A setup archive carried inside the setup program's own file: the single-file medium.
//
// Layout: the program's image as the linker made it, the archive's bytes, zero bytes up to a
// multiple of 8 (where Authenticode would pad before its signature), and a trailer of
// kTrailerSize bytes. On Windows a signature made afterwards follows the trailer as the image's
// certificate table, so that it covers the archive.
//
// A file is a single-file medium when it begins as an executable (PE or ELF) and has bytes
// beyond its image: a plain program has none. Such a file with a trailer that is missing, does
// not fit, or whose check value does not match the appended bytes is a damaged download; it is
// never read as an archive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/FileStream.h"

namespace setup {

inline constexpr std::int64_t kTrailerSize = 32;
inline constexpr char kTrailerMagic[9] = "SETUPWI1";

// Where the archive lies inside a single-file medium, and its check value (CRC-32 of the
// archive's bytes, as zlib computes it).
struct AppendedArchive {
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::uint32_t crc = 0;
};

enum class AppendedKind {
    None,    // no executable, or one that carries nothing: read the file as it is
    Whole,   // a single-file medium whose archive is whole
    Damaged, // a single-file medium that was cut or changed
};

struct AppendedProbe {
    AppendedKind kind = AppendedKind::None;
    AppendedArchive archive;
    // For Damaged: what is wrong with the archive, the end of an English sentence ("is cut
    // short").
    std::string why;
    // The end of the program's image: where an archive is attached.
    std::int64_t imageEnd = 0;
    // The end of what was attached: the start of a signature that follows, else the file's size.
    std::int64_t payloadEnd = 0;
    // Where a PE program's header names its signature (the security directory's 8 bytes), or -1.
    std::int64_t signatureEntryAt = -1;
};

// Looks at `file` (read from the start; the position is left anywhere). With `verify`, the
// check value is computed over the archive's bytes (a read of the whole archive); without, only
// the layout is checked.
AppendedProbe ProbeAppended(Stream& file, bool verify);

// The end of the executable image at the start of `file`, or -1 when it begins as no PE or ELF
// program.
std::int64_t ExecutableImageEnd(Stream& file);

// The CRC-32 of `length` bytes of `file` from `offset`; raises EReadError when they are not all
// there.
std::uint32_t RangeCrc(Stream& file, std::int64_t offset, std::int64_t length);

// The padding and trailer that follow an archive of `archive.length` bytes attached at
// `archive.offset`.
std::vector<unsigned char> TrailerBytes(const AppendedArchive& archive);

// A read-only view of `length` bytes of `base` from `offset`, read as a file of its own.
class RangeStream : public Stream {
public:
    RangeStream(Stream& base, std::int64_t offset, std::int64_t length);

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    std::int64_t Size() override { return length_; }

private:
    Stream& base_;
    std::int64_t offset_, length_, pos_ = 0;
};

} // namespace setup
