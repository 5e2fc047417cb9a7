// The commands of setup-archive: create, list, test and extract.
#include "ArchiveCommands.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <set>

#include "ProgressLine.h"
#include "archive/ArchiveFormat.h"
#include "platform/Cp1252.h"
#include "platform/DriveMap.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "platform/WinPath.h"

namespace setup::tool {

namespace {

bool ProgressWanted() {
    return ::isatty(STDERR_FILENO) != 0;
}

std::string WindowsPathOf(const std::string& hostPath) {
    const auto win = CurrentDriveMap().ToWindows(hostPath);
    if (!win) {
        throw Exception("The path " + hostPath + " lies on no drive");
    }
    return *win;
}

std::string HostPathOf(const std::string& winPath) {
    const auto host = CurrentDriveMap().ToHost(winPath);
    return host ? *host : winPath;
}

// A CP1252 text of the archive as UTF-8 that cannot move the terminal's cursor or colours.
std::string Printable(std::string_view cp1252) {
    std::string out;
    for (const char c : cp1252) {
        const auto b = static_cast<unsigned char>(c);
        // Control characters, DEL and the C1 controls that the undefined bytes map to.
        const bool control =
            b < 0x20 || b == 0x7F || b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
        out += control ? std::string("?") : Cp1252ToUtf8(std::string_view(&c, 1));
    }
    return out;
}

// The same for a UTF-8 text (the engine's target paths).
std::string PrintableUtf8(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const bool c1 = b == 0xC2 && i + 1 < utf8.size() &&
                        static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(utf8[i + 1]) <= 0x9F;
        if (b < 0x20 || b == 0x7F || c1) {
            out += '?';
            i += c1 ? 1 : 0;
        } else {
            out += utf8[i];
        }
    }
    return out;
}

std::string FormatDosDate(DosDateTime date) {
    const auto u = static_cast<std::uint32_t>(date);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", (u >> 25) + 1980,
                  (u >> 21) & 0x0F, (u >> 16) & 0x1F, (u >> 11) & 0x1F, (u >> 5) & 0x3F,
                  (u & 0x1F) * 2);
    return text;
}

const char* MethodName(DataMethod method) {
    return method == DataMethod::Deflate ? "deflate" : "lzrw1kh";
}

// The volumes of an archive in the order the restore run reads them, found beside the first.
class VolumeChain {
public:
    explicit VolumeChain(const std::string& archiveHost)
        : win_(WindowsPathOf(archiveHost)),
          file_(std::make_unique<FileStream>(win_, FileMode::OpenRead)) {
        seen_.insert(win_);
    }

    Stream& Current() { return *file_; }
    std::string HostName() const { return HostPathOf(win_); }

    // Moves to the volume a volume-change record names; raises when it is missing.
    void Next(const std::string& recordName) {
        const std::string number = DiskText(recordName);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
            throw Exception("Damaged volume-change record " + Printable(recordName));
        }
        const std::string next = NextVolumeName(win_, Cp1252ToUtf8(recordName));
        if (!seen_.insert(next).second) {
            throw Exception("The volume " + HostPathOf(next) + " comes twice");
        }
        file_.reset();
        if (!FileExists(next)) {
            throw Exception("The volume " + HostPathOf(next) + " is missing");
        }
        win_ = next;
        file_ = std::make_unique<FileStream>(win_, FileMode::OpenRead);
    }

private:
    std::string win_;
    std::unique_ptr<FileStream> file_;
    std::set<std::string> seen_; // a damaged archive must not lead round in a circle
};

