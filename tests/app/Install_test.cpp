// The installation step end to end: the wizard walked with clicks over archives written here, into
// drives over temporary folders, with a memory registry and scripted message boxes.
#include <fcntl.h>
#include <sys/stat.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/Diags.h"
#include "app/DirectoryListBox.h"
#include "app/Main.h"
#include "archive/create/ArchiveWriter.h"
#include "platform/Cp1252.h"
#include "platform/FileSystem.h"
#include "shell/LnkFile.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/ArchiveBuilder.h"
#include "tests/support/ExternalTool.h"

namespace setup::testing {
namespace {

using namespace std::string_literals;
using Bytes = std::vector<std::uint8_t>;

const std::string kSpaceMessage =
    "Auf dem ausgewählten Laufwerk ist zum Installieren von Lumaxon99 ist nicht genug Platz. "
    "Bitte wählen Sie ein neues Laufwerk aus oder schaffen Sie bitte mehr Platz auf der "
    "Festplatte.";
const std::string kError113 = "ACHTUNG! Bei der Installation ist der Fehler 113 aufgetreten.";
const std::string kCancelQuestion =
    "Sie haben das Programm nicht installiert. Möchten Sie die Installation abbrechen?";

const std::string kStartMenuLink =
    "C:\\Startmenü\\Programme\\Talvern\\Lumaxon99\\Talvern Lumaxon99.LNK";
const std::string kDesktopLink = "C:\\Desktop\\Talvern Lumaxon99.LNK";

struct ProductFile {
    std::string name;
    std::string content;
    int year, month, day, hour, minute, second; // last-write time, local
    std::int32_t Date() const { return DosDate(year, month, day, hour, minute, second); }
};

// Bytes that deflate cannot shrink, the same in every run.
std::string NoiseBytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 0x2545F491;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The demo product: the program, texts with umlauts, an empty file, and data large enough for
// several entries (so the bar moves) and several volumes when asked for.
const std::vector<ProductFile>& Product() {
    static const std::vector<ProductFile> files = {
        {"Lumaxon99.exe", "MZ\x90\0\x03\0\0\0 Lumaxon99 "s, 1999, 3, 1, 12, 0, 0},
        {"Liesmich.txt", "Lumaxon99 für Windows95/98/NT – bitte zuerst lesen.\r\n", 1999, 2, 14, 8,
         30, 22},
        {"Leer.txt", "", 1998, 12, 31, 23, 59, 58},
        {"Messreihe.bin", NoiseBytes(100000), 1999, 1, 2, 3, 4, 6},
    };
    return files;
}

void SetHostDate(const std::filesystem::path& path, const ProductFile& file) {
    std::tm tm{};
    tm.tm_year = file.year - 1900;
    tm.tm_mon = file.month - 1;
    tm.tm_mday = file.day;
    tm.tm_hour = file.hour;
    tm.tm_min = file.minute;
    tm.tm_sec = file.second;
    tm.tm_isdst = -1;
    const timespec when{std::mktime(&tm), 0};
    const timespec times[2] = {when, when};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class InstallTest : public AppTest {
protected:
    InstallTest() {
        MakeDir('C', "Windows");
        MakeDir('C', "Startmenü/Programme");
        MakeDir('C', "Desktop");
        registry_->SetString(kShellFoldersKey, "Programs", "C:\\Startmenü\\Programme");
        registry_->SetString(kShellFoldersKey, "Desktop", "C:\\Desktop");
    }
    ~InstallTest() override { ResetDiskFree(); }

    std::filesystem::path Host(const std::string& winPath) const {
        return *CurrentDriveMap().ToHost(winPath);
    }

    // Packs the product from X:\Quelle into X:\setup.wi_ (volumes of at most `volumeSize`
    // bytes; 0 for one volume) and returns the volumes.
    std::vector<std::string> PackProduct(std::int64_t volumeSize = 0) {
        for (const ProductFile& file : Product()) {
            const auto path = HostRoot('X') / "Quelle" / file.name;
            WriteHostFile(path, file.content);
            SetHostDate(path, file);
        }
        ArchiveOptions options;
        options.maxSize = volumeSize;
        options.title = "Lumaxon99 Setup";
        return CreateArchive(Host("X:\\setup.wi_"), Host("X:\\Quelle"), options).volumes;
    }

    void PutArchive(const VolumeBuilder& archive) const { archive.WriteTo(Host("X:\\setup.wi_")); }

    // The start-up of the program run from X:\setup: the start-up paths.
    void StartUp() const { TFMain backdrop((HostRoot('X') / "setup").string()); }

    static void ToDestination(TFDiags& wizard) { ASSERT_TRUE(WalkToDestination(wizard)); }

    void ExpectInstalledIn(const std::string& dir) const {
        for (const ProductFile& file : Product()) {
            SCOPED_TRACE(file.name);
            const std::string path = dir + "\\" + file.name;
            EXPECT_EQ(ReadHostFile(Host(path)), file.content);
            EXPECT_EQ(FileAge(path), file.Date());
        }
    }
};

void ExpectBox(const MessageBoxRequest& box, const std::string& title, const std::string& text,
               TMsgOptions options) {
    EXPECT_EQ(box.Title, title);
    EXPECT_EQ(box.Text, text);
    EXPECT_EQ(box.Options, options);
}

TEST_F(InstallTest, InstallsTheProductOverSeveralVolumes) {
    const auto volumes = PackProduct(40000);
    ASSERT_GE(volumes.size(), 3u);
    StartUp();
    ScriptedBoxes boxes;
    for (std::size_t k = 1; k < volumes.size(); ++k) {
        boxes.Answer(IDOK);
    }
    TFDiags wizard;
    std::vector<int> bar;
    bool pageShownFirst = false;
    QObject::connect(wizard.ProgressBar1, &QProgressBar::valueChanged, [&](int value) {
        if (bar.empty()) {
            pageShownFirst = wizard.Page() == TPage::Installation && wizard.pan3->isVisible() &&
                             !wizard.pan2->isVisible();
        }
        bar.push_back(value);
    });
    ToDestination(wizard);
    ASSERT_EQ(ToStd(wizard.Edit4->text()), "C:\\Talvern\\Lumaxon99");

    Click(wizard.btnNext2);

    EXPECT_EQ(wizard.Page(), TPage::Finish);
    EXPECT_TRUE(wizard.EndPl->isVisible());
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_FALSE(wizard.Finished);
    ASSERT_EQ(boxes.Shown().size(), volumes.size() - 1);
    for (std::size_t k = 0; k < boxes.Shown().size(); ++k) {
        ExpectBox(boxes.Shown()[k], "Setup",
                  "Please insert disk " + std::to_string(k + 2) + " and click OK to continue.",
                  msgIconInformation | msgOkCancel);
        EXPECT_EQ(boxes.Shown()[k].Owner, &wizard);
    }

    EXPECT_TRUE(pageShownFirst);
    ASSERT_FALSE(bar.empty());
    EXPECT_EQ(bar.back(), 100);
    EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end()));
    EXPECT_TRUE(std::any_of(bar.begin(), bar.end(), [](int v) { return v > 0 && v < 100; }));

