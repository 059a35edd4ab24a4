#include "storage/SegmentDirectory.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "support/CpuHints.h"
#include "support/DirectoryListing.h"

namespace tavorne {

namespace {

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The white space that formatted extraction skips in the classic locale.
bool isSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The leading run of digits of `text` as an unsigned 32-bit value, saturated.
std::uint32_t leadingNumber(std::string_view text) noexcept {
    std::uint64_t value = 0;
    for (char c : text) {
        if (!isDigit(c)) break;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            return std::numeric_limits<std::uint32_t>::max();
        }
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<std::int32_t> segmentNumber(std::string_view fileName) noexcept {
    const std::size_t dot = fileName.rfind('.');
    std::string_view text = dot == std::string_view::npos ? fileName : fileName.substr(0, dot);

    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size() || !isDigit(text[i])) return std::nullopt;

    // Accumulate the magnitude; the most negative value has one more than the largest.
    const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
    std::int64_t magnitude = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > limit) return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::optional<std::int32_t> scannedSegmentNumber(std::string_view fileName) noexcept {
    if (fileName.empty() || !isDigit(fileName.front())) return std::nullopt;
    return segmentNumber(fileName);
}

bool lessBySegmentNumber(std::string_view a, std::string_view b) noexcept {
    return leadingNumber(a) < leadingNumber(b);
}

std::string SegmentDirectory::segmentPath(std::int32_t number) const {
    constexpr int kWidth = 8;
    const bool negative = number < 0;
    const std::uint32_t magnitude =
        negative ? 0u - static_cast<std::uint32_t>(number) : static_cast<std::uint32_t>(number);
    char digits[16];
    const auto converted = std::to_chars(digits, digits + sizeof digits, magnitude);
    const auto count = static_cast<int>(converted.ptr - digits);
    const int zeros = (kWidth - (negative ? 1 : 0)) - count;

    std::string path;
    path.reserve(directory_.size() + 1 + 12 + 2);
    path += directory_;
    path += kPathSeparator;
    if (negative) path += '-';
    if (zeros > 0) path.append(static_cast<std::size_t>(zeros), '0');
    path.append(digits, static_cast<std::size_t>(count));
    path += ".q";
    return path;
}

std::vector<ListedSegment> SegmentDirectory::list() const {
    std::vector<ListedFile> names = listFilesWithKinds(directory_, "*.q");
    // A name that does not start with a segment number has no place in the order and
    // no file of its own: it is skipped, and cannot disturb the others. Each name is
    // read once; for every name taken, its number is the key lessBySegmentNumber sorts
    // by, so sorting by the numbers read gives the same order.
    // The sort moves one integer per name, the number above its place in the listing
    // (numbers are never negative here), not the names.
    std::vector<std::uint64_t> order;
    order.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (const auto number = scannedSegmentNumber(names[i].name)) {
            order.push_back(std::uint64_t{static_cast<std::uint32_t>(*number)} << 32 | i);
        }
    }
    std::sort(order.begin(), order.end());
    std::vector<ListedSegment> out;
    out.reserve(order.size());
    // The names are taken in number order, which is not the order they were listed
    // in: each is asked for from memory a few names ahead, not when it is needed.
    constexpr std::size_t kAhead = 8;
    const auto placeOf = [](std::uint64_t key) { return static_cast<std::size_t>(key & 0xFFFFFFFFu); };
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k + kAhead < order.size()) cpu::prefetch(&names[placeOf(order[k + kAhead])]);
        const std::uint64_t key = order[k];
        const auto number = static_cast<std::int32_t>(key >> 32);
        ListedFile& listed = names[placeOf(key)];
        std::string path = segmentPath(number);
        const std::string_view ownName = std::string_view(path).substr(directory_.size() + 1);
        const bool listedRegular = listed.regular && ownName == listed.name;
        out.push_back(ListedSegment{std::move(listed.name), number, std::move(path), listedRegular});
    }
    return out;
}

}  // namespace tavorne
