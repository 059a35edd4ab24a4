/*
 * Writes blocks on a second thread so that the owner can prepare the next one meanwhile. One block
 * is in flight at a time: data_ is both its address and the busy mark, set by start() and cleared
 * by run(). The owner must leave a block untouched until wait() returns, and must not pass a null
 * pointer, which means idle.
 */
#include "BlockWriter.h"

#include <cerrno>
#include <system_error>

namespace tavorne::cli {

BlockWriter::BlockWriter(std::FILE* out) : out_(out) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread: start() writes on the owner's thread.
    }
}

BlockWriter::~BlockWriter() {
    // Lets the pending block finish before the thread is told to stop.
    wait();
    if (!thread_.joinable()) return;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void BlockWriter::start(const char* data, std::size_t size) {
    if (!thread_.joinable()) {
        std::fwrite(data, 1, size, out_);
        return;
    }
    wait();
    {
        const std::lock_guard<std::mutex> hold(lock_);
        data_ = data;
        size_ = size;
    }
    wake_.notify_all();
}

void BlockWriter::wait() noexcept {
    if (!thread_.joinable()) return;
    std::unique_lock<std::mutex> hold(lock_);
    wake_.wait(hold, [this] { return data_ == nullptr; });
    if (error_ != 0) {
        // errno belongs to each thread, so the worker's error travels in error_ and is set here on
        // the owner's. Clearing error_ reports it once.
        errno = error_;
        error_ = 0;
    }
}

void BlockWriter::run() noexcept {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        wake_.wait(hold, [this] { return data_ != nullptr || stop_; });
        if (data_ == nullptr) return;  // stopped, nothing pending
        const char* data = data_;
        const std::size_t size = size_;
        // The write runs without the lock, so start() and wait() are not kept from the mutex
        // during slow output.
        hold.unlock();
        // Cleared so that an older value is not taken for this write's error.
        errno = 0;
        const bool whole = std::fwrite(data, 1, size, out_) == size;
        const int error = errno;
        hold.lock();
        if (!whole && error != 0) error_ = error;
        data_ = nullptr;
        // Owner and worker share one condition variable; this wakes an owner in wait().
        wake_.notify_all();
    }
}

}  // namespace tavorne::cli
