// The single-file medium's layout: where an executable's image ends, the trailer, and the volume
// reader reading the archive a program carries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/format/AppendedArchive.h"
#include "archive/restore/VolumeReader.h"
#include "platform/Exceptions.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/TempDir.h"

namespace setup {
namespace {

using testing::TempDir;
using testing::VolumeBuilder;
using testing::WriteHostFile;

void Put(std::string& s, std::size_t at, std::uint64_t v, int width) {
    if (s.size() < at + static_cast<std::size_t>(width)) {
        s.resize(at + static_cast<std::size_t>(width), '\0');
    }
    for (int i = 0; i < width; ++i) {
        s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    }
}

std::string PeImage(std::uint64_t certAt = 0) {
    return testing::TinyPeProgram(certAt);
}

// An ELF64 image whose section header table (3 entries of 64 bytes at 0x2000) is its last part,
// after a segment that ends at 0x1F00 and a section without file bytes that would end later.
std::string ElfImage() {
    std::string s(0x2000 + 3 * 64, '\0');
    std::memcpy(&s[0],
                "\x7f"
                "ELF",
                4);
    s[4] = 2;                // 64-bit
    s[5] = 1;                // little-endian
    Put(s, 0x20, 0x40, 8);   // phoff
    Put(s, 0x28, 0x2000, 8); // shoff
    Put(s, 0x34, 64, 2);
    Put(s, 0x36, 56, 2);
    Put(s, 0x38, 1, 2);
    Put(s, 0x3A, 64, 2);
    Put(s, 0x3C, 3, 2);
    Put(s, 0x40 + 8, 0, 8);        // segment offset
    Put(s, 0x40 + 32, 0x1F00, 8);  // segment file size
    Put(s, 0x2000 + 64 + 4, 8, 4); // NOBITS section
    Put(s, 0x2000 + 64 + 24, 0x1F00, 8);
    Put(s, 0x2000 + 64 + 32, 0x100000, 8);
    return s;
}

std::string Archive() {
    return VolumeBuilder()
        .Header("t", 5)
        .StoredFile("C:\\a.txt", 0x5A210000, "hello")
        .End()
        .Bytes();
}

std::string Attached(const std::string& program, const std::string& archive) {
    return testing::WithArchiveAttached(program, archive);
}

AppendedProbe Probe(const std::string& bytes) {
    MemoryStream file(bytes.data(), bytes.size());
    return ProbeAppended(file, true);
}

TEST(AppendedArchive, TheImageEndsWhereItsLastPartEnds) {
    MemoryStream pe(PeImage().data(), 0x1800);
    EXPECT_EQ(ExecutableImageEnd(pe), 0x1800);
    const std::string elf = ElfImage();
    MemoryStream elfFile(elf.data(), elf.size());
    EXPECT_EQ(ExecutableImageEnd(elfFile), 0x2000 + 3 * 64);
    const std::string archive = Archive();
    MemoryStream plain(archive.data(), archive.size());
    EXPECT_EQ(ExecutableImageEnd(plain), -1);
    // A plain program carries nothing.
    EXPECT_EQ(Probe(PeImage()).kind, AppendedKind::None);
    EXPECT_EQ(Probe(elf).kind, AppendedKind::None);
}

TEST(AppendedArchive, IsFoundBehindEitherProgramAndBeforeASignature) {
    const std::string archive = Archive();
    for (const std::string& program : {PeImage(), ElfImage()}) {
        const AppendedProbe probe = Probe(Attached(program, archive));
        ASSERT_EQ(probe.kind, AppendedKind::Whole) << probe.why;
        EXPECT_EQ(probe.archive.offset, static_cast<std::int64_t>(program.size()));
        EXPECT_EQ(probe.archive.length, static_cast<std::int64_t>(archive.size()));
        EXPECT_EQ(Attached(program, archive).size() % 8, 0u); // no padding before a signature
    }
    // Signed after attaching: the security directory names the signature after the trailer.
    const std::string unsigned_ = Attached(PeImage(), archive);
    std::string signed_ = Attached(PeImage(unsigned_.size()), archive) + std::string(0x100, 'S');
    const AppendedProbe probe = Probe(signed_);
    ASSERT_EQ(probe.kind, AppendedKind::Whole) << probe.why;
    EXPECT_EQ(probe.payloadEnd, static_cast<std::int64_t>(unsigned_.size()));
    // A signed plain program carries nothing, also where zero bytes align the signature.
    EXPECT_EQ(Probe(PeImage(0x1800) + std::string(0x100, 'S')).kind, AppendedKind::None);
    EXPECT_EQ(Probe(PeImage(0x1804) + std::string(4, '\0') + std::string(0x100, 'S')).kind,
              AppendedKind::None);
}

TEST(AppendedArchive, ACutOrChangedCopyIsDamagedWhereverItWasCut) {
    const std::string program = ElfImage();
    const std::string whole = Attached(program, Archive());
    const std::size_t cuts[] = {program.size() + 1, program.size() + 10, whole.size() - 32,
                                whole.size() - 20, whole.size() - 1};
    for (const std::size_t cut : cuts) {
        SCOPED_TRACE(cut);
        const AppendedProbe probe = Probe(whole.substr(0, cut));
        EXPECT_EQ(probe.kind, AppendedKind::Damaged);
        EXPECT_FALSE(probe.why.empty());
    }
    for (const std::size_t at : {program.size(), program.size() + 20, whole.size() - 40,
                                 whole.size() - 24, whole.size() - 8, whole.size() - 1}) {
        SCOPED_TRACE(at);
        std::string changed = whole;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        EXPECT_EQ(Probe(changed).kind, AppendedKind::Damaged);
    }
    // Bytes added after the trailer: the trailer is no longer at the end.
    EXPECT_EQ(Probe(whole + "x").kind, AppendedKind::Damaged);
}

TEST(AppendedArchive, TheVolumeReaderReadsTheCarriedArchiveAndNoFurtherVolume) {
    TempDir dir;
    const std::string archive = Archive();
    WriteHostFile(dir.Path() / "one", Attached(ElfImage(), archive));
    VolumeReader volumes((dir.Path() / "one").string());
    EXPECT_TRUE(volumes.IsAppended());
    std::string read(archive.size() + 10, '\0');
    EXPECT_EQ(volumes.Source().Read(read.data(), static_cast<std::int64_t>(read.size())),
              static_cast<std::int64_t>(archive.size()));
    read.resize(archive.size());
    EXPECT_EQ(read, archive);
    EXPECT_EQ(volumes.Source().Size(), static_cast<std::int64_t>(archive.size()));
    // Even where a file of that name lies beside it.
    WriteHostFile(dir.Path() / "one.002", "ECS");
    EXPECT_THROW(volumes.OpenNext((dir.Path() / "one.002").string()), Exception);
    // Nobody is asked for a disk that no single file has.
    VolumeReader again((dir.Path() / "one").string());
    bool asked = false;
    EXPECT_THROW(again.Advance("NEXT:DISK002", [&](const std::string&) { return asked = true; }),
                 Exception);
    EXPECT_FALSE(asked);

    const std::string whole = Attached(ElfImage(), archive);
    WriteHostFile(dir.Path() / "cut", whole.substr(0, whole.size() - 5));
    try {
        VolumeReader cut((dir.Path() / "cut").string());
        FAIL() << "a cut single file was read";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("is cut short"), std::string::npos) << e.what();
    }
}

} // namespace
} // namespace setup
