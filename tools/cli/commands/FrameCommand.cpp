// tavorne frame FILE OFFSET: an annotated hex dump of the frame at that offset, whatever
// state it is in.
#include <cinttypes>
#include <filesystem>
#include <system_error>
#include <limits>
#include <vector>

#include "support/PathEncoding.h"
#include "ByteText.h"
#include "Commands.h"
#include "ExitCode.h"
#include "GuidText.h"
#include "JsonRecord.h"
#include "QueueAccess.h"
#include "TimeText.h"
#include "UsageError.h"
#include "storage/FrameReader.h"
#include "support/SegmentFormat.h"
#include "support/FileHandle.h"
#include "support/LittleEndian.h"
#include "support/MessageHeader.h"

namespace tavorne::cli {

namespace {

// Bounds of --bytes. The maximum also limits the buffer runFrame allocates, since the body bytes
// are read in one piece with the headers.
constexpr std::int64_t kDefaultBodyBytes = 64;
constexpr std::int64_t kMaxBodyBytes = 65536;

// Tells how a field's bytes are decoded. Both FrameView::valueText and the JSON lambda in runFrame
// switch on it, so a new kind needs a case in each.
enum class FieldKind { I8, U8, I32, Guid, Time, Label, Magic, Skipped };

struct Field {
    const char* name;
    std::size_t offset;  // within the frame
    std::size_t size;
    FieldKind kind;
};

// Added to the message header's own offsets below, so that every Field counts from the start of
// the frame.
constexpr std::size_t kH = format::kFrameHeaderSize;
// runFrame picks these by index: 0 is the magic, 1 removed, 2 the length. Reordering them would
// change what it decodes.
const Field kFrameFields[] = {
    {"magic", format::frame::kMagic, 4, FieldKind::Magic},
    {"removed", format::frame::kRemoved, 1, FieldKind::U8},
    {"length", format::frame::kLength, 4, FieldKind::I32},
};
// The order is relied on in runFrame: its JSON keys run parallel to this table, index 4 must stay
// the timestamp and the last entry must stay bodyLength.
const Field kHeaderFields[] = {
    {"priority", kH + format::header::kPriority, 1, FieldKind::I8},
    {"first id", kH + format::header::kFirstGuid, 16, FieldKind::Guid},
    {"byte17", kH + format::header::kByte17, 1, FieldKind::I8},
    {"second id", kH + format::header::kSecondGuid, 16, FieldKind::Guid},
    {"timestamp", kH + format::header::kTimestamp, 4, FieldKind::Time},
    {"int38", kH + format::header::kInt38, 4, FieldKind::I32},
    {"byte42", kH + format::header::kByte42, 1, FieldKind::U8},
    {"label", kH + format::header::kLabel, 256, FieldKind::Label},
    {"bytes299", kH + format::header::kBytes299, 256, FieldKind::Skipped},
    {"byte555", kH + format::header::kByte555, 1, FieldKind::U8},
    {"bodyLength", kH + format::header::kBodyLength, 4, FieldKind::I32},
};

// "1 byte", "2 bytes".
std::string byteCount(std::int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// With the error_code form a missing path answers false instead of throwing, and runFrame then
// reports it as a file it cannot open.
bool isDirectory(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(filesystemPath(path), ec);
}

// Owns the bytes that could be read, which may end in the middle of a field. Neither at nor
// valueText checks bounds, so callers ask has first.
class FrameView {
public:
    FrameView(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}  // NOLINT
    // A field cut off part way counts as missing; one that ends exactly at the last byte read is
    // present.
    bool has(const Field& f) const { return f.offset + f.size <= bytes_.size(); }
    const unsigned char* at(std::size_t offset) const { return bytes_.data() + offset; }
    std::size_t size() const { return bytes_.size(); }

    // The field's value as text, for the text output.
    std::string valueText(const Field& f, GuidFormatter& guids, TimeFormatter& times) const {
        const unsigned char* p = at(f.offset);
        switch (f.kind) {
            case FieldKind::I8:
                return std::to_string(le::loadI8(p));
            case FieldKind::U8:
                return std::to_string(unsigned{p[0]});
            case FieldKind::I32:
                return std::to_string(le::loadI32(p));
            case FieldKind::Guid:
                return std::string(guids.format(p));
            case FieldKind::Time: {
                const std::int32_t t = le::loadI32(p);
                // The reference points into the formatter and holds only until its next
                // conversion, so it is used up in the next statement.
                const std::string& text = times.format(t);
                return std::to_string(t) + " (" + (text.empty() ? "not a local time" : text) + ")";
            }
            case FieldKind::Label:
                return quotedText(labelOf(p));
            case FieldKind::Magic: {
                const std::uint32_t m = le::loadU32(p);
                // The longest text, "0x", eight digits and " (WRONG)", takes 18 characters and the
                // terminator.
                char text[48];
                std::snprintf(text, sizeof text, "0x%08" PRIx32 " (%s)", m, m == format::kMagic ? "right" : "WRONG");
                return text;
            }
            case FieldKind::Skipped: {
                std::size_t nonZero = 0;
                for (std::size_t i = 0; i < f.size; ++i) nonZero += p[i] != 0 ? 1 : 0;
                return std::to_string(nonZero) + " non-zero bytes (not read by the library)";
            }
        }
        return std::string();
    }

    // Stops at the first NUL or after kLabelSize bytes, so a label that fills its whole field
    // needs no terminator.
    static std::string labelOf(const unsigned char* p) {
        const char* c = reinterpret_cast<const char*>(p);
        std::size_t n = 0;
        while (n < format::header::kLabelSize && c[n] != '\0') ++n;
        return std::string(c, n);
    }

private:
    std::vector<unsigned char> bytes_;
};

}  // namespace

// Reads one block at the offset and decodes whatever is there. Nothing requires a frame to start
// at that point: a wrong magic is shown as such, the other fields are still decoded, and the
// result is still kExitOk.
int runFrame(const Arguments& args, Console& console) {
    const bool json = args.has("json");
    const std::string& path = args.positional()[0];
    // Half the range is left free so that adding header sizes, field offsets and a 32-bit length
    // to the offset below cannot overflow.
    const std::int64_t offset =
        parseNumber(args.positional()[1], 0, std::numeric_limits<std::int64_t>::max() / 2, "OFFSET", true);
    std::int64_t bodyBytes = kDefaultBodyBytes;
    if (const auto b = args.value("bytes")) bodyBytes = parseNumber(*b, 0, kMaxBodyBytes, "--bytes");

    if (isDirectory(path)) throw CommandFailure(kExitQueueUnreadable, "'" + path + "' is a directory, not a segment file");
    FileHandle file = FrameReader(kReadOnlyAccess).open(path);
    if (!file.isOpen()) throw CommandFailure(kExitQueueUnreadable, "cannot open '" + path + "' for reading");
    const std::int64_t fileSize = file.size();
    // For a file of 100 bytes, offset 99 passes and 100 is refused. A negative size is not
    // compared, and the read then decides.
    if (fileSize >= 0 && offset >= fileSize) {
        throw CommandFailure(kExitNoMessage, "offset " + std::to_string(offset) + " is at or past the end of '" +
                                                 path + "' (" + std::to_string(fileSize) + " bytes)");
    }
    std::vector<unsigned char> bytes(format::kFullHeaderSize + static_cast<std::size_t>(bodyBytes));
    const std::int64_t got = file.readAt(offset, bytes.data(), bytes.size());
    if (got < 0) throw CommandFailure(kExitQueueUnreadable, "cannot read '" + path + "'");
    // A short read near the end of the file is no error. Cutting the vector to what arrived is
    // what lets has report the remaining fields as missing.
    bytes.resize(static_cast<std::size_t>(got));
    file.close();
    const FrameView frame(std::move(bytes));

    // Body: from the end of the message header, as far as bodyLength, --bytes and the
    // file allow.
    const Field& bodyLengthField = kHeaderFields[std::size(kHeaderFields) - 1];
    // Stays empty when the file ends before the field is complete, which is kept apart from a
    // stored length of 0.
    std::optional<std::int32_t> bodyLength;
    if (frame.has(bodyLengthField)) bodyLength = le::loadI32(frame.at(bodyLengthField.offset));
    // With the default 64 body bytes read and a bodyLength of 10, 10 are shown. A negative or
    // missing bodyLength sets no limit, so a negative one leaves all 64.
    std::size_t bodyShown = 0;
    if (frame.size() > format::kFullHeaderSize) {
        bodyShown = frame.size() - format::kFullHeaderSize;
        if (bodyLength && *bodyLength >= 0) bodyShown = std::min(bodyShown, static_cast<std::size_t>(*bodyLength));
    }
    const unsigned char* body = frame.at(format::kFullHeaderSize);
    GuidFormatter guids;
    TimeFormatter times(timeStyleOf(args));

    if (json) {
        JsonRecord r("frame");
        r.add("file", path).add("offset", offset).add("file_size", fileSize);
        r.add("available", static_cast<std::int64_t>(frame.size()));
        // A missing field is written as null rather than left out, so the record has the same keys
        // however short the read was. Labels go through addLabel, which takes no key.
        const auto add = [&](const char* key, const Field& f) {
            if (!frame.has(f)) {
                if (f.kind == FieldKind::Label) {
                    r.addLabel(std::nullopt);
                } else {
                    r.addNull(key);
                }
                return;
            }
            const unsigned char* p = frame.at(f.offset);
            switch (f.kind) {
                case FieldKind::I8: r.add(key, std::int64_t{le::loadI8(p)}); break;
                case FieldKind::U8: r.add(key, std::int64_t{p[0]}); break;
                case FieldKind::I32:
                // The timestamp goes out as its raw number; its local time text follows under
                // "time".
                case FieldKind::Time: r.add(key, std::int64_t{le::loadI32(p)}); break;
                case FieldKind::Magic: r.add(key, std::int64_t{le::loadU32(p)}); break;
                case FieldKind::Guid: r.add(key, guids.format(p)); break;
                case FieldKind::Label: r.addLabel(FrameView::labelOf(p)); break;
                case FieldKind::Skipped: {
                    std::int64_t nonZero = 0;
                    for (std::size_t i = 0; i < f.size; ++i) nonZero += p[i] != 0 ? 1 : 0;
                    r.add(key, nonZero);
                    break;
                }
            }
        };
        add("magic", kFrameFields[0]);
        // Null means that fewer than four bytes were there to compare, false that they were there
        // and differ.
        if (frame.has(kFrameFields[0])) {
            r.addBool("magic_ok", le::loadU32(frame.at(0)) == format::kMagic);
        } else {
            r.addNull("magic_ok");
        }
        add("removed", kFrameFields[1]);
        add("length", kFrameFields[2]);
        // One key for each entry of kHeaderFields, in the same order; the loop below takes its
        // length from that table, so a field added there needs a key here.
        const char* keys[] = {"priority", "first_id", "byte17", "second_id", "timestamp", "int38",
                              "byte42", "label", "bytes299_nonzero", "byte555", "body_length"};
        for (std::size_t i = 0; i < std::size(kHeaderFields); ++i) add(keys[i], kHeaderFields[i]);
        // Null when the timestamp's bytes are missing, but an empty string when they are there and
        // cannot be converted to local time.
        r.add("time", frame.has(kHeaderFields[4])
                          ? std::optional<std::string>(times.format(le::loadI32(frame.at(kHeaderFields[4].offset))))
                          : std::nullopt);
        r.add("body_head_base64", base64(body, bodyShown));
        r.writeTo(console.out);
        return kExitOk;
    }

    std::FILE* out = console.out;
    std::fprintf(out, "file        %s (%s)\n", path.c_str(), byteCount(fileSize).c_str());
    std::fprintf(out, "offset      %" PRId64 " (0x%" PRIx64 "); %s read from here\n", offset,
                 static_cast<std::uint64_t>(offset), byteCount(static_cast<std::int64_t>(frame.size())).c_str());
    const auto printFields = [&](const char* title, const Field* fields, std::size_t count) {
        std::fprintf(out, "%s\n", title);
        for (std::size_t i = 0; i < count; ++i) {
            const Field& f = fields[i];
            // Printed positions are those in the file, not in the frame: a field at 5 in a frame
            // at 1000 is listed at 1005.
            const std::int64_t at = offset + static_cast<std::int64_t>(f.offset);
            if (!frame.has(f)) {
                std::fprintf(out, "  %10" PRId64 "  %-12s (missing: the file ends before %s)\n", at, f.name,
                             f.size == 1 ? "this byte" : ("these " + std::to_string(f.size) + " bytes").c_str());
                continue;
            }
            // At most four raw bytes are shown to keep the columns aligned; a 16-byte id shows its
            // first four and then " ...".
            std::string raw = hexBytes(frame.at(f.offset), std::min<std::size_t>(f.size, 4));
            if (f.size > 4) raw += " ...";
            std::fprintf(out, "  %10" PRId64 "  %-12s %-16s %s\n", at, f.name, raw.c_str(),
                         frame.valueText(f, guids, times).c_str());
        }
    };
    printFields("frame header (9 bytes)", kFrameFields, std::size(kFrameFields));
    if (frame.has(kFrameFields[2])) {
        const std::int32_t length = le::loadI32(frame.at(format::frame::kLength));
        // The length counts the bytes after the frame header: a frame at 1000 with length 600 puts
        // the next one at 1000 + 9 + 600 = 1609.
        const std::int64_t next = offset + static_cast<std::int64_t>(kH) + length;
        std::string notes;
        if (fileSize >= 0 && next > fileSize) notes += "; beyond the end of the file";
        // Happens for a negative length of -9 or less: -9 just cancels the header and leads back
        // to this same frame.
        if (next <= offset) notes += "; at or before this frame: a walk of the file ends here";
        if (!lengthHoldsMessageHeader(length)) {
            notes += "; length below 560: a peek of this frame answers an I/O error";
        }
        // Every note starts with "; ", so substr(2) drops the first separator and leaves those
        // between notes.
        std::fprintf(out, "  next frame at %" PRId64 "%s\n", next, notes.empty() ? "" : (" (" + notes.substr(2) + ")").c_str());
    }
    printFields("message header (560 bytes)", kHeaderFields, std::size(kHeaderFields));
    // A missing length and a negative one are both reported as not set; a length of 0 is a real,
    // empty body.
    if (bodyLength && *bodyLength >= 0) {
        std::fprintf(out, "body (first %zu of %s)\n", bodyShown, byteCount(*bodyLength).c_str());
    } else {
        std::fprintf(out, "body (first %s; no body length set)\n", byteCount(static_cast<std::int64_t>(bodyShown)).c_str());
    }
    // The dump's offsets are those of the file, in hexadecimal.
    std::fputs(hexDump(body, bodyShown, offset + static_cast<std::int64_t>(format::kFullHeaderSize)).c_str(), out);
    return kExitOk;
}

}  // namespace tavorne::cli
