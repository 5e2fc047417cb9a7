// TPBShellLink and TFileIcon: properties, name completion, shell folders, and what a write hands
// to the link object (through a recording double).
#include "shell/ShellLnk.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Cp1252.h"
#include "platform/Registry.h"
#include "shell/ShellLinkObject.h"
#include "tests/support/ExpectThrow.h"

namespace setup {
namespace {

// ---- A recording stand-in for COM and the shell's link object -------------------------------

struct RecordingCom : ShellLinkFactory {
    // Calls from the factory, the link and its persist object all land in this one list, so it
    // shows their order relative to each other. Tests compare entries word for word and partly by
    // index, so a new or reworded entry changes the expected lists below.
    std::vector<std::string> log;
    // Each switch is read at the moment of the call it affects, so a test must set it before
    // saving. The first three make a step fail outright; rejectValues makes the setters return
    // false while creation, query and save still succeed.
    bool failCreate = false, failQuery = false, failSave = false, rejectValues = false;
    // Constructors and Initialize count up, destructors and Uninitialize count down. All three
    // must be back at 0 after a save, whether it worked or threw; anything above 0 is an object or
    // a COM initialization that was not given back.
    int liveLinks = 0, livePersists = 0, comDepth = 0;
    std::u16string savedName;

    void Initialize() override {
        log.push_back("CoInitialize");
        ++comDepth;
    }
    void Uninitialize() override {
        log.push_back("CoUninitialize");
        --comDepth;
    }
    // Defined further down because it constructs a RecordingLink, which is not a complete type yet
    // at this point.
    std::unique_ptr<IShellLinkObject> CreateShellLink() override;
};

struct RecordingPersist : IPersistFileObject {
    explicit RecordingPersist(RecordingCom& recorder) : com(recorder) { ++com.livePersists; }
    ~RecordingPersist() override {
        com.log.push_back("Release IPersistFile");
        --com.livePersists;
    }
    bool Save(const char16_t* name, bool remember) override {
        com.savedName = name;
        com.log.push_back(std::string("Save remember=") + (remember ? "1" : "0"));
        return !com.failSave;
    }
    RecordingCom& com;
};

struct RecordingLink : IShellLinkObject {
    explicit RecordingLink(RecordingCom& recorder) : com(recorder) { ++com.liveLinks; }
    ~RecordingLink() override {
        com.log.push_back("Release IShellLinkA");
        --com.liveLinks;
    }
    bool Record(const std::string& entry) {
        com.log.push_back(entry);
        return !com.rejectValues;
    }
    // Texts are logged as UTF-8.
    static std::string Text(const char16_t* t) { return Utf16ToUtf8(t); }
    bool SetDescription(const char16_t* t) override { return Record("SetDescription " + Text(t)); }
    bool SetPath(const char16_t* t) override { return Record("SetPath " + Text(t)); }
    bool SetWorkingDirectory(const char16_t* t) override {
        return Record("SetWorkingDirectory " + Text(t));
    }
    bool SetArguments(const char16_t* t) override { return Record("SetArguments " + Text(t)); }
    bool SetShowCmd(int cmd) override { return Record("SetShowCmd " + std::to_string(cmd)); }
    bool SetHotkey(std::uint16_t key) override {
        return Record("SetHotkey " + std::to_string(key));
    }
    bool SetIconLocation(const char16_t* path, int index) override {
        return Record("SetIconLocation " + Text(path) + "," + std::to_string(index));
    }
    std::unique_ptr<IPersistFileObject> QueryPersistFile() override {
        com.log.push_back("QueryInterface IPersistFile");
        if (com.failQuery) {
            return nullptr;
        }
        return std::make_unique<RecordingPersist>(com);
    }
    RecordingCom& com;
};

// The attempt is logged before failCreate is looked at. On failure no RecordingLink comes into
// being, so no release entry may follow, only CoUninitialize.
std::unique_ptr<IShellLinkObject> RecordingCom::CreateShellLink() {
    log.push_back("CoCreateInstance");
    if (failCreate) {
        return nullptr;
    }
    return std::make_unique<RecordingLink>(*this);
}

// Each test gets its own registry and link-object double, and the defaults back afterwards.
class ShellLinkTest : public ::testing::Test {
protected:
    // Both doubles are installed for the whole process, not per component. The default member
    // initializers below have already run when this body starts, so neither pointer is null here.
    ShellLinkTest() {
        SetCurrentRegistry(registry);
        SetShellLinkFactory(com);
    }
    // Without this reset, tests of other fixtures in the same binary would go on using the doubles
    // of a finished test.
    ~ShellLinkTest() override {
        SetCurrentRegistry(nullptr);
        SetShellLinkFactory(nullptr);
    }
    // Writes the value a shell folder lookup reads. The name is the registry value name, such as
    // "Start Menu" with its space, not the TShellFolder constant.
    void SetFolder(const std::string& name, const std::string& path) {
        registry->SetString(kShellFoldersKey, name, path);
    }
    // The component as the wizard form configures it.
    static void ApplyWizardSettings(TPBShellLink& link) {
        // Icon file and index are placeholders that the writing test replaces before it saves; the
        // hot key and the maximized state are what remains of these settings in the written link.
        link.FileIcon()->SetFileName("C:\\WINDOWS\\explorer.exe");
        link.FileIcon()->SetIconIndex(7);
        link.SetHotKey(0);
        link.SetWindowState(wsMaximized);
    }

