// The setup archive's byte layout: reading the structure without decoding data, and writing it.
#include "archive/format/ArchiveFormat.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/Exceptions.h"

namespace setup {

// Converts headers, record heads and method tags between stream bytes and structs, leaving the
// data blocks' contents to the caller. Reading runs forward: ReadArchiveHeader first, then
// ReadRecordHead for each record, with ReadMethodTag after a file or file list, each leaving the
// stream at the next field. Nothing is kept between calls, so the stream's position is all they
// share. The size functions repeat the writers' arithmetic, so a layout change has to be made in
// reader, writer and size function together.
std::optional<DataMethod> MethodOfTag(const unsigned char tag[4]) {
    const auto* text = reinterpret_cast<const char*>(tag);
    // Bounded to four bytes because a tag need not hold a zero: "ECSX" becomes a four-character
    // name and matches neither method, while "EC2" plus a zero byte compares as three characters.
    const std::string_view name(text, strnlen(text, 4));
    if (name == "ECS") {
        return DataMethod::Lzrw1KH;
    }
    if (name == "EC2") {
        return DataMethod::Deflate;
    }
    return std::nullopt;
}

DataMethod ReadMethodTag(Stream& source) {
    unsigned char tag[4];
    source.ReadBuffer(tag, 4);
    if (const auto method = MethodOfTag(tag)) {
        return *method;
    }
    throw Exception("Invalid archive type");
}

bool IsVolumeChange(std::string_view name) {
    // substr clamps to the name's length, so a name shorter than the prefix compares unequal and
    // does not throw.
    return name.substr(0, kVolumeChangePrefix.size()) == kVolumeChangePrefix;
}

std::string ReadHeaderText(Stream& source, std::size_t keep, std::int32_t* length) {
    const std::int32_t n = source.ReadInt32();
    // Reported before the check below, so the caller sees a zero or negative stored length even
    // though the text comes back empty.
    if (length != nullptr) {
        *length = n;
    }
    if (n <= 0) {
        return {};
    }
    const std::int64_t whole = n;
    // With a stored length of 300 and keep 100, 100 bytes are read and 200 skipped; with keep 0
    // all 300 are skipped.
    const std::int64_t kept = std::min<std::int64_t>(whole, static_cast<std::int64_t>(keep));
    std::string text(static_cast<std::size_t>(kept), '\0');
    source.ReadBuffer(text.data(), kept);
    // The rest is passed by position: a text cut short shows on the next read.
    source.Seek(whole - kept, SeekOrigin::Current);
    return text;
}

ArchiveHeader ReadArchiveHeader(Stream& source, std::size_t keepTitle) {
    ArchiveHeader header;
    header.title = ReadHeaderText(source, keepTitle, &header.titleLength);
    header.totalSize = source.ReadInt32();
    header.reserved = source.ReadInt32();
    return header;
}

RecordHead ReadRecordHead(Stream& source) {
    RecordHead head;
    head.nameLength = source.ReadInt32();
    // End and filler records consist of the length word alone, so both return before a name or
    // date is read; the next record starts at the very next word.
    if (head.nameLength == 0) {
        head.kind = RecordKind::End;
        return head;
    }
    if (head.nameLength < 0) {
        head.kind = RecordKind::Filler;
        return head;
    }
    // A name longer than the rest of the volume is a short read; check before allocating a
    // large one (the size is a status query, not worth it for the names of every day).
    if (head.nameLength > 4096 && head.nameLength > source.Size() - source.Position()) {
        throw EReadError();
    }
    head.name.resize(static_cast<std::size_t>(head.nameLength));
    source.ReadBuffer(head.name.data(), head.nameLength);
    // Tested before the date is read: a volume change carries none, and reading one would swallow
    // four bytes that follow the record.
    if (IsVolumeChange(head.name)) {
        head.kind = RecordKind::VolumeChange;
        return head;
    }
    // Unlike the prefix test above, this match is exact: "FILE:LIST2" is an ordinary file.
    head.kind = head.name == kFileListName ? RecordKind::FileList : RecordKind::File;
    head.date = source.ReadInt32();
    return head;
}

std::string DamagedEntryMessage(std::int32_t length) {
    return "Damaged archive: deflate entry of " + std::to_string(length) + " bytes (at most " +
           std::to_string(kDeflateEntryMax) + " allowed)";
}

std::string DamagedChunkMessage(std::int32_t length) {
    return "Damaged archive: LZRW1-KH chunk of " + std::to_string(length) + " bytes (1 to " +
           std::to_string(kLzrwChunkMax) + " allowed)";
}

// ---- Writing ---------------------------------------------------------------------------------

std::int64_t ArchiveHeaderSize(std::size_t titleBytes) {
    return kWordSize + static_cast<std::int64_t>(titleBytes) + kWordSize + kWordSize;
}

void WriteArchiveHeader(Stream& out, const ArchiveHeader& header) {
    // The length comes from the title itself and titleLength is ignored, so the title must hold
    // the whole text to be written.
    out.WriteInt32(static_cast<std::int32_t>(header.title.size()));
    out.WriteBuffer(header.title.data(), static_cast<std::int64_t>(header.title.size()));
    out.WriteInt32(header.totalSize);
    out.WriteInt32(header.reserved);
}

std::int64_t RecordHeadSize(const RecordHead& head) {
    switch (head.kind) {
    case RecordKind::End:
    case RecordKind::Filler:
        return kWordSize;
    case RecordKind::VolumeChange:
        return kWordSize + static_cast<std::int64_t>(head.name.size());
    case RecordKind::FileList:
    case RecordKind::File:
        break;
    }
    // A file named "A.TXT" takes 4 + 5 + 4 = 13 bytes; the volume change "NEXT:DISK002", having no
    // date, takes 4 + 12 = 16.
    return kWordSize + static_cast<std::int64_t>(head.name.size()) + kWordSize;
}

void WriteRecordHead(Stream& out, const RecordHead& head) {
    switch (head.kind) {
    case RecordKind::End:
        out.WriteInt32(0);
        return;
    case RecordKind::Filler:
        // A filler is known by its negative length alone. Zero would read back as the end record
        // and a positive value as a name's length, so either is written as -1.
        out.WriteInt32(head.nameLength < 0 ? head.nameLength : -1);
        return;
    case RecordKind::VolumeChange:
    case RecordKind::FileList:
    case RecordKind::File:
        break;
    }
    out.WriteInt32(static_cast<std::int32_t>(head.name.size()));
    out.WriteBuffer(head.name.data(), static_cast<std::int64_t>(head.name.size()));
    if (head.kind != RecordKind::VolumeChange) {
        out.WriteInt32(head.date);
    }
}

RecordHead FileRecordHead(std::string name, DosDateTime date) {
    RecordHead head;
    // The comparison and the size come before the move below, which leaves `name` without
    // dependable contents.
    head.kind = name == kFileListName ? RecordKind::FileList : RecordKind::File;
    head.nameLength = static_cast<std::int32_t>(name.size());
    head.name = std::move(name);
    head.date = date;
    return head;
}

// The name has to begin with kVolumeChangePrefix, or ReadRecordHead will take the record for a
// file and read a date after it.
RecordHead VolumeChangeRecordHead(std::string name) {
    RecordHead head;
    head.kind = RecordKind::VolumeChange;
    head.nameLength = static_cast<std::int32_t>(name.size());
    head.name = std::move(name);
    return head;
}

void WriteMethodTag(Stream& out, DataMethod method) {
    // The count of 4 includes the tag's closing zero byte, which is part of the format.
    out.WriteBuffer(method == DataMethod::Lzrw1KH ? kTagLzrw : kTagDeflate, 4);
}

} // namespace setup
