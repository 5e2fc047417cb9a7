// The .lnk file writer: bytes checked in place, files saved through the drive map, and links
// written by TPBShellLink read back by the independent parsers lnkinfo and exiftool.
#include "shell/LnkFile.h"

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Cp1252.h"
#include "shell/ShellLinkObject.h"
#include "shell/ShellLnk.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace setup {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t U32At(const Bytes& b, std::size_t at) {
    return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | std::uint32_t{b.at(at + 3)} << 24;
}
std::uint16_t U16At(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

std::u16string Wide(const std::string& utf8) {
    return Utf8ToUtf16(utf8);
}

// "C:\Рабочий стол": a folder name that CP1252 cannot hold.
const std::string kCyrillicDesktop = "C:\\\xD0\xA0\xD0\xB0\xD0\xB1\xD0\xBE\xD1\x87\xD0\xB8\xD0\xB9 "
                                     "\xD1\x81\xD1\x82\xD0\xBE\xD0\xBB";

// The counted strings after the header and LinkInfo, by flag bit, read back as UTF-8.
std::map<std::uint32_t, std::string> StringsOf(const Bytes& b) {
    const std::uint32_t flags = U32At(b, 0x14);
    std::size_t at = 0x4C + ((flags & 0x02) ? U32At(b, 0x4C) : 0);
    std::map<std::uint32_t, std::string> strings;
    for (std::uint32_t bit : {0x04u, 0x08u, 0x10u, 0x20u, 0x40u}) {
        if (flags & bit) {
            const std::uint16_t count = U16At(b, at);
            std::u16string units;
            for (std::size_t k = 0; k < count; ++k) {
                units += static_cast<char16_t>(U16At(b, at + 2 + 2 * k));
            }
            strings[bit] = Utf16ToUtf8(units);
            at += 2 + 2 * count;
        }
    }
    EXPECT_EQ(at + 4, b.size()) << "only the terminal block follows the strings";
    EXPECT_EQ(U32At(b, at), 0u);
    return strings;
}

TEST(LnkFile, MinimalLinkIsByteExact) {
    // Target only, show command 1: header, LinkInfo with the ANSI path, terminal block.
    // clang-format off
    const Bytes expected = {
        // 00: header size, class id
        0x4c, 0x00, 0x00, 0x00, 0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xc0, 0x00, 0x00, 0x00,
        // 10: class id, flags 0x82 (LinkInfo, Unicode), attributes, times
        0x00, 0x00, 0x00, 0x46, 0x82, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        // 30: time, size, icon index 0, show command 1
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
        // 40: hot key 0, reserved; 4C: LinkInfo of 0x51 bytes
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x51, 0x00, 0x00, 0x00,
        // 50: header 0x1C, flags 1, VolumeID at 0x1C, base path at 0x2D
        0x1c, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1c, 0x00, 0x00, 0x00, 0x2d, 0x00, 0x00, 0x00,
        // 60: no network part, suffix at 0x50; VolumeID: size 0x11, fixed drive
        0x00, 0x00, 0x00, 0x00, 0x50, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
        // 70: serial 0, label offset 0x10, empty label, then "C:\Talv..."
        0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x43, 0x3a, 0x5c, 0x54, 0x61, 0x6c, 0x76,
        0x65, 0x72, 0x6e, 0x5c, 0x4c, 0x75, 0x6d, 0x61, 0x78, 0x6f, 0x6e, 0x39, 0x39, 0x5c, 0x4c, 0x75,
        // 90: "...maxon99.exe", its zero, the empty suffix, the terminal block
        0x6d, 0x61, 0x78, 0x6f, 0x6e, 0x39, 0x39, 0x2e, 0x65, 0x78, 0x65, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00,
    };
    // clang-format on
    LnkFile link;
    link.SetPath(u"C:\\Talvern\\Lumaxon99\\Lumaxon99.exe");
    link.SetShowCmd(1);
    EXPECT_EQ(link.Bytes(), expected);
}

TEST(LnkFile, EachTextAnnouncedByItsFlagAndOnlyWhenNonEmpty) {
    const struct {
        const char* what;
        std::function<void(LnkFile&)> set;
        std::uint32_t flags;
        std::map<std::uint32_t, std::string> strings;
    } cases[] = {
        {"nothing set: no LinkInfo either", [](LnkFile&) {}, 0x80, {}},
        {"empty texts count as unset",
         [](LnkFile& l) {
             l.SetDescription(u"");
             l.SetPath(u"");
             l.SetIconLocation(u"", 4);
         },
         0x80,
         {}},
        {"target and icon",
         [](LnkFile& l) {
             l.SetPath(u"C:\\t.exe");
             l.SetIconLocation(u"C:\\t.exe", 0);
         },
         0xC2,
         {{0x40, "C:\\t.exe"}}},
        {"every text, umlauts included",
         [](LnkFile& l) {
             l.SetDescription(Wide("Übersicht – für Größen").c_str());
             l.SetPath(u"C:\\t.exe");
             l.SetWorkingDirectory(Wide("C:\\Müll").c_str());
             l.SetArguments(Wide("/a=\"Ä\"").c_str());
             l.SetIconLocation(Wide("C:\\Ö.ico").c_str(), 2);
         },
         0xF6,
         {{0x04, "Übersicht – für Größen"},
          {0x10, "C:\\Müll"},
          {0x20, "/a=\"Ä\""},
          {0x40, "C:\\Ö.ico"}}},
        {"texts that CP1252 cannot hold",
         [](LnkFile& l) {
             l.SetDescription(Wide("\xE2\x98\x85 \xF0\x9F\x98\x80").c_str());
             l.SetWorkingDirectory(Wide(kCyrillicDesktop).c_str());
             l.SetIconLocation(Wide(kCyrillicDesktop + "\\x.ico").c_str(), 0);
         },
         0xD4,
         {{0x04, "\xE2\x98\x85 \xF0\x9F\x98\x80"},
          {0x10, kCyrillicDesktop},
          {0x40, kCyrillicDesktop + "\\x.ico"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LnkFile link;
        c.set(link);
        const Bytes b = link.Bytes();
        EXPECT_EQ(U32At(b, 0x14), c.flags);
        EXPECT_EQ(StringsOf(b), c.strings);
    }

    // The en dash is stored as its UTF-16 unit (CP1252 would have the byte 0x96).
    LnkFile dash;
    dash.SetDescription(u"\u2013");
    const Bytes b = dash.Bytes();
    EXPECT_EQ(U16At(b, 0x4C), 1);
    EXPECT_EQ(U16At(b, 0x4E), 0x2013);
}

TEST(LnkFile, HeaderCarriesIconIndexShowCommandAndHotKeyAsGiven) {
    const struct {
        int index, show;
        std::uint16_t hotKey;
    } cases[] = {{0, 0, 0}, {7, 3, 0x0674}, {-2, 7, 0x0141}};
    for (const auto& c : cases) {
        LnkFile link;
        link.SetIconLocation(u"", c.index); // the index is written even without an icon file
        link.SetShowCmd(c.show);
        link.SetHotkey(c.hotKey);
        const Bytes b = link.Bytes();
        EXPECT_EQ(static_cast<std::int32_t>(U32At(b, 0x38)), c.index);
        EXPECT_EQ(U32At(b, 0x3C), static_cast<std::uint32_t>(c.show));
        EXPECT_EQ(U16At(b, 0x40), c.hotKey);
    }
}

TEST(LnkFile, LinkInfoHoldsTheCanonicalPath) {
    const struct {
        const char* what;
        std::string target;  // UTF-8
        std::string ansi;    // the ANSI base path, CP1252 bytes
        const char* unicode; // the Unicode base path (UTF-8), nullptr when there is none
    } cases[] = {
        {"plain", "C:\\a\\b.exe", "C:\\a\\b.exe", nullptr},
        {"doubled backslash after a drive root", "C:\\\\Lumaxon99.exe", "C:\\Lumaxon99.exe",
         nullptr},
        {"network path keeps its leading pair", "\\\\srv\\\\share\\x.exe", "\\\\srv\\share\\x.exe",
         nullptr},
        {"characters above U+007F add the Unicode copy", "C:\\Größe\\€.exe",
         Utf8ToCp1252Lossy("C:\\Größe\\€.exe"), "C:\\Größe\\€.exe"},
        {"the Unicode copy is the true path where CP1252 has no byte",
         kCyrillicDesktop + "\\\\Lumaxon99.exe", "C:\\??????? ????\\Lumaxon99.exe",
         "C:\\\xD0\xA0\xD0\xB0\xD0\xB1\xD0\xBE\xD1\x87\xD0\xB8\xD0\xB9 "
         "\xD1\x81\xD1\x82\xD0\xBE\xD0\xBB\\Lumaxon99.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LnkFile link;
        link.SetPath(Wide(c.target).c_str());
        const Bytes b = link.Bytes();
        const std::size_t info = 0x4C;
        const std::uint32_t header = U32At(b, info + 0x04);
        EXPECT_EQ(header, c.unicode ? 0x24u : 0x1Cu);
        EXPECT_EQ(U32At(b, info + 0x0C), header); // VolumeID right after the header
        const std::size_t base = info + U32At(b, info + 0x10);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[base])), c.ansi);
        EXPECT_EQ(U32At(b, info + 0x18), U32At(b, info + 0x10) + c.ansi.size() + 1);
        if (c.unicode) {
            const std::size_t wide = info + U32At(b, info + 0x1C);
            const std::u16string expected = Wide(c.unicode);
            for (std::size_t k = 0; k <= expected.size(); ++k) {
                EXPECT_EQ(U16At(b, wide + 2 * k), k < expected.size() ? expected[k] : 0);
            }
            EXPECT_EQ(U32At(b, info + 0x20), U32At(b, info + 0x1C) + 2 * expected.size() + 2);
        }
        EXPECT_EQ(U32At(b, info), b.size() - 4 - info); // LinkInfo runs up to the terminal block
    }
}

// ---- Saving ----------------------------------------------------------------------------------

class SavedLinkTest : public ::testing::Test {
protected:
    // Our own writer even where the system has a link object: it goes through the drive map.
    SavedLinkTest() : drives_(MakeMap()) {
        std::filesystem::create_directories(root_.Path() / "Links");
        SetShellLinkFactory(MakeLnkFileFactory());
    }
    ~SavedLinkTest() override { SetShellLinkFactory(nullptr); }
    DriveMap MakeMap() const {
        DriveMap map;
        map.Map('C', root_.Str());
        return map;
    }
    std::filesystem::path Host(const std::string& relative) const {
        return root_.Path() / std::filesystem::u8path(relative);
    }

    testing::TempDir root_;
    testing::ScopedDriveMap drives_;
};

TEST_F(SavedLinkTest, SaveWritesOrReplacesTheFileThroughTheDriveMap) {
    LnkFile link;
    link.SetPath(u"C:\\t.exe");
    const Bytes b = link.Bytes();
    const std::string bytes(b.begin(), b.end());

    testing::WriteHostFile(Host("Links/old.lnk"), std::string(1000, 'x'));
    const struct {
        std::u16string name;
        const char* host;
    } cases[] = {
        {u"C:\\Links\\new.lnk", "Links/new.lnk"},
        {u"C:\\Links\\old.lnk", "Links/old.lnk"}, // replaced, not overwritten in part
        {u"c:/Links//M\u00FCller.lnk", "Links/M\xC3\xBCller.lnk"},
        {u"C:\\Links\\\u0420\u0430\u0431.lnk", "Links/\xD0\xA0\xD0\xB0\xD0\xB1.lnk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_TRUE(link.QueryPersistFile()->Save(c.name.c_str(), true));
        EXPECT_EQ(testing::ReadHostFile(Host(c.host)), bytes);
    }
}

TEST_F(SavedLinkTest, SaveFailsWithoutLeavingAFile) {
    LnkFile link;
    link.SetPath(u"C:\\t.exe");
    const std::u16string cases[] = {
        u"C:\\Nowhere\\a.lnk", // folder missing
        u"Q:\\a.lnk",          // drive not mapped
        u"C:\\Links\\a?.lnk",  // a wildcard
        u"C:\\Links\\a:b.lnk", // no stream names
        u"C:\\Links",          // a folder
        u"",
    };
    for (const auto& name : cases) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        EXPECT_FALSE(link.QueryPersistFile()->Save(name.c_str(), true));
    }
    EXPECT_TRUE(std::filesystem::is_empty(Host("Links")));
    EXPECT_FALSE(std::filesystem::exists(Host("Nowhere")));
}

#ifndef _WIN32 // the file-size limit of a POSIX process
// A write that breaks off after the file was created (here: the file-size limit of the process)
// must not leave a truncated link behind.
TEST_F(SavedLinkTest, SaveRemovesAFileItCouldNotFinish) {
    LnkFile link;
    link.SetPath(u"C:\\t.exe");
    link.SetDescription(std::u16string(200, u'd').c_str()); // well over the limit below
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 64;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN); // a short write instead of the signal
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = link.QueryPersistFile()->Save(u"C:\\Links\\cut.lnk", true);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved);
    EXPECT_FALSE(std::filesystem::exists(Host("Links/cut.lnk")));
}
#endif

