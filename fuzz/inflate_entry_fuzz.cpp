// Fuzz target: the input as one EC2 entry. The inflater (libdeflate where the header check lets
// it) must give exactly zlib's bytes and verdict, and the header check must agree with the
// plain bit-by-bit reading of the same rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/codec/EntryInflater.h"
#include "archive/format/ArchiveFormat.h"
#include "tests/archive/zlib_alike_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > static_cast<std::size_t>(setup::kDeflateEntryMax)) {
        return 0;
    }
    if (setup::EntryInflater::ZlibReadsAlike(data, size) !=
        setup::reference::ReferenceZlibReadsAlike(data, size)) {
        std::abort();
    }
    static setup::EntryInflater inflater;
    std::vector<unsigned char> fast(setup::kDeflateEntryMax), slow(setup::kDeflateEntryMax);
    const auto a = inflater.Inflate(data, size, fast.data());
    const auto b = setup::EntryInflater::InflateWithZlib(data, size, slow.data());
    if (a.ok != b.ok || a.produced != b.produced ||
        std::memcmp(fast.data(), slow.data(), a.produced) != 0) {
        std::abort();
    }
    return 0;
}
