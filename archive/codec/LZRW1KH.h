// LZRW1-KH decompressor: expands one chunk of an "ECS" data block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace setup {

// Size of each of the reader's two chunk buffers; a valid chunk is at most this long and
// expands to at most this many bytes.
constexpr std::size_t kLzrwBufferSize = 32783;

// Result of Lzrw1KHDecompress for a chunk it refuses.
constexpr int kLzrwInvalidChunk = -1;

// First byte of a chunk whose content follows unchanged; every other value marks the
// compressed form.
constexpr std::uint8_t kLzrwStoredFlag = 0x80;

// Expands one chunk; returns the bytes written to Output (0..OutputCapacity) or
// kLzrwInvalidChunk when the chunk breaks a validity condition: an empty chunk, a control word
// or item that does not lie wholly inside the InputSize bytes, a back-reference to before the
// start of the output, or more output than OutputCapacity.
//
// Whatever Input holds, the function reads only Input[0..InputSize), writes only
// Output[0..OutputCapacity) and reads back only output bytes it has written. Bytes of Output
// past the returned count (and, for a rejected chunk, all of them) are unspecified. It raises
// nothing and allocates nothing.
int Lzrw1KHDecompress(const std::uint8_t* Input, std::uint8_t* Output, std::uint16_t InputSize,
                      std::size_t OutputCapacity = kLzrwBufferSize);

} // namespace setup
