/*
 * Keeps one scan of a queue directory and shares it until the files differ. A notification only
 * raises a counter; current() compares that counter, then the directory signature, and replaces
 * the snapshot when both have moved on. Requests hold the snapshot by shared_ptr, so a replaced
 * one lives until its last user lets go. Its survey is filled in on demand, under the snapshot's
 * own lock.
 */
#include "ServedQueue.h"

#include <filesystem>
#include <system_error>

#include "QueueAccess.h"
#include "support/ChangeWatch.h"

namespace tavorne::serve {

std::string directorySignature(const std::string& directory) {
    namespace fs = std::filesystem;
    std::string signature;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        std::error_code sizeError, timeError;
        const auto size = it->file_size(sizeError);
        const auto time = it->last_write_time(timeError).time_since_epoch().count();
        const auto identity = fileIdentity(it->path().string());
        // A file name cannot contain '\0', so neighbouring fields cannot run together. A value
        // that cannot be read becomes "-" instead of ending the listing.
        signature += it->path().filename().string() + '\0' + (sizeError ? "-" : std::to_string(size)) + '\0' +
                     (timeError ? "-" : std::to_string(time)) + '\0' +
                     (identity ? std::to_string(*identity) : "-") + '\n';
    }
    if (error) signature += "\n(unlisted)";
    return signature;
}

QueueSnapshot::QueueSnapshot(std::string directory, std::uint64_t generation, std::string signature)
    : directory_(std::move(directory)), generation_(generation), signature_(std::move(signature)) {
    console_.errIsTerminal = false;
    cli::ToolReporter reporter(console_, cli::ToolReporter::Show::Collect, console_.err);
    storage_ = cli::openQueue(directory_, reporter);
    scanDamages_ = reporter.damages();
}

const QueueSurvey& QueueSnapshot::survey() {
    if (!survey_) {
        auto survey = std::make_unique<QueueSurvey>();
        cli::ToolReporter reporter(console_, cli::ToolReporter::Show::Collect, console_.err);
        survey->segments = surveyQueue(directory_, reporter);
        survey->damages = static_cast<std::int64_t>(reporter.damages().size());
        survey->check = cli::checkReportOf(directory_, survey->segments, survey->damages);
        survey->stats = cli::statsOf(survey->segments);
        // Stored last: if a step above throws, survey_ stays empty and the next call starts over.
        survey_ = std::move(survey);
    }
    return *survey_;
}

ServedQueue::ServedQueue(std::string directory) : directory_(std::move(directory)) {
    std::string signature = directorySignature(directory_);
    snapshot_ = std::make_shared<QueueSnapshot>(directory_, 0, std::move(signature));
}

std::shared_ptr<QueueSnapshot> ServedQueue::current() {
    const std::lock_guard<std::mutex> hold(lock_);
    // Read before the signature is taken, so a notification that arrives later still differs from
    // looked_ and is answered by the next call.
    const std::uint64_t now = changes_.load(std::memory_order_relaxed);
    if (looked_ != now) {
        // The signature before the scan: a change that comes during it makes the next
        // request scan again.
        std::string signature = directorySignature(directory_);
        if (signature != snapshot_->signature()) {
            // A scan that fails (the directory went away) is tried again by the next request.
            snapshot_ = std::make_shared<QueueSnapshot>(directory_, snapshot_->generation() + 1, std::move(signature));
        }
        // Reached also when the signature was the same, which settles a notification that changed
        // nothing. A scan that throws skips it.
        looked_ = now;
    }
    return snapshot_;
}

}  // namespace tavorne::serve
