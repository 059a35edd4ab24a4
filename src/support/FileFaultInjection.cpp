/*
 * Keeps one process-wide hook and its context; FileHandle::readAt asks it once per call, before
 * the first system read, and returns -1 when it answers true.
 */
#include "support/FileFaultInjection.h"

#include <atomic>

namespace tavorne {
namespace {

std::atomic<FileFaultHook> gFaultHook{nullptr};
std::atomic<void*> gFaultContext{nullptr};

}  // namespace

// A null `hook` turns injection off. Hook and context are stored separately, not swapped as one
// pair, hence the rule that no other thread may be using files meanwhile.
void setFileFaultHook(FileFaultHook hook, void* context) noexcept {
    gFaultContext.store(context, std::memory_order_release);
    gFaultHook.store(hook, std::memory_order_release);
}

bool injectedFault(FileOp op) noexcept {
    const FileFaultHook hook = gFaultHook.load(std::memory_order_relaxed);
    if (hook == nullptr) {
        return false;
    }
    // The hook runs on the calling thread inside a noexcept function, so an exception leaving it
    // would end the process.
    return hook(op, gFaultContext.load(std::memory_order_acquire));
}

}  // namespace tavorne
