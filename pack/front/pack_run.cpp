// Hands a run's notes and warnings to whoever listens.
#include "pack/front/pack_run.h"

namespace onefile {

void report(const std::function<void(const std::vector<std::string>&)>& sink, const std::vector<std::string>& lines)
{
    if (sink) {
        sink(lines);
    }
}

} // namespace onefile
