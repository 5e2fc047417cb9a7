// Packing pieces of file data: the two coders and the worker pool.
#include "archive/create/PackPool.h"

#include <zlib.h>
#if SETUP_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cstring>

#include "archive/codec/LZRW1KH.h"
#include "archive/codec/Lzrw1KHCompress.h"
#include "platform/Exceptions.h"

namespace setup {

namespace {

// Raised when a compressor cannot be set up.
constexpr const char* kCompressionError = "Compression error";

int ZlibLevel(PackLevel level) {
    switch (level) {
    case PackLevel::Fastest:
        return 1;
    case PackLevel::Default:
        return 6;
    case PackLevel::Max:
        return 9;
    case PackLevel::None:
        break;
    }
    return 0;
}

LzrwLevel LzrwLevelOf(PackLevel level) {
    switch (level) {
    case PackLevel::Fastest:
        return LzrwLevel::Fastest;
    case PackLevel::Max:
        return LzrwLevel::Max;
    case PackLevel::Default:
    case PackLevel::None:
        break;
    }
    return LzrwLevel::Default;
}

} // namespace

std::size_t MaxPieceInput(DataMethod method) {
    return method == DataMethod::Lzrw1KH ? kLzrwMaxChunkInput
                                         : static_cast<std::size_t>(kDeflateEntryMax);
}

#if SETUP_HAVE_LIBDEFLATE
// One compressor per coder; each call makes a whole zlib stream of its own.
struct PieceCoder::Zlib {
    libdeflate_compressor* compressor;
    explicit Zlib(int level) : compressor(libdeflate_alloc_compressor(level)) {
        if (compressor == nullptr) {
            throw Exception(kCompressionError);
        }
    }
    ~Zlib() { libdeflate_free_compressor(compressor); }
    // 0 when the stream does not fit `capacity`.
    std::size_t Compress(const unsigned char* in, std::size_t size, unsigned char* out,
                         std::size_t capacity) {
        return libdeflate_zlib_compress(compressor, in, size, out, capacity);
    }
};
#else
// One deflate state per coder, reset between entries: the entries share nothing.
struct PieceCoder::Zlib {
    z_stream zs{};
    explicit Zlib(int level) {
        if (deflateInit2(&zs, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw Exception(kCompressionError);
        }
    }
    ~Zlib() { deflateEnd(&zs); }
    std::size_t Compress(const unsigned char* in, std::size_t size, unsigned char* out,
                         std::size_t capacity) {
        deflateReset(&zs);
        zs.next_in = const_cast<Bytef*>(in);
        zs.avail_in = static_cast<uInt>(size);
        zs.next_out = out;
        zs.avail_out = static_cast<uInt>(capacity);
        return deflate(&zs, Z_FINISH) == Z_STREAM_END ? capacity - zs.avail_out : 0;
    }
};
#endif

PieceCoder::PieceCoder(DataMethod method, PackLevel level) : method_(method), level_(level) {
    if (method == DataMethod::Deflate && level != PackLevel::None) {
        zlib_ = std::make_unique<Zlib>(ZlibLevel(level));
    }
}

PieceCoder::~PieceCoder() = default;

std::size_t PieceCoder::Pack(const unsigned char* in, std::size_t size, unsigned char* out,
                             std::size_t capacity) {
    if (method_ == DataMethod::Lzrw1KH) {
        if (level_ == PackLevel::None) {
            out[0] = kLzrwStoredFlag;
            std::memcpy(out + 1, in, size);
            return size + 1;
        }
        return Lzrw1KHCompress(in, size, out, LzrwLevelOf(level_));
    }
    if (!zlib_ || capacity == 0) {
        return 0;
    }
    return zlib_->Compress(in, size, out, capacity);
}

PackPool::PackPool(DataMethod method, PackLevel level, int jobs, LoaderFactory makeLoader) {
    const auto workers = static_cast<std::size_t>(jobs < 1 ? 1 : jobs);
    // Pieces are taken back in order, and a piece of a small file packs many times faster than
    // a full one: with a few pieces per worker, the others run dry behind one slow piece while
    // the reader waits for it. Eight per worker keep them busy (about 0.5 MiB each); the bound
    // is what keeps memory flat.
    const std::size_t slots = workers == 1 ? 1 : 8 * workers + 2;
    const std::size_t input = MaxPieceInput(method);
    slots_.resize(slots);
    for (auto& piece : slots_) {
        // One byte more than a piece: the reader's probe for a file that grew.
        piece.input = std::make_unique_for_overwrite<unsigned char[]>(input + 1);
        piece.output = std::make_unique_for_overwrite<unsigned char[]>(input + 1);
    }
    done_.assign(slots, 0);
    error_.resize(slots);
    for (std::size_t i = 0; i < workers; ++i) {
        coders_.push_back(std::make_unique<PieceCoder>(method, level));
        loaders_.push_back(makeLoader());
    }
    if (workers > 1) {
        for (std::size_t i = 0; i < workers; ++i) {
            workers_.emplace_back(
                [this, c = coders_[i].get(), l = loaders_[i].get()] { Work(*c, *l); });
        }
    }
}

PackPool::~PackPool() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    for (auto& worker : workers_) {
        worker.join();
    }
}

void PackPool::Submit() {
    const std::size_t slot = submitted_ % slots_.size();
    if (workers_.empty()) {
        LoadAndPack(*coders_[0], *loaders_[0], slots_[slot]);
        done_[slot] = 1;
        ++submitted_;
        return;
    }
    {
        std::lock_guard lock(mutex_);
        ++submitted_;
    }
    work_.notify_one();
}

Piece& PackPool::Next() {
    const std::size_t slot = taken_ % slots_.size();
    std::unique_lock lock(mutex_);
    if (done_[slot] == 0) {
        waiting_ = true;
        finished_.wait(lock, [&] { return BatchReady(); });
        waiting_ = false;
    }
    if (error_[slot]) {
        std::rethrow_exception(error_[slot]);
    }
    return slots_[slot];
}

bool PackPool::BatchReady() const {
    // The caller sleeps until a batch of pieces is packed, not just the oldest: woken for each
    // piece, it would sleep again right after taking it, two thread switches per piece.
    const std::size_t batch = std::min(slots_.size() / 2, submitted_ - taken_);
    std::size_t ready = 0;
    while (ready < batch && done_[(taken_ + ready) % slots_.size()] != 0) {
        ++ready;
    }
    return ready > 0 && ready == batch;
}

void PackPool::Release() {
    const std::size_t slot = taken_ % slots_.size();
    std::lock_guard lock(mutex_);
    done_[slot] = 0;
    ++taken_;
}

void PackPool::LoadAndPack(PieceCoder& coder, PieceLoader& loader, Piece& piece) {
    loader.Load(piece);
    // A compressed entry must be shorter than the piece, or it is stored instead.
    piece.packed = coder.Pack(piece.input.get(), piece.size, piece.output.get(),
                              piece.size == 0 ? 0 : piece.size - 1);
}

void PackPool::Work(PieceCoder& coder, PieceLoader& loader) {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return stop_ || started_ < submitted_; });
        if (stop_) {
            return;
        }
        const std::size_t slot = started_++ % slots_.size();
        lock.unlock();
        Piece& piece = slots_[slot];
        std::exception_ptr error;
        try {
            LoadAndPack(coder, loader, piece);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        error_[slot] = error;
        done_[slot] = 1;
        if (waiting_ && BatchReady()) {
            finished_.notify_one();
        }
    }
}

} // namespace setup
