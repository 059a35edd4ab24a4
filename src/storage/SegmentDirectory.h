// The segment files of a queue directory: which names are listed ("*.q"), what number
// a listed name stands for, the order in which they are taken, and the path by which a
// segment is opened (segmentPath). The start-up scan and the tool both go through here.
//
// A segment's own name is its number zero-filled to 8 digits plus ".q" (00000012.q);
// the scan also accepts other spellings that start with the number (12.q, 012.q) and
// opens every one of them by the zero-filled name of its number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavorne {

// One listed name that the scan takes.
struct ListedSegment {
    std::string name;  // as listed in the directory
    std::int32_t number = 0;
    std::string path;  // the file opened for it: segmentPath(number)
    // The listing showed the segment's own file (its name is the file name of `path`)
    // as a regular file: a walk may open it without asking its kind again
    // (FileHandle::openListedFile).
    bool listedRegular = false;
};

class SegmentDirectory {
public:
    explicit SegmentDirectory(std::string directory) : directory_(std::move(directory)) {}

    // The directory as given (no separator added or removed).
    const std::string& path() const noexcept { return directory_; }

    // directory + kPathSeparator ("/"; "\\" on Windows) + the number zero-filled to at
    // least 8 digits + ".q"
    // (12 -> "00000012.q", 123456789 -> "123456789.q"). A negative number is written
    // as "-" and its magnitude zero-filled to 7 digits (-5 -> "-0000005.q", the minimum
    // -> "-2147483648.q"); no scan or peek asks for one (the scan skips names without a
    // leading number, and the numbers it reads are never negative, so no index entry
    // names a negative segment). Looks at nothing on disk.
    std::string segmentPath(std::int32_t number) const;

    // The "*.q" entries of the directory that the scan takes (scannedSegmentNumber),
    // in ascending number order (lessBySegmentNumber; names with equal numbers in
    // either order). Empty when the directory is missing, unreadable or holds none.
    std::vector<ListedSegment> list() const;

private:
    std::string directory_;
};

// The number the text of `fileName` before its last "." holds, read the way formatted
// decimal extraction of a 32-bit signed integer reads it: leading white space and one
// "+" or "-" are accepted, leading zeros are allowed, reading stops at the first
// character that is not a digit. No number when there is no digit where the number
// should start or its value does not fit in a signed 32-bit integer. A name without
// "." is read whole. Pure function; safe from any thread.
std::optional<std::int32_t> segmentNumber(std::string_view fileName) noexcept;

// The number the start-up scan loads a listed name as, or none when the scan skips
// the name. A name is taken only when it starts with a decimal digit and
// segmentNumber gives a number for it; so " 5.q", "+5.q", "-5.q", "abc.q" and
// "2147483648.q" are skipped, while "5.q", "00000005.q", "5.x.q" and "5abc.q" are
// segment 5. For every name taken, this number equals the sort key of
// lessBySegmentNumber, so the order and the numbers loaded always agree.
std::optional<std::int32_t> scannedSegmentNumber(std::string_view fileName) noexcept;

// True when the run of decimal digits at the start of `a` is a smaller number than the
// one at the start of `b`. A name that starts with no digit counts as 0; a run whose
// value exceeds 4,294,967,295 counts as 4,294,967,295. A strict weak order, usable
// with std::sort.
bool lessBySegmentNumber(std::string_view a, std::string_view b) noexcept;

}  // namespace tavorne
