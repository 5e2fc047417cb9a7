// Fuzz target: the input as the records of a volume (after its header). The prefetch queue, its
// pieces decoded on decoder threads, must read them exactly as the records read on the spot:
// the same heads, bytes, error codes and failures, in the same places.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "archive/restore/PrefetchQueue.h"
#include "fuzz/RecordTrace.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using setup::MemoryStream;
    std::string expected;
    {
        MemoryStream source(data, size);
        setup::SequentialRecords records(source);
        expected = setup::fuzzing::TraceRecords(records);
    }
    for (const bool decodeFiles : {true, false}) {
        MemoryStream source(data, size);
        setup::PrefetchQueue records(source, decodeFiles, 2);
        if (setup::fuzzing::TraceRecords(records) != expected) {
            std::abort();
        }
    }
    return 0;
}
