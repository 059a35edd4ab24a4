// Fuzz target: a whole queue directory built from the input (segment files, odd names,
// directories among them), opened with TavOpen, every waiting message peeked with and
// without its body, then closed.
//
// Checked beyond "no crash, no sanitizer report": every answer is one of the known
// codes; a failed peek leaves the caller's record untouched; a successful one writes
// only the bytes of its text fields, in their forms; peeking with the body gives the
// same record; the message count stays within what the files can hold; the body is
// copied into a buffer exactly as large as the record says and never beyond it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzCounters.h"
#include "FuzzTrace.h"
#include "QueueFiles.h"
#include "QueueInput.h"
#include "tavorne/tavorne.h"

namespace {

constexpr unsigned char kFill = 0xA5;

bool isGuidText(const char* t) {
    for (int i = 0; i < 36; ++i) {
        const char c = t[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Every byte still the fill: the first, and each equal to the one before (one memcmp,
// no per-byte loop for the fuzzer's instrumentation to slow down).
bool untouched(const unsigned char* p, std::size_t n) {
    return n == 0 || (p[0] == kFill && std::memcmp(p, p + 1, n - 1) == 0);
}

// The checks on a record that TavPeek answered with 0. Returns the body length it reports.
std::uint64_t checkRecord(const PeekResult& r) {
    const auto* raw = reinterpret_cast<const unsigned char*>(&r);
    TAV_FUZZ_CHECK(untouched(raw + 36, 2));
    TAV_FUZZ_CHECK(untouched(raw + 308, 265));
    TAV_FUZZ_CHECK(untouched(raw + 609, 1));
    TAV_FUZZ_CHECK(isGuidText(r.firstGuidText));
    TAV_FUZZ_CHECK(isGuidText(r.secondGuidText));
    // The label: text up to a NUL, nothing written after it.
    const void* nul = std::memchr(r.labelText, 0, sizeof r.labelText);
    if (nul != nullptr) {
        const auto at = static_cast<std::size_t>(static_cast<const char*>(nul) - r.labelText);
        TAV_FUZZ_CHECK(untouched(raw + 38 + at + 1, sizeof r.labelText - at - 1));
    }
    // The time: fourteen digits, or an empty text.
    if (r.timeText[0] != '\0') {
        for (char c : r.timeText) TAV_FUZZ_CHECK(c >= '0' && c <= '9');
    }
    // The body length: 1 to 10 digits and a NUL, nothing written after it.
    std::size_t digits = 0;
    while (digits < sizeof r.bodyLengthText && r.bodyLengthText[digits] >= '0' &&
           r.bodyLengthText[digits] <= '9') {
        ++digits;
    }
    TAV_FUZZ_CHECK(digits >= 1 && digits <= 10 && r.bodyLengthText[digits] == '\0');
    TAV_FUZZ_CHECK(untouched(raw + 610 + digits + 1, sizeof r.bodyLengthText - digits - 1));
    const std::uint64_t length = std::strtoull(r.bodyLengthText, nullptr, 10);
    TAV_FUZZ_CHECK(length <= 0xFFFFFFFFull);
    return length;
}

void writeEntries(const std::vector<tavorne::fuzz::QueueEntry>& entries, tavorne::fuzz::QueueFiles& files) {
    for (const auto& e : entries) {
        if (e.directory) {
            files.makeDirectory(e.name);
        } else {
            files.write(e.name, tavorne::fuzz::fileContent(e));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tavorne::fuzz::traceInput(size);
    const auto entries = tavorne::fuzz::decodeQueueInput(data, size);
    tavorne::fuzz::QueueFiles& files = tavorne::fuzz::QueueFiles::instance();
    files.clear();
    writeEntries(entries, files);

    std::size_t largestFile = 0;
    for (const auto& e : entries) largestFile = std::max(largestFile, e.bytes.size() + e.padding);
    // Each listed name walks one file; a frame advances the walk by at least one byte.
    const std::size_t maxMessages = entries.size() * largestFile;

    TAV_FUZZ_CHECK(TavOpen(files.directory().c_str()) == 0);

    PeekResult before;
    std::memset(&before, kFill, sizeof before);
    std::size_t n = 0;
    for (;; ++n) {
        TAV_FUZZ_CHECK(n <= maxMessages);
        PeekResult head = before;
        const std::int32_t rc = TavPeek(static_cast<std::int32_t>(n), 0, &head, nullptr);
        tavorne::fuzz::tracePeek(static_cast<std::int64_t>(n), false, rc, &head, sizeof head, nullptr, 0);
        if (rc == QERR_END_OF_QUEUE) {
            TAV_FUZZ_CHECK(std::memcmp(&head, &before, sizeof head) == 0);
            break;
        }
        TAV_FUZZ_CHECK(rc == 0 || rc == QERR_IO || rc == QERR_BAD_POSITION);

        // The body buffer is exactly as large as the record reports, or as large as the
        // files are when it reports more: a body the files cannot hold cannot be read.
        std::uint64_t reported = 0;
        if (rc == 0) {
            reported = checkRecord(head);
        } else {
            TAV_FUZZ_CHECK(std::memcmp(&head, &before, sizeof head) == 0);
        }
        const std::size_t bufSize = static_cast<std::size_t>(std::min<std::uint64_t>(reported, largestFile));
        auto body = std::make_unique<unsigned char[]>(bufSize + 1);
        std::memset(body.get(), kFill, bufSize + 1);
        // A buffer of exactly bufSize bytes: the sanitizer sees any write beyond it.
        std::unique_ptr<unsigned char[]> exact(new unsigned char[bufSize]);
        std::memset(exact.get(), kFill, bufSize);

        PeekResult full = before;
        const std::int32_t rcBody = TavPeek(static_cast<std::int32_t>(n), 1, &full, exact.get());
        tavorne::fuzz::tracePeek(static_cast<std::int64_t>(n), true, rcBody, &full, sizeof full, exact.get(), bufSize);
        TAV_FUZZ_CHECK(rcBody == 0 || rcBody == QERR_IO || rcBody == QERR_BAD_POSITION);
        if (rc != 0) TAV_FUZZ_CHECK(rcBody == rc);  // a header that failed fails with the body too
        if (rcBody == 0) {
            TAV_FUZZ_CHECK(std::memcmp(&full, &head, sizeof full) == 0);
            tavorne::fuzz::countBodyPeek(reported);
        } else {
            TAV_FUZZ_CHECK(std::memcmp(&full, &before, sizeof full) == 0);
            TAV_FUZZ_CHECK(untouched(exact.get(), bufSize));
        }

        // withBody 256: only the low 8 bits count, so no body is read or copied.
        if (n == 0) {
            PeekResult high = before;
            TAV_FUZZ_CHECK(TavPeek(0, 256, &high, body.get()) == rc);
            TAV_FUZZ_CHECK(std::memcmp(&high, &head, sizeof high) == 0);
            TAV_FUZZ_CHECK(untouched(body.get(), bufSize + 1));
        }
    }

    // A negative position is far past the end.
    PeekResult past = before;
    TAV_FUZZ_CHECK(TavPeek(-1, 0, &past, nullptr) == QERR_END_OF_QUEUE);
    TAV_FUZZ_CHECK(std::memcmp(&past, &before, sizeof past) == 0);
    TAV_FUZZ_CHECK(TavClose() == 0);
    TAV_FUZZ_CHECK(files.leaksNoHandle());
    return 0;
}
