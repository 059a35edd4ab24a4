// Making many new files durable without waiting for the disk once per file: each file
// handed over has its write-back started at once (NewFile::startSync) and stays open;
// when the batch is full, every file in it is synced and closed. The waits of a batch
// then overlap, and a file system with a journal commits the batch's new names
// together instead of once per file.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "support/NewFile.h"

namespace tavorne::cli {

class SyncBatch {
public:
    // At most `size` files are held open at a time.
    explicit SyncBatch(std::size_t size = 256) : size_(size) {}

    // Takes the written file `file` (named `path` in messages). Throws CommandFailure
    // (kExitInternal) when a sync fails, this file's or another of the batch.
    void add(NewFile file, const std::string& path);

    // Syncs and closes every file still held; the same failures as add.
    void finish();

private:
    std::size_t size_;
    std::vector<std::pair<NewFile, std::string>> open_;
};

}  // namespace tavorne::cli
