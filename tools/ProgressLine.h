// A progress line on standard error for long work: percentage, bytes and speed.
#pragma once

#include <chrono>
#include <cstdint>

namespace setup::tool {

class ProgressLine {
public:
    // Shows nothing unless `enabled` (the tool passes whether standard error is a terminal).
    explicit ProgressLine(bool enabled);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Draws once the work has taken a moment, then at most a few times a second.
    void Update(std::int64_t done, std::int64_t total);
    // Clears the line, so that messages after it start on a clean one.
    void Finish();

private:
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
};

} // namespace setup::tool