    ExpectInstalledIn("C:\\Talvern\\Lumaxon99");
    EXPECT_TRUE(DirectoryExists("C:\\Startmenü\\Programme\\Talvern\\Lumaxon99"));
    EXPECT_TRUE(FileExists(kStartMenuLink));
    EXPECT_TRUE(FileExists(kDesktopLink));

    Click(wizard.Button1);
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_EQ(boxes.Shown().size(), volumes.size() - 1);

    // Both shortcuts as an independent parser reads them.
    if (!OnPath("lnkinfo") || !OnPath("exiftool")) {
        GTEST_SKIP() << "lnkinfo (liblnk-utils) or exiftool is not installed";
    }
    const std::string program = "C:\\Talvern\\Lumaxon99\\Lumaxon99.exe";
    for (const std::string& link : {kStartMenuLink, kDesktopLink}) {
        SCOPED_TRACE(link);
        const ToolResult info = RunTool({"lnkinfo", Host(link).string()});
        ASSERT_EQ(info.status, 0) << info.out;
        auto fields = testing::ParseLnkInfo(info.out).fields;
        EXPECT_EQ(fields["Local path"], program);
        EXPECT_EQ(fields["Icon location"], program);
        EXPECT_EQ(fields["Icon index"], "0");
        const ToolResult exif =
            RunTool({"exiftool", "-n", "-S", "-RunWindow", Host(link).string()});
        EXPECT_EQ(exif.out, "RunWindow: 3\n");
    }
}

TEST_F(InstallTest, InstallsFromTheArchiveASingleFileCarries) {
    PackProduct();
    const std::string archive = ReadHostFile(Host("X:\\setup.wi_"));
    std::filesystem::remove(Host("X:\\setup.wi_"));
    WriteHostFile(HostRoot('X') / "setup", WithArchiveAttached(TinyElfProgram(), archive));
    StartUp();
    ASSERT_EQ(ArchivePath, "X:\\setup");
    ScriptedBoxes boxes;
    TFDiags wizard;
    ToDestination(wizard);
    Click(wizard.btnNext2);
    EXPECT_EQ(wizard.Page(), TPage::Finish);
    EXPECT_TRUE(boxes.Shown().empty());
    ExpectInstalledIn("C:\\Talvern\\Lumaxon99");
    EXPECT_TRUE(FileExists(kStartMenuLink));
    EXPECT_TRUE(FileExists(kDesktopLink));
}

// A second installation restores every file again. Its shortcuts: where both already lead to the
// destination just installed, none is written, so a shortcut the user changed stays as it is and
// one the user deleted stays deleted (once both were always written anew); where one leads to
// another copy, both are written anew, so that they start the copy just installed (once a second
// installation into another folder left both on the first copy, and with them Wine's menu entry).
TEST_F(InstallTest, SecondInstallationRewritesShortcutsOnlyWhereTheyLeadElsewhere) {
    struct Case {
        const char* what;
        const char* sub; // of the second installation
        bool deleteDesktopLink;
        bool rewritten;
    };
    const Case cases[] = {
        {"same folder, one link edited, one deleted", "Talvern\\Lumaxon99", true, false},
        {"same folder, written with a trailing dot and a doubled backslash",
         "Talvern\\\\Lumaxon99.", false, false},
        {"another folder", "Meine Programme\\Lumaxon Größe", false, true},
        {"another folder, the desktop link deleted", "Meine Programme\\Lumaxon Größe", true, true},
    };
    PackProduct();
    StartUp();
    // The user's own version of the start-menu link: the same target, other arguments.
    const auto editedLink = [](const std::string& target) {
        LnkFile link;
        link.SetPath(Utf8ToUtf16(target).c_str());
        link.SetArguments(u"/vom-Benutzer");
        return link.Bytes();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(HostRoot('C') / "Talvern");
        std::filesystem::remove_all(HostRoot('C') / "Meine Programme");
        std::filesystem::remove_all(HostRoot('C') / "Startmenü" / "Programme" / "Talvern");
        std::filesystem::remove(Host(kDesktopLink));
        ScriptedBoxes boxes;
        {
            TFDiags first;
            ToDestination(first);
            Click(first.btnNext2);
            ASSERT_EQ(first.Page(), TPage::Finish);
        }
        const Bytes edited = editedLink("C:\\Talvern\\Lumaxon99\\Lumaxon99.exe");
        WriteHostFile(Host(kStartMenuLink), std::string(edited.begin(), edited.end()));
        if (c.deleteDesktopLink) {
            std::filesystem::remove(Host(kDesktopLink));
        }
        WriteHostFile(Host("C:\\Talvern\\Lumaxon99\\Lumaxon99.exe"), "overwritten");

        TFDiags again;
        ToDestination(again);
        again.edAppDestNew->setText(ToQ(c.sub));
        Click(again.btnNext2);
        EXPECT_EQ(again.Page(), TPage::Finish);
        const std::string installed =
            c.rewritten ? "C:\\Meine Programme\\Lumaxon Größe" : "C:\\Talvern\\Lumaxon99";
        ExpectInstalledIn(installed);
        if (c.rewritten) {
            // The target as the link's ANSI path holds it (code page 1252).
            const std::string target = ToQ(installed + "\\Lumaxon99.exe").toLatin1().toStdString();
            for (const std::string& link : {kStartMenuLink, kDesktopLink}) {
                EXPECT_NE(ReadHostFile(Host(link)).find(target), std::string::npos)
                    << link << " does not start the copy just installed";
            }
        } else {
            EXPECT_EQ(ReadHostFile(Host(kStartMenuLink)),
                      std::string(edited.begin(), edited.end()));
            EXPECT_NE(FileExists(kDesktopLink), c.deleteDesktopLink);
        }
        EXPECT_TRUE(boxes.Shown().empty());
    }
}

// The destination drive's free bytes against the header's total size.
TEST_F(InstallTest, TooLittleSpaceKeepsTheDestinationPage) {
    constexpr std::int32_t kRequired = 1'000'000;
    using Ex = std::optional<std::pair<std::uint64_t, std::uint64_t>>; // caller's, total free
    using Fallback = std::optional<std::uint32_t>;                     // free clusters of 4096
    struct Case {
        const char* what;
        bool offered;
        Ex ex;
        Fallback fallback;
        bool refused;
    };
    const Case cases[] = {
        {"total free one short, caller's share ample", true, Ex{{5'000'000, kRequired - 1}},
         std::nullopt, true},
        {"total free just enough, caller's share none", true, Ex{{0, kRequired}}, std::nullopt,
         false},
        {"extended query not offered, clusters short", false, std::nullopt, 244, true},
        {"extended query fails, clusters enough", true, std::nullopt, 245, false},
        {"neither query answers", true, std::nullopt, std::nullopt, false},
    };
    // A product of exactly the size the header says (an installation that writes another
    // amount is not a whole one), in entries of the largest size an entry may have.
    std::vector<Ec2Entry> program;
    for (std::int32_t left = kRequired; left > 0; left -= 16384) {
        program.push_back(Ec2Entry::Compressed(std::string(std::min(left, 16384), '\0')));
    }
    PutArchive(VolumeBuilder()
                   .Header("Demo", kRequired)
                   .FileFromBlock("C:\\APP\\Lumaxon99.exe", DosDate(1999, 3, 1),
                                  [&](VolumeBuilder& b) { b.Ec2Block(program); })
                   .End());
    StartUp();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> roots;
        DiskFree().GetDiskFreeSpaceEx = nullptr;
        if (c.offered) {
            DiskFree().GetDiskFreeSpaceEx = [&](const std::string& root, std::uint64_t& caller,
                                                std::uint64_t& total, std::uint64_t& free) {
                roots.push_back(root);
                if (!c.ex) {
                    return false;
                }
                caller = c.ex->first;
                total = 10 * std::uint64_t{kRequired};
                free = c.ex->second;
                return true;
            };
        }
        DiskFree().GetDiskFreeSpace = [&](const std::string& root, std::uint32_t& sectors,
                                          std::uint32_t& bytes, std::uint32_t& free,
                                          std::uint32_t& total) {
            roots.push_back(root);
            if (!c.fallback) {
                return false;
            }
            sectors = 8;
            bytes = 512;
            free = *c.fallback;
            total = 100000;
            return true;
        };

        ScriptedBoxes boxes;
        if (c.refused) {
            boxes.Answer(IDOK);
        }
        TFDiags wizard;
        ToDestination(wizard);
        Click(wizard.btnNext2);
        EXPECT_FALSE(roots.empty());
        for (const std::string& root : roots) {
            EXPECT_EQ(root, "C:\\Talvern\\Lumaxon99"); // the destination, not its drive root
        }
        if (c.refused) {
            ASSERT_EQ(boxes.Shown().size(), 1u);
            ExpectBox(boxes.Shown()[0], "Setup-Information", kSpaceMessage,
                      msgIconInformation | msgOk);
            EXPECT_EQ(wizard.Page(), TPage::Destination);
            EXPECT_TRUE(wizard.pan2->isVisible());
            EXPECT_FALSE(FileExists("C:\\Talvern\\Lumaxon99\\Lumaxon99.exe"));
        } else {
            EXPECT_TRUE(boxes.Shown().empty());
            EXPECT_EQ(wizard.Page(), TPage::Finish);
            EXPECT_TRUE(FileExists("C:\\Talvern\\Lumaxon99\\Lumaxon99.exe"));
            std::filesystem::remove_all(HostRoot('C') / "Talvern");
        }
    }
}

