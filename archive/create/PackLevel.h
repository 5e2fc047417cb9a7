// How hard the archive writer packs file data.
#pragma once

namespace setup {

// Deflate: zlib levels 1, 6 and 9; None stores every entry. LZRW1-KH: the compressor's levels
// of the same names (LzrwLevel); None stores every chunk, which the reader copies without
// decoding (the fastest restore, at the size of the files themselves).
enum class PackLevel { None, Fastest, Default, Max };

} // namespace setup