    // Kept under its concrete type because the tests need the counters and fault switches of the
    // memory registry, not just the reading interface.
    std::shared_ptr<MemoryRegistry> registry = MakeMemoryRegistry();
    std::shared_ptr<RecordingCom> com = std::make_shared<RecordingCom>();
};

// ---- Properties ------------------------------------------------------------------------------

TEST_F(ShellLinkTest, StartsEmpty) {
    TPBShellLink owner(nullptr);
    TPBShellLink link(&owner);
    EXPECT_EQ(link.Owner(), &owner);
    EXPECT_EQ(link.FileName(), "");
    EXPECT_EQ(link.Target(), "");
    EXPECT_EQ(link.WorkingDir(), "");
    EXPECT_EQ(link.Description(), "");
    EXPECT_EQ(link.Arguments(), "");
    EXPECT_EQ(link.ShowCmd(), 0);
    EXPECT_EQ(link.WindowState(), wsNormal); // the unassigned show command reads as normal
    EXPECT_EQ(link.HotKey(), 0);
    EXPECT_EQ(link.ShellFolder(), sfNone);
    ASSERT_NE(link.FileIcon(), nullptr);
    EXPECT_EQ(link.FileIcon()->FileName(), "");
    EXPECT_EQ(link.FileIcon()->IconIndex(), 0);
}

TEST_F(ShellLinkTest, FileNameCompletion) {
    const struct {
        const char* assigned;
        const char* expected;
    } cases[] = {
        {"C:\\Links\\Setup", "C:\\Links\\Setup.lnk"},
        {"C:\\Links\\Setup.LNK", "C:\\Links\\Setup.LNK"},
        {"C:\\Links\\Setup.Lnk", "C:\\Links\\Setup.Lnk"},
        {"C:\\Links\\Setup.txt", "C:\\Links\\Setup.txt.lnk"},
        {"C:\\App.dir\\Setup", "C:\\App.dir\\Setup.lnk"},
        {"C:Setup", "C:Setup.lnk"},
        {"Talvern Lumaxon99.LNK", "Talvern Lumaxon99.LNK"},
        {"C:\\Links\\\xC3\x84rger", "C:\\Links\\\xC3\x84rger.lnk"},
        {"", ""},
        {".lnk", ""},
        {".LNK", ""},
        {"C:\\Links\\.lnk", ""},
        {"C:\\Links\\", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.assigned);
        TPBShellLink link(nullptr);
        // A name is assigned first so that the cases expecting "" prove that the old name is
        // cleared; on a fresh component they would pass even if the assignment were ignored.
        link.SetFileName("C:\\previous.lnk");
        link.SetFileName(c.assigned);
        EXPECT_EQ(link.FileName(), c.expected);
    }
    // No shell folder was chosen in any case, so completing a name must not touch the registry.
    EXPECT_EQ(registry->OpenCount(), 0);
}

TEST_F(ShellLinkTest, AssigningTheSameTextDoesNothing) {
    TPBShellLink link(nullptr);
    link.SetFileName("C:\\a");
    link.SetFileName("C:\\a"); // differs from "C:\a.lnk": completed again, to the same text
    EXPECT_EQ(link.FileName(), "C:\\a.lnk");

    // From here on a folder is set, so an assignment that is not recognized as a repeat would cost
    // a registry lookup.
    SetFolder("Programs", "C:\\Progs");
    link.SetShellFolder(sfPrograms);
    EXPECT_EQ(link.FileName(), "C:\\Progs\\a.lnk");
    const int opens = registry->OpenCount();
    // The registry now names another folder. If either repeated assignment below did a lookup, the
    // name would move to C:\Elsewhere and the open count would rise.
    SetFolder("Programs", "C:\\Elsewhere");
    link.SetFileName("C:\\Progs\\a.lnk");
    link.SetShellFolder(sfPrograms);
    EXPECT_EQ(link.FileName(), "C:\\Progs\\a.lnk");
    EXPECT_EQ(registry->OpenCount(), opens); // no lookup at all
}

TEST_F(ShellLinkTest, ShellFolderPlacement) {
    struct Case {
        const char* what;
        // A missing value and an empty one are separate cases here, although both end in the same
        // bare backslash.
        std::optional<std::string> desktopValue; // nullopt: value missing
        const char* fileName;                    // assigned while ShellFolder is sfNone
        TShellFolder folder;                     // then assigned
        const char* nameAfter;                   // then assigned to FileName, unless nullptr
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"name moves into the folder", "C:\\Desk", "D:\\x\\Tool.lnk", sfDesktop, nullptr,
         "C:\\Desk\\Tool.lnk"},
        {"no extension added on placement", "C:\\Desk", "D:\\x\\Tool.txt.lnk", sfDesktop, nullptr,
         "C:\\Desk\\Tool.txt.lnk"},
        {"empty name leaves the folder and a backslash", "C:\\Desk", "", sfDesktop, nullptr,
         "C:\\Desk\\"},
        {"later names land in the folder", "C:\\Desk", "", sfDesktop, "D:\\x\\Tool",
         "C:\\Desk\\Tool.lnk"},
        {"missing value gives a bare backslash", std::nullopt, "", sfDesktop, "Tool", "\\Tool.lnk"},
        {"empty value gives a bare backslash", "", "", sfDesktop, "Tool", "\\Tool.lnk"},
        {"sfNone keeps the name where it is", "C:\\Desk", "D:\\x\\Tool.lnk", sfNone, nullptr,
         "D:\\x\\Tool.lnk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The registry lives through the whole loop, so the value of the previous case has to go
        // first; otherwise the "missing value" case would find an old one.
        registry->DeleteValue(kShellFoldersKey, "Desktop");
        if (c.desktopValue) {
            SetFolder("Desktop", *c.desktopValue);
        }
        TPBShellLink link(nullptr);
        // The order matters: the name is assigned while no folder is set and therefore keeps its
        // own path, and only the folder assignment after it moves the name.
        link.SetFileName(c.fileName);
        link.SetShellFolder(c.folder);
        if (c.nameAfter) {
            link.SetFileName(c.nameAfter);
        }
        EXPECT_EQ(link.FileName(), c.expected);
    }

    // Back to sfNone: the folder stays in front of the name.
    SetFolder("Desktop", "C:\\Desk");
    TPBShellLink link(nullptr);
    link.SetFileName("D:\\x\\Tool");
    link.SetShellFolder(sfDesktop);
    // Going back to sfNone does not restore D:\x, as the earlier path was replaced on placement.
    // It only stops later names from being moved, which the assignment of D:\y\Other shows.
    link.SetShellFolder(sfNone);
    EXPECT_EQ(link.FileName(), "C:\\Desk\\Tool.lnk");
    link.SetFileName("D:\\y\\Other");
    EXPECT_EQ(link.FileName(), "D:\\y\\Other.lnk");

    // The lookup asks for full access, never creates the key and closes it again.
    EXPECT_EQ(registry->LastAccess(), KEY_ALL_ACCESS);
    EXPECT_EQ(registry->OpenKeys(), 0);
    // A registry without the shell folders key behaves like a missing value: the name
    // D:\y\Other.lnk becomes "\Other.lnk". The lookup must not create the key as a side effect.
    auto empty = MakeMemoryRegistry();
    SetCurrentRegistry(empty);
    link.SetShellFolder(sfPrograms);
    EXPECT_EQ(link.FileName(), "\\Other.lnk");
    EXPECT_FALSE(empty->KeyExists(kShellFoldersKey));
}

TEST_F(ShellLinkTest, EveryFolderReadsItsOwnValue) {
    const struct {
        TShellFolder folder;
        const char* valueName;
    } cases[] = {
        {sfDesktop, "Desktop"},     {sfFavorites, "Favorites"},  {sfFonts, "Fonts"},
        {sfPersonal, "Personal"},   {sfPrograms, "Programs"},    {sfRecent, "Recent"},
        {sfSendTo, "SendTo"},       {sfStartMenu, "Start Menu"}, {sfStartup, "Startup"},
        {sfTemplates, "Templates"},
    };
    // All values are stored before any is read, so a folder mapped to the wrong value name yields
    // a wrong path that the comparison shows next to the right one.
    for (const auto& c : cases) {
        SetFolder(c.valueName, std::string("F:\\") + c.valueName);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.valueName);
        TPBShellLink link(nullptr);
        link.SetFileName("x");
        link.SetShellFolder(c.folder);
        EXPECT_EQ(link.FileName(), std::string("F:\\") + c.valueName + "\\x.lnk");
    }
}

TEST_F(ShellLinkTest, RegistryFailuresLeaveTheNameAsItWas) {
    const char* invalid = "Invalid data type for 'Programs'";
    const char* vanished = "Failed to get data for 'Programs'";
    for (const bool vanish : {false, true}) {
        SCOPED_TRACE(vanish ? "value vanishes" : "value of another type");
        // Run before each of the two assignments, so that both meet the same fault. A value that
        // is simply missing would give a bare backslash and no exception, which is why the
        // vanishing case stores it anew each time.
        const auto arm = [&] {
            if (vanish) {
                SetFolder("Programs", "C:\\Progs");
                registry->VanishAfterInfoQuery(kShellFoldersKey, "Programs");
            } else {
                registry->SetDword(kShellFoldersKey, "Programs", 1);
            }
        };
        TPBShellLink link(nullptr);
        link.SetFileName("D:\\x\\Tool");

        arm();
        EXPECT_THROW_MSG(link.SetShellFolder(sfPrograms), ERegistryException,
                         vanish ? vanished : invalid);
        EXPECT_EQ(link.ShellFolder(), sfPrograms); // stored before the lookup
        EXPECT_EQ(link.FileName(), "D:\\x\\Tool.lnk");

        arm();
        // The failed call above left sfPrograms in place, so assigning a name now needs the lookup
        // too. It must throw before the new name is stored, or the component would hold a
        // half-placed path.
        EXPECT_THROW_MSG(link.SetFileName("E:\\Other"), ERegistryException,
                         vanish ? vanished : invalid);
        EXPECT_EQ(link.FileName(), "D:\\x\\Tool.lnk");
        EXPECT_EQ(registry->OpenKeys(), 0); // closed on the way out
    }
}

// A TShortCut has Shift at 0x2000, Ctrl at 0x4000 and Alt at 0x8000; the hot key word has them at
// 0x0100, 0x0200 and 0x0400. The rest is added as key code: 0x4141 is Ctrl plus 0x141, so 0x0200 +
// 0x0141 = 0x0341. Read back, the 3 means Shift and Ctrl, giving 0x6041. Such odd values therefore
// do not survive the round trip.
TEST_F(ShellLinkTest, HotKeyConversion) {
    const struct {
        TShortCut assigned;
        std::uint16_t word;
        TShortCut readBack;
    } cases[] = {
        {0xC074, 0x0674, 0xC074}, // Ctrl+Alt+F5
        {0x2041, 0x0141, 0x2041}, // Shift+A
        {0x8070, 0x0470, 0x8070}, // Alt+F1
        {0xE05A, 0x075A, 0xE05A}, // Shift+Ctrl+Alt+Z
        {0x0000, 0x0000, 0x0000},
        {0x0874, 0x0874, 0x0074}, // key code bits land on HOTKEYF_EXT, which reads as nothing
        {0x1F74, 0x1F74, 0xE074}, // high key bits read as modifiers; bits 4-7 are ignored
        {0x4141, 0x0341, 0x6041}, // key code 0x141 adds to the modifiers
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.assigned);
        TPBShellLink link(nullptr);
        link.SetHotKey(c.assigned);
        EXPECT_EQ(link.HotKeyWord(), c.word);
        EXPECT_EQ(link.HotKey(), c.readBack);
    }
}

