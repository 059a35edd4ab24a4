/*
 * Rewrites one count in place on the error stream behind two gates: a count threshold that spares
 * most calls a clock read, then the elapsed time. advance() and set() both move done_ and go
 * through maybeShow(). shown_ records that a line is on screen, so clear() writes nothing
 * otherwise.
 */
#include "Progress.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

namespace tavorne::cli {

namespace {

constexpr auto kDelay = std::chrono::seconds(1);
constexpr auto kInterval = std::chrono::milliseconds(100);

}  // namespace

Progress::Progress(Console& console, std::string what, std::string unit, std::int64_t total,
                   bool whenOutputIsNotTerminal)
    : console_(console),
      what_(std::move(what)),
      unit_(std::move(unit)),
      total_(total),
      enabled_(console.errIsTerminal && !(whenOutputIsNotTerminal && console.outIsTerminal)),
      start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() { clear(); }

void Progress::advance(std::int64_t units) {
    done_ += units;
    if (enabled_ && done_ >= nextCheck_) maybeShow();
}

void Progress::set(std::int64_t done) {
    done_ = done;
    if (enabled_ && done_ >= nextCheck_) maybeShow();
}

void Progress::maybeShow() {
    // Moved on before the time test, so a look that comes too early also waits: with 256, the look
    // at 1 puts the next at 257.
    nextCheck_ = done_ + checkEvery_;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < kDelay || (shown_ && now - lastShown_ < kInterval)) return;
    // A total of 0 or -1 gets the plain count, which keeps the division off zero.
    if (total_ > 0) {
        std::fprintf(console_.err, "\rtavorne: %s: %" PRId64 " of %" PRId64 " %s (%d%%)\x1b[K", what_.c_str(), done_,
                     total_, unit_.c_str(), static_cast<int>(done_ * 100 / total_));
    } else {
        std::fprintf(console_.err, "\rtavorne: %s: %" PRId64 " %s\x1b[K", what_.c_str(), done_, unit_.c_str());
    }
    std::fflush(console_.err);
    shown_ = true;
    lastShown_ = now;
}

void Progress::clear() {
    if (!shown_) return;
    std::fputs("\r\x1b[K", console_.err);
    std::fflush(console_.err);
    shown_ = false;
}

void Progress::finish() {
    clear();
    enabled_ = false;
}

}  // namespace tavorne::cli