TEST_F(InstallTest, EmptyDestinationShowsThePlainMessage) {
    PackProduct();
    StartUp();
    TFDiags wizard;
    ToDestination(wizard);
    wizard.edAppDir->clear();
    wizard.edAppDestNew->setText(" \t ");
    ASSERT_EQ(ToStd(wizard.Edit4->text()), " \t ");

    ScriptedBoxes boxes{IDOK};
    Click(wizard.btnNext2);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    ExpectBox(boxes.Shown()[0], "Setup", "Bitte geben Sie ein Zielverzeichnis an.", msgOk);
    EXPECT_EQ(wizard.Page(), TPage::Destination);
    EXPECT_TRUE(wizard.isVisible());
}

// A folder that Linux would make but no Windows program could be started from (nor its shortcuts
// lead to) is refused on the page, before anything is written.
TEST_F(InstallTest, DestinationsWindowsCannotHoldKeepThePage) {
    PackProduct();
    StartUp();
    struct Case {
        const char* dir;
        const char* sub;
    };
    const Case cases[] = {
        {"C:\\", "Talvern\\Lu?max"},
        {"C:\\", "Talvern\\Lu*max"},
        {"C:\\", "D:\\Lumaxon99"},
        {"C:\\", "Lu\"max<1>|2"},
        {"C:\\", "Talvern\\Lu\tmax"},
        {"", "Lumaxon99"}, // no drive: the working folder's
        {"", "\\Talvern\\Lumaxon99"},
        // Names Windows takes for a device, in every folder and with any extension.
        {"C:\\", "Talvern\\CON"},
        {"C:\\", "Talvern\\nul.txt"},
        {"C:\\", "Talvern\\COM1. "},
        {"C:\\", "LPT9\\Lumaxon99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dir) + c.sub);
        TFDiags wizard;
        ToDestination(wizard);
        wizard.edAppDir->setText(c.dir);
        wizard.edAppDestNew->setText(c.sub);
        ScriptedBoxes boxes{IDOK};
        Click(wizard.btnNext2);
        ASSERT_EQ(boxes.Shown().size(), 1u);
        ExpectBox(boxes.Shown()[0], "Setup",
                  "Das Zielverzeichnis muss mit einem Laufwerk beginnen (etwa C:\\) und darf "
                  "weder eines der Zeichen : * ? \" < > | noch einen Ordner mit dem Namen eines "
                  "Geräts (etwa CON, NUL, COM1) enthalten.",
                  msgOk);
        EXPECT_EQ(wizard.Page(), TPage::Destination);
        EXPECT_FALSE(std::filesystem::exists(HostRoot('C') / "Talvern"));
        EXPECT_FALSE(std::filesystem::exists(HostRoot('C') / "D:"));
        EXPECT_FALSE(std::filesystem::exists(HostRoot('C') / "Lumaxon99"));
        EXPECT_FALSE(std::filesystem::exists(HostRoot('C') / "LPT9"));
    }
    // What Windows holds goes on as before: another drive, spaces, a dot inside a name.
    TFDiags wizard;
    ToDestination(wizard);
    wizard.dlb->SetDirectory("X:\\");
    wizard.edAppDestNew->setText("Pro gramme\\Lumaxon 9.9");
    ScriptedBoxes boxes;
    Click(wizard.btnNext2);
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_EQ(wizard.Page(), TPage::Finish);
    ExpectInstalledIn("X:\\Pro gramme\\Lumaxon 9.9");
}

// Windows drops every dot and blank that ends a folder's name, and Wine reads the shortcuts'
// target so; the program must be where they lead, as it is when Windows itself makes the folder.
// Once only one dot was dropped, and blanks not at all.
TEST_F(InstallTest, AFolderNameEndingInDotsOrBlanksIsTheFolderWindowsMakes) {
    PackProduct();
    StartUp();
    for (const char* sub : {"Talvern.\\Lumaxon99.", "Talvern\\Lumaxon99..", "Talvern\\Lumaxon99 ",
                            "Talvern .\\Lumaxon99. . "}) {
        SCOPED_TRACE(sub);
        std::filesystem::remove_all(HostRoot('C') / "Talvern");
        std::filesystem::remove_all(HostRoot('C') / "Startmenü" / "Programme" / "Talvern");
        ScriptedBoxes boxes;
        TFDiags wizard;
        ToDestination(wizard);
        wizard.edAppDestNew->setText(sub);
        Click(wizard.btnNext2);
        EXPECT_TRUE(boxes.Shown().empty());
        ASSERT_EQ(wizard.Page(), TPage::Finish);
        ExpectInstalledIn("C:\\Talvern\\Lumaxon99");
        // Nothing but the folder Windows makes.
        std::vector<std::string> made;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(HostRoot('C'))) {
            if (entry.is_directory()) {
                made.push_back(std::filesystem::relative(entry.path(), HostRoot('C')).string());
            }
        }
        std::sort(made.begin(), made.end());
        EXPECT_EQ(made, (std::vector<std::string>{"Desktop", "Startmenü", "Startmenü/Programme",
                                                  "Startmenü/Programme/Talvern",
                                                  "Startmenü/Programme/Talvern/Lumaxon99",
                                                  "Talvern", "Talvern/Lumaxon99", "Windows"}));
        for (const std::string& link : {kStartMenuLink, kDesktopLink}) {
            EXPECT_NE(ReadHostFile(Host(link)).find("C:\\Talvern\\Lumaxon99\\Lumaxon99.exe"),
                      std::string::npos)
                << link;
        }
    }
}