// Minimized maps to 7 (SW_SHOWMINNOACTIVE), not to 2 (SW_SHOWMINIMIZED), and the way back must
// recognize the same three numbers.
TEST_F(ShellLinkTest, WindowStateMapsToShowCommands) {
    const struct {
        TWindowState state;
        int showCmd;
    } cases[] = {{wsNormal, 1}, {wsMinimized, 7}, {wsMaximized, 3}};
    for (const auto& c : cases) {
        TPBShellLink link(nullptr);
        link.SetWindowState(c.state);
        EXPECT_EQ(link.ShowCmd(), c.showCmd);
        EXPECT_EQ(link.WindowState(), c.state);
    }
}

// A TPersistent that is no TFileIcon, for the typecast failure below.
struct OtherPersistent : TPersistent {};

TEST_F(ShellLinkTest, FileIconIsCopiedNeverKept) {
    TPBShellLink link(nullptr);
    // Remembered before the assignment, to show that the component keeps its own icon object and
    // changes its contents in place.
    TFileIcon* own = link.FileIcon();
    {
        TFileIcon given;
        given.SetFileName("C:\\x.exe");
        given.SetIconIndex(-3);
        link.SetFileIcon(&given);
        // Changing the source after the assignment, and then letting it go out of scope, would
        // show through if the component had kept the pointer instead of copying.
        given.SetFileName("changed later");
    }
    EXPECT_EQ(link.FileIcon(), own);
    EXPECT_EQ(own->FileName(), "C:\\x.exe");
    EXPECT_EQ(own->IconIndex(), -3);

    OtherPersistent other;
    TPBShellLink component(nullptr);
    // An unrelated class, a component and a null pointer must all be refused the same way. Null is
    // not a way to clear the icon: file and index stay as they were.
    for (const TPersistent* source :
         {static_cast<const TPersistent*>(&other), static_cast<const TPersistent*>(&component),
          static_cast<const TPersistent*>(nullptr)}) {
        EXPECT_THROW_MSG(link.SetFileIcon(source), EInvalidCast, "Invalid class typecast");
        EXPECT_EQ(own->FileName(), "C:\\x.exe");
        EXPECT_EQ(own->IconIndex(), -3);
    }
}

