// The registry stores and the TRegistry accessor: opening keys, reading strings, the host view.
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "tests/support/ExpectThrow.h"
#include "tests/support/TempDir.h"

namespace setup {
namespace {

// Checks what TRegistry reads and opens over an in-memory store, the POSIX host view and, on
// Windows, the system registry. Values are put in from outside the accessor, by store calls,
// environment and user-dirs.dirs, or system calls, and then read back through a key opened on that
// store. Reads depend on this order: the key must be open first, or a stored value looks missing.
// The POSIX tests also change process-wide state (environment, drive map, current store) and put
// it back before they end.
constexpr const char* kKey = kShellFoldersKey;

// Adds no terminator. A case that wants a stored zero passes a view with an explicit length, such
// as 8 for the seven characters of C:\Desk plus the zero; a view made from the bare literal would
// end before it.
std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(RegistryReadString, GivesStringDataAndRefusesOtherTypes) {
    struct Case {
        const char* what;
        RegDataType type;
        std::vector<std::uint8_t> data;
        std::optional<std::string> expected; // nullopt: "Invalid data type"
    };
    // The two dword rows differ only in their data: without bytes the read is empty, with four
    // bytes it is refused. So the type matters only once there is data.
    const std::vector<Case> cases = {
        {"plain string", REG_SZ, Bytes(std::string_view("C:\\Desk\0", 8)), "C:\\Desk"},
        {"expandable taken as stored", REG_EXPAND_SZ,
         Bytes(std::string_view("%USERPROFILE%\\Desktop\0", 22)), "%USERPROFILE%\\Desktop"},
        {"ends at the first zero byte", REG_SZ, Bytes(std::string_view("ab\0cd\0", 6)), "ab"},
        {"no terminator stored", REG_SZ, Bytes("abc"), "abc"},
        {"UTF-8 kept", REG_SZ, Bytes("C:\\M\xC3\xBCller"), "C:\\M\xC3\xBCller"},
        {"empty string data", REG_SZ, {}, ""},
        {"zero bytes only", REG_SZ, {0}, ""},
        {"other type without data reads empty", REG_DWORD, {}, ""},
        {"dword", REG_DWORD, {5, 0, 0, 0}, std::nullopt},
        {"binary", REG_BINARY, Bytes("C:\\x"), std::nullopt},
        {"none", REG_NONE, {1}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryRegistry store;
        store.SetValue(kKey, "Desktop", c.type, c.data);
        TRegistry reg(store);
        ASSERT_TRUE(reg.OpenKey(kKey, false));
        if (c.expected) {
            EXPECT_EQ(reg.ReadString("Desktop"), *c.expected);
        } else {
            EXPECT_THROW_MSG(reg.ReadString("Desktop"), ERegistryException,
                             "Invalid data type for 'Desktop'");
        }
    }
}

// ReadString gives the same empty text for no open key, a missing value and empty data. A caller
// who must tell a missing value from an empty one needs ValueExists.
TEST(RegistryReadString, MissingValueOrNoOpenKeyReadsEmpty) {
    MemoryRegistry store;
    store.SetString(kKey, "Desktop", "C:\\Desk");
    TRegistry reg(store);
    EXPECT_EQ(reg.ReadString("Desktop"), "");
    EXPECT_FALSE(reg.ValueExists("Desktop"));
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    EXPECT_EQ(reg.ReadString("Programs"), "");
    EXPECT_FALSE(reg.ValueExists("Programs"));
    EXPECT_TRUE(reg.ValueExists("DESKTOP"));
}

// Between the size query and the data query the value may change under the reader.
TEST(RegistryReadString, ValueChangingBetweenTheTwoQueries) {
    struct Case {
        const char* what;
        void (*change)(MemoryRegistry&);
        std::optional<std::string> expected; // nullopt: the message below
        const char* message;
    };
    // The value starts as C:\Programs, 11 characters. The longer path has 21 and cannot fit a
    // buffer sized for the first. A dword's four bytes do fit, so there only the type delivered
    // with the data can refuse the read.
    const std::vector<Case> cases = {
        {"vanishes", [](MemoryRegistry& s) { s.DeleteValue(kKey, "Programs"); }, std::nullopt,
         "Failed to get data for 'Programs'"},
        {"grows past the buffer",
         [](MemoryRegistry& s) { s.SetString(kKey, "Programs", "C:\\a much longer path"); },
         std::nullopt, "Failed to get data for 'Programs'"},
        {"becomes a dword", [](MemoryRegistry& s) { s.SetDword(kKey, "Programs", 0x5C3A43); },
         std::nullopt, "Invalid data type for 'Programs'"},
        // Only the delivered bytes count, not what the first query promised.
        {"shrinks", [](MemoryRegistry& s) { s.SetValue(kKey, "Programs", REG_SZ, Bytes("C:")); },
         "C:", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto store = MakeMemoryRegistry();
        store->SetString(kKey, "Programs", "C:\\Programs");
        // Set before the read: the info query inside ReadString sets off the change, and the data
        // query after it meets the new value. The references captured here stay valid, as the read
        // happens in the same pass of the loop.
        store->OnNextInfoQuery([&] { c.change(*store); });
        TRegistry reg(*store);
        ASSERT_TRUE(reg.OpenKey(kKey, false));
        if (c.expected) {
            EXPECT_EQ(reg.ReadString("Programs"), *c.expected);
        } else {
            // Rows that expect text carry a null message, which is never used because they take
            // the other branch.
            EXPECT_THROW_MSG(reg.ReadString("Programs"), ERegistryException, c.message);
        }
    }
}

// The steps build on each other: each open starts from the key the last successful one left. The
// store's count of open keys shows that a successful open closes the key before it, and that
// neither a failed open nor a throwing read leaks one.
TEST(RegistryOpenKey, CreatesOnlyWhenAllowedAndClosesOnEveryWayOut) {
    auto store = MakeMemoryRegistry();
    {
        TRegistry reg(*store);
        EXPECT_FALSE(reg.OpenKey(kKey, false));
        EXPECT_FALSE(store->KeyExists(kKey));
        EXPECT_FALSE(reg.HasOpenKey());

        ASSERT_TRUE(reg.OpenKey(kKey, true));
        EXPECT_TRUE(store->KeyExists(kKey));
        EXPECT_TRUE(store->KeyExists("Software\\Microsoft")); // parents made too
        EXPECT_EQ(store->LastAccess(), KEY_ALL_ACCESS);
        EXPECT_EQ(store->OpenKeys(), 1);

        // A failed open keeps the key that was open.
        EXPECT_FALSE(reg.OpenKey("\\Software\\Nowhere", false));
        EXPECT_EQ(reg.CurrentPath(), kKey);
        EXPECT_EQ(store->OpenKeys(), 1);

        // Relative to the open key, then absolute from the root; names ignore case.
        ASSERT_TRUE(reg.OpenKey("Sub", true));
        EXPECT_TRUE(store->KeyExists(std::string(kKey) + "\\SUB"));
        ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\microsoft", false));
        // The path loses its leading backslash but keeps the caller's spelling, though the key was
        // created as Software\Microsoft.
        EXPECT_EQ(reg.CurrentPath(), "SOFTWARE\\microsoft");
        EXPECT_EQ(store->OpenKeys(), 1);

        store->SetString(kKey, "Desktop", "C:\\Desk");
        // The leading backslash is needed: SOFTWARE\microsoft is open now, and the bare path would
        // be looked up below it.
        ASSERT_TRUE(reg.OpenKey("\\" + std::string(kKey), false));
        // Turns the text into a dword behind the open key, so that the next read throws. The key
        // must stay open and counted once after that.
        store->SetDword(kKey, "Desktop", 1);
        EXPECT_THROW(reg.ReadString("Desktop"), ERegistryException);
        EXPECT_EQ(store->OpenKeys(), 1);
    }
    EXPECT_EQ(store->OpenKeys(), 0); // the accessor closed its key as it went
}

#ifndef _WIN32
// The host view of POSIX systems; Windows has its own registry (below).

// Restores an environment variable on scope exit.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            // Copied at once, because the pointer from getenv may not survive the setenv that
            // follows. An empty optional records that the variable was not set, which differs from
            // set to nothing.
            old_ = old;
        }
        Set(value);
    }
    // Objects for the same variable may nest, as they are destroyed in reverse order: each puts
    // back what it found, and the outermost restores the original.
    ~ScopedEnv() { Set(old_); }

private:
    void Set(const std::optional<std::string>& value) {
        if (value) {
            setenv(name_, value->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* name_;
    std::optional<std::string> old_;
};

// Tells a missing value (nullopt) from an empty one, which ReadString alone cannot. Opens without
// creating, so asking leaves the store as it was.
std::optional<std::string> HostValue(RegistryStore& store, const std::string& name) {
    TRegistry reg(store);
    if (!reg.OpenKey(kKey, false) || !reg.ValueExists(name)) {
        return std::nullopt;
    }
    return reg.ReadString(name);
}

// One temporary folder is both HOME and drive C:, so a host path such as home/cfg/autostart must
// come back as C:\cfg\autostart. The folder is declared first and so outlives the drive map and
// the variables that point into it.
TEST(HostRegistry, ShellFoldersFromTheXdgFoldersThroughTheDriveMap) {
    testing::TempDir home;
    DriveMap map;
    map.Map('C', home.Str());
    testing::ScopedDriveMap drives(map);
    const ScopedEnv envHome("HOME", home.Str());
    const ScopedEnv config("XDG_CONFIG_HOME", home.Str() + "/cfg");
    const ScopedEnv data("XDG_DATA_HOME", home.Str() + "/data");
    // Covers the forms an entry can take: $HOME is expanded, a relative path counts as no entry,
    // and the trailing slash of an absolute path is dropped.
    const std::string userDirs = "# written by xdg-user-dirs-update\n"
                                 "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                 "XDG_TEMPLATES_DIR=\"relative/is/ignored\"\n"
                                 "XDG_DOCUMENTS_DIR=\"" +
                                 home.Str() + "/Dokumente/\"\n";
    testing::WriteHostFile(home.Path() / "cfg" / "user-dirs.dirs", userDirs);
    auto store = MakeHostRegistry();

    const struct {
        const char* name;
        std::optional<std::string> expected;
    } cases[] = {
        {"Desktop", "C:\\Schreibtisch"},
        {"Personal", "C:\\Dokumente"},
        {"Templates", std::nullopt},
        {"Programs", "C:\\data\\applications"},
        {"Start Menu", "C:\\data\\applications"},
        {"Startup", "C:\\cfg\\autostart"},
        {"fonts", "C:\\data\\fonts"},
        {"Favorites", std::nullopt},
        {"Recent", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HostValue(*store, c.name), c.expected);
    }
    // Reading the folders makes none of them: once, starting Setup and cancelling at once left a
    // desktop folder and an applications folder behind.
    namespace fs = std::filesystem;
    EXPECT_FALSE(fs::exists(home.Path() / "Schreibtisch"));
    EXPECT_FALSE(fs::exists(home.Path() / "data"));
    EXPECT_FALSE(fs::exists(home.Path() / "Dokumente"));
    EXPECT_FALSE(fs::exists(home.Path() / "cfg" / "autostart"));

    // Without user-dirs.dirs and with relative XDG bases the XDG defaults apply.
    std::filesystem::remove(home.Path() / "cfg" / "user-dirs.dirs");
    // The same store is asked again and gives new answers, so folders are worked out at each read
    // and not when the store is made. The relative base is passed over for .local/share under
    // HOME.
    const ScopedEnv relativeData("XDG_DATA_HOME", "data");
    EXPECT_EQ(HostValue(*store, "Desktop"), "C:\\Desktop");
    // Desktop falls back to a folder under HOME, but the documents folder has no such default and
    // is simply missing.
    EXPECT_EQ(HostValue(*store, "Personal"), std::nullopt);
    EXPECT_EQ(HostValue(*store, "Programs"), "C:\\.local\\share\\applications");
}

TEST(HostRegistry, OtherKeysLiveInMemoryAndTheCurrentStoreCanBeSwapped) {
    auto host = MakeHostRegistry();
    {
        TRegistry reg(*host);
        EXPECT_TRUE(reg.OpenKey(kKey, false)); // exists without being created
        EXPECT_FALSE(reg.OpenKey("\\Software\\Talvern", false));
        EXPECT_TRUE(reg.OpenKey("\\Software\\Talvern", true));
        EXPECT_TRUE(reg.OpenKey("\\SOFTWARE\\talvern", false));
    }

    auto memory = MakeMemoryRegistry();
    memory->SetString(kKey, "Programs", "P:\\Progs");
    SetCurrentRegistry(memory);
    EXPECT_EQ(&CurrentRegistry(), memory.get());
    {
        TRegistry reg; // the current store by default
        ASSERT_TRUE(reg.OpenKey(kKey, false));
        EXPECT_EQ(reg.ReadString("Programs"), "P:\\Progs");
    }
    // The current store is shared by the whole process. Null brings the default back; without
    // this, later tests in the same process would read from the memory store.
    SetCurrentRegistry(nullptr);
    EXPECT_NE(&CurrentRegistry(), memory.get());
    TRegistry reg;
    EXPECT_TRUE(reg.OpenKey(kKey, false));
}

#else
} // namespace
} // namespace setup

// Only here: its REG_SZ and KEY_* macros would replace our own names in the tests above.
#include <windows.h>

namespace setup {
namespace {

// On Windows the host store is HKEY_CURRENT_USER of the system registry: a key of our own there,
// written with the system's calls and read back through TRegistry.
class SystemRegistryTest : public ::testing::Test {
protected:
    static constexpr const wchar_t* kTestKey = L"Software\\Talvern\\SetupTest";