// A restore that returns false ends the wizard after error 113; one that raises leaves it on the
// installation page under the toolkit's error box.
TEST_F(InstallTest, FailedRestore) {
    const std::string content = "MZ Lumaxon99";
    struct Box {
        std::string title, text;
        TMsgOptions options;
        int answer;
    };
    struct Case {
        const char* what;
        std::function<void()> archive;
        std::vector<Box> boxes;
        bool closed;
    };
    const Box error113{"Setup-Information", kError113, msgIconInformation | msgOk, IDOK};
    const Box noSpace{
        "Setup",
        "Cannot read file\nCannot write file \"C:\\Talvern\\Lumaxon99\\Messreihe.bin\". "
        "No space left on device",
        msgIconError | msgOk, IDOK};
    const Case cases[] = {
        // The box said only "Fehler 113", after the whole wizard had been walked.
        {"missing archive",
         [] {},
         {{"Setup", "Cannot read archive\nThe archive \"X:\\setup.wi_\" is missing",
           msgIconError | msgOk, IDOK},
          error113},
         true},
        {"bad Adler-32",
         [&] {
             Ec2Entry entry = Ec2Entry::Compressed(content);
             entry.bytes.back() ^= 0x01;
             PutArchive(VolumeBuilder()
                            .Header("Demo", static_cast<std::int32_t>(content.size()))
                            .FileFromBlock("C:\\APP\\Lumaxon99.exe", DosDate(1999, 3, 1),
                                           [&](VolumeBuilder& b) { b.Ec2Block({entry}); })
                            .End());
         },
         {{"Setup",
           "Compression error\nThe data of \"C:\\Talvern\\Lumaxon99\\Lumaxon99.exe\" in the "
           "archive \"X:\\setup.wi_\" is damaged",
           msgIconError | msgOk, IDOK},
          error113},
         true},
        // "Cannot read file" alone named neither the file nor that writing it had failed.
        {"a file that cannot be made",
         [this] {
             PackProduct();
             std::filesystem::create_directories(HostRoot('C') / "Talvern" / "Lumaxon99" /
                                                 "Liesmich.txt");
         },
         {{"Setup",
           "Cannot read file\nCannot create file \"C:\\Talvern\\Lumaxon99\\Liesmich.txt\". "
           "Is a directory",
           msgIconError | msgOk, IDOK},
          error113},
         true},
        {"a disk that fills part way",
         [this] {
             PackProduct();
             std::filesystem::create_directories(HostRoot('C') / "Talvern" / "Lumaxon99");
             std::filesystem::create_symlink("/dev/full", HostRoot('C') / "Talvern" / "Lumaxon99" /
                                                              "Messreihe.bin");
         },
         {noSpace, error113},
         true},
        {"disk prompt cancelled",
         [this] { PackProduct(40000); },
         {{"Setup", "Please insert disk 2 and click OK to continue.",
           msgIconInformation | msgOkCancel, IDCANCEL},
          error113},
         true},
        {"header cut off",
         [this] { PutArchive(VolumeBuilder().Int32(4).Raw("Demo").Raw("\x10")); },
         {{"Setup", "Cannot read archive.", msgIconError | msgOk, IDOK}},
         false},
        // Every file was passed over without a word, and the finish page said they were copied.
        {"the destination's folder cannot be made",
         [this] {
             PackProduct();
             WriteHostFile(HostRoot('C') / "Talvern", "a file in the way");
         },
         {{"Setup", "Cannot read file\nCannot create the folder \"C:\\Talvern\". File exists",
           msgIconError | msgOk, IDOK},
          error113},
         true},
        // Wrong disks with the right name. The volumes carry no mark of their set, so the last
        // one read in place of the second restored a cut file and ended at its end record, and
        // the finish page said that all had gone well.
        {"volume 3 in place of volume 2",
         [this] {
             const auto volumes = PackProduct(40000);
             ASSERT_EQ(volumes.size(), 3u);
             std::filesystem::copy_file(volumes[2], volumes[1],
                                        std::filesystem::copy_options::overwrite_existing);
         },
         {{"Setup", "Please insert disk 2 and click OK to continue.",
           msgIconInformation | msgOkCancel, IDOK},
          error113},
         true},
        {"volume 1 in place of volume 2",
         [this] {
             const auto volumes = PackProduct(40000);
             std::filesystem::copy_file(volumes[0], volumes[1],
                                        std::filesystem::copy_options::overwrite_existing);
         },
         {{"Setup", "Please insert disk 2 and click OK to continue.",
           msgIconInformation | msgOkCancel, IDOK},
          {"Setup", "Invalid archive type.", msgIconError | msgOk, IDOK}},
         false},
    };
    StartUp();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(Host("X:\\setup.wi_"));
        std::filesystem::remove_all(HostRoot('C') / "Talvern");
        c.archive();
        TFDiags wizard;
        ToDestination(wizard);
        {
            ScriptedBoxes boxes;
            for (const Box& box : c.boxes) {
                boxes.Answer(box.answer);
            }
            Click(wizard.btnNext2);
            ASSERT_EQ(boxes.Shown().size(), c.boxes.size());
            for (std::size_t k = 0; k < c.boxes.size(); ++k) {
                ExpectBox(boxes.Shown()[k], c.boxes[k].title, c.boxes[k].text, c.boxes[k].options);
            }
        }
        EXPECT_EQ(wizard.isVisible(), !c.closed);
        EXPECT_EQ(wizard.Finished, c.closed);
        EXPECT_FALSE(FileExists(kDesktopLink));
        if (!c.closed) {
            // No buttons on the installation page: the close box and its question are the way out.
            EXPECT_EQ(wizard.Page(), TPage::Installation);
            ScriptedBoxes boxes{IDYES};
            wizard.close();
            ASSERT_EQ(boxes.Shown().size(), 1u);
            EXPECT_EQ(boxes.Shown()[0].Text, kCancelQuestion);
            EXPECT_FALSE(wizard.isVisible());
        }
    }
}

