// Fuzz target: rendering an arbitrary header into the caller's record.
//
// Input: up to 560 header bytes (a shorter input leaves the rest of a fresh header),
// then option bytes: how many bytes to write into the body stream, how many of them to
// read back (so a header without a body length reports the unread rest), a fill byte
// for the record, and the format flags of a stream handed to writeGuid.
//
// Every text field is compared with an independent rendering (snprintf for the guids
// and the length, the C library's local time for the time), and every byte of the
// record outside the fields must keep the caller's fill.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <ios>
#include <sstream>
#include <string>

#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "api/PeekRendering.h"
#include "support/LocalTime.h"
#include "support/Message.h"
#include "support/SegmentFormat.h"

namespace {

using tavorne::fuzz::FuzzInput;

std::string guidText(const unsigned char* g, bool upper) {
    char buf[64];
    const unsigned a = static_cast<unsigned>(g[0]) | static_cast<unsigned>(g[1]) << 8 |
                       static_cast<unsigned>(g[2]) << 16 | static_cast<unsigned>(g[3]) << 24;
    const unsigned b = static_cast<unsigned>(g[4]) | static_cast<unsigned>(g[5]) << 8;
    const unsigned c = static_cast<unsigned>(g[6]) | static_cast<unsigned>(g[7]) << 8;
    const unsigned d = static_cast<unsigned>(g[8]) | static_cast<unsigned>(g[9]) << 8;
    if (upper) {
        std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%04X-%02X%02X%02X%02X%02X%02X", a, b, c, d, g[10], g[11],
                      g[12], g[13], g[14], g[15]);
    } else {
        std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%02x%02x%02x%02x%02x%02x", a, b, c, d, g[10], g[11],
                      g[12], g[13], g[14], g[15]);
    }
    return buf;
}

std::string localTimeText(std::int32_t seconds) {
    std::tm tm{};
    if (!tavorne::toLocalCalendarTime(seconds, tm)) return {};
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
    return std::string(buf, n);
}

bool filled(const unsigned char* p, std::size_t n, unsigned char fill) {
    return std::all_of(p, p + n, [fill](unsigned char c) { return c == fill; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    tavorne::Message message;
    in.bytes(message.header.data(), tavorne::format::kMessageHeaderSize);
    const std::uint8_t written = in.byte();
    const std::uint8_t readBack = in.byte();
    const unsigned char fill = in.byte();
    const std::uint16_t flagBits = in.u16();

    // The body stream: `written` bytes, `readBack` of them read (as far as there are).
    std::string bodyBytes(written, 'b');
    message.body.write(bodyBytes.data(), static_cast<std::streamsize>(bodyBytes.size()));
    std::string sink(readBack, '\0');
    message.body.read(sink.data(), static_cast<std::streamsize>(sink.size()));
    message.body.clear();
    const auto& buf = message.body.streamBuf();
    const std::int32_t unread = buf.validLength() - buf.getPos();
    TAV_FUZZ_CHECK(unread == written - std::min(written, readBack));

    const tavorne::MessageHeader& h = message.header;
    const std::int32_t reported = h.bodyLength() == -1 ? unread : h.bodyLength();
    TAV_FUZZ_CHECK(tavorne::reportedBodyLength(message) == reported);

    tavorne::PeekFields fields{};
    tavorne::renderPeekFields(message, fields);
    PeekResult result;
    std::memset(&result, fill, sizeof result);
    tavorne::writePeekResult(fields, result);
    const auto* raw = reinterpret_cast<const unsigned char*>(&result);

    TAV_FUZZ_CHECK(std::memcmp(result.firstGuidText, guidText(h.firstGuid(), false).data(), 36) == 0);
    TAV_FUZZ_CHECK(std::memcmp(result.secondGuidText, guidText(h.secondGuid(), false).data(), 36) == 0);

    const std::string time = localTimeText(h.timestamp());
    if (time.size() == 14) {
        TAV_FUZZ_CHECK(std::memcmp(result.timeText, time.data(), 14) == 0);
    } else {
        TAV_FUZZ_CHECK(result.timeText[0] == '\0');
    }

    std::string label = h.labelString();
    if (label.size() > 255) label.resize(255);
    TAV_FUZZ_CHECK(std::memcmp(result.labelText, label.c_str(), label.size() + 1) == 0);
    TAV_FUZZ_CHECK(filled(raw + 38 + label.size() + 1, 256 - label.size() - 1, fill));

    char length[16];
    const int digits = std::snprintf(length, sizeof length, "%u", static_cast<std::uint32_t>(reported));
    TAV_FUZZ_CHECK(std::memcmp(result.bodyLengthText, length, static_cast<std::size_t>(digits) + 1) == 0);
    TAV_FUZZ_CHECK(filled(raw + 610 + digits + 1, static_cast<std::size_t>(10 - digits), fill));

    TAV_FUZZ_CHECK(filled(raw + 36, 2, fill));
    TAV_FUZZ_CHECK(filled(raw + 308, 265, fill));
    TAV_FUZZ_CHECK(filled(raw + 609, 1, fill));

    // writeGuid on a stream with arbitrary format flags and fill: they come back as
    // they were; the upper-case flag alone gives upper-case digits.
    std::ostringstream out;
    const auto flags = static_cast<std::ios_base::fmtflags>(flagBits) &
                       (std::ios_base::boolalpha | std::ios_base::showbase | std::ios_base::showpoint |
                        std::ios_base::showpos | std::ios_base::skipws | std::ios_base::unitbuf |
                        std::ios_base::uppercase | std::ios_base::dec | std::ios_base::oct |
                        std::ios_base::hex | std::ios_base::left | std::ios_base::right |
                        std::ios_base::internal | std::ios_base::fixed | std::ios_base::scientific);
    out.flags(flags);
    out.fill(static_cast<char>(fill));
    tavorne::writeGuid(out, h.firstGuid());
    TAV_FUZZ_CHECK(out.flags() == flags);
    TAV_FUZZ_CHECK(out.fill() == static_cast<char>(fill));
    const auto simple = flags & ~(std::ios_base::boolalpha | std::ios_base::showpoint | std::ios_base::skipws |
                                  std::ios_base::unitbuf | std::ios_base::fixed | std::ios_base::scientific |
                                  std::ios_base::basefield | std::ios_base::showpos);
    if (simple == std::ios_base::fmtflags{} || simple == std::ios_base::uppercase) {
        TAV_FUZZ_CHECK(out.str() == guidText(h.firstGuid(), simple == std::ios_base::uppercase));
    }
    return 0;
}
