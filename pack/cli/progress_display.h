// Progress while packing (how much the compressor has taken and given,
// the ratio so far, throughput and the time left) and the one-line summary
// at the end. On a terminal the line is rewritten in place several times a
// second; elsewhere (a log) a new line comes every 5 seconds instead.
#pragma once

#include "pack/package/attached_data.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace onefile {

class progress_display {
public:
    // `terminal`: rewrite one line in place rather than print new ones.
    progress_display(std::FILE* out, bool terminal);

    void update(const packing_progress& state);
    // Ends the line and says what was made: `first_line` (which stub and
    // why), then the files' size, the attached data's (and the ratio of
    // the two), and the executable's; `target`, when given, names what the
    // package runs on; `links`, when any, the symbolic links packed.
    void summary(const packing_progress& state, uint64_t attached_size, uint64_t output_size,
                 const std::string& output_name, const std::string& first_line, const char* target = nullptr,
                 uint64_t links = 0);
    // Clears a live line (before an error message).
    void clear();

private:
    std::string figures(const packing_progress& state) const;

    std::FILE* out_;
    bool terminal_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_shown_;
    size_t last_width_ = 0;
    bool compressing_ = false;
    std::chrono::steady_clock::time_point compressing_since_;
    uint64_t consumed_at_start_ = 0;
};

} // namespace onefile
