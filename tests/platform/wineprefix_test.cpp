// A Wine prefix: its user.reg read into memory, its dosdevices drive table, the start-up choice,
// and the detached start of an outside program.
#include "platform/WinePrefix.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include "platform/Process.h"
#endif
#include "platform/WineRegistry.h"
#include "tests/support/TempDir.h"

namespace setup {
namespace {

using testing::ReadHostFile;
using testing::TempDir;
using testing::WriteHostFile;
using namespace std::string_literals;

// Checks how a Wine prefix is read, chosen, made and used. Registry text goes through ParseUserReg
// into a MemoryRegistry and comes back through ReadValue, so type and exact bytes are compared.
// The POSIX-only tests build prefixes from folders and symlinks in a TempDir and put shell scripts
// on PATH in place of Wine's programs. Where threads or child processes are involved, the helpers
// wait with a bound instead of forever. Several tests change PATH, DISPLAY, the working folder or
// the current drive map, which the whole process shares, so the order of setting and restoring
// matters.
const std::string kHead = "WINE REGISTRY Version 2\n;; All keys relative to "
                          "REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n\n";

// The defaulted comparison covers type and bytes, so the same text stored as REG_SZ and as
// REG_EXPAND_SZ counts as different. For text, the bytes include the closing zero.
struct Read {
    RegDataType type;
    std::vector<std::uint8_t> data;
    bool operator==(const Read&) const = default;
};

// A value as a reader of the store sees it; nullopt when the key or value is missing.
std::optional<Read> ReadValue(MemoryRegistry& store, const std::string& key,
                              const std::string& name) {
    // A handle of 0 means the key could not be opened, and there is then nothing to close.
    const RegKey k = store.OpenKey(key, false, KEY_READ);
    if (k == 0) {
        return std::nullopt;
    }
    std::optional<Read> result;
    // The size is asked for first, so that the buffer handed to the second call has exactly that
    // room. A value of size 0 still gives a result with empty data, which differs from nullopt.
    if (const auto info = store.QueryValueInfo(k, name)) {
        Read r{REG_NONE, std::vector<std::uint8_t>(info->size)};
        std::uint32_t size = info->size;
        if (store.QueryValueData(k, name, r.type, r.data.data(), size)) {
            // size went in as the room in the buffer and is read again after the call, so the data
            // is cut to what was delivered.
            r.data.resize(size);
            result = r;
        }
    }
    // Reached whether or not the value was found, so an opened key is closed on both ways out.
    store.CloseKey(k);
    return result;
}

// Builds the expected bytes of a text value: the characters and one closing zero, so "D" becomes
// {0x44, 0}. The view carries its length, so a zero inside the text survives if the caller passes
// a std::string and not a plain literal.
Read Sz(std::string_view utf8, RegDataType type = REG_SZ) {
    Read r{type, {utf8.begin(), utf8.end()}};
    r.data.push_back(0);
    return r;
}

TEST(UserReg, ReadsWhatWineWrites) {
    struct Case {
        const char* what;
        std::string body; // after the header
        std::string key, name;
        std::optional<Read> expected;
    };
    // Each separator is four backslashes here, two in the registry text and one in the key name.
    // The #time line stands between the key and its values and must be skipped without ending the
    // key.
    const std::string sf = "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Shel"
                           "l Folders] 1797389412\n#time=1dd8d082bdbe60c\n";
    const std::string kSf = kShellFoldersKey;
    // Worked values: \xd83c\xdf0e is a surrogate pair, 0x10000 + (0x3C << 10) + 0x30E = U+1F30E,
    // in UTF-8 F0 9F 8C 8E. \x41g stops at the g and gives "Ag", while \x00e9f uses up its four
    // digits and leaves the f as a letter. dword:0000010a is stored low byte first as 0A 01 00 00.
    // The str forms get a closing zero added, hence five bytes for a\0b\0; the hex forms are taken
    // byte for byte. The digit in brackets is the type in hexadecimal, so hex(b) is type 0xB.
    const Case cases[] = {
        {"plain text with doubled backslashes",
         sf + "\"Desktop\"=\"C:\\\\users\\\\root\\\\Desktop\"\n", kSf, "Desktop",
         Sz("C:\\users\\root\\Desktop")},
        {"key and value names compare without case", sf + "\"Desktop\"=\"D\"\n",
         "software\\microsoft\\windows\\currentversion\\explorer\\shell folders", "DESKTOP",
         Sz("D")},
        {"quote, newline, tab and octal zero escapes", "[K] 1\n\"v\"=\"a\\\"b\\nc\\td\\0e\"\n", "K",
         "v", Sz("a\"b\nc\td\0e"s)},
        {"\\x escapes of one to four digits, umlaut and a surrogate pair",
         "[K] 1\n\"v\"=\"M\\xfcller \\xd83c\\xdf0e!\\x41g\"\n", "K", "v",
         Sz("Müller \xF0\x9F\x8C\x8E!Ag")},
        {"four-digit \\x stops before a fifth hex digit", "[K] 1\n\"v\"=\"\\x00e9f\"\n", "K", "v",
         Sz("éf")},
        {"escaped key name with brackets and \\x", "[A\\\\B\\]\\xe4] 1\n\"v\"=\"x\"\n", "A\\B]ä",
         "v", Sz("x")},
        {"str(2): is expandable text, taken as stored",
         "[K] 1\n\"Programs\"=str(2):\"%USERPROFILE%\\\\Start Menu\"\n", "K", "Programs",
         Sz("%USERPROFILE%\\Start Menu", REG_EXPAND_SZ)},
        {"str(7): keeps its type and inner zeros", "[K] 1\n\"m\"=str(7):\"a\\0b\\0\"\n", "K", "m",
         Read{static_cast<RegDataType>(7), {'a', 0, 'b', 0, 0}}},
        {"dword little-endian", "[K] 1\n\"d\"=dword:0000010a\n", "K", "d",
         Read{REG_DWORD, {0x0A, 0x01, 0, 0}}},
        {"hex: is binary", "[K] 1\n\"b\"=hex:01,ff,7f\n", "K", "b",
         Read{REG_BINARY, {1, 0xFF, 0x7F}}},
        {"hex(b): over continued lines",
         "[K] 1\n\"q\"=hex(b):01,02,03,\\\n  04,05,06,07,\\\n  08\n", "K", "q",
         Read{static_cast<RegDataType>(0xB), {1, 2, 3, 4, 5, 6, 7, 8}}},
        {"empty hex list", "[K] 1\n\"e\"=hex:\n", "K", "e", Read{REG_BINARY, {}}},
        {"@ is the default value", "[K] 1\n@=\"def\"\n\"x\"=\"y\"\n", "K", "", Sz("def")},
        {"CRLF line ends", "[K] 1\r\n\"v\"=\"w\"\r\n", "K", "v", Sz("w")},
        {"later value of the same name wins", "[K] 1\n\"v\"=\"a\"\n\"v\"=\"b\"\n", "K", "v",
         Sz("b")},
        {"missing key", sf, "Software\\Nothing", "Desktop", std::nullopt},
        {"missing value", sf + "\"Desktop\"=\"D\"\n", kSf, "Programs", std::nullopt},
        // Damage: what cannot be read is left out, and the rest stays readable.
        {"cut off inside a text", "[K] 1\n\"v\"=\"abc", "K", "v", std::nullopt},
        {"cut off inside a continued hex list", "[K] 1\n\"v\"=hex:01,\\\n", "K", "v", std::nullopt},
        {"cut off inside a key line: its values go nowhere",
         "[K] 1\n\"a\"=\"1\"\n[L\n\"b\"=\"2\"\n", "K", "b", std::nullopt},
        {"values before a bad key line stay", "[K] 1\n\"a\"=\"1\"\n[L\n\"b\"=\"2\"\n", "K", "a",
         Sz("1")},
        {"values before any key are dropped", "\"v\"=\"w\"\n[K] 1\n", "K", "v", std::nullopt},
        {"dword of nine digits", "[K] 1\n\"d\"=dword:000000001\n", "K", "d", std::nullopt},
        {"dword without digits", "[K] 1\n\"d\"=dword:\n", "K", "d", std::nullopt},
        {"hex with an odd digit", "[K] 1\n\"b\"=hex:0,12\n", "K", "b", std::nullopt},
        {"unknown data kind", "[K] 1\n\"v\"=qword:1\n\"w\"=\"ok\"\n", "K", "w", Sz("ok")},
        {"no '=' after the name", "[K] 1\n\"v\" \"x\"\n", "K", "v", std::nullopt},
        {"backslash at the very end", "[K] 1\n\"v\"=\"ab\\", "K", "v", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh store for each case, since the key K turns up in many of them and a value left
        // over could hide a failure.
        MemoryRegistry store;
        ParseUserReg(kHead + c.body, store);
        EXPECT_EQ(ReadValue(store, c.key, c.name), c.expected);
    }
}

TEST(UserReg, TextWithoutTheHeaderAddsNothing) {
    // The s suffix makes every element a std::string, which the braced list needs to have one
    // type. The texts are one without a header line, one with another version number and an empty
    // one.
    for (const std::string& text :
         {"[K] 1\n\"v\"=\"w\"\n"s, "WINE REGISTRY Version 1\n[K] 1\n\"v\"=\"w\"\n"s, ""s}) {
        MemoryRegistry store;
        ParseUserReg(text, store);
        EXPECT_FALSE(store.KeyExists("K")) << text;
    }
}

// Every prefix of a real-shaped file parses without harm: a file cut anywhere is no crash.
TEST(UserReg, EveryCutOfAFileIsReadable) {
    const std::string file =
        kHead + "[Control Panel\\\\International\\\\\\xd83c\\xdf0e] 1797393788\n#time=1\n@=\"\"\n"
                "[Software\\\\Wine\\\\Fonts] 1\n\"List\"=hex(7):41,00,00,00,\\\n  00,00\n"
                "\"n\"=dword:0000000a\n\"s\"=str(2):\"%SystemRoot%\\\\x\\\"y\\\"\"\n";
    // The bound is inclusive, so both the empty text and the whole file are tried. Nothing is
    // expected of the store in the loop; a crash or an exception is what would fail the test. The
    // view ends at n although the string behind it goes on, so the length alone marks the end.
    for (std::size_t n = 0; n <= file.size(); ++n) {
        MemoryRegistry store;
        ParseUserReg(std::string_view(file).substr(0, n), store);
    }
    MemoryRegistry whole;
    ParseUserReg(file, whole);
    // Four bytes before the continued line and two after it make six; no closing zero is added to
    // hex data.
    EXPECT_EQ(ReadValue(whole, "Software\\Wine\\Fonts", "List"),
              (Read{static_cast<RegDataType>(7), {0x41, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(ReadValue(whole, "Software\\Wine\\Fonts", "s"),
              Sz("%SystemRoot%\\x\"y\"", REG_EXPAND_SZ));
    EXPECT_TRUE(whole.KeyExists("Control Panel\\International\\\xF0\x9F\x8C\x8E"));
}

TEST(UserReg, StoreIsReadOnlyAndCreatesInMemory) {
    TempDir temp;
    const auto path = temp.Path() / "user.reg";
    const std::string text = kHead + "[Software\\\\A] 1\n\"v\"=\"w\"\n";
    WriteHostFile(path, text);

    auto store = MakeWineRegistry(path.string());
    EXPECT_EQ(ReadValue(*store, "Software\\A", "v"), Sz("w"));
    // reg works on the same store, so a key created through it must show up in store. Being
    // declared later, it is also destroyed before the store.
    TRegistry reg(*store);
    ASSERT_TRUE(reg.OpenKey("Software\\New\\Key", true));
    EXPECT_TRUE(store->KeyExists("Software\\New\\Key"));
    EXPECT_EQ(ReadHostFile(path), text); // Wine's server owns the file

    // A file that is not there gives a usable store without keys, not a null pointer or an
    // exception.
    EXPECT_FALSE(MakeWineRegistry((temp.Path() / "missing.reg").string())->KeyExists("Software"));
}

#ifndef _WIN32 // a prefix seen from the POSIX host; the Windows build runs inside one
// ---- dosdevices ------------------------------------------------------------------------------

TEST(WinePrefixDrives, DriveLettersLinkingToFolders) {
    TempDir temp;
    namespace fs = std::filesystem;
    const fs::path prefix = temp.Path() / "p";
    // The entries differ in letter case and in kind, so that the map has to normalise the letter,
    // follow links and leave out whatever does not lead to a folder.
    const fs::path dev = prefix / "dosdevices";
    fs::create_directories(dev);
    fs::create_directories(prefix / "drive_c");
    fs::create_directories(temp.Path() / "data");
    fs::create_directories(dev / "e:");           // a folder standing there
    fs::create_symlink("../drive_c", dev / "c:"); // relative to dosdevices/
    fs::create_symlink("/", dev / "z:");          // absolute
    fs::create_symlink((temp.Path() / "data").string(), dev / "D:");
    fs::create_symlink("/dev/null", dev / "d::");                    // device entry
    fs::create_symlink("/dev/ttyS0", dev / "com1");                  // device entry
    fs::create_symlink((temp.Path() / "gone").string(), dev / "f:"); // links to nothing
    WriteHostFile(dev / "g:", "a file, not a folder");
    WriteHostFile(prefix / "user.reg", kHead);

    const DriveMap map = WinePrefixDriveMap(prefix.string());
    // d::, com1, f: and g: are left out. The letters come in upper case and in alphabetical order,
    // although a folder listing promises no order of its own.
    EXPECT_EQ(map.Letters(), (std::vector<char>{'C', 'D', 'E', 'Z'}));
    // The link text ../drive_c is taken from dosdevices, not from the working folder, and the root
    // comes out without the ".." in it.
    EXPECT_EQ(map.HostRoot('C'), (prefix / "drive_c").string());
    EXPECT_EQ(map.HostRoot('D'), (temp.Path() / "data").string());
    // A real folder has no link to follow and is its own root.
    EXPECT_EQ(map.HostRoot('E'), (dev / "e:").string());
    EXPECT_EQ(map.HostRoot('Z'), "/");
    EXPECT_EQ(map.ToHost("C:\\Talvern\\Lumaxon99"),
              (prefix / "drive_c/Talvern/Lumaxon99").string());
    // Without a prefix the result is a map with no drives, not an error.
    EXPECT_TRUE(WinePrefixDriveMap((temp.Path() / "none").string()).Letters().empty());
}

TEST(WinePrefixChoice, FollowsTheEnvironment) {
    TempDir temp;
    namespace fs = std::filesystem;
    // A folder passes for a prefix only with both dosdevices and user.reg. The noreg and nodev
    // folders below each lack one of the two.
    auto makePrefix = [](const fs::path& dir) {
        fs::create_directories(dir / "dosdevices");
        WriteHostFile(dir / "user.reg", kHead);
    };
    const fs::path home = temp.Path() / "home";
    const fs::path homeOnly = temp.Path() / "plainhome";
    const fs::path other = temp.Path() / "other";
    makePrefix(home / ".wine");
    makePrefix(other);
    fs::create_directories(homeOnly);
    fs::create_directories(temp.Path() / "nodev");
    // The file x matters only because writing it brings the dosdevices folder into being.
    WriteHostFile(temp.Path() / "noreg/dosdevices/x", "");
    WriteHostFile(temp.Path() / "nodev/user.reg", kHead);

    const std::string o = other.string(), h = home.string(), p = homeOnly.string();
    // These strings need names of their own: the cases keep only the pointers from c_str(), which
    // must stay valid until the loop is done.
    const std::string otherSlash = o + "//", noreg = (temp.Path() / "noreg").string(),
                      nodev = (temp.Path() / "nodev").string(),
                      absent = (temp.Path() / "absent").string();
    struct Case {
        const char* what;
        // nullptr stands for a variable that is not set, "" for one that is set but empty.
        const char* winePrefix;
        const char* driveMap;
        std::string home;
        std::string expected;
        bool warned;
        // The defaults let a short row mean that Wine is not on PATH and no prefix is to be made.
        bool wine = false;     // Wine on PATH
        std::string make = {}; // the prefix to make
    };
    // In rows with a prefix to make, expected stays empty, because that prefix does not exist yet.
    // With Wine, the absent folder goes to makePrefix without a warning, while noreg, a folder
    // that exists but is no prefix, gives a warning and nothing to make.
    const Case cases[] = {
        {"WINEPREFIX names a prefix", o.c_str(), nullptr, h, o, false},
        {"its trailing separators go", otherSlash.c_str(), nullptr, h, o, false},
        {"no WINEPREFIX: ~/.wine", nullptr, nullptr, h, h + "/.wine", false},
        {"empty WINEPREFIX counts as none", "", nullptr, h, h + "/.wine", false},
        {"no prefix anywhere: home map", nullptr, nullptr, p, "", false},
        {"WINEPREFIX without user.reg: home map, not ~/.wine", noreg.c_str(), nullptr, h, "", true},
        {"WINEPREFIX without dosdevices", nodev.c_str(), nullptr, h, "", true},
        {"relative WINEPREFIX names no prefix", "other", nullptr, h, "", true},
        {"SETUP_DRIVE_MAP=home wins over WINEPREFIX", o.c_str(), "home", h, "", false},
        {"SETUP_DRIVE_MAP=home wins over ~/.wine", nullptr, "home", h, "", false},
        {"another SETUP_DRIVE_MAP is reported and ignored", nullptr, "wine", h, h + "/.wine", true},
        // With Wine on PATH, a prefix that Wine would make on first use is made.
        {"Wine, no ~/.wine: ~/.wine is made", nullptr, nullptr, p, "", false, true, p + "/.wine"},
        {"Wine, WINEPREFIX not there yet: made", absent.c_str(), nullptr, h, "", false, true,
         absent},
        {"Wine, WINEPREFIX a folder but no prefix: home map", noreg.c_str(), nullptr, h, "", true,
         true},
        {"Wine, ~/.wine a prefix: used as it is", nullptr, nullptr, h, h + "/.wine", false, true},
        {"Wine, SETUP_DRIVE_MAP=home: nothing made", nullptr, "home", p, "", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The environment is passed in as values, so the choice can be tested without changing the
        // variables of this process.
        const InstallTarget target =
            ChooseInstallTarget(StartupEnvironment{c.winePrefix, c.driveMap, c.home, c.wine});
        EXPECT_EQ(target.winePrefix, c.expected);
        EXPECT_EQ(target.makePrefix, c.make);
        // Holds in every row, even where a prefix was found or the home map was forced: it tells
        // only whether Wine is on PATH.
        EXPECT_EQ(target.wineMissing, !c.wine);
        EXPECT_EQ(!target.warning.empty(), c.warned) << target.warning;
    }
}

// ---- Making a prefix ---------------------------------------------------------------------------

// A stand-in for Wine's tools on PATH: `wineboot` runs `script` with WINEPREFIX as Wine's does.
class FakeWine {
public:
    explicit FakeWine(const std::string& wineboot, const std::string& wineserver = "exit 0") {
        namespace fs = std::filesystem;
        for (const auto& [name, body] : {std::pair<std::string, std::string>{"wineboot", wineboot},
                                         {"wineserver", wineserver}}) {
            WriteHostFile(bin_.Path() / name, "#!/bin/sh\n" + body + "\n");
            fs::permissions(bin_.Path() / name, fs::perms::owner_all);
        }
        const char* path = std::getenv("PATH");
        saved_ = path ? path : "";
        setenv("PATH", (bin_.Str() + ":" + saved_).c_str(), 1);
    }
    ~FakeWine() { setenv("PATH", saved_.c_str(), 1); }

private:
    TempDir bin_;
    std::string saved_;
};

TEST(PrefixMaker, MakesThePrefixInTheBackgroundAndTellsWhetherItWorked) {
    namespace fs = std::filesystem;
    TempDir temp;
    {
        // Made without a display, so that no window of Wine's covers the wizard meanwhile.
        const char* display = std::getenv("DISPLAY");
        const std::string savedDisplay = display ? display : "";
        setenv("DISPLAY", ":99", 1);
        FakeWine wine("[ \"$1\" = -i ] && [ -z \"$DISPLAY$WAYLAND_DISPLAY\" ] && sleep 0.2 && "
                      "mkdir -p \"$WINEPREFIX/dosdevices\" && "
                      "echo 'WINE REGISTRY Version 2' > \"$WINEPREFIX/user.reg\"");
        PrefixMaker maker((temp.Path() / "made").string());
        int pumped = 0;
        EXPECT_TRUE(maker.Wait([&] { ++pumped; }));
        EXPECT_TRUE(maker.Done());
        EXPECT_GT(pumped, 0) << "the caller's loop is kept going while Wine works";
        // Made aside, and in its place only once placed.
        EXPECT_TRUE(IsWinePrefix(maker.Folder()));
        EXPECT_EQ(fs::path(maker.Folder()).parent_path(), temp.Path());
        EXPECT_FALSE(fs::exists(temp.Path() / "made"));
        EXPECT_TRUE(maker.Place());
        EXPECT_TRUE(IsWinePrefix((temp.Path() / "made").string()));
        EXPECT_FALSE(fs::exists(maker.Folder()));
        if (display != nullptr) {
            setenv("DISPLAY", savedDisplay.c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }
    {
        // wineboot fails, or succeeds without making a prefix: not made either way.
        for (const char* script : {"exit 1", "mkdir -p \"$WINEPREFIX\""}) {
            SCOPED_TRACE(script);
            FakeWine wine(script);
            const std::string dir = (temp.Path() / "failed").string();
            PrefixMaker maker(dir);
            EXPECT_FALSE(maker.Wait());
            EXPECT_FALSE(maker.Place());
            EXPECT_FALSE(IsWinePrefix(dir));
            EXPECT_FALSE(fs::exists(maker.Folder())) << "nothing of it stays";
        }
    }
    {
        // Dropped before it is placed, while wineboot still runs: wineboot is stopped (the
        // stand-in would sleep for an hour, and Abandon waits for it to end), the server is told
        // to end the prefix's processes, and the folder goes.
        const fs::path log = temp.Path() / "server.log";
        const fs::path pidFile = temp.Path() / "wineboot.pid";
        FakeWine wine("echo $$ > '" + pidFile.string() +
                          "'; mkdir -p \"$WINEPREFIX/dosdevices\"; exec sleep 3600",
                      "echo \"$* $WINEPREFIX\" >> '" + log.string() + "'");
        auto maker = std::make_unique<PrefixMaker>((temp.Path() / "dropped").string());
        const std::string folder = maker->Folder();
        ASSERT_FALSE(folder.empty());
        // Until wineboot is under way (a generous bound: it only has to start).
        for (int k = 0; k < 3000 && !fs::exists(fs::path(folder) / "dosdevices"); ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(fs::exists(fs::path(folder) / "dosdevices")) << "wineboot never ran";
        const int pid = std::stoi(ReadHostFile(pidFile));
        maker->Abandon();
        EXPECT_NE(kill(pid, 0), 0) << "wineboot still runs";
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_FALSE(fs::exists(temp.Path() / "dropped"));
        EXPECT_FALSE(maker->Place());
        const std::string calls = ReadHostFile(log);
        EXPECT_NE(calls.find("-k " + folder), std::string::npos) << calls;
        maker.reset(); // nothing more to do
        EXPECT_EQ(ReadHostFile(log), calls);
    }
}

// ---- Starting a program ----------------------------------------------------------------------

// Whether a process with that id still exists (a zombie counts); waits a bounded while for it to
// go, since the collecting thread runs on its own schedule.
bool StillThere(int pid) {
    // 500 rounds of 10 ms make about five seconds at most.
    for (int k = 0; k < 500; ++k) {
        // Signal 0 delivers nothing and only checks that the process exists.
        if (kill(pid, 0) != 0) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The pid that StartDetached reports from its thread; nullopt when nothing was started. Waits a
// bounded while for the report.
std::optional<int> Started(const std::vector<std::string>& argv,
                           const std::vector<std::pair<std::string, std::string>>& env) {
    // The promise is shared because the callback can still run after this function has given up
    // waiting. The copy it captures keeps the promise alive until then.
    auto report = std::make_shared<std::promise<std::optional<int>>>();
    auto result = report->get_future();
    StartDetached(argv, env, [report](std::optional<int> pid) { report->set_value(pid); });
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "no report from the starting thread";
        return std::nullopt;
    }
    // An empty report, meaning nothing was started, is passed on as nullopt. The timeout above
    // returns the same value but has already marked the test as failed.
    return result.get();
}

// The menu builder is started for each link saved on one of the prefix's drives, wherever that
// drive lies; not for a link reached through z:, nor while the run works with another drive map.
// The start-up choice is made once per process, from the environment set here (CTest runs each
// test in a process of its own).
TEST(AnnounceLinkSaved, StartsWinesMenuBuilderForLinksOnThePrefixsDrives) {
    TempDir temp;
    namespace fs = std::filesystem;
    const fs::path prefix = temp.Path() / "p";
    const fs::path dev = prefix / "dosdevices";
    fs::create_directories(dev);
    fs::create_directories(prefix / "drive_d");
    fs::create_directories(temp.Path() / "disk");
    fs::create_directories(temp.Path() / "other");
    fs::create_symlink((temp.Path() / "disk").string(), dev / "c:"); // c: set to another disk
    fs::create_symlink("../drive_d", dev / "d:");
    fs::create_symlink("/", dev / "z:");
    WriteHostFile(prefix / "user.reg", kHead);

    // A `wine` that writes down how it was asked.
    const fs::path record = temp.Path() / "record";
    // Writes one line per call, with the prefix, the program and the link. Appending lets several
    // calls add to the same record.
    WriteHostFile(temp.Path() / "bin/wine",
                  "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$WINEPREFIX\" \"$1\" \"$2\" >> '" +
                      record.string() + "'\n");
    fs::permissions(temp.Path() / "bin/wine", fs::perms::owner_all);
    // PATH holds nothing but this folder, so an installed Wine cannot be picked up. The script
    // needs no PATH itself: /bin/sh is named in full.
    setenv("PATH", (temp.Path() / "bin").c_str(), 1);
    setenv("WINEPREFIX", prefix.c_str(), 1);
    unsetenv(kDriveMapVariable);
    // This must come after the variables are set, because the first call fixes the choice. If it
    // is not this prefix, nothing below means anything, so the test stops here.
    ASSERT_EQ(StartupWinePrefix(), prefix.string());

    std::string other = (temp.Path() / "other/c.LNK").string();
    // Turns a host path into one seen through z:, so /t/other/c.LNK becomes Z:\t\other\c.LNK.
    std::replace(other.begin(), other.end(), '/', '\\');
    std::vector<std::string> expected;
    const struct {
        std::string link;
        bool announced;
    } cases[] = {
        {"C:\\users\\u\\Desktop\\a.LNK", true},
        {"d:\\Programs\\b.LNK", true},
        {"Z:" + other, false},
    };
    for (const auto& c : cases) {
        AnnounceLinkSaved(c.link);
        if (c.announced) {
            std::string link = c.link;
            // The drive letter is expected in upper case whatever was passed in: d:\Programs\b.LNK
            // is recorded as D:\Programs\b.LNK.
            link[0] = UpperLetter(link[0]);
            expected.push_back(prefix.string() + "|winemenubuilder.exe|" + link);
        }
    }
    // A test's drive map over other folders is not the prefix's.
    DriveMap foreign;
    // C leads to the same folder as the prefix's c:, but D and Z are missing, so the map as a
    // whole differs from the prefix's. The link was announced before and must not be now.
    foreign.Map('C', (temp.Path() / "disk").string());
    SetCurrentDriveMap(foreign);
    AnnounceLinkSaved("C:\\users\\u\\Desktop\\a.LNK");

    // Reads the record anew at each call. The lines are sorted because the started programs run on
    // their own and may finish in any order.
    auto lines = [&] {
        std::vector<std::string> out;
        // The record does not exist until the first script has run.
        std::istringstream in(fs::exists(record) ? ReadHostFile(record) : "");
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    // Waits up to about three seconds, but no longer than it takes for the expected number of
    // lines to arrive.
    for (int i = 0; i < 300 && lines().size() < expected.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // room for one too many
    std::sort(expected.begin(), expected.end());
    // Comparing whole lists catches a missing call as well as one for z: or for the foreign map.
    EXPECT_EQ(lines(), expected);
}

TEST(StartDetached, RunsWithTheGivenEnvironmentAndLeavesNoZombie) {
    TempDir temp;
    const auto out = temp.Path() / "out";
    // Looked up first because StartDetached needs an absolute program path.
    const auto sh = FindProgramOnPath("sh");
    ASSERT_TRUE(sh);
    // After -c and the script, "sh" becomes $0, "a b;c" $1 and the output path $2. The space and
    // the semicolon show that an argument arrives in one piece and is not read as shell text.
    const auto pid = Started(
        {*sh, "-c", "printf '%s|%s' \"$SETUP_PROBE\" \"$1\" > \"$2\"", "sh", "a b;c", out.string()},
        {{"SETUP_PROBE", "from setup"}});
    ASSERT_TRUE(pid);
    // Comes before the file is read: once the process is gone, its output is complete.
    EXPECT_FALSE(StillThere(*pid)) << "the child was not collected";
    EXPECT_EQ(ReadHostFile(out), "from setup|a b;c");

    EXPECT_FALSE(Started({"sh", "-c", "true"}, {})) << "a relative program path is refused";
    // An absolute path to nothing passes the check on the path but cannot be started, and that too
    // is reported as nullopt.
    EXPECT_FALSE(Started({(temp.Path() / "missing").string()}, {}));
    EXPECT_FALSE(Started({}, {}));
    StartDetached({"relative"}, {}); // without a report
}

// Menu builders once outlived the tests that removed their prefix, blocked for good. A program
// started without waiting is accounted for from the call on, until it has been collected.
TEST(StartDetached, KeepsWhatItStartedUntilItEnds) {
    TempDir temp;
    const auto gate = temp.Path() / "gate";
    const auto sh = FindProgramOnPath("sh");
    ASSERT_TRUE(sh);
    auto report = std::make_shared<std::promise<std::optional<int>>>();
    auto reported = report->get_future();
    // The child waits for the test to open the gate.
    StartDetached({*sh, "-c", "while [ ! -e \"$1\" ]; do sleep 0.05; done", "sh", gate.string()},
                  {}, [report](std::optional<int> pid) { report->set_value(pid); });
    // Counted before its thread has even spawned it.
    EXPECT_FALSE(WaitForStartedPrograms(std::chrono::milliseconds(0)));
    ASSERT_EQ(reported.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const std::optional<int> pid = reported.get();
    ASSERT_TRUE(pid);
    EXPECT_EQ(RunningStartedPrograms(), std::vector<int>{*pid});
    EXPECT_FALSE(WaitForStartedPrograms(std::chrono::milliseconds(50)));

    WriteHostFile(gate, "");
    ASSERT_TRUE(WaitForStartedPrograms(std::chrono::seconds(60)));
    EXPECT_TRUE(RunningStartedPrograms().empty());
    EXPECT_NE(kill(*pid, 0), 0) << "reported ended, but still there";
    // A program that cannot start is no longer pending once that is known.
    StartDetached({(temp.Path() / "missing").string()}, {});
    EXPECT_TRUE(WaitForStartedPrograms(std::chrono::seconds(60)));
}

TEST(FindProgramOnPath, TakesOnlyAbsoluteFolders) {
    TempDir temp;
    namespace fs = std::filesystem;
    WriteHostFile(temp.Path() / "bin/tool", "#!/bin/sh\n");
    fs::permissions(temp.Path() / "bin/tool", fs::perms::owner_all);
    WriteHostFile(temp.Path() / "bin/plain", "not executable");
    // Readable but without the execute bit, so the right name in the right folder is still no
    // program.
    fs::permissions(temp.Path() / "bin/plain", fs::perms::owner_read);
    const char* saved = std::getenv("PATH");
    const std::string oldPath = saved ? saved : "";
    const std::string cwd = fs::current_path().string();
    // From here the relative entry "bin" does lead to a folder holding the tool, so the first
    // lookup fails because of the rule and not for want of a file.
    fs::current_path(temp.Path());

    // Three entries: a relative one, an empty one, which a shell takes as the current folder, and
    // an absolute one that does not exist.
    setenv("PATH", ("bin::" + (temp.Path() / "nothing").string()).c_str(), 1);
    EXPECT_EQ(FindProgramOnPath("tool"), std::nullopt);
    setenv("PATH", ("/nonexistent:" + (temp.Path() / "bin").string()).c_str(), 1);
    EXPECT_EQ(FindProgramOnPath("tool"), (temp.Path() / "bin/tool").string());
    EXPECT_EQ(FindProgramOnPath("plain"), std::nullopt);
    // A name with a slash is not looked up, although bin/tool exists from the working folder.
    EXPECT_EQ(FindProgramOnPath("bin/tool"), std::nullopt);

    setenv("PATH", oldPath.c_str(), 1);
    // Goes back before temp is destroyed, so the process is not left standing in the temporary
    // folder.
    fs::current_path(cwd);
}

#endif

} // namespace
} // namespace setup