// Without the two folders in the registry, the program folders and the start-menu shortcut land
// at the root of the current drive, the desktop shortcut right beside them; installing into a
// drive root hands the doubled backslash on to the shortcut.
TEST_F(InstallTest, EmptyFolderPathsAndADriveRootDestination) {
    registry_->DeleteValue(kShellFoldersKey, "Programs");
    registry_->DeleteValue(kShellFoldersKey, "Desktop");
    PackProduct();
    StartUp();
    ASSERT_EQ(ProgramsDir, "");
    ASSERT_EQ(DesktopDir, "");
    ScriptedBoxes boxes;
    TFDiags wizard;
    ToDestination(wizard);
    wizard.dlb->SetDirectory("X:\\");
    wizard.edAppDestNew->clear();
    ASSERT_EQ(ToStd(wizard.Edit4->text()), "X:\\");

    Click(wizard.btnNext2);
    EXPECT_EQ(wizard.Page(), TPage::Finish);
    ExpectInstalledIn("X:");
    const char current = CurrentDriveMap().CurrentDrive();
    const std::string drive{current, ':'};
    EXPECT_TRUE(DirectoryExists(drive + "\\Talvern\\Lumaxon99"));
    EXPECT_TRUE(FileExists(drive + "\\Talvern\\Lumaxon99\\Talvern Lumaxon99.LNK"));
    EXPECT_TRUE(FileExists(drive + "\\Talvern Lumaxon99.LNK"));
    EXPECT_EQ(wizard.PBShellLink1.Target(), "X:\\\\Lumaxon99.exe");
    EXPECT_EQ(wizard.PBShellLink1.FileIcon()->FileName(), "X:\\\\Lumaxon99.exe");
    EXPECT_TRUE(boxes.Shown().empty());
}

