// TPBShellLink: the description of one shell shortcut, its file name, and writing it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Exceptions.h"
#include "shell/Component.h"
#include "shell/FileIcon.h"

namespace setup {

// A shortcut could not be created or saved.
class EPBShellLink : public Exception {
public:
    using Exception::Exception;
};

// The user's shell folders; each but sfNone names a value of the Shell Folders key.
enum TShellFolder : std::uint8_t {
    sfNone,
    sfDesktop,
    sfFavorites,
    sfFonts,
    sfPersonal,
    sfPrograms,
    sfRecent,
    sfSendTo,
    sfStartMenu,
    sfStartup,
    sfTemplates,
};

// The registry value name of a shell folder; nullptr for sfNone (and anything out of range).
const char* ShellFolderValueName(TShellFolder folder);

enum TWindowState : std::uint8_t { wsNormal, wsMinimized, wsMaximized };

// The toolkit's keyboard shortcut: key code in bits 0-12, 0x2000 Shift, 0x4000 Ctrl, 0x8000 Alt.
using TShortCut = std::uint16_t;

// The show commands of the window states: Windows' show-window codes for a normal window, a
// maximized one and a minimized one that is not activated. Named apart from the system's
// macros, which <windows.h> defines.
inline constexpr std::int32_t kShowNormal = 1;
inline constexpr std::int32_t kShowMaximized = 3;
inline constexpr std::int32_t kShowMinNoActive = 7;

// Texts are UTF-8 here; a write hands them to the link object as UTF-16.
class TPBShellLink : public TComponent {
public:
    explicit TPBShellLink(TComponent* owner);
    ~TPBShellLink() override;

    // Published properties, in declaration order (a stored configuration applies them so).
    const std::string& Arguments() const { return FArguments; }
    void SetArguments(const std::string& value) { FArguments = value; }
    const std::string& Description() const { return FDescription; }
    void SetDescription(const std::string& value) { FDescription = value; }
    // The component's own icon object; assigning copies from `value` (see TFileIcon::Assign).
    TFileIcon* FileIcon() const { return FFileIcon.get(); }
    void SetFileIcon(const TPersistent* value) { FFileIcon->Assign(value); }
    TShortCut HotKey() const;
    void SetHotKey(TShortCut value);
    // Assigning completes the name: shell folder placement, ".lnk" appended.
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& value);
    const std::string& Target() const { return FTarget; }
    void SetTarget(const std::string& value) { FTarget = value; }
    TWindowState WindowState() const;
    void SetWindowState(TWindowState value);
    const std::string& WorkingDir() const { return FWorkingDir; }
    void SetWorkingDir(const std::string& value) { FWorkingDir = value; }
    // Assigning a folder other than sfNone moves FileName into it.
    TShellFolder ShellFolder() const { return FShellFolder; }
    void SetShellFolder(TShellFolder value);

    // The stored show command and hot-key word, as the link object receives them.
    std::int32_t ShowCmd() const { return FShowCmd; }
    std::uint16_t HotKeyWord() const { return FHotKey; }

    // Writes the shortcut to FileName, as it stands.
    void SaveLink();
    // Writes the shortcut to `linkName`, creating or replacing the file. Raises EPBShellLink;
    // changes no property.
    void SaveLinkAs(const std::string& linkName);

private:
    std::string FFileName;
    std::string FTarget;
    std::string FWorkingDir;
    std::string FDescription;
    std::string FArguments;
    std::int32_t FShowCmd = 0;
    std::uint16_t FHotKey = 0;
    std::unique_ptr<TFileIcon> FFileIcon;
    TShellFolder FShellFolder = sfNone;
};

} // namespace setup
