// Pages made present ahead of their owner: on Windows no helper runs, and the owner
// takes its page faults itself.
#include "support/PageFaultAhead.h"

namespace tavorne {

struct PageFaultAhead::Helper {};

bool PageFaultAhead::start(const Range*, std::size_t, std::size_t, std::size_t, std::size_t) noexcept {
    stop();
    return false;
}

void PageFaultAhead::stop() noexcept {}

}  // namespace tavorne
