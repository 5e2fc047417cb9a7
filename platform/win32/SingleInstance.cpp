// The instance lock on Windows: a named mutex in the user's session.
#include "SingleInstance.h"

#include <windows.h>

#include <string>
#include <string_view>

#include "win32/Wide.h"

namespace setup {

struct InstanceLock::Host {
    HANDLE mutex = nullptr;
    State state = State::Unusable;
    std::string problem;
};

InstanceLock::InstanceLock(const std::string& name) : host_(std::make_unique<Host>()) {
    // "Local\": the session's namespace, so another user's Setup on the same machine (a
    // session of its own) does not count.
    const std::wstring objectName = L"Local\\" + win32::Wide(name);
    SetLastError(ERROR_SUCCESS);
    host_->mutex = CreateMutexW(nullptr, FALSE, objectName.c_str());
    const DWORD error = GetLastError();
    if (host_->mutex == nullptr) {
        // A Setup of another user in this session may hold the name without granting access.
        if (error == ERROR_ACCESS_DENIED) {
            host_->state = State::Taken;
        } else {
            host_->problem = "CreateMutex failed with error " + std::to_string(error);
        }
        return;
    }
    host_->state = error == ERROR_ALREADY_EXISTS ? State::Taken : State::Holder;
}

InstanceLock::~InstanceLock() {
    if (host_->mutex != nullptr) {
        CloseHandle(host_->mutex);
    }
}

InstanceLock::State InstanceLock::GetState() const {
    return host_->state;
}

const std::string& InstanceLock::Problem() const {
    return host_->problem;
}

std::string InstanceLock::RequestFile() const {
    return {};
}

namespace {

struct WindowSearch {
    std::wstring title;
    DWORD self;
    HWND found = nullptr;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == search->self || !IsWindowVisible(window)) {
        return TRUE;
    }
    wchar_t text[256];
    const int length = GetWindowTextW(window, text, 256);
    if (length > 0 && search->title == std::wstring_view(text, static_cast<size_t>(length))) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

} // namespace

bool InstanceLock::AskHolderForward(const std::string& windowTitle) const {
    if (host_->state != State::Taken) {
        return false;
    }
    WindowSearch search{win32::Wide(windowTitle), GetCurrentProcessId()};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) {
        return false;
    }
    if (IsIconic(search.found)) {
        ShowWindow(search.found, SW_RESTORE);
    }
    // Allowed while this process has the user's last input (the box just closed); otherwise
    // the system flashes the holder's task-bar button instead.
    return SetForegroundWindow(search.found) != 0;
}

} // namespace setup
