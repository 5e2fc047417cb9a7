// Throughput of the LZRW1-KH codec on text, binary and repetitive data, beside plain memcpy
// and, as the yardstick, lz4 (its fastest level) on the same bytes.
#include "archive/codec/LZRW1KH.h"
#include "archive/codec/Lzrw1KHCompress.h"

#include <benchmark/benchmark.h>
#if SETUP_HAVE_LZ4
#include <lz4.h>
#endif

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
// 2 << 20 is 2,097,152 bytes. At 32768 bytes a chunk that makes exactly 64 full chunks, so no row
// has a short last chunk. Each maker below cuts its data to this size, which lets the rows be
// compared with each other.
constexpr std::size_t kSampleSize = 2 << 20;

// Prose-like text: a Zipf-weighted vocabulary of made-up words, sentences and line breaks.
Bytes MakeText() {
    // The fixed seed makes the generator give the same numbers in each run, so that results of two
    // runs rest on the same text.
    std::mt19937 rng(1);
    static const char* const kSyllables[] = {"ver", "an",   "te", "lu", "ma",  "xon", "stal", "de",
                                             "in",  "ge",   "ri", "ko", "ber", "sch", "ung",  "en",
                                             "tal", "vern", "da", "ei", "ist", "or",  "ch",   "er"};
    std::vector<std::string> words;
    for (int i = 0; i < 3000; ++i) {
        std::string w;
        // n is drawn once, in the loop's initialiser; drawn in the condition it would change at
        // each step. A word gets 1 to 4 syllables, so it is never empty, which the capital letter
        // below relies on. The same word may come up twice in the list.
        for (int s = 0, n = 1 + int(rng() % 4); s < n; ++s) {
            w += kSyllables[rng() % std::size(kSyllables)];
        }
        words.push_back(w);
    }
    std::vector<double> weights;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The word at index 0 weighs 1, index 1 weighs 0.5, index 9 weighs 0.1. The distribution
        // scales the weights itself, so they need not add up to 1.
        weights.push_back(1.0 / double(i + 1));
    }
    std::discrete_distribution<std::size_t> zipf(weights.begin(), weights.end());
    Bytes text;
    std::size_t column = 0;
    bool sentenceStart = true;
    while (text.size() < kSampleSize) {
        // A copy, because the capital and the punctuation added below must not get into the
        // vocabulary.
        std::string w = words[zipf(rng)];
        if (sentenceStart) {
            w[0] = char(w[0] - 'a' + 'A');
            sentenceStart = false;
        }
        if (rng() % 12 == 0) {
            // About one word in twelve gets a mark, a third of these a comma and the rest a full
            // stop. Only the full stop makes the next word start with a capital.
            w += rng() % 3 == 0 ? "," : ".";
            sentenceStart = w.back() == '.';
        }
        // The space is not part of this test, so a line can reach 73 characters: at column 65 a
        // word of 7 gives 72, which still fits, and the space makes it 73. A word has at most 17
        // characters with its mark, so the test cannot hold at column 0 and no empty line arises.
        if (column + w.size() > 72) {
            text.push_back('\n');
            column = 0;
        } else if (column > 0) {
            text.push_back(' ');
            ++column;
        }
        text.insert(text.end(), w.begin(), w.end());
        column += w.size();
    }
    text.resize(kSampleSize);
    return text;
}