// A target that keeps nothing and counts what it was given.
class CountingSink : public Stream {
public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t count) override {
        if (count > 0) {
            bytes_ += count;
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

// The engine's decoders run over one data block at a time, outside a restore run.
class BlockChecker : public TBackupFile {
public:
    // Decodes the block at `source` into `sink`; empty when it is intact, else what is wrong.
    std::string Check(Stream& source, Stream& sink) {
        FErrorCode = 0;
        FContinue = true;
        try {
            DecodeFileData(source, &sink, true);
        } catch (const std::exception& e) {
            return e.what();
        }
        return FErrorCode != 0 ? BackupErrorMessage(FErrorCode) : std::string();
    }
};

std::string CountText(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

int RunCreate(const CreateArgs& args) {
    ProgressLine progress(ProgressWanted());
    ArchiveEvents events;
    events.warning = [&](const std::string& message) {
        progress.Finish();
        std::cerr << "setup-archive: warning: " << message << '\n';
    };
    events.progress = [&](std::int64_t done, std::int64_t total) { progress.Update(done, total); };
    const ArchiveResult result = CreateArchive(args.archive, args.source, args.options, events);
    progress.Finish();
    std::cout << args.archive << ": " << CountText(result.files, "file", "files") << ", "
              << result.totalSize << " bytes, packed into " << result.archiveBytes << " bytes";
    if (result.volumes.size() > 1) {
        std::cout << " in " << result.volumes.size() << " volumes";
    }
    std::cout << '\n';
    return 0;
}

int RunList(const std::string& archive) {
    VolumeChain chain(archive);
    const ArchiveHeader header = ReadArchiveHeader(chain.Current());
    std::cout << "Title: " << Printable(header.title) << '\n'
              << "Total size: " << header.totalSize << " bytes\n";

    // A file's line waits until its data on later volumes is counted; the volume changes
    // that interrupted it follow it.
    struct Line {
        std::string kind, date, method, name;
        std::int64_t packed = -1;
    };
    std::optional<Line> pending;
    std::vector<Line> volumes;
    const auto print = [](const Line& line) {
        char text[80];
        std::snprintf(text, sizeof text, "%-6s  %-19s  %-7s  %10s  ", line.kind.c_str(),
                      line.date.c_str(), line.method.c_str(),
                      line.packed < 0 ? "" : std::to_string(line.packed).c_str());
        std::cout << text << line.name << '\n';
    };
    const auto flush = [&] {
        if (pending) {
            print(*pending);
        }
        for (const auto& v : volumes) {
            print(v);
        }
        pending.reset();
        volumes.clear();
    };

    print({"kind", "date", "method", "name", -1});
    for (;;) {
        const RecordHead head = ReadRecordHead(chain.Current());
        if (head.kind == RecordKind::End) {
            break;
        }
        if (head.kind == RecordKind::Filler) {
            continue;
        }
        if (head.kind == RecordKind::VolumeChange) {
            chain.Next(head.name);
            volumes.push_back(
                {"volume", "", "", Printable(head.name) + " -> " + chain.HostName(), -1});
            const BlockSummary block = SkipDataBlock(chain.Current());
            if (pending) {
                pending->packed += block.packedBytes;
                if (pending->method != MethodName(block.method)) {
                    pending->method = "mixed";
                }
            }
            continue;
        }
        flush();
        const BlockSummary block = SkipDataBlock(chain.Current());
        pending =
            Line{head.kind == RecordKind::FileList ? "list" : "file", FormatDosDate(head.date),
                 MethodName(block.method), Printable(head.name), block.packedBytes};
    }
    flush();
    return 0;
}

int RunTest(const std::string& archive) {
    VolumeChain chain(archive);
    ProgressLine progress(ProgressWanted());
    const auto report = [&](const std::string& what, const std::string& problem) {
        progress.Finish();
        std::cout << what << ": " << problem << '\n';
    };

    ArchiveHeader header;
    try {
        header = ReadArchiveHeader(chain.Current());
    } catch (const std::exception&) {
        report(archive, BackupErrorMessage(3));
        return 1;
    }

    BlockChecker checker;
    CountingSink sink;
    sink.onWrite = [&](std::int64_t bytes) { progress.Update(bytes, header.totalSize); };
    std::size_t files = 0, damaged = 0;
    bool broken = false;
    std::string current; // the file whose data is being read (printable)
    bool currentDamaged = false;

    // Decodes a file's block; a damaged one is reported once per file and read past.
    const auto checkBlock = [&] {
        Stream& source = chain.Current();
        const std::int64_t start = source.Position();
        const std::string problem = checker.Check(source, sink);
        if (problem.empty()) {
            return;
        }
        if (!currentDamaged) {
            report(current, "damaged (" + problem + ")");
            ++damaged;
            currentDamaged = true;
        }
        source.SetPosition(start);
        SkipDataBlock(source);
    };

    try {
        bool haveFile = false;
        for (;;) {
            const RecordHead head = ReadRecordHead(chain.Current());
            if (head.kind == RecordKind::End) {
                break;
            }
            switch (head.kind) {
            case RecordKind::File:
                ++files;
                haveFile = true;
                current = Printable(head.name);
                currentDamaged = false;
                checkBlock();
                break;
            case RecordKind::FileList:
                haveFile = false;
                SkipDataBlock(chain.Current());
                break;
            case RecordKind::VolumeChange:
                chain.Next(head.name);
                if (haveFile) {
                    checkBlock();
                } else {
                    SkipDataBlock(chain.Current());
                }
                break;
            default:
                break;
            }
        }
    } catch (const std::exception& e) {
        report(chain.HostName(), std::string("damaged archive (") + e.what() + ")" +
                                     (current.empty() ? "" : " in or after " + current));
        broken = true;
    }
    progress.Finish();

    if (!broken && damaged == 0 && sink.Bytes() != header.totalSize) {
        report(archive, "the header's total size " + std::to_string(header.totalSize) +
                            " differs from the " + std::to_string(sink.Bytes()) +
                            " bytes the files hold");
        broken = true;
    }
    std::cout << CountText(files, "file", "files") << " tested, " << damaged << " damaged"
              << (broken ? ", the archive is damaged" : "") << '\n';
    return damaged != 0 || broken ? 1 : 0;
}

int RunExtract(const ExtractArgs& args) {
    const std::string archiveWin = WindowsPathOf(args.archive);
    const std::string destWin = WindowsPathOf(args.dest);
    if (!FileExists(archiveWin)) {
        std::cerr << "setup-archive: no archive " << args.archive << '\n';
        return 1;
    }

    ProgressLine progress(ProgressWanted());
    TBackupFile engine;
    engine.RestoreMode = args.mode;
    engine.RestoreFullPath = args.fullPath;
    engine.Ui.ShowError = [&](const std::string& message) {
        progress.Finish();
        std::cerr << "setup-archive: " << message;
        // The engine's own target path: a refused name shows as the archive gave it.
        if (!engine.FileName().empty()) {
            std::cerr << " (" << PrintableUtf8(engine.FileName()) << ")";
        }
        std::cerr << '\n';
    };
    engine.Ui.AskOkCancel = [](const std::string&) { return false; };
    // Continuation volumes are looked for beside the first. The engine asks again until the
    // file is there and follows whatever number a record names, so a disk asked for twice (a
    // volume it did not find, or a damaged archive that runs in a circle) ends the run.
    std::set<int> disks;
    engine.OnNeedDisk = [&](TBackupFile*, std::uint16_t disk, bool& Continue) {
        char ext[8];
        std::snprintf(ext, sizeof ext, ".%03u", static_cast<unsigned>(disk));
        const std::string volume = ChangeFileExt(archiveWin, ext);
        if (!disks.insert(disk).second) {
            progress.Finish();
            std::cerr << "setup-archive: the volume " << HostPathOf(volume)
                      << " is asked for twice; the archive is damaged\n";
            Continue = false;
        } else if (!FileExists(volume)) {
            progress.Finish();
            std::cerr << "setup-archive: the volume " << HostPathOf(volume) << " is missing\n";
            Continue = false;
        }
    };
    engine.OnProgress = [&](TBackupFile* sender, const std::string&, TPercentage, bool&) {
        progress.Update(sender->DoneSize(), sender->TotalSize());
    };
    const bool ok = engine.Restore(archiveWin, destWin);
    progress.Finish();
    return ok ? 0 : 1;
}

} // namespace setup::tool
