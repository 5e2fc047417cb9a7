// The shell's link object as the shortcut writer sees it: the link object and its persist-file
// facet, and what COM provides to create them. Here the .lnk file writer (LnkFile) stands
// behind it; on Windows the system's own shell link object does.
#pragma once

#include <cstdint>
#include <memory>

namespace setup {

// The object's persist-file facet (IPersistFile). It must not outlive its link object.
class IPersistFileObject {
public:
    virtual ~IPersistFileObject() = default; // the release of the facet
    // Writes the link to `name`, a zero-terminated UTF-16 Windows path; true when written.
    virtual bool Save(const char16_t* name, bool remember) = 0;
};

// One shell link object (IShellLinkW). Texts arrive as zero-terminated UTF-16, so that names
// which the ANSI code page cannot hold still reach the link whole. The setters report whether
// the object took the value; the writer does not look.
class IShellLinkObject {
public:
    virtual ~IShellLinkObject() = default; // the release of the object
    virtual bool SetDescription(const char16_t* text) = 0;
    virtual bool SetPath(const char16_t* path) = 0;
    virtual bool SetWorkingDirectory(const char16_t* dir) = 0;
    virtual bool SetArguments(const char16_t* args) = 0;
    virtual bool SetShowCmd(int showCmd) = 0;
    virtual bool SetHotkey(std::uint16_t hotKey) = 0;
    virtual bool SetIconLocation(const char16_t* iconPath, int index) = 0;
    // The QueryInterface for IPersistFile: nullptr when the object offers none.
    virtual std::unique_ptr<IPersistFileObject> QueryPersistFile() = 0;
};

// What COM provides to the writer: entering and leaving COM on the thread and creating link
// objects (CoInitialize, CoCreateInstance, CoUninitialize). Tests install their own.
class ShellLinkFactory {
public:
    virtual ~ShellLinkFactory() = default;
    virtual void Initialize() {}
    virtual void Uninitialize() {}
    // A new, empty link object; nullptr when none can be created.
    virtual std::unique_ptr<IShellLinkObject> CreateShellLink() = 0;
};

// The factory in force: by default the system's link object (COM) on Windows and one that
// creates LnkFile objects elsewhere.
// SetShellLinkFactory(nullptr) brings the default back.
ShellLinkFactory& CurrentShellLinkFactory();
void SetShellLinkFactory(std::shared_ptr<ShellLinkFactory> factory);
// The factory of our own .lnk writer (the default where the system has no link object).
std::shared_ptr<ShellLinkFactory> MakeLnkFileFactory();

} // namespace setup
