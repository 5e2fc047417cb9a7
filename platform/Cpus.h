// How many processors this process may run on.
#pragma once

namespace setup {

// The processors in the process's affinity (what `taskset`, a container's CPU set or Windows'
// process affinity allow), at least 1; the machine's count where the system cannot say.
int UsableCpuCount();

} // namespace setup
