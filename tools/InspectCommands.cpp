// setup-archive list and test: the archive's structure read front to back, and every file
// decoded by the engine's decoders without writing anything.
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <vector>

#include "ArchiveCommands.h"
#include "CommandSupport.h"
#include "ExitCodes.h"
#include "ProgressLine.h"
#include "archive/format/ArchiveFormat.h"
#include "archive/restore/DecodeState.h"
#include "archive/restore/RecordSource.h"
#include "archive/restore/VolumeReader.h"
#include "platform/FileStream.h"

namespace setup::tool {

namespace {

// Unpacks the fields from the top down: 7 bits of years since 1980, 4 of month, 5 of day, 5 of
// hour, 6 of minute and 5 of seconds halved. 0x28216000 gives year 20, month 1, day 1 and hour 12,
// shown as "2000-01-01 12:00:00".
std::string FormatDosDate(DosDateTime date) {
    const auto u = static_cast<std::uint32_t>(date);
    const unsigned year = (u >> 25) + 1980, month = (u >> 21) & 0x0F, day = (u >> 16) & 0x1F;
    const unsigned hour = (u >> 11) & 0x1F, minute = (u >> 5) & 0x3F, second = (u & 0x1F) * 2;
    // February has 29 here, and the leap test takes the day away in other years. Seven bits of
    // year reach 2107, so the rule for 2100 matters.
    static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    // A date no clock shows ("2000-13-01") is shown as the bits it is, not as a date.
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] ||
        (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59) {
        char raw[32];
        std::snprintf(raw, sizeof raw, "invalid 0x%08X", u);
        return raw;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", year, month, day, hour,
                  minute, second);
    return text;
}

// Any value other than Deflate gets the second name, so a further DataMethod would need its own
// case.
const char* MethodName(DataMethod method) {
    return method == DataMethod::Deflate ? "deflate" : "lzrw1kh";
}

// A target that keeps nothing and counts what it was given.
class CountingSink : public Stream {
public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t count) override {
        if (count > 0) {
            bytes_ += count;
            // The callback gets the running total, not the size of this write.
            if (onWrite) {
                onWrite(bytes_);
            }
        }
        return count > 0 ? count : 0;
    }
    std::int64_t Seek(std::int64_t, SeekOrigin) override { return bytes_; }
    std::int64_t Size() override { return bytes_; }

    std::int64_t Bytes() const { return bytes_; }
    std::function<void(std::int64_t)> onWrite;

private:
    std::int64_t bytes_ = 0;
};

// Decodes the next data block into `sink` with the engine's decoders; empty when it is intact,
// else what is wrong.
std::string CheckBlock(PieceSource& pieces, Stream& sink) {
    // A fresh state for each block, so an error code left by one can't be taken for the next
    // one's.
    DecodeState state;
    state.RefuseTrailingBytes = true;
    try {
        DecodeBlock(state, pieces, &sink);
    } catch (const std::exception& e) {
        return e.what();
    }
    // Decoders report failure in two ways, by throwing or by leaving an error code; both end up as
    // text here.
    return state.ErrorCode != ecNone ? BackupErrorMessage(state.ErrorCode) : std::string();
}

// The header text as `list` shows it: a bounded part of it.
constexpr std::size_t kTitleShown = 1024;

} // namespace

int RunList(const std::string& archive) {
    ExpectArchiveAt(archive);
    VolumeReader volumes(WindowsPathOf(archive));
    ArchivePlace at;
    at.volume = archive;
    ArchiveHeader header;
    try {
        header = ReadArchiveHeader(volumes.Source(), kTitleShown);
    } catch (const std::exception&) {
        RethrowIn(at.Describe());
    }
    std::cout << "Title: " << Printable(header.title);
    // The full length is added only when the title was cut: one of 5000 bytes shows its first 1024
    // and then "... (5000 bytes)".
    if (header.titleLength > static_cast<std::int32_t>(header.title.size())) {
        std::cout << "... (" << header.titleLength << " bytes)";
    }
    std::cout << '\n' << "Total size: " << header.totalSize << " bytes\n";

    // A file's line waits until its data on later volumes is counted; the volume changes
    // that interrupted it follow it.
    struct Line {
        std::string kind, date, method, name;
        // Negative means the line has no size; print then puts its heading text in that column,
        // which is blank for volume lines.
        std::int64_t packed = -1;
    };
    std::optional<Line> pending;
    std::vector<Line> changes;
    const auto print = [](const Line& line, const char* packedHeading = "") {
        // The columns and gaps take 50 characters when each value fits its width. The name has no
        // bound, so it is streamed separately instead of going through this buffer.
        char text[80];
        std::snprintf(text, sizeof text, "%-6s  %-19s  %-7s  %10s  ", line.kind.c_str(),
                      line.date.c_str(), line.method.c_str(),
                      line.packed < 0 ? packedHeading : std::to_string(line.packed).c_str());
        std::cout << text << line.name << '\n';
    };
    // Leaves both holders empty, so a repeated call prints nothing twice.
    const auto flush = [&] {
        if (pending) {
            print(*pending);
        }
        for (const auto& v : changes) {
            print(v);
        }
        pending.reset();
        changes.clear();
    };

    print({"kind", "date", "method", "name", -1}, "packed");
    SequentialRecords records(volumes.Source());
    RecordSteps steps;
    steps.atRecord = [&](std::int64_t offset) {
        // Replaces the whole place, so the previous record's name can't show up in an error about
        // this one; only the count carries on.
        at = {HostPathOf(volumes.VolumeName()), offset, at.record + 1, "", ""};
    };
    steps.volumeChange = [&](const RecordHead& head) {
        at.name = Printable(head.name);
        FollowVolumeChange(volumes, head.name);
        // The volume must be changed before this, and the records moved to its stream before the
        // block is read, or the read would go on in the old volume.
        records.ContinueIn(volumes.Source());
        changes.push_back(
            {"volume", "", "", at.name + " -> " + HostPathOf(volumes.VolumeName()), -1});
        // The record number stays, because the data here continues the same record at the start of
        // another volume.
        at = {HostPathOf(volumes.VolumeName()), 0, at.record, at.name + ", its continuation", ""};
        const BlockSummary block = ReadPastBlock(records);
        if (pending) {
            // A file with 600 packed bytes on one volume and 400 on the next is listed with 1000.
            pending->packed += block.packedBytes;
            if (pending->method != MethodName(block.method)) {
                // This matches no method name, so it stays through any later parts.
                pending->method = "mixed";
            }
        }
    };
    steps.file = [&](const RecordHead& head) {
        at.name = Printable(head.name);
        // Only the start of another file shows that the previous one has no more parts, so its
        // line is printed now.
        flush();
        const BlockSummary block = ReadPastBlock(records);
        pending =
            Line{head.kind == RecordKind::FileList ? "list" : "file", FormatDosDate(head.date),
                 MethodName(block.method), at.name, block.packedBytes};
    };
    try {
        WalkRecords(records, steps);
    } catch (const std::exception&) {
        // What was gathered before the failure is still listed, the last file with the size
        // counted so far.
        flush();
        RethrowIn(at.Describe());
    }
    flush();
    return kExitOk;
}

