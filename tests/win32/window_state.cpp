// What the system says of top-level windows, for the walk under Wine:
//   window_state.exe foreground        the foreground window's title
//   window_state.exe minimize TITLE    minimises the window called TITLE
//   window_state.exe iconic TITLE      exit code 0 when the window called TITLE is minimised,
//                                      1 when it is not, 2 when there is none
#include <cstdio>
#include <cwchar>
#include <string>

#include "platform/Cp1252.h"

#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wcscmp(argv[1], L"foreground") == 0) {
        wchar_t title[256] = {};
        if (HWND window = GetForegroundWindow()) {
            GetWindowTextW(window, title, 256);
        }
        const std::string text = setup::Utf16ToUtf8(reinterpret_cast<const char16_t*>(title));
        std::printf("%s\n", text.c_str());
        return 0;
    }
    if (argc == 3) {
        HWND window = FindWindowW(nullptr, argv[2]);
        if (window == nullptr) {
            return 2;
        }
        if (std::wcscmp(argv[1], L"minimize") == 0) {
            ShowWindow(window, SW_MINIMIZE);
            return 0;
        }
        if (std::wcscmp(argv[1], L"iconic") == 0) {
            return IsIconic(window) ? 0 : 1;
        }
    }
    std::fprintf(stderr, "usage: window_state.exe foreground | minimize TITLE | iconic TITLE\n");
    return 2;
}
