// The setup archive's byte layout: header, records, data-block tags, volume names.
//
// Header (first volume only)       Records (repeated)              Data block
// Off  Size  Field                 Size  Field                     Size  Field
// 0    4     text length N         4     name length L             4     tag "ECS\0" | "EC2\0"
// 4    N     text (CP1252)         L     name (CP1252)   L > 0     ...   method part
// 4+N  4     total size            4     date (DOS)      file/list
// 8+N  4     reserved              ...   data block      file/list
// L = 0 ends the archive, L < 0 is a 4-byte filler, "NEXT:DISKnnn" moves to volume nnn.
// All integers are 32-bit little-endian signed. Each structure is read and written here, the
// reader first and the writer in a section of its own below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/codec/EntryInflater.h"
#include "archive/codec/LZRW1KH.h"
#include "platform/DosDate.h"
#include "platform/FileStream.h"

namespace setup {

enum class DataMethod { Lzrw1KH, Deflate };

inline constexpr std::string_view kVolumeChangePrefix = "NEXT:DISK";
inline constexpr std::string_view kFileListName = "FILE:LIST";
inline constexpr char kTagLzrw[4] = {'E', 'C', 'S', '\0'};
inline constexpr char kTagDeflate[4] = {'E', 'C', '2', '\0'};

// Largest chunk of an EC2 entry, compressed or stored, and its largest decoded size.
inline constexpr std::int32_t kDeflateEntryMax = static_cast<std::int32_t>(kInflateEntryMax);
// Largest ECS chunk, and largest expansion of one: the decompressor's buffer size.
inline constexpr std::int32_t kLzrwChunkMax = static_cast<std::int32_t>(kLzrwBufferSize);

// The method named by four tag bytes: the text up to the first zero byte among them.
std::optional<DataMethod> MethodOfTag(const unsigned char tag[4]);
// Reads a tag; raises Exception "Invalid archive type" for anything but the two.
DataMethod ReadMethodTag(Stream& source);

// Whether a record name is a volume change (its first nine characters). How volumes are named
// and followed is VolumeReader's.
bool IsVolumeChange(std::string_view name);

struct ArchiveHeader {
    std::string title;            // its first bytes as stored (CP1252), at most the kept part
    std::int32_t titleLength = 0; // the whole text's length as stored
    std::int32_t totalSize = 0;
    std::int32_t reserved = 0;
};

// Reads the header text's length and moves past the text, keeping at most `keep` bytes of it:
// memory stays bounded whatever length the header claims. A short volume raises EReadError
// (at the latest on the read after the text).
std::string ReadHeaderText(Stream& source, std::size_t keep, std::int32_t* length = nullptr);
// Reads the whole header, keeping at most `keepTitle` bytes of its text; a short read raises
// EReadError.
ArchiveHeader ReadArchiveHeader(Stream& source, std::size_t keepTitle = 0);

enum class RecordKind { End, Filler, VolumeChange, FileList, File };

struct RecordHead {
    RecordKind kind = RecordKind::End;
    std::int32_t nameLength = 0;
    std::string name;     // as stored (CP1252); empty for End and Filler
    DosDateTime date = 0; // File and FileList only
};

// Reads one record up to its data block: length, name and, for a file or file list, the date.
RecordHead ReadRecordHead(Stream& source);

// Raised for lengths no valid archive holds.
std::string DamagedEntryMessage(std::int32_t length);
std::string DamagedChunkMessage(std::int32_t length);

// ---- Writing: the same structures, produced by the archive writer ---------------------------
// The sizes let the writer plan a volume before it writes a byte of it.

// Bytes of one length, count or tag word.
inline constexpr std::int64_t kWordSize = 4;
// An EC2 block's end entry and an archive's end record: one zero word each.
inline constexpr std::int64_t kEndEntrySize = kWordSize;
inline constexpr std::int64_t kEndRecordSize = kWordSize;

// Bytes of a header with a title of `titleBytes` (CP1252) bytes: length, text, total, reserved.
std::int64_t ArchiveHeaderSize(std::size_t titleBytes);
void WriteArchiveHeader(Stream& out, const ArchiveHeader& header);

// A record head for writing: End, Filler (nameLength negative), VolumeChange, FileList or File
// with `name` and, for the last two, `date`.
std::int64_t RecordHeadSize(const RecordHead& head);
void WriteRecordHead(Stream& out, const RecordHead& head);
RecordHead FileRecordHead(std::string name, DosDateTime date);
RecordHead VolumeChangeRecordHead(std::string name);

// The data block's first word, and for ECS the byte count that follows it.
constexpr std::int64_t BlockHeadSize(DataMethod method) {
    return method == DataMethod::Lzrw1KH ? 2 * kWordSize : kWordSize;
}
// What closes a block: the EC2 end entry; an ECS block's end is its byte count, already there.
constexpr std::int64_t BlockCloseSize(DataMethod method) {
    return method == DataMethod::Lzrw1KH ? 0 : kEndEntrySize;
}
void WriteMethodTag(Stream& out, DataMethod method);

} // namespace setup