// A real program: this benchmark's own executable, repeated up to the sample size.
Bytes MakeBinary() {
    std::ifstream in("/proc/self/exe", std::ios::binary);
    Bytes exe((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened yields no bytes rather than an exception, so emptiness covers
    // that case too. The bytes filled in here also keep the doubling-up loop below from running
    // for ever on an empty block.
    if (exe.empty()) {
        // No such file here: stand-in code-like bytes (short opcodes, small offsets, zeros).
        std::mt19937 rng(2);
        for (std::size_t i = 0; i < 300000; ++i) {
            const unsigned r = rng() % 10;
            // Of ten draws, 0 to 2 give a zero, 3 and 4 a byte from 0x48 to 0x4F, 5 to 7 a value
            // below 16, and 8 and 9 any byte.
            exe.push_back(r < 3   ? 0x00
                          : r < 5 ? std::uint8_t(0x48 + rng() % 8)
                                  : std::uint8_t(rng() % (r < 8 ? 16 : 256)));
        }
    }
    Bytes b;
    // An executable larger than the sample goes in once and is then cut to its first 2 MiB.
    while (b.size() < kSampleSize) {
        b.insert(b.end(), exe.begin(), exe.end());
    }
    b.resize(kSampleSize);
    return b;
}

// Repetitive data: log records that differ in a counter and a few fields, with zero padding.
Bytes MakeRepetitive() {
    Bytes b;
    char line[128];
    for (unsigned i = 0; b.size() < kSampleSize; ++i) {
        // For i = 5000 the line is dated 2024-06-02 12:23:20 with volume=2, file=05000 and
        // bytes=11256. Such a line is about 70 characters, well within the buffer, so n is the
        // true length and the terminating zero is not copied.
        const int n = std::snprintf(line, sizeof line,
                                    "2024-06-%02u 12:%02u:%02u restore volume=%u file=%05u "
                                    "state=ok bytes=%u\n",
                                    1 + i / 5000 % 28, i / 60 % 60, i % 60, 1 + i / 3000, i,
                                    (i * 7919) % 65536);
        b.insert(b.end(), line, line + n);
        if (i % 100 == 99) {
            b.insert(b.end(), 512, 0);
        }
    }
    b.resize(kSampleSize);
    return b;
}

// Incompressible data (as in packed images or archives): every chunk is stored.
Bytes MakeIncompressible() {
    std::mt19937_64 rng(3);
    Bytes b(kSampleSize);
    for (auto& x : b) {
        // Keeps the top 8 of the 64 random bits.
        x = std::uint8_t(rng() >> 56);
    }
    return b;
}

struct Sample {
    Bytes raw;
    std::vector<Bytes> chunks; // compressed, one per 32768 bytes of raw
    std::size_t compressedSize = 0;
};

// Cuts the data into pieces that are compressed independently, at the compressor's default level.
// This happens outside the timed loops.
Sample Prepare(Bytes raw) {
    Sample s{std::move(raw), {}, 0};
    for (std::size_t at = 0; at < s.raw.size(); at += setup::kLzrwMaxChunkInput) {
        const std::size_t n = std::min(setup::kLzrwMaxChunkInput, s.raw.size() - at);
        // The compressor gets room for one byte more than its input, as in Compress below. Its
        // return value is the length written, and cutting the chunk to it matters because the
        // decoder is later told chunk.size().
        Bytes chunk(n + 1);
        chunk.resize(setup::Lzrw1KHCompress(s.raw.data() + at, n, chunk.data()));
        s.compressedSize += chunk.size();
        s.chunks.push_back(std::move(chunk));
    }
    return s;
}

// One iteration decodes the whole sample, each chunk over the one before in a single buffer.
// Throughput is counted in raw bytes, not compressed ones, so it can be set beside Memcpy.
void Decompress(benchmark::State& state, const Sample& s) {
    Bytes output(setup::kLzrwBufferSize);
    for (auto _ : state) {
        for (const Bytes& chunk : s.chunks) {
            // The cast loses nothing: a chunk has at most 32769 bytes, and 16 bits hold up to
            // 65535.
            const int n =
                setup::Lzrw1KHDecompress(chunk.data(), output.data(), std::uint16_t(chunk.size()));
            benchmark::DoNotOptimize(n);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * s.raw.size()));
    // Compressed size over raw size, so smaller is better: 524,288 bytes left of 2,097,152 would
    // show as 0.25.
    state.counters["ratio"] = double(s.compressedSize) / double(s.raw.size());
}

void Memcpy(benchmark::State& state, const Sample& s) {
    Bytes output(setup::kLzrwBufferSize);
    for (auto _ : state) {
        for (std::size_t at = 0; at < s.raw.size(); at += setup::kLzrwMaxChunkInput) {
            std::memcpy(output.data(), s.raw.data() + at,
                        std::min(setup::kLzrwMaxChunkInput, s.raw.size() - at));
            // Makes the compiler treat the buffer as read; otherwise it could drop copies that the
            // next one overwrites.
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * s.raw.size()));
}

// Compresses the sample at `level`; the ratio counter is that level's.
void Compress(benchmark::State& state, const Sample& s, setup::LzrwLevel level) {
    Bytes output(setup::kLzrwMaxChunkInput + 1);
    std::size_t compressed = 0;
    // An untimed pass just for the ratio, since the sample's own compressedSize holds for the
    // default level only.
    for (std::size_t at = 0; at < s.raw.size(); at += setup::kLzrwMaxChunkInput) {
        compressed += setup::Lzrw1KHCompress(s.raw.data() + at,
                                             std::min(setup::kLzrwMaxChunkInput, s.raw.size() - at),
                                             output.data(), level);
    }
    for (auto _ : state) {
        for (std::size_t at = 0; at < s.raw.size(); at += setup::kLzrwMaxChunkInput) {
            const std::size_t n = setup::Lzrw1KHCompress(
                s.raw.data() + at, std::min(setup::kLzrwMaxChunkInput, s.raw.size() - at),
                output.data(), level);
            benchmark::DoNotOptimize(n);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * s.raw.size()));
    state.counters["ratio"] = double(compressed) / double(s.raw.size());
}

#if SETUP_HAVE_LZ4
// lz4 gets the same 32768-byte pieces as our chunks, each its own block, so that both sides pay
// the same per-call costs on the same bytes.
struct Lz4Sample {
    std::vector<Bytes> blocks;
    std::size_t compressedSize = 0;
};

Lz4Sample PrepareLz4(const Bytes& raw) {
    Lz4Sample s;
    for (std::size_t at = 0; at < raw.size(); at += setup::kLzrwMaxChunkInput) {
        const int n = int(std::min(setup::kLzrwMaxChunkInput, raw.size() - at));
        // LZ4_compressBound gives the largest size a block of n bytes can take, so the compression
        // cannot fail for lack of room. The resize then cuts the block to the length written.
        Bytes block(std::size_t(LZ4_compressBound(n)));
        block.resize(std::size_t(LZ4_compress_default(reinterpret_cast<const char*>(&raw[at]),
                                                      reinterpret_cast<char*>(block.data()), n,
                                                      int(block.size()))));
        s.compressedSize += block.size();
        s.blocks.push_back(std::move(block));
    }
    return s;
}

// The raw sample is needed only for its size; the data decoded comes from the blocks.
void Lz4Decompress(benchmark::State& state, const Sample& raw, const Lz4Sample& s) {
    Bytes output(setup::kLzrwBufferSize);
    for (auto _ : state) {
        for (const Bytes& block : s.blocks) {
            const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()),
                                              reinterpret_cast<char*>(output.data()),
                                              int(block.size()), int(output.size()));
            benchmark::DoNotOptimize(n);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * raw.raw.size()));
    state.counters["ratio"] = double(s.compressedSize) / double(raw.raw.size());
}

