// The processor count follows the affinity the process runs under, not the machine's count:
// under `taskset -c 0,1` on a larger machine it says 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/Cpus.h"

#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace setup {
namespace {

TEST(UsableCpuCount, FollowsTheAffinity) {
    const int all = UsableCpuCount();
    ASSERT_GE(all, 1);
    EXPECT_LE(all, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
#if defined(__linux__)
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    // The first processor allowed now, alone.
    int first = 0;
    while (!CPU_ISSET(first, &saved)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int pinned = UsableCpuCount();
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(pinned, 1);
    EXPECT_EQ(UsableCpuCount(), all);
#elif defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    ASSERT_NE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system), 0);
    const DWORD_PTR lowest = process & (~process + 1);
    ASSERT_NE(SetProcessAffinityMask(GetCurrentProcess(), lowest), 0);
    const int pinned = UsableCpuCount();
    SetProcessAffinityMask(GetCurrentProcess(), process);
    EXPECT_EQ(pinned, 1);
#endif
}

} // namespace
} // namespace setup
