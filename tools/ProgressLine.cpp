// A progress line on standard error for long work.
#include "ProgressLine.h"

#include <cstdio>

namespace setup::tool {

using Clock = std::chrono::steady_clock;

ProgressLine::ProgressLine(bool enabled) : enabled_(enabled), start_(Clock::now()), last_() {}

ProgressLine::~ProgressLine() {
    Finish();
}

void ProgressLine::Update(std::int64_t done, std::int64_t total) {
    if (!enabled_) {
        return;
    }
    // Short work shows nothing; long work is redrawn a few times a second.
    const auto now = Clock::now();
    if (now - start_ < std::chrono::milliseconds(300) ||
        (shown_ && now - last_ < std::chrono::milliseconds(200))) {
        return;
    }
    last_ = now;
    shown_ = true;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double mb = static_cast<double>(done) / 1e6;
    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    std::fprintf(stderr, "\r%3d%%  %9.1f MB  %7.1f MB/s ", percent > 100 ? 100 : percent, mb,
                 seconds > 0 ? mb / seconds : 0.0);
    std::fflush(stderr);
}

void ProgressLine::Finish() {
    if (shown_) {
        std::fprintf(stderr, "\r%*s\r", 40, "");
        std::fflush(stderr);
        shown_ = false;
    }
}

} // namespace setup::tool
