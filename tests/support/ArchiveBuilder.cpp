// Builds setup-archive volumes byte by byte.
#include "ArchiveBuilder.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "TempDir.h"
#include "archive/format/AppendedArchive.h"

namespace setup::testing {

// Assembles archive volumes in memory. The builder's writing methods append to the one string
// bytes_ and return the builder, so the order of the calls is the order of the bytes. Numbers go
// through Int32 and texts through Raw, and the larger records are made from these two. Ec2Entry
// pairs a signed length word with its data, and Ec2Block writes such pairs out. Nothing checks
// that the records form a whole volume, so tests can also build cut or split ones.
std::int32_t DosDate(int year, int month, int day, int hour, int minute, int second) {
    // Unsigned shifts keep years from 2044 on, which reach the top bit, from overflowing a signed
    // value. 2000-01-01 00:00 gives 0x28210000; seconds are halved, so 59 is kept as 29.
    return static_cast<std::int32_t>(
        (static_cast<std::uint32_t>(year - 1980) << 25) |
        (static_cast<std::uint32_t>(month) << 21) | (static_cast<std::uint32_t>(day) << 16) |
        (static_cast<std::uint32_t>(hour) << 11) | (static_cast<std::uint32_t>(minute) << 5) |
        (static_cast<std::uint32_t>(second) / 2));
}

Ec2Entry Ec2Entry::Stored(const std::string& data) {
    // The sign marks the entry as stored: 3 bytes give -3. Empty data would give 0, the word that
    // ends a block.
    return {-static_cast<std::int32_t>(data.size()), data};
}

Ec2Entry Ec2Entry::Compressed(const std::string& data, int level) {
    // size goes in as the room available and comes back from compress2 as the length used, hence
    // the resize below.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                  level) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    out.resize(size);
    return {static_cast<std::int32_t>(out.size()), out};
}

Ec2Entry Ec2Entry::Raw(const std::string& zlibBytes) {
    return {static_cast<std::int32_t>(zlibBytes.size()), zlibBytes};
}

VolumeBuilder& VolumeBuilder::Int32(std::int32_t value) {
    // Shifted as unsigned, lowest byte first: -3 becomes FD FF FF FF.
    const auto u = static_cast<std::uint32_t>(value);
    for (int k = 0; k < 4; ++k) {
        bytes_ += static_cast<char>((u >> (8 * k)) & 0xFF);
    }
    return *this;
}

VolumeBuilder& VolumeBuilder::Raw(const std::string& bytes) {
    bytes_ += bytes;
    return *this;
}

VolumeBuilder& VolumeBuilder::Header(const std::string& title, std::int32_t totalSize,
                                     std::int32_t reserved) {
    Int32(static_cast<std::int32_t>(title.size())).Raw(title);
    return Int32(totalSize).Int32(reserved);
}

VolumeBuilder& VolumeBuilder::Name(const std::string& name) {
    return Int32(static_cast<std::int32_t>(name.size())).Raw(name);
}

VolumeBuilder& VolumeBuilder::VolumeChange(const std::string& number) {
    return Name("NEXT:DISK" + number);
}

VolumeBuilder& VolumeBuilder::FileRecord(const std::string& name, std::int32_t date) {
    return Name(name).Int32(date);
}

VolumeBuilder& VolumeBuilder::Ec2Block(const std::vector<Ec2Entry>& entries) {
    // The explicit length keeps the tag's closing NUL, which a plain literal would lose.
    Raw(std::string("EC2\0", 4));
    for (const auto& e : entries) {
        Int32(e.length).Raw(e.bytes);
    }
    return Int32(0);
}

VolumeBuilder& VolumeBuilder::EcsBlock(const std::vector<std::string>& chunks) {
    std::int32_t total = 0;
    for (const auto& c : chunks) {
        // The total counts each chunk's length word too: chunks of 3 and 5 bytes give 7 + 9 = 16.
        total += static_cast<std::int32_t>(c.size()) + 4;
    }
    Raw(std::string("ECS\0", 4)).Int32(total);
    for (const auto& c : chunks) {
        Int32(static_cast<std::int32_t>(c.size())).Raw(c);
    }
    return *this;
}

std::string VolumeBuilder::StoredChunk(const std::string& data) {
    return "\x80" + data;
}

VolumeBuilder& VolumeBuilder::StoredFile(const std::string& name, std::int32_t date,
                                         const std::string& content) {
    FileRecord(name, date);
    // A stored entry of no bytes would write a zero length and then the block's own zero, leaving
    // one word too many.
    if (content.empty()) {
        return Ec2Block({});
    }
    return Ec2Block({Ec2Entry::Stored(content)});
}

void VolumeBuilder::WriteTo(const std::filesystem::path& path) const {
    WriteHostFile(path, bytes_);
}

namespace {

void PutLe(std::string& s, std::size_t at, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) {
        s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    }
}

} // namespace

std::string TinyElfProgram() {
    // Headers, a segment over the first 0x100 bytes and two section headers at 0x100.
    std::string s(0x100 + 2 * 64, '\0');
    s.replace(0, 4,
              "\x7f"
              "ELF");
    s[4] = 2;                 // 64-bit
    s[5] = 1;                 // little-endian
    PutLe(s, 0x20, 0x40, 8);  // program headers
    PutLe(s, 0x28, 0x100, 8); // section headers
    PutLe(s, 0x34, 64, 2);
    PutLe(s, 0x36, 56, 2);
    PutLe(s, 0x38, 1, 2);
    PutLe(s, 0x3A, 64, 2);
    PutLe(s, 0x3C, 2, 2);
    PutLe(s, 0x40 + 32, 0x100, 8); // the segment's file size
    return s;
}

// A PE32+ image of headers (0x400 bytes) and two sections, the second ending at 0x1800;
// `certificate` fills the security directory with a signature of 0x100 bytes after `certAt`.
std::string TinyPeProgram(std::uint64_t certAt) {
    std::string s(0x1800, '\0');
    s[0] = 'M';
    s[1] = 'Z';
    PutLe(s, 0x3C, 0x80, 4);
    std::memcpy(&s[0x80], "PE\0\0", 4);
    PutLe(s, 0x80 + 6, 2, 2);      // sections
    PutLe(s, 0x80 + 20, 240, 2);   // optional header size
    PutLe(s, 0x80 + 24, 0x20b, 2); // PE32+
    PutLe(s, 0x80 + 24 + 60, 0x400, 4);
    PutLe(s, 0x80 + 24 + 108, 16, 4); // directories
    if (certAt != 0) {
        PutLe(s, 0x80 + 24 + 112 + 32, certAt, 4);
        PutLe(s, 0x80 + 24 + 112 + 36, 0x100, 4);
    }
    const std::size_t table = 0x80 + 24 + 240;
    PutLe(s, table + 16, 0x800, 4); // raw size
    PutLe(s, table + 20, 0x400, 4); // raw data
    PutLe(s, table + 40 + 16, 0x600, 4);
    PutLe(s, table + 40 + 20, 0x1200, 4);
    return s;
}

std::string WithArchiveAttached(const std::string& program, const std::string& archive) {
    AppendedArchive a;
    a.offset = static_cast<std::int64_t>(program.size());
    a.length = static_cast<std::int64_t>(archive.size());
    a.crc = static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(archive.data()),
                                             static_cast<uInt>(archive.size())));
    const std::vector<unsigned char> trailer = TrailerBytes(a);
    return program + archive + std::string(trailer.begin(), trailer.end());
}

} // namespace setup::testing
