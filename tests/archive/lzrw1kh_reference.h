// Plain LZRW1-KH decoder, the yardstick for the fast one: byte by byte, every read tested.
#pragma once

#include "archive/codec/LZRW1KH.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace setup {

// Returns the expanded bytes, or nothing when the chunk breaks a validity condition (an item or
// control word not wholly inside `size`, a reference before the output's start, more than
// `capacity` bytes of output, an empty chunk).
inline std::optional<std::vector<std::uint8_t>>
ReferenceLzrw1KHDecompress(const std::uint8_t* in, std::size_t size,
                           std::size_t capacity = kLzrwBufferSize) {
    if (size == 0) {
        return std::nullopt;
    }
    if (in[0] == 0x80) {
        if (size - 1 > capacity) {
            return std::nullopt;
        }
        return std::vector<std::uint8_t>(in + 1, in + size);
    }
    std::vector<std::uint8_t> out;
    if (size <= 3) {
        return out;
    }
    std::size_t pos = 3;
    unsigned control = unsigned(in[1]) * 256 + in[2];
    int bitsLeft = 16;
    auto inside = [&](std::size_t n) { return pos + n <= size; };
    auto put = [&](std::uint8_t b) {
        if (out.size() == capacity) {
            return false;
        }
        out.push_back(b);
        return true;
    };
    while (pos < size) {
        if (bitsLeft == 0) {
            if (!inside(2)) {
                return std::nullopt;
            }
            control = unsigned(in[pos]) * 256 + in[pos + 1];
            pos += 2;
            bitsLeft = 16;
        }
        if ((control & 0x8000) == 0) {
            if (!inside(1) || !put(in[pos])) {
                return std::nullopt;
            }
            pos += 1;
        } else {
            if (!inside(2)) {
                return std::nullopt;
            }
            const std::size_t distance = std::size_t(in[pos]) * 16 + (in[pos + 1] >> 4);
            if (distance == 0) {
                if (!inside(4)) {
                    return std::nullopt;
                }
                const std::size_t count = std::size_t(in[pos + 1]) * 256 + in[pos + 2] + 16;
                for (std::size_t k = 0; k < count; ++k) {
                    if (!put(in[pos + 3])) {
                        return std::nullopt;
                    }
                }
                pos += 4;
            } else {
                const std::size_t length = (in[pos + 1] & 0x0F) + 3;
                if (distance > out.size()) {
                    return std::nullopt;
                }
                for (std::size_t k = 0; k < length; ++k) {
                    if (!put(out[out.size() - distance])) {
                        return std::nullopt;
                    }
                }
                pos += 2;
            }
        }
        control = (control << 1) & 0xFFFF;
        --bitsLeft;
    }
    return out;
}

} // namespace setup
