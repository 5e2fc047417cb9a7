// Writes each shortcut twice from the same TPBShellLink calls: once through the system's shell
// link object, once through our own .lnk writer. link-crosscheck.sh then reads both back.
//   link_crosscheck.exe FOLDER     (a Windows path; writes N-system.lnk and N-own.lnk)
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "shell/ComShellLink.h"
#include "shell/ShellLinkObject.h"
#include "shell/ShellLnk.h"

namespace {

using setup::TPBShellLink;

const std::vector<std::function<void(TPBShellLink&)>>& Cases() {
    static const std::vector<std::function<void(TPBShellLink&)>> cases = {
        // The wizard's shortcut: target and icon, maximised, no hot key.
        [](TPBShellLink& l) {
            l.SetWindowState(setup::wsMaximized);
            l.SetTarget("C:\\Talvern\\Lumaxon99\\Lumaxon99.exe");
            l.FileIcon()->SetFileName("C:\\Talvern\\Lumaxon99\\Lumaxon99.exe");
        },
        // Every field, with texts beyond ASCII.
        [](TPBShellLink& l) {
            l.SetDescription("Lumaxon 99 – Datenbank für Größen");
            l.SetTarget("C:\\Programme\\Größe\\Lumaxon99.exe");
            l.SetWorkingDir("C:\\Programme\\Größe");
            l.SetArguments("/profil=\"Müller\" /x");
            l.SetWindowState(setup::wsMinimized);
            l.SetHotKey(0xC074); // Ctrl+Alt+F5
            l.FileIcon()->SetFileName("C:\\Programme\\Größe\\Lumaxon99.exe");
            l.FileIcon()->SetIconIndex(7);
        },
        // A normal window, a Shift hot key, a target in a drive root.
        [](TPBShellLink& l) {
            l.SetDescription("Liesmich");
            l.SetTarget("D:\\Liesmich.txt");
            l.SetWorkingDir("D:\\");
            l.SetWindowState(setup::wsNormal);
            l.SetHotKey(0x2000 | 'L');
            l.FileIcon()->SetFileName("C:\\Windows\\notepad.exe");
            l.FileIcon()->SetIconIndex(1);
        },
    };
    return cases;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: link_crosscheck FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    const struct {
        std::shared_ptr<setup::ShellLinkFactory> factory;
        const char* suffix;
    } writers[] = {
        {setup::MakeComShellLinkFactory(), "system"},
        {setup::MakeLnkFileFactory(), "own"},
    };
    try {
        for (std::size_t k = 0; k < Cases().size(); ++k) {
            for (const auto& writer : writers) {
                setup::SetShellLinkFactory(writer.factory);
                TPBShellLink link(nullptr);
                Cases()[k](link);
                link.SaveLinkAs(folder + "\\" + std::to_string(k) + "-" + writer.suffix + ".lnk");
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "link_crosscheck: %s\n", e.what());
        return 1;
    }
    setup::SetShellLinkFactory(nullptr);
    std::printf("%zu\n", Cases().size());
    return 0;
}