// ---- Writing ---------------------------------------------------------------------------------

TEST_F(ShellLinkTest, WizardSettingsReachTheLinkObjectInOrder) {
    // One component writes both shortcuts, so the second pass also shows that nothing of the first
    // write is left over except the assigned properties.
    TPBShellLink link(nullptr);
    ApplyWizardSettings(link);
    const std::string target = "C:\\Talvern\\Lumaxon99\\Lumaxon99.exe";
    const std::vector<std::string> names = {
        "C:\\Progs\\Talvern\\Lumaxon99\\Talvern Lumaxon99.LNK", // start menu
        "C:\\Desk\\Talvern Lumaxon99.LNK",                      // desktop
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        com->log.clear();
        link.SetFileName(name);
        // Target, icon file and index replace the explorer.exe icon and index 7 from the wizard
        // settings. Show command 3 and hot key 0 are not assigned again and must still come from
        // those settings.
        link.SetTarget(target);
        link.FileIcon()->SetFileName(target);
        link.FileIcon()->SetIconIndex(0);
        link.SaveLink();
        // IPersistFile is queried before any value is set, and every setter is called even for an
        // empty text. At the end the interfaces go in reverse order and CoUninitialize comes last,
        // because COM objects must be released while COM is still initialized.
        const std::vector<std::string> expected = {
            "CoInitialize",
            "CoCreateInstance",
            "QueryInterface IPersistFile",
            "SetDescription ",
            "SetPath " + target,
            "SetWorkingDirectory ",
            "SetArguments ",
            "SetShowCmd 3",
            "SetHotkey 0",
            "SetIconLocation " + target + ",0",
            "Save remember=1",
            "Release IPersistFile",
            "Release IShellLinkA",
            "CoUninitialize",
        };
        EXPECT_EQ(com->log, expected);
        // Widening char by char is correct here only because both names are pure ASCII.
        EXPECT_EQ(com->savedName, std::u16string(name.begin(), name.end()));
    }
    // A write changes no property.
    EXPECT_EQ(link.FileName(), names[1]);
    EXPECT_EQ(link.Target(), target);
    EXPECT_EQ(link.ShowCmd(), 3);
    EXPECT_EQ(link.FileIcon()->FileName(), target);
}

