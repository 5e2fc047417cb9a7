// Fuzz target: the LZRW1-KH decompressor on any chunk, checked against the plain reference
// decoder and against output buffers of exactly the needed size and one byte less.
#include "archive/codec/LZRW1KH.h"
#include "tests/archive/lzrw1kh_reference.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "lzrw1kh_decompress: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace setup;
    if (size > 0xFFFF) {
        return 0; // the chunk length is a 16-bit count
    }
    const auto inputSize = static_cast<std::uint16_t>(size);

    // Heap buffers of exact size, so ASan sees every stray access.
    std::unique_ptr<std::uint8_t[]> output(new std::uint8_t[kLzrwBufferSize]);
    const int n = Lzrw1KHDecompress(data, output.get(), inputSize);
    const auto reference = ReferenceLzrw1KHDecompress(data, size);
    if (n == kLzrwInvalidChunk) {
        Check(!reference, "refused a chunk the reference accepts");
        return 0;
    }
    Check(n >= 0 && std::size_t(n) <= kLzrwBufferSize, "count outside the buffer");
    Check(reference && reference->size() == std::size_t(n), "count differs from the reference");
    Check(n == 0 || std::memcmp(output.get(), reference->data(), std::size_t(n)) == 0,
          "bytes differ from the reference");

    if (n > 0) {
        const auto count = std::size_t(n);
        std::unique_ptr<std::uint8_t[]> tight(new std::uint8_t[count]);
        Check(Lzrw1KHDecompress(data, tight.get(), inputSize, count) == n,
              "refused with exactly enough room");
        Check(std::memcmp(tight.get(), reference->data(), count) == 0,
              "bytes differ with exactly enough room");
        std::unique_ptr<std::uint8_t[]> small(new std::uint8_t[count - 1]);
        Check(Lzrw1KHDecompress(data, small.get(), inputSize, count - 1) == kLzrwInvalidChunk,
              "accepted with one byte too little room");
    }
    return 0;
}
