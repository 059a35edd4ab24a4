// Helpers shared by the hardening tests: a reporter that keeps what the scan found, one
// peek through the whole TavPeek sequence with a caller's record and body buffer that
// start out filled with a marker byte, and a count of the process's open descriptors.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "api/PeekMessage.h"
#include "storage/DamageReporter.h"
#include "storage/QStorage.h"
#include "storage/StorageOpener.h"
#include "tavorne/tavorne.h"
#include "TestPlatform.h"

namespace tavorne::hardening {

inline constexpr unsigned char kMarker = 0xA5;

class KeepingReporter final : public DamageReporter {
public:
    void report(const Damage& damage) override { kinds.push_back(damage.kind); }
    std::size_t count(DamageKind kind) const {
        return static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), kind));
    }
    std::vector<DamageKind> kinds;
};

// The storage TavOpen builds for `dir`, with the scan's findings kept in `reporter`.
inline std::unique_ptr<QStorage> openQueue(const std::string& dir, DamageReporter& reporter) {
    return openStorage(dir.c_str(), reporter);
}

// What one peek gave: its code, the whole caller's record and the whole body buffer.
struct PeekOutcome {
    std::int32_t rc = -1;
    PeekResult result{};
    std::vector<unsigned char> body;  // the caller's buffer, bufferSize bytes

    bool recordUntouched() const {
        const auto* p = reinterpret_cast<const unsigned char*>(&result);
        return std::all_of(p, p + sizeof result, [](unsigned char c) { return c == kMarker; });
    }
    bool bodyUntouched() const {
        return std::all_of(body.begin(), body.end(), [](unsigned char c) { return c == kMarker; });
    }
    std::uint64_t reportedLength() const { return std::strtoull(result.bodyLengthText, nullptr, 10); }
    bool sameAs(const PeekOutcome& o) const {
        return rc == o.rc && std::memcmp(&result, &o.result, sizeof result) == 0 && body == o.body;
    }
};

// One TavPeek on `storage`, into a record and a `bufferSize`-byte buffer filled with the
// marker.
inline PeekOutcome peekOnce(QStorage& storage, std::int32_t n, bool withBody, std::size_t bufferSize) {
    PeekOutcome o;
    std::memset(&o.result, kMarker, sizeof o.result);
    o.body.assign(bufferSize, kMarker);
    // A separate block of exactly the buffer's size, so that the sanitizers see any
    // write beyond it.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[bufferSize]);
    std::memset(exact.get(), kMarker, bufferSize);
    o.rc = peekMessage(storage, n, withBody ? 1 : 0, &o.result, exact.get());
    if (bufferSize > 0) std::memcpy(o.body.data(), exact.get(), bufferSize);
    return o;
}

// The positions 0 to `last` that an exhaustive loop takes: every one, unless the
// environment variable TAVORNE_EXHAUSTIVE_STRIDE asks for every n-th (and `last`), as
// the Windows run under Wine does, where each case's file work goes through Wine's
// server and the whole loop would take minutes. Linux runs take every position.
inline std::vector<std::size_t> exhaustivePositions(std::size_t last) {
    std::size_t stride = 1;
    if (const char* s = std::getenv("TAVORNE_EXHAUSTIVE_STRIDE")) {
        const unsigned long long asked = std::strtoull(s, nullptr, 10);
        if (asked > 1) stride = static_cast<std::size_t>(asked);
    }
    std::vector<std::size_t> positions;
    for (std::size_t at = 0; at < last; at += stride) positions.push_back(at);
    positions.push_back(last);
    return positions;
}

// The process's open file descriptors (handles on Windows).
inline std::size_t openDescriptorCount() { return testing::openHandleCount(); }

}  // namespace tavorne::hardening