// Texts reach the link object whole, also where CP1252 has no byte for a character (a desktop
// folder "Рабочий стол" must not become "??????? ????"); the cut at 255 counts what would be
// the ANSI bytes of a CP1252 text, one UTF-16 unit each.
TEST_F(ShellLinkTest, TextsReachTheLinkObjectWholeCutAt255Units) {
    const std::string a300(300, 'a');
    const std::string ae = "\xC3\xA4";             // ä, 2 bytes in UTF-8, 1 in CP1252
    const std::string smiley = "\xF0\x9F\x98\x80"; // beyond the BMP: a surrogate pair
    std::string ae200, ae255, ae300;
    // Builds 200, 255 and 300 umlauts. The 200 take 400 bytes in UTF-8 but 200 UTF-16 units, so a
    // cut at 255 bytes would shorten them, while a cut after conversion leaves them whole.
    for (int i = 0; i < 300; ++i) {
        ae300 += ae;
        ae200 += i < 200 ? ae : "";
        ae255 += i < 255 ? ae : "";
    }
    const std::string desktop = "C:\\\xD0\xA0\xD0\xB0\xD0\xB1\xD0\xBE\xD1\x87\xD0\xB8\xD0\xB9 "
                                "\xD1\x81\xD1\x82\xD0\xBE\xD0\xBB"; // C:\Рабочий стол
    const struct {
        const char* what;
        std::string text;
        // What must arrive after the cut. 254 letters and a surrogate pair make 256 units; cutting
        // at 255 would split the pair, so it is dropped whole and 254 units remain. With 253
        // letters the pair ends exactly at 255 and stays. An embedded zero ends the text, since
        // the setters take zero-terminated strings.
        std::string reaching; // UTF-8
    } cases[] = {
        {"300 bytes", a300, std::string(255, 'a')},
        {"255 bytes", std::string(255, 'b'), std::string(255, 'b')},
        {"cut after conversion, not before", ae200, ae200},
        {"300 umlauts", ae300, ae255},
        {"euro sign", "5 \xE2\x82\xAC", "5 \xE2\x82\xAC"},
        {"not in CP1252", "x\xE2\x98\x85y", "x\xE2\x98\x85y"},
        {"a folder CP1252 cannot hold", desktop, desktop},
        {"a pair is not parted", std::string(254, 'p') + smiley, std::string(254, 'p')},
        {"a pair that fits", std::string(253, 'p') + smiley, std::string(253, 'p') + smiley},
        {"embedded zero", std::string("ab\0cd", 5), "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        com->log.clear();
        TPBShellLink link(nullptr);
        link.SetDescription(c.text);
        link.SetTarget(c.text);
        link.SetWorkingDir(c.text);
        link.SetArguments(c.text);
        link.FileIcon()->SetFileName(c.text);
        link.SaveLinkAs("C:\\x.lnk");
        // Three entries of setup, seven setters, the save and three of teardown. The assertion
        // stops the test here if the count differs, since the fixed indexes below would then be
        // wrong or out of range.
        ASSERT_EQ(com->log.size(), 14u);
        EXPECT_EQ(com->log[3], "SetDescription " + c.reaching);
        EXPECT_EQ(com->log[4], "SetPath " + c.reaching);
        EXPECT_EQ(com->log[5], "SetWorkingDirectory " + c.reaching);
        EXPECT_EQ(com->log[6], "SetArguments " + c.reaching);
        EXPECT_EQ(com->log[7], "SetShowCmd 0"); // never assigned: 0 reaches the shell
        EXPECT_EQ(com->log[9], "SetIconLocation " + c.reaching + ",0");
        // The cut applies to the text handed over, not to the property, which keeps the full
        // string including anything behind an embedded zero.
        EXPECT_EQ(link.Description(), c.text);
    }
}

// The file name follows the same limit as the other texts: "C:\" plus 297 letters are 300 units,
// of which 3 + 252 = 255 reach Save.
TEST_F(ShellLinkTest, NameReachesSaveAsUtf16OfItsFirst255Units) {
    const struct {
        const char* what;
        std::string name;
        std::u16string saved;
    } cases[] = {
        {"300 bytes", "C:\\" + std::string(297, 'n'), u"C:\\" + std::u16string(252, u'n')},
        {"umlaut and euro", "C:\\M\xC3\xBCller \xE2\x82\xAC.lnk", u"C:\\M\u00FCller \u20AC.lnk"},
        {"not in CP1252", "C:\\\xE2\x98\x85.lnk", u"C:\\\u2605.lnk"},
        {"a folder CP1252 cannot hold",
         "C:\\\xD0\xA0\xD0\xB0\xD0\xB1\xD0\xBE\xD1\x87\xD0\xB8\xD0\xB9 "
         "\xD1\x81\xD1\x82\xD0\xBE\xD0\xBB\\Talvern Lumaxon99.LNK",
         u"C:\\\u0420\u0430\u0431\u043E\u0447\u0438\u0439 \u0441\u0442\u043E\u043B\\Talvern "
         u"Lumaxon99.LNK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TPBShellLink link(nullptr);
        link.SaveLinkAs(c.name);
        EXPECT_EQ(com->savedName, c.saved);
    }
}

TEST_F(ShellLinkTest, FailuresRaiseAndReleaseEverything) {
    struct Case {
        const char* what;
        void (*arm)(RecordingCom&);
        const char* message; // nullptr: no exception
        // Only the tail of the log is compared, so the setter entries before it need not be
        // repeated in each case.
        std::vector<std::string> logEnd;
    };
    const std::vector<Case> cases = {
        {"create fails",
         [](RecordingCom& c) { c.failCreate = true; },
         "\"CoCreateInstance\" failed.",
         {"CoCreateInstance", "CoUninitialize"}},
        {"no IPersistFile",
         [](RecordingCom& c) { c.failQuery = true; },
         "\"PersistFile QueryInterface\" failed.",
         {"QueryInterface IPersistFile", "Release IShellLinkA", "CoUninitialize"}},
        {"save fails",
         [](RecordingCom& c) { c.failSave = true; },
         "Write error.",
         {"Save remember=1", "Release IPersistFile", "Release IShellLinkA", "CoUninitialize"}},
        {"values rejected",
         [](RecordingCom& c) { c.rejectValues = true; },
         nullptr,
         {"Save remember=1", "Release IPersistFile", "Release IShellLinkA", "CoUninitialize"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        *com = RecordingCom();
        // Arming must follow the reset above, which clears the switches, the log and the counters.
        // The reset assigns to the object behind the pointer, because the installed factory is
        // that very object; a new pointer in the fixture would leave the old one in use.
        c.arm(*com);
        TPBShellLink link(nullptr);
        link.SetFileName("C:\\Setup");
        link.SetTarget("C:\\t.exe");
        if (c.message) {
            // The exception leaves SaveLink at different depths, and whatever was acquired by then
            // must be released during unwinding; the log tail and the counters below check that.
            EXPECT_THROW_MSG(link.SaveLink(), EPBShellLink, c.message);
        } else {
            // A setter that returns false is ignored: the remaining values are still passed on and
            // the file is still saved.
            EXPECT_NO_THROW(link.SaveLink());
        }
        // Guards the iterator arithmetic below, as a log shorter than the expected tail would put
        // the start before begin().
        ASSERT_GE(com->log.size(), c.logEnd.size());
        EXPECT_EQ(std::vector<std::string>(com->log.end() - c.logEnd.size(), com->log.end()),
                  c.logEnd);
        EXPECT_EQ(com->log.front(), "CoInitialize");
        EXPECT_EQ(com->liveLinks, 0);
        EXPECT_EQ(com->livePersists, 0);
        EXPECT_EQ(com->comDepth, 0);
        // A failed save must leave the component as it was, so that the caller can correct the
        // name and try again.
        EXPECT_EQ(link.FileName(), "C:\\Setup.lnk");
        EXPECT_EQ(link.Target(), "C:\\t.exe");
    }
}

} // namespace
} // namespace setup
