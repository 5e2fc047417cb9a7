// Builds setup-archive volumes byte by byte, so that each test shows the bytes that matter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace setup::testing {

// A DOS date-time from its fields (local time).
std::int32_t DosDate(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// One entry of an EC2 data block.
struct Ec2Entry {
    std::int32_t length; // as written: > 0 compressed, < 0 stored
    std::string bytes;
    static Ec2Entry Stored(const std::string& data);
    static Ec2Entry Compressed(const std::string& data, int level = 6);
    // A compressed entry whose bytes are given as they stand (damaged ones too).
    static Ec2Entry Raw(const std::string& zlibBytes);
};

class VolumeBuilder {
public:
    VolumeBuilder& Int32(std::int32_t value);
    VolumeBuilder& Raw(const std::string& bytes);

    VolumeBuilder& Header(const std::string& title, std::int32_t totalSize,
                          std::int32_t reserved = 0);
    VolumeBuilder& End() { return Int32(0); }
    VolumeBuilder& Filler(std::int32_t length = -1) { return Int32(length); }
    // A record name with its length word.
    VolumeBuilder& Name(const std::string& name);
    // "NEXT:DISK" + number.
    VolumeBuilder& VolumeChange(const std::string& number);
    // A file (or file-list) record's name and date; its data block follows.
    VolumeBuilder& FileRecord(const std::string& name, std::int32_t date);

    // An EC2 block of the given entries, closed by the end entry.
    VolumeBuilder& Ec2Block(const std::vector<Ec2Entry>& entries);
    // An ECS block of the given chunks (each chunk's bytes as they stand), T computed.
    VolumeBuilder& EcsBlock(const std::vector<std::string>& chunks);
    // A stored LZRW1-KH chunk of `data` (flag 0x80).
    static std::string StoredChunk(const std::string& data);

    // A file record with its content in one stored EC2 entry (none when empty).
    VolumeBuilder& StoredFile(const std::string& name, std::int32_t date,
                              const std::string& content);

    // A file record whose data block the callback writes.
    VolumeBuilder& FileFromBlock(const std::string& name, std::int32_t date,
                                 const std::function<void(VolumeBuilder&)>& block) {
        FileRecord(name, date);
        block(*this);
        return *this;
    }

    const std::string& Bytes() const { return bytes_; }
    std::size_t Size() const { return bytes_.size(); }
    void WriteTo(const std::filesystem::path& path) const;

private:
    std::string bytes_;
};

// A little-endian ELF64 image of headers, one segment and a section header table, as small as
// a program gets: the single-file medium's program in tests.
std::string TinyElfProgram();
// A PE32+ image of headers (0x400 bytes) and two sections, the second ending at 0x1800; with
// `certAt`, its security directory names a signature of 0x100 bytes there (not included).
std::string TinyPeProgram(std::uint64_t certAt = 0);
// `program` with `archive` attached as a single file to download carries it.
std::string WithArchiveAttached(const std::string& program, const std::string& archive);

} // namespace setup::testing
