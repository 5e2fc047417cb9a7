// The system's shell link object behind TPBShellLink: what the writer hands it is what the
// system reads back from the saved file (IShellLinkW after IPersistFile::Load).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Cp1252.h"
#include "shell/ComShellLink.h"
#include "shell/ShellLinkObject.h"
#include "shell/ShellLnk.h"
#include "tests/support/TempDir.h"

#include <objbase.h>
#include <shlguid.h>
#include <shobjidl.h>
#include <windows.h>

namespace setup {
namespace {

std::string Utf8(const wchar_t* wide) {
    return Utf16ToUtf8(reinterpret_cast<const char16_t*>(wide));
}

struct ReadBack {
    std::string path, description, workingDir, arguments, iconPath;
    int iconIndex = -1;
    WORD hotKey = 0;
};

// Loads a saved link with the system's own object.
ReadBack Load(const std::filesystem::path& file) {
    ReadBack r;
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link)))) {
        ADD_FAILURE() << "no shell link object";
        return r;
    }
    IPersistFile* persist = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
        EXPECT_TRUE(SUCCEEDED(persist->Load(file.c_str(), STGM_READ)));
        persist->Release();
    }
    wchar_t text[1024];
    if (link->GetPath(text, 1024, nullptr, SLGP_RAWPATH) == S_OK) {
        r.path = Utf8(text);
    }
    if (SUCCEEDED(link->GetDescription(text, 1024))) {
        r.description = Utf8(text);
    }
    if (SUCCEEDED(link->GetWorkingDirectory(text, 1024))) {
        r.workingDir = Utf8(text);
    }
    if (SUCCEEDED(link->GetArguments(text, 1024))) {
        r.arguments = Utf8(text);
    }
    if (SUCCEEDED(link->GetIconLocation(text, 1024, &r.iconIndex))) {
        r.iconPath = Utf8(text);
    }
    link->GetHotkey(&r.hotKey);
    link->Release();
    return r;
}

class ComLinkTest : public ::testing::Test {
protected:
    ComLinkTest() { CoInitialize(nullptr); }
    ~ComLinkTest() override {
        SetShellLinkFactory(nullptr);
        CoUninitialize();
    }
    testing::TempDir dir_;
};

TEST_F(ComLinkTest, TheDefaultLinkObjectIsTheSystemsAndKeepsEveryField) {
    TPBShellLink link(nullptr);
    link.SetDescription("Lumaxon 99 – Größen");
    link.SetTarget("C:\\Programme\\Größe\\Lumaxon99.exe");
    link.SetWorkingDir("C:\\Programme\\Größe");
    link.SetArguments("/profil=\"Müller\"");
    link.SetWindowState(wsMinimized);
    link.SetHotKey(0xC074); // Ctrl+Alt+F5
    link.FileIcon()->SetFileName("C:\\Programme\\Größe\\Lumaxon99.exe");
    link.FileIcon()->SetIconIndex(7);
    const std::string name = dir_.Str() + "\\Talvern Lumaxon99.LNK";
    link.SaveLinkAs(name); // no drive map: the system's object takes the path as it is

    const ReadBack r = Load(std::filesystem::u8path(name));
    EXPECT_EQ(r.path, "C:\\Programme\\Größe\\Lumaxon99.exe");
    EXPECT_EQ(r.description, "Lumaxon 99 – Größen");
    EXPECT_EQ(r.workingDir, "C:\\Programme\\Größe");
    EXPECT_EQ(r.arguments, "/profil=\"Müller\"");
    EXPECT_EQ(r.iconPath, "C:\\Programme\\Größe\\Lumaxon99.exe");
    EXPECT_EQ(r.iconIndex, 7);
    // The show command as the file holds it (header offset 0x3C): Wine's object read back 1
    // (normal) here for the 7 that the file holds.
    const std::string bytes = testing::ReadHostFile(std::filesystem::u8path(name));
    ASSERT_GE(bytes.size(), 0x40u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0x3C]), kShowMinNoActive);
    EXPECT_EQ(r.hotKey, 0x0674);
}

TEST_F(ComLinkTest, AFolderThatIsNotThereIsAWriteError) {
    TPBShellLink link(nullptr);
    link.SetTarget("C:\\t.exe");
    EXPECT_THROW(link.SaveLinkAs(dir_.Str() + "\\Nowhere\\Tool.lnk"), EPBShellLink);
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "Nowhere"));
}

} // namespace
} // namespace setup
