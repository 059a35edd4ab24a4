// A trace of every peek's answer, for comparing two builds of a target over the same
// inputs (scripts/fuzz compares the in-memory file layer with the real files this way).
// When TAVORNE_FUZZ_TRACE names a file, each peek appends one line to it: the position,
// whether the body was asked for, the code, and hashes of the whole record and of the
// body buffer. Off (one branch per peek) otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tavorne::fuzz {

inline std::uint64_t traceHash(const void* data, std::size_t size) {
    std::uint64_t h = 1469598103934665603ull;
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

inline std::FILE* traceFile() {
    static std::FILE* file = [] {
        const char* path = std::getenv("TAVORNE_FUZZ_TRACE");
        return path != nullptr && *path != '\0' ? std::fopen(path, "w") : nullptr;
    }();
    return file;
}

// Marks the start of an input in the trace.
inline void traceInput(std::size_t size) {
    if (std::FILE* f = traceFile()) std::fprintf(f, "input %zu\n", size);
}

inline void tracePeek(std::int64_t n, bool withBody, std::int32_t rc, const void* record, std::size_t recordSize,
                      const void* body, std::size_t bodySize) {
    std::FILE* f = traceFile();
    if (f == nullptr) return;
    std::fprintf(f, "%lld %d %d %016llx %016llx\n", static_cast<long long>(n), withBody ? 1 : 0, static_cast<int>(rc),
                 static_cast<unsigned long long>(traceHash(record, recordSize)),
                 static_cast<unsigned long long>(body != nullptr ? traceHash(body, bodySize) : 0));
    std::fflush(f);
}

}  // namespace tavorne::fuzz
