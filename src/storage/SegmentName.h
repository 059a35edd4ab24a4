// Segment file names: what number a listed name stands for, and the order in which
// the start-up scan takes listed names.
//
// A segment's own name is its number zero-filled to 8 digits plus ".q" (00000012.q);
// the scan also accepts other spellings that start with the number (12.q, 012.q) and
// opens every one of them by the zero-filled name of its number.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavorne {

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
