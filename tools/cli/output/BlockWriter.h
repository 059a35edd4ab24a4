// Blocks of output handed to a stream by a thread of its own, so that the next block is
// filled while the last one is written: for a stream that is a regular file, where each
// write copies into the file's cache and costs about as much as filling the block.
//
// The thread makes the same std::fwrite calls, in the same order, as the owner would
// have made itself, so the stream receives the same bytes and fails the same way (its
// error flag set, the bytes written before the failure in the file). What a failed write
// left in errno is put into the owner's errno by wait(), as if the owner had written.
// When no thread can be started, start() writes at once on the owner's thread.
//
// One owner thread: it must not touch the stream, nor the block it started, until
// wait() returns. Not copyable.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <thread>

namespace tavorne::cli {

class BlockWriter {
public:
    explicit BlockWriter(std::FILE* out);
    ~BlockWriter();  // waits for the block started last, then ends the thread
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // Waits for the block started before, then starts writing `size` bytes at `data`.
    void start(const char* data, std::size_t size);
    // Returns once the block started last is written (at once when none is pending).
    void wait() noexcept;

private:
    void run() noexcept;

    std::FILE* out_;
    std::mutex lock_;
    std::condition_variable wake_;
    const char* data_ = nullptr;  // the block to write; nullptr: none pending
    std::size_t size_ = 0;
    int error_ = 0;  // errno after a write that failed, until wait() hands it on
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace tavorne::cli
