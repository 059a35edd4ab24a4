// Guids as the library writes them (writeGuid of the peek rendering), and the way back
// from that text to the 16 stored bytes, for filtering by id.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string_view>

namespace tavorne::cli {

using GuidBytes = std::array<std::uint8_t, 16>;

// Renders guids through the library's writeGuid into a buffer it owns, without a heap
// allocation per guid. Not thread-safe; one per thread.
class GuidFormatter {
public:
    GuidFormatter();
    GuidFormatter(const GuidFormatter&) = delete;
    GuidFormatter& operator=(const GuidFormatter&) = delete;

    // The 36-character text of the 16 bytes at `guid`; valid until the next call.
    std::string_view format(const unsigned char* guid);
    std::string_view format(const GuidBytes& guid) { return format(guid.data()); }

private:
    class FixedBuf : public std::streambuf {
    public:
        void reset() { setp(text_, text_ + sizeof text_); }
        std::string_view text() const { return std::string_view(pbase(), static_cast<std::size_t>(pptr() - pbase())); }

    private:
        char text_[64];
    };
    FixedBuf buf_;
    std::ostream out_;
};

// The 16 bytes whose library text is `text` (upper- or lower-case hexadecimal, in the
// 8-4-4-4-12 form), or none when `text` is not in that form.
std::optional<GuidBytes> parseGuidText(std::string_view text);

}  // namespace tavorne::cli