    // Runs after each test, also after a failed assertion, and takes keys made through TRegistry
    // below the test key with it. The result is ignored, since a test may have made no key.
    ~SystemRegistryTest() override { RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey); }

    // The size is in bytes. A failed create leaves only this method, before there is a key to
    // close; a failed write is merely recorded, so that the key is still closed.
    void Set(const wchar_t* name, DWORD type, const void* data, DWORD size) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kTestKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    void SetText(const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
        // Counts the terminator and converts to bytes: the empty text is stored as one zero
        // character, 2 bytes.
        Set(name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
};

TEST_F(SystemRegistryTest, StringsArriveAsUtf8AndOtherTypesAreRefused) {
    SetText(L"Plain", L"C:\\Programme\\Talvern");
    SetText(L"Umlaut", L"C:\\Gr\u00F6\u00DFe \u20AC");
    SetText(L"Expand", L"%USERPROFILE%\\x", REG_EXPAND_SZ);
    SetText(L"Empty", L"");
    const DWORD number = 10;
    Set(L"Number", REG_DWORD, &number, sizeof number);
    // Written with Set because a wstring built from this literal would end at the inner zero. Five
    // characters and the terminator make 6, at 2 bytes each 12.
    Set(L"Embedded", REG_SZ, L"ab\0cd", 12);

    auto store = MakeHostRegistry();
    TRegistry reg(*store);
    EXPECT_FALSE(reg.OpenKey("\\Software\\Talvern\\NoSuchKey", false));
    // Doubled and trailing backslashes in a path are tolerated: this opens the same key as the
    // plain spelling.
    ASSERT_TRUE(reg.OpenKey("\\Software\\\\Talvern\\SetupTest\\", false));
    EXPECT_EQ(reg.ReadString("Plain"), "C:\\Programme\\Talvern");
    EXPECT_EQ(reg.ReadString("umlaut"), "C:\\Gr\u00F6\u00DFe \u20AC");
    EXPECT_EQ(reg.ReadString("Expand"), "%USERPROFILE%\\x"); // as stored, not expanded
    EXPECT_EQ(reg.ReadString("Empty"), "");
    EXPECT_EQ(reg.ReadString("Embedded"), "ab");
    EXPECT_EQ(reg.ReadString("Missing"), "");
    EXPECT_FALSE(reg.ValueExists("Missing"));
    EXPECT_TRUE(reg.ValueExists("Number"));
    EXPECT_THROW_MSG(reg.ReadString("Number"), ERegistryException,
                     "Invalid data type for 'Number'");
}

TEST_F(SystemRegistryTest, KeysAreCreatedOnlyWhenAllowed) {
    auto store = MakeHostRegistry();
    TRegistry reg(*store);
    EXPECT_FALSE(reg.OpenKey("\\Software\\Talvern\\SetupTest\\New", false));
    // Nothing has made SetupTest in this test, so this open creates the parent along with the key.
    // The next one finds it without leave to create.
    EXPECT_TRUE(reg.OpenKey("\\Software\\Talvern\\SetupTest\\New", true));
    EXPECT_TRUE(reg.OpenKey("\\SOFTWARE\\talvern\\setuptest\\new", false));
    EXPECT_EQ(reg.CurrentPath(), "SOFTWARE\\talvern\\setuptest\\new");
}

#endif
} // namespace
} // namespace setup
