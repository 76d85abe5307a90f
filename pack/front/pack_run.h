// What a packing run reports while it goes and what it comes to, whatever
// it packs for: the events its user sees and the result the summary is
// made from.
#pragma once

#include "pack/package/attached_data.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace onefile {

struct pack_result {
    uint64_t attached_data_size = 0;
    uint64_t output_size = 0;
    // Which stub the package was built on and why, in the target's words.
    std::string stub_reason;
    // What the package runs on, for the summary; none for a Windows
    // package, whose summary says what it always said.
    std::string target;
    // Symbolic links packed as links (a Linux package's), said in the
    // summary when there are any.
    uint64_t links = 0;
};

// What a run tells its user while it goes, each as soon as it is known, so
// that it is seen even when a later check refuses the run. Any may be
// left empty.
struct pack_events {
    // What the run did on its own (stale temporary files removed, an
    // earlier package left out); one line each.
    std::function<void(const std::vector<std::string>&)> notes;
    // What may not work as the user meant (an old stub, packages among the
    // files, paths too long, a cache folder outside the user's own).
    std::function<void(const std::vector<std::string>&)> warnings;
    // Everything is checked and read: the compressing and writing start.
    std::function<void()> writing;
    progress_callback progress;
};

// Hands the lines to the sink, when there is one.
void report(const std::function<void(const std::vector<std::string>&)>& sink, const std::vector<std::string>& lines);

} // namespace onefile