// Windows always has the programs and desktop folders, a fresh home not: the installation makes
// them when it writes the shortcuts (once reading the registry did, at start-up, so that a Setup
// cancelled on its first page left them behind).
TEST_F(InstallTest, MissingShortcutFoldersAreMadeByTheInstallation) {
    registry_->SetString(kShellFoldersKey, "Programs", "C:\\Neu\\Startmenü\\Programme");
    registry_->SetString(kShellFoldersKey, "Desktop", "C:\\Neu\\Schreibtisch");
    PackProduct();
    StartUp();
    ScriptedBoxes boxes;
    TFDiags wizard;
    ToDestination(wizard);
    EXPECT_FALSE(std::filesystem::exists(HostRoot('C') / "Neu"));
    Click(wizard.btnNext2);
    EXPECT_EQ(wizard.Page(), TPage::Finish);
    EXPECT_TRUE(FileExists("C:\\Neu\\Startmenü\\Programme\\Talvern\\Lumaxon99\\Talvern "
                           "Lumaxon99.LNK"));
    EXPECT_TRUE(FileExists("C:\\Neu\\Schreibtisch\\Talvern Lumaxon99.LNK"));
    EXPECT_TRUE(boxes.Shown().empty());
}

// A shortcut that cannot be written is passed over without a word; the other one is still tried.
TEST_F(InstallTest, AFailedShortcutDoesNotStopTheOther) {
    PackProduct();
    StartUp();
    StartMenuLink = "\\Talvern\\Lumaxon99\\Fehlt\\Talvern Lumaxon99.LNK"; // no such folder
    ScriptedBoxes boxes;
    TFDiags wizard;
    ToDestination(wizard);
    Click(wizard.btnNext2);
    EXPECT_EQ(wizard.Page(), TPage::Finish);
    EXPECT_TRUE(DirectoryExists("C:\\Startmenü\\Programme\\Talvern\\Lumaxon99"));
    EXPECT_FALSE(FileExists("C:\\Startmenü\\Programme" + StartMenuLink));
    EXPECT_TRUE(FileExists(kDesktopLink));
    EXPECT_TRUE(boxes.Shown().empty());
}

// A close request made while the restore runs waits for the step; after a successful one the
// cancel question comes on the finish page, and No leaves the wizard there.
TEST_F(InstallTest, CloseDuringTheRestoreIsHeldUntilTheStepReturns) {
    PackProduct();
    StartUp();
    TFDiags wizard;
    ToDestination(wizard);
    ScriptedBoxes boxes{IDNO};
    bool requested = false;
    std::size_t boxesAtRequest = 1;
    QObject::connect(wizard.ProgressBar1, &QProgressBar::valueChanged, [&] {
        if (!requested) {
            requested = true;
            QMetaObject::invokeMethod(
                &wizard,
                [&] {
                    wizard.close();
                    boxesAtRequest = boxes.Shown().size();
                },
                Qt::QueuedConnection);
        }
    });
    Click(wizard.btnNext2);
    EXPECT_EQ(boxesAtRequest, 0u);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].Text, kCancelQuestion);
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_EQ(wizard.Page(), TPage::Finish);
    ExpectInstalledIn("C:\\Talvern\\Lumaxon99");
}

// Where the keyboard focus may be: on a visible control of the page on view, or nowhere.
void ExpectFocusOnThePage(const TFDiags& wizard) {
    const QWidget* focus = wizard.focusWidget();
    if (focus == nullptr) {
        return;
    }
    EXPECT_TRUE(focus->isVisible()) << focus->metaObject()->className();
    EXPECT_TRUE(wizard.PagePanel(wizard.Page())->isAncestorOf(focus))
        << focus->metaObject()->className();
}

using KeyList = std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>;

void PressKeys(TFDiags& wizard, const KeyList& keys) {
    for (const auto& [key, modifiers] : keys) {
        PressKey(wizard, key, modifiers);
    }
}

// Keys a user presses by mistake; none of them may do anything on the installation or finish page.
const KeyList kStrayKeys = {{Qt::Key_Escape, Qt::NoModifier}, {Qt::Key_W, Qt::AltModifier},
                            {Qt::Key_Z, Qt::AltModifier},     {Qt::Key_J, Qt::AltModifier},
                            {Qt::Key_N, Qt::AltModifier},     {Qt::Key_A, Qt::AltModifier}};

