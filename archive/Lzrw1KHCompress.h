// LZRW1-KH compressor: turns up to 32768 bytes into one chunk for an "ECS" data block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace setup {

// Largest input of one chunk; its stored form (flag + content) still fits the reader's buffer.
constexpr std::size_t kLzrwMaxChunkInput = 32768;

// Compresses `size` (<= kLzrwMaxChunkInput) bytes into `out`, which must hold at least size + 1
// bytes and must not overlap `in`; returns the chunk length (1..size + 1). Emits the stored form
// (flag 0x80) whenever the compressed form would not be smaller, so an empty input gives the
// one-byte chunk 0x80. Throws std::length_error for a larger size.
std::size_t Lzrw1KHCompress(const std::uint8_t* in, std::size_t size, std::uint8_t* out);

} // namespace setup
