/*
 * Takes over written files and makes them durable in groups, by one of two ways fixed when the
 * file system was opened. The last files handed over are certain to be on the disk only once
 * finish() has returned, so a caller must end with it.
 */
#include "SyncBatch.h"

#include <cerrno>
#include <cstring>

#include "ExitCode.h"
#include "UsageError.h"

namespace tavorne::cli {

void SyncBatch::add(NewFile file, const std::string& path) {
    if (fileSystem_.isOpen()) {
        if (!file.close()) {
            throw CommandFailure(kExitInternal, "cannot write '" + path + "': " + std::strerror(errno));
        }
        return;
    }
    if (!file.startSync()) {
        throw CommandFailure(kExitInternal, "cannot write '" + path + "' to the disk: " + std::strerror(errno));
    }
    open_.emplace_back(std::move(file), path);
    if (open_.size() >= size_) finish();
}

void SyncBatch::finish() {
    if (fileSystem_.isOpen()) {
        if (!fileSystem_.sync()) {
            throw CommandFailure(kExitInternal, std::string("cannot write the copy to the disk: ") + std::strerror(errno));
        }
        return;
    }
    for (auto& [file, path] : open_) {
        if (!file.syncAndClose()) {
            // Saved first, because closing the remaining files in clear() may overwrite errno.
            const int error = errno;
            open_.clear();
            throw CommandFailure(kExitInternal, "cannot write '" + path + "' to the disk: " + std::strerror(error));
        }
    }
    open_.clear();
}

}  // namespace tavorne::cli
