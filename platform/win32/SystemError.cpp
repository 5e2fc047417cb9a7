// The system's reason for the last failed call, from the thread's last error.
#include "HostFile.h"

#include "Wide.h"

#include <windows.h>

namespace setup::host {

std::string LastErrorText() {
    return win32::ErrorText(GetLastError());
}

} // namespace setup::host
