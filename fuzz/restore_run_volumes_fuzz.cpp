// Fuzz target: the input as two volumes, restored by the whole restore run. The first two
// bytes (little-endian) give the first volume's length; the rest of the input is the second.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz/RestoreRun.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::size_t first = std::min<std::size_t>(data[0] | (data[1] << 8), rest.size());
    setup::fuzzing::RestoreRun({rest.substr(0, first), rest.substr(first)});
    return 0;
}