// Unlike RunList, which passes read errors on to its caller, this turns a bad header or record
// into a printed report and kExitBroken. A damaged block doesn't stop the walk; a failure to read
// the records does.
int RunTest(const std::string& archive) {
    ExpectArchiveAt(archive);
    VolumeReader volumes(WindowsPathOf(archive));
    ProgressLine progress(ProgressWanted());
    const auto report = [&](const std::string& what, const std::string& problem) {
        // Clears the progress line first, so the report doesn't land behind it on a terminal.
        progress.Finish();
        std::cout << what << ": " << problem << '\n';
    };

    ArchiveHeader header;
    try {
        header = ReadArchiveHeader(volumes.Source());
    } catch (const std::exception&) {
        report(archive, BackupErrorMessage(ecCannotReadArchive));
        return kExitBroken;
    }

    // One sink serves all files and is never reset, so its count is both the progress and the sum
    // compared with the header at the end.
    CountingSink sink;
    sink.onWrite = [&](std::int64_t bytes) { progress.Update(bytes, header.totalSize); };
    std::size_t files = 0, damaged = 0;
    bool broken = false;
    std::string current; // the file whose data is being read (printable)
    bool currentDamaged = false;
    ArchivePlace at;
    at.volume = archive;

    SequentialRecords records(volumes.Source());
    // Decodes a file's block; a damaged one is reported once per file and read past.
    const auto checkBlock = [&] {
        // Fetched on each call, since a volume change may have come since the last one.
        Stream& source = volumes.Source();
        const std::int64_t start = source.Position();
        const std::string problem = CheckBlock(records, sink);
        if (problem.empty()) {
            return;
        }
        // A file with bad blocks on two volumes is reported and counted once.
        if (!currentDamaged) {
            report(current, "damaged (" + problem + ")");
            ++damaged;
            currentDamaged = true;
        }
        // A failed decode may stop anywhere in the block, so reading goes back to its start and
        // passes over it whole to reach the next record.
        source.SetPosition(start);
        ReadPastBlock(records);
    };

    bool haveFile = false;
    RecordSteps steps;
    steps.atRecord = [&](std::int64_t offset) {
        at = {HostPathOf(volumes.VolumeName()), offset, at.record + 1, "", ""};
    };
    steps.file = [&](const RecordHead& head) {
        at.name = Printable(head.name);
        if (head.kind == RecordKind::FileList) {
            // A list's data is passed over without decoding and stays out of the total; clearing
            // the flag makes its continuations on later volumes go the same way.
            haveFile = false;
            ReadPastBlock(records);
            return;
        }
        ++files;
        haveFile = true;
        current = at.name;
        currentDamaged = false;
        checkBlock();
    };
    steps.volumeChange = [&](const RecordHead& head) {
        at.name = Printable(head.name);
        FollowVolumeChange(volumes, head.name);
        records.ContinueIn(volumes.Source());
        at = {HostPathOf(volumes.VolumeName()), 0, at.record, at.name, ""};
        // currentDamaged is not reset here, because the block still belongs to the file begun
        // earlier.
        if (haveFile) {
            checkBlock();
        } else {
            ReadPastBlock(records);
        }
    };
    try {
        WalkRecords(records, steps);
    } catch (const std::exception& e) {
        at.file = current;
        report("damaged archive at " + at.Describe(), e.what());
        broken = true;
    }
    progress.Finish();

    // Compared only after a complete walk without damage; otherwise a damaged file's missing bytes
    // would be reported a second time as a wrong total.
    if (!broken && damaged == 0 && sink.Bytes() != header.totalSize) {
        report(archive, "the header's total size " + std::to_string(header.totalSize) +
                            " differs from the " + std::to_string(sink.Bytes()) +
                            " bytes the files hold");
        broken = true;
    }
    std::cout << CountText(files, "file", "files") << " tested, " << damaged << " damaged"
              << (broken ? ", the archive is damaged" : "") << '\n';
    // The condition groups as (damaged != 0 || broken), so either one gives kExitBroken.
    return damaged != 0 || broken ? kExitBroken : kExitOk;
}

} // namespace setup::tool
