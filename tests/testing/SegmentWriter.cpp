/*
 * Produces the fixtures that tests feed to the storage: frames derived from a seed, raw bytes
 * patched into a file, and a temporary directory that holds segment files. A test makes a QueueDir
 * first, fills frames into a SegmentWriter and hands that to write, which names the file by its
 * number. The directory path is fixed in the constructor and shared by the writing methods, and
 * the destructor deletes the tree, so paths they return are valid only while the QueueDir lives.
 */
#include "SegmentWriter.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace tavorne::testing {

// Seed 5 gives byte17 0x5F, timestamp 1600000005, int38 -1005 and label "label-5". The second GUID
// is made from seed + 100 cut to 8 bits, so seed 200 uses 44 there.
FrameSpec seededFrame(std::uint8_t seed, std::int8_t priority, std::size_t bodySize) {
    FrameSpec f;
    f.priority = priority;
    f.firstGuid = makeGuid(seed);
    f.byte17 = static_cast<std::int8_t>(seed ^ 0x5A);
    f.secondGuid = makeGuid(static_cast<std::uint8_t>(seed + 100));
    f.timestamp = 1600000000 + seed;
    f.int38 = -1000 - seed;
    f.label = "label-" + std::to_string(seed);
    f.body = makeBody(bodySize, seed);
    return f;
}

FrameSpec removedFrame(std::uint8_t seed, std::size_t bodySize) {
    FrameSpec f = seededFrame(seed, 0, bodySize);
    f.removed = 1;
    return f;
}

bool writeBytesAt(const std::filesystem::path& path, std::int64_t offset, const void* bytes, std::size_t count) {
    std::error_code ec;
    // Opening for both reading and writing does not create a missing file, so an empty one is made
    // first.
    if (!std::filesystem::exists(path, ec)) {
        std::ofstream create(path, std::ios::binary);
        if (!create) return false;
    }
    // The in flag keeps the existing contents; opening with out alone would truncate the file.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    // Pushes buffered bytes out now, so that a failed write shows in the state returned below.
    out.flush();
    return static_cast<bool>(out);
}

QueueDir::QueueDir() {
    // A fresh name under the temporary directory, made by whoever creates it first
    // (create_directory answers false for a name that exists), on every platform.
    thread_local std::mt19937_64 names{std::random_device{}()};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    // An error from create_directory also counts as a used attempt, so an unwritable temporary
    // directory ends in the exception after 100 rounds.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "tavorne-test-%012llx",
                      static_cast<unsigned long long>(names() & 0xFFFFFFFFFFFFull));
        std::error_code ec;
        if (std::filesystem::create_directory(base / name, ec)) {
            path_ = base / name;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary directory under " + base.string());
}

QueueDir::~QueueDir() {
    std::error_code ec;
    // Restore permissions that a test may have taken away so that removal succeeds.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    // Errors land in ec and are dropped, since a destructor must not throw.
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path QueueDir::write(std::int64_t number, const SegmentWriter& segment) const {
    auto p = path_ / segmentName(number);
    segment.writeTo(p);
    return p;
}

std::filesystem::path QueueDir::writeFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    auto p = path_ / name;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
    return p;
}

std::filesystem::path QueueDir::makeSubdir(const std::string& name) const {
    auto p = path_ / name;
    std::filesystem::create_directories(p);
    return p;
}

}  // namespace tavorne::testing
