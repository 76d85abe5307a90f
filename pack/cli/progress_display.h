// Progress while packing (files, bytes, compression ratio, throughput) and
// the one-line summary at the end. On a terminal the line is rewritten in
// place a few times a second; elsewhere (a log) a new line comes every few
// seconds instead.
#pragma once

#include "pack/package/attached_data.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace onefile {

class progress_display {
public:
    // `terminal`: rewrite one line in place rather than print new ones.
    progress_display(std::FILE* out, bool terminal, uint64_t total_files, uint64_t total_bytes);

    void update(const packing_progress& state);
    void summary(const packing_progress& state, uint64_t output_size, const std::string& output_name);

private:
    std::string figures(const packing_progress& state) const;

    std::FILE* out_;
    bool terminal_;
    uint64_t total_files_;
    uint64_t total_bytes_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_shown_;
    size_t last_width_ = 0;
};

} // namespace onefile
