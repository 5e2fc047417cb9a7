// Inflating one EC2 entry: a whole zlib stream that decodes to at most kInflateEntryMax bytes.
// zlib's answer is the measure: an entry decodes to exactly the bytes zlib gives, and fails
// exactly where zlib fails. A whole-buffer decoder takes the entries whose stream it reads the
// way zlib does (see the .cpp); every other entry, and any entry it fails on, goes to zlib.
#pragma once

#include <cstddef>

namespace setup {

// Largest decoded size of one entry, and the size of the output buffer Inflate fills.
inline constexpr std::size_t kInflateEntryMax = 16384;

class EntryInflater {
public:
    EntryInflater();
    ~EntryInflater();
    EntryInflater(const EntryInflater&) = delete;
    EntryInflater& operator=(const EntryInflater&) = delete;

    struct Result {
        std::size_t produced = 0; // bytes written to `out`, also when the entry failed
        bool ok = false;          // a complete stream of at most kInflateEntryMax bytes
        // Of a complete stream: the entry's bytes after its end, which decoding never reads.
        std::size_t trailing = 0;
    };
    // `out` holds kInflateEntryMax bytes.
    Result Inflate(const unsigned char* in, std::size_t size, unsigned char* out);

    // zlib alone, as every entry was decoded before the whole-buffer decoder came.
    static Result InflateWithZlib(const unsigned char* in, std::size_t size, unsigned char* out);

    // Whether the stream is one final dynamic block whose header zlib accepts and whose three
    // codes are complete: then any decoder of the format reads the same symbols from it.
    static bool ZlibReadsAlike(const unsigned char* in, std::size_t size);

private:
    void* whole_ = nullptr; // the whole-buffer decoder, where the build has one
};

} // namespace setup