// The component over the real link object: a name that cannot be written is "Write error.".
TEST_F(SavedLinkTest, ComponentReportsAFailedSave) {
    TPBShellLink link(nullptr);
    link.SetFileName("C:\\Nowhere\\Tool");
    EXPECT_THROW_MSG(link.SaveLink(), EPBShellLink, "Write error.");
    link.SetFileName("C:\\Links\\Tool");
    link.SaveLink();
    EXPECT_TRUE(std::filesystem::exists(Host("Links/Tool.lnk")));
}

// A desktop folder whose name CP1252 cannot hold ("Рабочий стол") still gets its shortcut.
TEST_F(SavedLinkTest, ComponentWritesIntoAFolderThatCp1252CannotHold) {
    const std::string hostFolder = kCyrillicDesktop.substr(3);
    std::filesystem::create_directories(Host(hostFolder));
    TPBShellLink link(nullptr);
    link.SetFileName(kCyrillicDesktop + "\\Talvern Lumaxon99.LNK");
    link.SetTarget("C:\\t.exe");
    link.SaveLink();
    EXPECT_TRUE(std::filesystem::is_regular_file(Host(hostFolder + "/Talvern Lumaxon99.LNK")));
}

// ---- Read back by independent parsers ----------------------------------------------------------

using testing::OnPath;
using testing::RunTool;
using testing::ToolResult;

