#include "SegmentWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace tavorne::testing {

namespace {

void putU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace

Guid makeGuid(std::uint8_t seed) {
    Guid g{};
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = static_cast<std::uint8_t>(seed + i);
    return g;
}

std::vector<std::uint8_t> makeBody(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> body(size);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : body) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return body;
}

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

std::array<std::uint8_t, 560> encodeHeader(const FrameSpec& f) {
    std::array<std::uint8_t, 560> h{};
    h[0] = static_cast<std::uint8_t>(f.priority);
    std::copy(f.firstGuid.begin(), f.firstGuid.end(), h.begin() + 1);
    h[17] = static_cast<std::uint8_t>(f.byte17);
    std::copy(f.secondGuid.begin(), f.secondGuid.end(), h.begin() + 18);
    putU32(h.data() + 34, static_cast<std::uint32_t>(f.timestamp));
    putU32(h.data() + 38, static_cast<std::uint32_t>(f.int38));
    h[42] = f.byte42;
    if (f.rawLabel) {
        std::copy(f.rawLabel->begin(), f.rawLabel->end(), h.begin() + 43);
    } else {
        std::memcpy(h.data() + 43, f.label.data(), std::min<std::size_t>(f.label.size(), 256));
    }
    putU32(h.data() + 556,
           static_cast<std::uint32_t>(f.bodyLength.value_or(static_cast<std::int32_t>(f.body.size()))));
    return h;
}

std::size_t SegmentWriter::add(const FrameSpec& f) {
    const std::size_t at = bytes_.size();
    offsets_.push_back(at);
    std::uint8_t fh[9];
    putU32(fh, f.magic.value_or(0x514D7367u));
    fh[4] = f.removed;
    putU32(fh + 5, static_cast<std::uint32_t>(f.length.value_or(static_cast<std::int32_t>(560 + f.body.size()))));
    bytes_.insert(bytes_.end(), fh, fh + 9);
    const auto h = encodeHeader(f);
    bytes_.insert(bytes_.end(), h.begin(), h.end());
    bytes_.insert(bytes_.end(), f.body.begin(), f.body.end());
    return at;
}

std::size_t SegmentWriter::addRaw(const std::vector<std::uint8_t>& raw) {
    const std::size_t at = bytes_.size();
    bytes_.insert(bytes_.end(), raw.begin(), raw.end());
    return at;
}

void SegmentWriter::setByte(std::size_t offset, std::uint8_t value) { bytes_.at(offset) = value; }

void SegmentWriter::setU32(std::size_t offset, std::uint32_t value) {
    if (offset + 4 > bytes_.size()) throw std::out_of_range("setU32 past the end");
    putU32(bytes_.data() + offset, value);
}

void SegmentWriter::flipBit(std::size_t offset, unsigned bit) {
    bytes_.at(offset) = static_cast<std::uint8_t>(bytes_.at(offset) ^ (1u << (bit & 7u)));
}

void SegmentWriter::truncateTo(std::size_t size) {
    if (size < bytes_.size()) bytes_.resize(size);
}

void SegmentWriter::writeTo(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

bool writeBytesAt(const std::filesystem::path& path, std::int64_t offset, const void* bytes, std::size_t count) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        std::ofstream create(path, std::ios::binary);
        if (!create) return false;
    }
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    out.flush();
    return static_cast<bool>(out);
}

QueueDir::QueueDir() {
    // A fresh name under the temporary directory, made by whoever creates it first
    // (create_directory answers false for a name that exists), on every platform.
    thread_local std::mt19937_64 names{std::random_device{}()};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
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
    std::filesystem::remove_all(path_, ec);
}

std::string QueueDir::segmentName(std::int64_t number) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08lld.q", static_cast<long long>(number));
    return buf;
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
