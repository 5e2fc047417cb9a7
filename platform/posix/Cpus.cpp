// The processors of the calling thread's affinity mask: a process started under taskset or in a
// CPU set inherits it, and the threads it starts inherit it in turn.
#include "platform/Cpus.h"

#include <sched.h>

#include <thread>

namespace setup {

int UsableCpuCount() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) {
            return n;
        }
    }
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

} // namespace setup
