/* Lumaxon99, the demo product's main program: one window with the product's name and a short
 * German text. A plain Win32 program, built with the MinGW-w64 cross compiler. */
#include <windows.h>

#include "resource.h"

/* Registers a window class, creates one window of it and pumps messages until that window is
   destroyed. The text is drawn again from the constants at each WM_PAINT, so no state is kept
   between messages. */
static const wchar_t kTitle[] = L"Lumaxon99";
static const wchar_t kText[] = L"Lumaxon99 f\u00fcr Windows95/98/NT\n\n"
                               L"Willkommen! Lumaxon99 ist installiert und bereit.\n"
                               L"Die Beispieldaten finden Sie im Programmverzeichnis.\n\n"
                               L"\u00a9 Talvern";

static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        /* BeginPaint also validates the update region; without it Windows would keep sending
           WM_PAINT. */
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT area;
        GetClientRect(window, &area);
        /* Negative amounts shrink the rectangle on every side: a 400 by 200 client area leaves
           (24, 24) to (376, 176). */
        InflateRect(&area, -24, -24);
        HFONT old = (HFONT)SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(dc, TRANSPARENT);
        DrawTextW(dc, kText, -1, &area, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
        /* The DC goes back with the font it came with; the stock font needs no deletion. */
        SelectObject(dc, old);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_DESTROY:
        /* Makes GetMessageW return 0, which ends the loop in wWinMain. */
        PostQuitMessage(0);
        return 0;
    }
    /* The default handling of WM_CLOSE destroys the window, which leads to WM_DESTROY above. */
    return DefWindowProcW(window, message, wParam, lParam);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int showCommand) {
    (void)previous;
    (void)commandLine;
    WNDCLASSEXW windowClass = {0};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_LUMAXON99));
    windowClass.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
    /* A system colour passed as a brush needs the 1 added, so that colour 0 differs from NULL. */
    windowClass.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    windowClass.lpszClassName = L"Lumaxon99Window";
    if (!RegisterClassExW(&windowClass)) {
        return 1;
    }
    HWND window =
        CreateWindowExW(0, windowClass.lpszClassName, kTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                        CW_USEDEFAULT, 480, 280, NULL, NULL, instance, NULL);
    if (!window) {
        return 1;
    }
    /* The shortcuts ask for a maximised window; the show command says so. */
    ShowWindow(window, showCommand);
    UpdateWindow(window);
    MSG message;
    /* GetMessageW returns -1 on an error, so a plain non-zero test would go on looping. */
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return (int)message.wParam;
}
