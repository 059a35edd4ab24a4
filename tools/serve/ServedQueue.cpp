#include "ServedQueue.h"

#include "QueueAccess.h"

namespace tavorne::serve {

QueueSnapshot::QueueSnapshot(std::string directory, std::uint64_t generation)
    : directory_(std::move(directory)), generation_(generation) {
    console_.errIsTerminal = false;
    cli::ToolReporter reporter(console_, cli::ToolReporter::Show::Collect, console_.err);
    storage_ = cli::openQueue(directory_, reporter);
    scanDamages_ = reporter.damages();
}

const QueueSurvey& QueueSnapshot::survey() {
    if (!survey_) {
        auto survey = std::make_unique<QueueSurvey>();
        cli::ToolReporter reporter(console_, cli::ToolReporter::Show::Collect, console_.err);
        survey->segments = cli::surveyQueue(directory_, reporter);
        survey->damages = static_cast<std::int64_t>(reporter.damages().size());
        survey->check = cli::checkReportOf(survey->segments, survey->damages);
        survey->stats = cli::statsOf(survey->segments);
        survey_ = std::move(survey);
    }
    return *survey_;
}

ServedQueue::ServedQueue(std::string directory) : directory_(std::move(directory)) {
    snapshot_ = std::make_shared<QueueSnapshot>(directory_, 0);
}

std::shared_ptr<QueueSnapshot> ServedQueue::current() {
    const std::lock_guard<std::mutex> hold(lock_);
    const std::uint64_t now = changes_.load(std::memory_order_relaxed);
    if (snapshot_->generation() != now) {
        // A change that comes during this scan makes the next request scan again.
        snapshot_ = std::make_shared<QueueSnapshot>(directory_, now);
    }
    return snapshot_;
}

}  // namespace tavorne::serve
