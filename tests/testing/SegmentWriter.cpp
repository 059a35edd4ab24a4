#include "SegmentWriter.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace tavorne::testing {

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

QueueDir::QueueDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "tavorne-test-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

QueueDir::~QueueDir() {
    std::error_code ec;
    // Restore permissions that a test may have taken away so that removal succeeds.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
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