// Repeats the calls of PrepareLz4 on the same pieces, so the ratio can be taken from its total
// without another pass.
void Lz4Compress(benchmark::State& state, const Sample& raw, const Lz4Sample& s) {
    Bytes output(
        static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(setup::kLzrwMaxChunkInput))));
    for (auto _ : state) {
        for (std::size_t at = 0; at < raw.raw.size(); at += setup::kLzrwMaxChunkInput) {
            const int n = LZ4_compress_default(
                reinterpret_cast<const char*>(&raw.raw[at]), reinterpret_cast<char*>(output.data()),
                int(std::min(setup::kLzrwMaxChunkInput, raw.raw.size() - at)), int(output.size()));
            benchmark::DoNotOptimize(n);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * raw.raw.size()));
    state.counters["ratio"] = double(s.compressedSize) / double(raw.raw.size());
}
#endif

} // namespace

// The samples are built before the command line is read, so even a run filtered down to one row
// pays for preparing them all.
int main(int argc, char** argv) {
    static const Sample text = Prepare(MakeText());
    static const Sample binary = Prepare(MakeBinary());
    static const Sample repetitive = Prepare(MakeRepetitive());
    static const Sample incompressible = Prepare(MakeIncompressible());
    const std::pair<const char*, const Sample*> samples[] = {{"text", &text},
                                                             {"binary", &binary},
                                                             {"repetitive", &repetitive},
                                                             {"incompressible", &incompressible}};
    for (const auto& [name, sample] : samples) {
        // A plain pointer, because a structured binding cannot portably be captured by a lambda in
        // C++17. The captures are by value since the rows run only after this loop has ended.
        const Sample* s = sample;
        benchmark::RegisterBenchmark((std::string("Decompress/") + name).c_str(),
                                     [s](benchmark::State& st) { Decompress(st, *s); });
        benchmark::RegisterBenchmark((std::string("Memcpy/") + name).c_str(),
                                     [s](benchmark::State& st) { Memcpy(st, *s); });
        // Compress/ is the default level, the one the decode rows read.
        const std::pair<const char*, setup::LzrwLevel> levels[] = {
            {"CompressFastest/", setup::LzrwLevel::Fastest},
            {"Compress/", setup::LzrwLevel::Default},
            {"CompressMax/", setup::LzrwLevel::Max}};
        for (const auto& [row, level] : levels) {
            const setup::LzrwLevel l = level;
            benchmark::RegisterBenchmark((std::string(row) + name).c_str(),
                                         [s, l](benchmark::State& st) { Compress(st, *s, l); });
        }
#if SETUP_HAVE_LZ4
        const Lz4Sample* l = new Lz4Sample(PrepareLz4(s->raw)); // lives as long as the run
        benchmark::RegisterBenchmark((std::string("Lz4Decompress/") + name).c_str(),
                                     [s, l](benchmark::State& st) { Lz4Decompress(st, *s, *l); });
        benchmark::RegisterBenchmark((std::string("Lz4Compress/") + name).c_str(),
                                     [s, l](benchmark::State& st) { Lz4Compress(st, *s, *l); });
#endif
    }
    benchmark::Initialize(&argc, argv);
    // Runs what was registered above: five rows for each of the four samples, seven with lz4, so
    // 20 or 28 unless a filter picks fewer.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
