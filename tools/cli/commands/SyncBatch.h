// Making many new files in one directory durable without waiting for the disk once per
// file. Where the platform syncs a whole file system in one call (Linux), each file is
// closed when handed over and the file system is synced once by finish(): the cost is
// that of writing the bytes. Elsewhere (Windows) each file handed over has its
// write-back started (NewFile::startSync) and stays open; when the batch is full,
// every file in it is synced and closed, so the waits of a batch overlap.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "support/FileSystemSync.h"
#include "support/NewFile.h"

namespace tavorne::cli {

class SyncBatch {
public:
    // For new files in `directory`, which exists already (its file system is held from
    // now on). At most `size` files are held open at a time where they are synced one by
    // one.
    explicit SyncBatch(const std::string& directory, std::size_t size = 256)
        : size_(size), fileSystem_(FileSystemSync::open(directory)) {}

    // Takes the written file `file` (named `path` in messages). Throws CommandFailure
    // (kExitInternal) when a sync fails, this file's or another of the batch.
    void add(NewFile file, const std::string& path);

    // Syncs and closes every file still held; the same failures as add.
    void finish();

private:
    std::size_t size_;
    FileSystemSync fileSystem_;
    std::vector<std::pair<NewFile, std::string>> open_;
};

}  // namespace tavorne::cli
