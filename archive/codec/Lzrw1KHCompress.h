// LZRW1-KH compressor: turns up to 32768 bytes into one chunk for an "ECS" data block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace setup {

// Largest input of one chunk; its stored form (flag + content) still fits the reader's buffer.
constexpr std::size_t kLzrwMaxChunkInput = 32768;

// How hard the compressor looks for matches. The decoder reads every level alike.
enum class LzrwLevel {
    Fastest, // one candidate per position, matches of 4 bytes and more, skipping ahead
             // through data that does not match
    Default, // the same with matches of 3 bytes and more, and a position inside each match
             // remembered as a candidate
    Max,     // every candidate in reach and the cheapest parse of the chunk: the smallest chunks
};

// Compresses `size` (<= kLzrwMaxChunkInput) bytes into `out`, which must hold at least size + 1
// bytes and must not overlap `in`; returns the chunk length (1..size + 1). Emits the stored form
// (flag 0x80) whenever the compressed form would not be smaller, so an empty input gives the
// one-byte chunk 0x80. The chunk depends on the bytes and the level alone. Throws
// std::length_error for a larger size.
std::size_t Lzrw1KHCompress(const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                            LzrwLevel level = LzrwLevel::Default);

} // namespace setup