using testing::LnkInfo;
using testing::ParseLnkInfo;

struct ReadBackCase {
    const char* what;
    std::function<void(TPBShellLink&)> configure;
    std::map<std::string, std::string> fields; // lnkinfo fields that must read so
    std::set<std::string> absent;              // lnkinfo fields that must be missing
    int runWindow;
    int hotKey;
};

const std::string kTarget = "C:\\Talvern\\Lumaxon99\\Lumaxon99.exe";

const std::vector<ReadBackCase>& ReadBackCases() {
    static const std::vector<ReadBackCase> cases = {
        {"the wizard's shortcut",
         [](TPBShellLink& l) {
             // The form's settings, then what the installation step assigns.
             l.FileIcon()->SetFileName("C:\\WINDOWS\\explorer.exe");
             l.FileIcon()->SetIconIndex(7);
             l.SetHotKey(0);
             l.SetWindowState(wsMaximized);
             l.SetTarget(kTarget);
             l.FileIcon()->SetFileName(kTarget);
             l.FileIcon()->SetIconIndex(0);
         },
         {{"Local path", kTarget}, {"Icon location", kTarget}, {"Icon index", "0"}},
         {"Description", "Working directory", "Command line arguments"},
         3,
         0},
        {"every field, umlauts included",
         [](TPBShellLink& l) {
             l.SetDescription("Lumaxon 99 – Datenbank für Größen und Übersicht");
             l.SetTarget("C:\\Programme\\Größe\\Lumaxon99.exe");
             l.SetWorkingDir("C:\\Programme\\Größe");
             l.SetArguments("/profil=\"Müller\" /x");
             l.SetWindowState(wsMinimized);
             l.SetHotKey(0xC074); // Ctrl+Alt+F5
             l.FileIcon()->SetFileName("C:\\Programme\\Größe\\Lumaxon99.exe");
             l.FileIcon()->SetIconIndex(7);
         },
         {{"Local path", "C:\\Programme\\Größe\\Lumaxon99.exe"},
          {"Description", "Lumaxon 99 – Datenbank für Größen und Übersicht"},
          {"Working directory", "C:\\Programme\\Größe"},
          {"Command line arguments", "/profil=\"Müller\" /x"},
          {"Icon location", "C:\\Programme\\Größe\\Lumaxon99.exe"},
          {"Icon index", "7"}},
         {},
         7,
         0x0674},
        {"installed into a drive root",
         [](TPBShellLink& l) {
             l.SetWindowState(wsMaximized);
             l.SetTarget("D:\\\\Lumaxon99.exe");
             l.FileIcon()->SetFileName("D:\\\\Lumaxon99.exe");
         },
         {{"Local path", "D:\\Lumaxon99.exe"}, {"Icon location", "D:\\\\Lumaxon99.exe"}},
         {"Description"},
         3,
         0},
        {"installed under a folder that CP1252 cannot hold",
         [](TPBShellLink& l) {
             l.SetWindowState(wsMaximized);
             l.SetTarget(kCyrillicDesktop + "\\Lumaxon99\\Lumaxon99.exe");
             l.SetWorkingDir(kCyrillicDesktop + "\\Lumaxon99");
             l.FileIcon()->SetFileName(kCyrillicDesktop + "\\Lumaxon99\\Lumaxon99.exe");
         },
         {{"Local path", kCyrillicDesktop + "\\Lumaxon99\\Lumaxon99.exe"},
          {"Working directory", kCyrillicDesktop + "\\Lumaxon99"},
          {"Icon location", kCyrillicDesktop + "\\Lumaxon99\\Lumaxon99.exe"}},
         {"Description"},
         3,
         0},
    };
    return cases;
}

