// Fuzz target: any input up to one chunk's size, compressed at every level and expanded again,
// comes back unchanged; the compressor stays within size + 1 bytes.
#include "archive/codec/LZRW1KH.h"
#include "archive/codec/Lzrw1KHCompress.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "lzrw1kh_roundtrip: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace setup;
    if (size > kLzrwMaxChunkInput) {
        return 0;
    }
    // Exactly the room the compressor is promised, and exactly the input's size for the way
    // back, so ASan sees any overrun.
    for (const LzrwLevel level : {LzrwLevel::Fastest, LzrwLevel::Default, LzrwLevel::Max}) {
        std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[size + 1]);
        const std::size_t n = Lzrw1KHCompress(data, size, chunk.get(), level);
        Check(n >= 1 && n <= size + 1, "chunk length out of range");
        Check(chunk[0] == kLzrwStoredFlag ? n == size + 1 : n < size + 1,
              "compressed form not smaller than the stored one");

        std::unique_ptr<std::uint8_t[]> back(new std::uint8_t[size]);
        const int r =
            Lzrw1KHDecompress(chunk.get(), back.get(), static_cast<std::uint16_t>(n), size);
        Check(r >= 0 && std::size_t(r) == size, "expanded length differs from the input's");
        Check(size == 0 || std::memcmp(back.get(), data, size) == 0, "expanded bytes differ");
    }
    return 0;
}
