// Fuzz target: the input as a one-volume archive, restored by the whole restore run.
#include <cstddef>
#include <cstdint>

#include "fuzz/RestoreRun.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    setup::fuzzing::RestoreRun({std::string(reinterpret_cast<const char*>(data), size)});
    return 0;
}