// After "&Weiter >" the focus used to stay on that button although its page was hidden, and Qt
// still delivered Space to it. Every page change must take the focus along into the new page.
TEST_F(InstallTest, EveryPageChangeTakesTheFocusIntoTheNewPage) {
    using Focus = std::function<QWidget*(TFDiags&)>;
    struct Case {
        const char* what;
        TPage from; // reached with clicks; None: the wizard is not yet shown
        std::function<void(TFDiags&)> change;
        TPage to;
        Focus focus; // the control with the focus afterwards; nullptr for none
    };
    const auto alt = [](Qt::Key key) {
        return [key](TFDiags& w) { PressKey(w, key, Qt::AltModifier); };
    };
    const Focus licenceText = [](TFDiags& w) { return w.memLicence; };
    const Focus beenden = [](TFDiags& w) { return w.Button1; };
    const Case cases[] = {
        {"shown", TPage::None, [](TFDiags& w) { ShowActive(w); }, TPage::Welcome,
         [](TFDiags& w) { return w.btnNext; }},
        {"click Weiter", TPage::Welcome, [](TFDiags& w) { Click(w.btnNext); }, TPage::Licence,
         licenceText},
        {"Alt+W", TPage::Welcome, alt(Qt::Key_W), TPage::Licence, licenceText},
        {"click Ja, annehmen", TPage::Licence, [](TFDiags& w) { Click(w.BitBtn1); },
         TPage::Destination, [](TFDiags& w) { return w.btnNext2; }},
        {"Alt+J", TPage::Licence, alt(Qt::Key_J), TPage::Destination,
         [](TFDiags& w) { return w.btnNext2; }},
        {"click Zurück", TPage::Destination, [](TFDiags& w) { Click(w.btnBack2); }, TPage::Licence,
         licenceText},
        {"Alt+Z", TPage::Destination, alt(Qt::Key_Z), TPage::Licence, licenceText},
        {"click Weiter on the destination page", TPage::Destination,
         [](TFDiags& w) { Click(w.btnNext2); }, TPage::Finish, beenden},
        {"Enter on the destination page", TPage::Destination,
         [](TFDiags& w) { PressKey(w, Qt::Key_Return); }, TPage::Finish, beenden},
        {"Alt+W on the destination page with Zurück focused", TPage::Destination,
         [](TFDiags& w) {
             w.btnBack2->setFocus();
             PressKey(w, Qt::Key_W, Qt::AltModifier);
         },
         TPage::Finish, beenden},
    };
    PackProduct();
    StartUp();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedBoxes boxes;
        TFDiags wizard;
        if (c.from == TPage::Welcome) {
            ASSERT_TRUE(ShowActive(wizard));
        } else if (c.from == TPage::Licence) {
            ASSERT_TRUE(ShowActive(wizard));
            Click(wizard.btnNext);
        } else if (c.from == TPage::Destination) {
            ASSERT_TRUE(WalkToDestination(wizard));
        }
        ASSERT_EQ(wizard.Page(), c.from);

        bool reported = false;
        const QWidget* focusDuringRestore = &wizard;
        QObject::connect(wizard.ProgressBar1, &QProgressBar::valueChanged, [&] {
            if (!reported) {
                reported = true;
                focusDuringRestore = wizard.focusWidget();
            }
        });
        c.change(wizard);
        // An accelerator presses its button a moment later.
        EXPECT_TRUE(WaitFor([&] { return wizard.Page() == c.to; })) << int(wizard.Page());
        ExpectFocusOnThePage(wizard);
        EXPECT_EQ(wizard.focusWidget(), c.focus(wizard));
        if (c.to == TPage::Finish) {
            // The installation page has nothing to act on.
            EXPECT_TRUE(reported);
            EXPECT_EQ(focusDuringRestore, nullptr);
        }
        EXPECT_TRUE(boxes.Shown().empty());
    }
}

// Keys pressed while a three-volume restore runs: once, Space started a second restore inside the
// first (disk prompts 2, 3, 2, 3; a 100,000-byte file grew to 160,288), and Space on a focused
// "< &Zurück" showed the licence page in the middle of the restore.
TEST_F(InstallTest, KeysDuringTheRestoreStartNothing) {
    struct Case {
        const char* what;
        std::function<void(TFDiags&)> start;
        std::function<void(TFDiags&)> during;
    };
    const auto keys = [](KeyList list) { return [list](TFDiags& w) { PressKeys(w, list); }; };
    const auto clickNext = [](TFDiags& w) { Click(w.btnNext2); };
    const Case cases[] = {
        {"Space", clickNext, keys({{Qt::Key_Space, Qt::NoModifier}})},
        {"Enter", clickNext,
         keys({{Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}})},
        {"Space after Alt+W with Zurück focused",
         [](TFDiags& w) {
             w.btnBack2->setFocus();
             PressKey(w, Qt::Key_W, Qt::AltModifier);
         },
         keys({{Qt::Key_Space, Qt::NoModifier}})},
        {"stray keys, Tab and Space", clickNext,
         [](TFDiags& w) {
             PressKeys(w, kStrayKeys);
             PressKeys(w, {{Qt::Key_Tab, Qt::NoModifier}, {Qt::Key_Space, Qt::NoModifier}});
         }},
        {"the step called again while it runs", clickNext, [](TFDiags& w) { w.btnNext2Click(); }},
    };
    const auto volumes = PackProduct(40000);
    ASSERT_GE(volumes.size(), 3u);
    StartUp();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(HostRoot('C') / "Talvern");
        ScriptedBoxes boxes;
        for (std::size_t k = 1; k < volumes.size(); ++k) {
            boxes.Answer(IDOK);
        }
        TFDiags wizard;
        ASSERT_TRUE(WalkToDestination(wizard));
        bool pressed = false;
        QObject::connect(wizard.ProgressBar1, &QProgressBar::valueChanged, [&] {
            if (!pressed) {
                pressed = true;
                // Delivered by the restore's own message processing, as a real key press is.
                QMetaObject::invokeMethod(
                    &wizard, [&] { c.during(wizard); }, Qt::QueuedConnection);
            }
        });
        c.start(wizard);
        ASSERT_TRUE(WaitFor([&] { return wizard.Page() == TPage::Finish; })) << int(wizard.Page());
        EXPECT_TRUE(pressed);
        ASSERT_EQ(boxes.Shown().size(), volumes.size() - 1);
        for (std::size_t k = 0; k < boxes.Shown().size(); ++k) {
            EXPECT_EQ(boxes.Shown()[k].Text,
                      "Please insert disk " + std::to_string(k + 2) + " and click OK to continue.");
        }
        ExpectInstalledIn("C:\\Talvern\\Lumaxon99");
        EXPECT_TRUE(wizard.isVisible());
        EXPECT_FALSE(wizard.Finished);
        ExpectFocusOnThePage(wizard);
    }
}

