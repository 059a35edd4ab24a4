/*
 * Checks a queue directory before the library scans it, so that a missing, wrong or unlistable
 * path ends in a one-line CommandFailure, and cuts file names out of paths.
 */
#include "QueueAccess.h"

#include <filesystem>
#include <system_error>

#include "ToolReporter.h"
#include "support/DirectoryListing.h"
#include "support/PathEncoding.h"
#include "UsageError.h"
#include "storage/StorageOpener.h"
#include "support/DirectoryListing.h"
#include "support/PathEncoding.h"

namespace tavorne::cli {

void requireQueueDirectory(const std::string& directory) {
    namespace fs = std::filesystem;
    // With an error_code, a failed lookup comes back as a value and becomes the CommandFailure
    // below instead of a filesystem_error.
    std::error_code ec;
    const fs::file_status status = fs::status(filesystemPath(directory), ec);
    if (ec || !fs::exists(status)) {
        throw CommandFailure(kExitQueueUnreadable, "queue directory '" + directory + "' does not exist");
    }
    // fs::status follows symbolic links, so a link to a directory passes.
    if (!fs::is_directory(status)) {
        throw CommandFailure(kExitQueueUnreadable, "'" + directory + "' is not a directory");
    }
    // Not std::filesystem::directory_iterator: it allocates inside noexcept code, so
    // running out of memory there would end the process.
    const std::string why = directoryListingError(directory);
    if (!why.empty()) {
        throw CommandFailure(kExitQueueUnreadable, "queue directory '" + directory + "' cannot be read: " + why);
    }
}

std::unique_ptr<QStorage> openQueue(const std::string& directory, ToolReporter& reporter) {
    requireQueueDirectory(directory);
    auto storage = openStorage(directory.c_str(), reporter);
    reporter.finish();
    return storage;
}

std::string fileNameOf(const std::string& path) {
    // "/" on every platform, and the platform's own separator ("\\" on Windows).
    const char separators[] = {'/', kPathSeparator, '\0'};
    // find_last_of takes the array as a C string, hence its closing zero. "q/a.seg" gives "a.seg",
    // and a path ending in a separator gives an empty name.
    const std::size_t slash = path.find_last_of(separators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace tavorne::cli
