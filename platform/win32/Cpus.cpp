// The processors of the process affinity mask (within the process's processor group).
#include "platform/Cpus.h"

#include <windows.h>

#include <bit>
#include <thread>

namespace setup {

int UsableCpuCount() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        return std::popcount(static_cast<unsigned long long>(process));
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

} // namespace setup