// A key held down as X11 sends it: a press, then for each repeat a release and a press of one
// time stamp, which Qt does not always mark as repeats, then the release. Each event goes to the
// control that has the focus when its turn comes (to `window` when none has), the next one after
// the event loop has run, so that the wizard and its boxes go on between them. Starts once
// `ready` holds.
class X11HeldKey : public QObject {
public:
    X11HeldKey(QWidget* window, Qt::Key key, int repeats, std::function<bool()> ready)
        : window_(window), key_(key), repeats_(repeats), ready_(std::move(ready)) {
        connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
        timer_.start(2);
    }
    bool Done() const { return step_ > 2 * repeats_ + 1; }

private:
    void Tick() {
        if (Done() || (step_ == 0 && !ready_())) {
            return;
        }
        QWidget* focus = QApplication::focusWidget();
        if (focus == nullptr && QApplication::activeModalWidget() != nullptr) {
            focus = QApplication::activeModalWidget()->focusWidget();
        }
        // The first repeat comes after the usual delay, the others at the usual rate.
        const bool press = step_ % 2 == 0;
        const quint64 time = step_ == 0 ? 1000 : 1660 + 40 * ((step_ - 1) / 2);
        ++step_;
        QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, key_, Qt::NoModifier,
                        key_ == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r"));
        event.setTimestamp(time);
        QApplication::sendEvent(focus != nullptr ? focus : window_, &event);
    }

    QWidget* window_;
    Qt::Key key_;
    int repeats_;
    std::function<bool()> ready_;
    int step_ = 0;
    QTimer timer_;
};

// Space or Enter held at the first disk prompt answered it, then the prompt for disk 3 that
// followed, then pressed "Beenden": Setup ended before the user had let go of the key, the
// prompt unread and the finish page never seen. A held key answers one prompt now.
TEST_F(InstallTest, AKeyHeldAtTheDiskPromptAnswersOnlyThatPrompt) {
    const auto volumes = PackProduct(40000);
    ASSERT_EQ(volumes.size(), 3u);
    StartUp();
    const auto prompt = [] {
        return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    };
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        SCOPED_TRACE(key == Qt::Key_Space ? "Space" : "Return");
        std::filesystem::remove_all(HostRoot('C') / "Talvern");
        TFDiags wizard;
        ASSERT_TRUE(WalkToDestination(wizard));
        // The prompts are real boxes here: the key reaches their focused OK.
        X11HeldKey held(&wizard, key, 25,
                        [&] { return prompt() != nullptr && prompt()->focusWidget(); });
        QString afterHolding;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (held.Done() && prompt() != nullptr) {
                answer.stop();
                afterHolding = prompt()->text();
                prompt()->defaultButton()->click();
            }
        });
        answer.start(5);
        Click(wizard.btnNext2);
        ASSERT_TRUE(WaitFor([&] { return held.Done(); }));
        QTest::qWait(20);
        EXPECT_EQ(afterHolding, "Please insert disk 3 and click OK to continue.");
        EXPECT_TRUE(wizard.isVisible());
        EXPECT_EQ(wizard.Page(), TPage::Finish);
        EXPECT_FALSE(wizard.Finished);
        ExpectInstalledIn("C:\\Talvern\\Lumaxon99");
    }
}

// On the finish page Space and Enter press "Beenden" and nothing else; a file the user changed
// after the installation stays as it is.
TEST_F(InstallTest, KeysOnTheFinishPageOnlyFinish) {
    struct Finishing {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const Finishing finishing[] = {
        {"Space", Qt::Key_Space, Qt::NoModifier},
        {"Return", Qt::Key_Return, Qt::NoModifier},
        {"Enter", Qt::Key_Enter, Qt::KeypadModifier},
    };
    const auto volumes = PackProduct(40000);
    StartUp();
    const std::filesystem::path changed = Host("C:\\Talvern\\Lumaxon99\\Liesmich.txt");
    for (const Finishing& f : finishing) {
        SCOPED_TRACE(f.name);
        TFDiags wizard;
        {
            ScriptedBoxes prompts;
            for (std::size_t k = 1; k < volumes.size(); ++k) {
                prompts.Answer(IDOK);
            }
            ASSERT_TRUE(WalkToDestination(wizard));
            Click(wizard.btnNext2);
            ASSERT_EQ(wizard.Page(), TPage::Finish);
        }
        WriteHostFile(changed, "vom Benutzer geändert");

        ScriptedBoxes boxes; // none: no disk prompt, no question
        PressKeys(wizard, kStrayKeys);
        EXPECT_EQ(wizard.Page(), TPage::Finish);
        EXPECT_TRUE(wizard.isVisible());
        wizard.btnNext2Click(); // whatever calls the step, it does not run again
        PressKey(wizard, f.key, f.modifiers);
        EXPECT_FALSE(wizard.isVisible());
        EXPECT_TRUE(wizard.Finished);
        EXPECT_EQ(ReadHostFile(changed), "vom Benutzer geändert");
        EXPECT_TRUE(boxes.Shown().empty());
    }
}

} // namespace
} // namespace setup::testing
