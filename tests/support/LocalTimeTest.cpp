#include "support/LocalTime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

namespace tavorne {
namespace {

// Sets TZ for the span of a test and puts the previous value back.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            previous_ = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (previous_) {
            ::setenv("TZ", previous_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> previous_;
};

constexpr const char* kFormat = "%Y%m%d%H%M%S";

TEST(LocalTimeTest, FormatsInUtc) {
    ScopedTimeZone utc("UTC");
    struct Case {
        std::int64_t seconds;
        const char* text;
    };
    for (const Case c : {Case{0, "19700101000000"}, Case{1, "19700101000001"}, Case{-1, "19691231235959"},
                         Case{951782400, "20000229000000"}, Case{2147483647, "20380119031407"},
                         Case{4102444800, "21000101000000"}}) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(formatLocalTime(c.seconds, kFormat), c.text);
    }
}

TEST(LocalTimeTest, UsesTheLocalTimeZone) {
    ScopedTimeZone zone("XST-2");  // two hours east of UTC, no daylight saving
    EXPECT_EQ(formatLocalTime(0, kFormat), "19700101020000");
}

TEST(LocalTimeTest, UnconvertibleTimeGivesEmptyText) {
    ScopedTimeZone utc("UTC");
    for (const std::int64_t seconds : {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                                       std::int64_t{1} << 60}) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(formatLocalTime(seconds, kFormat), "");
    }
}

TEST(LocalTimeTest, EmptyOrMissingFormatGivesEmptyText) {
    EXPECT_EQ(formatLocalTime(0, ""), "");
    EXPECT_EQ(formatLocalTime(0, nullptr), "");
}

}  // namespace
}  // namespace tavorne