// Writes each case's link with the component and the real link object; host paths in order.
std::vector<std::string> WriteReadBackLinks(const testing::TempDir& root) {
    std::filesystem::create_directories(root.Path() / "Progs" / "Talvern" / "Lumaxon99");
    std::vector<std::string> paths;
    for (std::size_t k = 0; k < ReadBackCases().size(); ++k) {
        TPBShellLink link(nullptr);
        ReadBackCases()[k].configure(link);
        const std::string name = "Talvern Lumaxon99 " + std::to_string(k) + ".LNK";
        link.SetFileName("C:\\Progs\\Talvern\\Lumaxon99\\" + name);
        link.SaveLink();
        paths.push_back((root.Path() / "Progs" / "Talvern" / "Lumaxon99" / name).string());
    }
    return paths;
}

TEST_F(SavedLinkTest, LnkinfoReadsBackWhatWasWritten) {
    if (!OnPath("lnkinfo")) {
        GTEST_SKIP() << "lnkinfo (liblnk-utils) is not installed";
    }
    const auto paths = WriteReadBackLinks(root_);
    for (std::size_t k = 0; k < paths.size(); ++k) {
        const ReadBackCase& c = ReadBackCases()[k];
        SCOPED_TRACE(c.what);
        const ToolResult run = RunTool({"lnkinfo", paths[k]});
        ASSERT_EQ(run.status, 0) << run.out;
        const LnkInfo info = ParseLnkInfo(run.out);
        for (const auto& [name, value] : c.fields) {
            EXPECT_EQ(info.fields.count(name) ? info.fields.at(name) : "<missing>", value) << name;
        }
        for (const auto& name : c.absent) {
            EXPECT_EQ(info.fields.count(name), 0u) << name;
        }
        EXPECT_EQ(info.contains.count("Contains a link target identifier"), 0u);
    }
}

TEST_F(SavedLinkTest, ExiftoolReadsShowCommandAndHotKey) {
    if (!OnPath("exiftool")) {
        GTEST_SKIP() << "exiftool is not installed";
    }
    const auto paths = WriteReadBackLinks(root_);
    for (std::size_t k = 0; k < paths.size(); ++k) {
        const ReadBackCase& c = ReadBackCases()[k];
        SCOPED_TRACE(c.what);
        const ToolResult run = RunTool({"exiftool", "-n", "-S", "-RunWindow", "-HotKey", paths[k]});
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out, "RunWindow: " + std::to_string(c.runWindow) +
                               "\nHotKey: " + std::to_string(c.hotKey) + "\n");
    }
}

} // namespace
} // namespace setup
