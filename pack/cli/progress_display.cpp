#include "pack/cli/progress_display.h"

namespace onefile {

namespace {

const auto terminal_interval = std::chrono::milliseconds(100);
const auto log_interval = std::chrono::seconds(5);

std::string megabytes(uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", (double)bytes / 1e6);
    return text;
}

} // namespace

progress_display::progress_display(std::FILE* out, bool terminal, uint64_t total_files, uint64_t total_bytes)
    : out_(out), terminal_(terminal), total_files_(total_files), total_bytes_(total_bytes),
      start_(std::chrono::steady_clock::now()), last_shown_(start_)
{
}

std::string progress_display::figures(const packing_progress& state) const
{
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char ratio[32] = "-";
    if (state.bytes_written > 0) {
        std::snprintf(ratio, sizeof ratio, "%.2f", (double)state.bytes_read / (double)state.bytes_written);
    }
    char text[200];
    std::snprintf(text, sizeof text, "%llu/%llu files, %s of %s, ratio %s, %.1f MB/s",
                  (unsigned long long)state.files_done, (unsigned long long)total_files_,
                  megabytes(state.bytes_read).c_str(), megabytes(total_bytes_).c_str(), ratio,
                  seconds > 0 ? (double)state.bytes_read / 1e6 / seconds : 0.0);
    return text;
}

void progress_display::update(const packing_progress& state)
{
    auto now = std::chrono::steady_clock::now();
    if (state.finished || now - last_shown_ < (terminal_ ? std::chrono::steady_clock::duration(terminal_interval)
                                                         : std::chrono::steady_clock::duration(log_interval))) {
        return;
    }
    last_shown_ = now;
    std::string line = "packing: " + figures(state);
    if (!terminal_) {
        std::fprintf(out_, "%s\n", line.c_str());
        std::fflush(out_);
        return;
    }
    size_t width = line.size();
    if (width < last_width_) {
        line.append(last_width_ - width, ' ');
    }
    last_width_ = width;
    std::fprintf(out_, "\r%s", line.c_str());
    std::fflush(out_);
}

void progress_display::summary(const packing_progress& state, uint64_t output_size, const std::string& output_name)
{
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (terminal_ && last_width_ > 0) {
        std::fprintf(out_, "\r%*s\r", (int)last_width_, "");
    }
    std::fprintf(out_, "packed %llu files, %s into %s (%s, ratio %.2f) in %.1f s, %.1f MB/s\n",
                 (unsigned long long)state.files_done, megabytes(state.bytes_read).c_str(), output_name.c_str(),
                 megabytes(output_size).c_str(),
                 state.bytes_written ? (double)state.bytes_read / (double)state.bytes_written : 0.0, seconds,
                 seconds > 0 ? (double)state.bytes_read / 1e6 / seconds : 0.0);
    std::fflush(out_);
}

} // namespace onefile
