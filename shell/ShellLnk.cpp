// TPBShellLink: name completion, shell folder placement, hot key and window state, writing.
#include "ShellLnk.h"

#include <algorithm>
#include <array>

#include "platform/Cp1252.h"
#include "platform/Registry.h"
#include "platform/WinPath.h"
#include "shell/ShellLinkObject.h"

namespace setup {

namespace {

constexpr const char* kFolderValueNames[] = {
    nullptr,  "Desktop", "Favorites",  "Fonts",   "Personal",  "Programs",
    "Recent", "SendTo",  "Start Menu", "Startup", "Templates",
};

// A link text as the link object receives it: UTF-16, ending at an embedded zero, cut to 255
// units (the copy holds 256 with its terminator) without parting a surrogate pair. For a text
// that CP1252 can hold these are its ANSI bytes one for one; what it cannot hold stays whole.
constexpr std::size_t kMaxTextUnits = 255;
std::u16string WideCopy(const std::string& text) {
    std::u16string wide = Utf8ToUtf16(std::string_view(text).substr(0, text.find('\0')));
    if (wide.size() > kMaxTextUnits) {
        const char16_t last = wide[kMaxTextUnits - 1];
        const bool splitsPair = last >= 0xD800 && last <= 0xDBFF; // a high surrogate
        wide.resize(splitsPair ? kMaxTextUnits - 1 : kMaxTextUnits);
    }
    return wide;
}

// The name for Save in a buffer of MAX_PATH units (255 units and the terminator always fit).
constexpr std::size_t kMaxPath = 260;
std::array<char16_t, kMaxPath> WideName(const std::string& name) {
    std::array<char16_t, kMaxPath> wide{};
    const std::u16string units = WideCopy(name);
    std::copy(units.begin(), units.end(), wide.begin());
    return wide;
}

// The folder path of the Shell Folders value of `folder`; empty when the key or the value is
// missing. Read anew each time; the key is never created and is closed on every way out.
std::string ShellFolderPath(TShellFolder folder) {
    const char* valueName = ShellFolderValueName(folder);
    if (!valueName) {
        return std::string();
    }
    TRegistry registry;
    registry.Access = KEY_ALL_ACCESS;
    if (!registry.OpenKey(kShellFoldersKey, false)) {
        return std::string();
    }
    return registry.ReadString(valueName);
}

// Enters COM for one write and leaves it on every way out.
class ComScope {
public:
    explicit ComScope(ShellLinkFactory& com) : com_(com) { com_.Initialize(); }
    ~ComScope() { com_.Uninitialize(); }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    ShellLinkFactory& com_;
};

} // namespace

const char* ShellFolderValueName(TShellFolder folder) {
    return folder < std::size(kFolderValueNames) ? kFolderValueNames[folder] : nullptr;
}

TPBShellLink::TPBShellLink(TComponent* owner)
    : TComponent(owner), FFileIcon(std::make_unique<TFileIcon>()), FShellFolder(sfNone) {}

TPBShellLink::~TPBShellLink() = default;

TShortCut TPBShellLink::HotKey() const {
    const unsigned modifiers = FHotKey >> 8;
    unsigned shortCut = FHotKey & 0xFFu;
    shortCut |= (modifiers & 0x01) ? 0x2000u : 0u; // HOTKEYF_SHIFT
    shortCut |= (modifiers & 0x02) ? 0x4000u : 0u; // HOTKEYF_CONTROL
    shortCut |= (modifiers & 0x04) ? 0x8000u : 0u; // HOTKEYF_ALT
    return static_cast<TShortCut>(shortCut);
}

void TPBShellLink::SetHotKey(TShortCut value) {
    const unsigned key = value & 0x1FFF;
    unsigned modifiers = 0;
    modifiers += (value & 0x2000) ? 1 : 0;
    modifiers += (value & 0x4000) ? 2 : 0;
    modifiers += (value & 0x8000) ? 4 : 0;
    FHotKey = static_cast<std::uint16_t>((key & 0xFF) + 256 * ((key >> 8) + modifiers));
}

void TPBShellLink::SetFileName(const std::string& value) {
    if (value == FFileName) {
        return;
    }
    std::string name = value;
    if (FShellFolder != sfNone) {
        name = ShellFolderPath(FShellFolder) + "\\" + ExtractFileName(name);
    }
    if (UpperCase(ExtractFileExt(name)) != ".LNK") {
        name += ".lnk";
    }
    if (UpperCase(ExtractFileName(name)) == ".LNK") {
        name.clear(); // nothing but the extension: no name at all
    }
    FFileName = name;
}

// A show command that no assignment stored (the initial 0) reads as wsNormal: readers of
// shortcut files treat every value but 3 and 7 as a normal window too.
TWindowState TPBShellLink::WindowState() const {
    switch (FShowCmd) {
    case kShowMinNoActive:
        return wsMinimized;
    case kShowMaximized:
        return wsMaximized;
    default:
        return wsNormal;
    }
}

void TPBShellLink::SetWindowState(TWindowState value) {
    switch (value) {
    case wsMinimized:
        FShowCmd = kShowMinNoActive;
        break;
    case wsMaximized:
        FShowCmd = kShowMaximized;
        break;
    default:
        FShowCmd = kShowNormal;
        break;
    }
}

void TPBShellLink::SetShellFolder(TShellFolder value) {
    if (value == FShellFolder) {
        return;
    }
    FShellFolder = value;
    if (value != sfNone) {
        FFileName = ShellFolderPath(value) + "\\" + ExtractFileName(FFileName);
    }
}

void TPBShellLink::SaveLink() {
    SaveLinkAs(FFileName);
}

void TPBShellLink::SaveLinkAs(const std::string& linkName) {
    ShellLinkFactory& com = CurrentShellLinkFactory();
    // Declaration order is release order in reverse: the persist facet goes first, then the
    // link object, then COM is left.
    const ComScope scope(com);
    const std::unique_ptr<IShellLinkObject> link = com.CreateShellLink();
    if (!link) {
        throw EPBShellLink("\"CoCreateInstance\" failed.");
    }
    const std::unique_ptr<IPersistFileObject> persist = link->QueryPersistFile();
    if (!persist) {
        throw EPBShellLink("\"PersistFile QueryInterface\" failed.");
    }
    // The results are not looked at: a value the shell refuses does not stop the write.
    link->SetDescription(WideCopy(FDescription).c_str());
    link->SetPath(WideCopy(FTarget).c_str());
    link->SetWorkingDirectory(WideCopy(FWorkingDir).c_str());
    link->SetArguments(WideCopy(FArguments).c_str());
    link->SetShowCmd(FShowCmd);
    link->SetHotkey(FHotKey);
    link->SetIconLocation(WideCopy(FFileIcon->FileName()).c_str(), FFileIcon->IconIndex());

    const std::array<char16_t, kMaxPath> name = WideName(linkName);
    if (!persist->Save(name.data(), true)) {
        throw EPBShellLink("Write error.");
    }
}

} // namespace setup
