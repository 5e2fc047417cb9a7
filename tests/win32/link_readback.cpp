// Reads shell links back with the system's own link object and prints what it holds, one line a
// link: target|working folder|icon file|icon index. (The show command is left out: Wine's object
// reads 1 for every stored value; the caller looks at the file's byte for it.)
//   link_readback.exe LINK...     (Windows paths)
#include <cstdio>
#include <string>

#include "platform/Cp1252.h"

#include <objbase.h>
#include <shlguid.h>
#include <shobjidl.h>
#include <windows.h>

namespace {

std::string Utf8(const wchar_t* wide) {
    return setup::Utf16ToUtf8(reinterpret_cast<const char16_t*>(wide));
}

bool Print(const wchar_t* file) {
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link)))) {
        return false;
    }
    bool loaded = false;
    IPersistFile* persist = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
        loaded = SUCCEEDED(persist->Load(file, STGM_READ));
        persist->Release();
    }
    wchar_t path[1024] = L"", dir[1024] = L"", icon[1024] = L"";
    int index = -1;
    if (loaded) {
        link->GetPath(path, 1024, nullptr, SLGP_RAWPATH);
        link->GetWorkingDirectory(dir, 1024);
        link->GetIconLocation(icon, 1024, &index);
        std::printf("%s|%s|%s|%d\n", Utf8(path).c_str(), Utf8(dir).c_str(), Utf8(icon).c_str(),
                    index);
    }
    link->Release();
    return loaded;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (FAILED(CoInitialize(nullptr))) {
        return 2;
    }
    int status = argc > 1 ? 0 : 2;
    for (int i = 1; i < argc; ++i) {
        if (!Print(argv[i])) {
            std::fprintf(stderr, "cannot read %s\n", Utf8(argv[i]).c_str());
            status = 1;
        }
    }
    CoUninitialize();
    return status;
}
