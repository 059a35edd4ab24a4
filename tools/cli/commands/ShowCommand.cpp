// tavorne show DIR N: every header field of the n-th message and its body.
#include <cinttypes>
#include <limits>
#include <new>

#include "ByteText.h"
#include "Commands.h"
#include "ExitCode.h"
#include "GuidText.h"
#include "JsonRecord.h"
#include "QueueAccess.h"
#include "ShownMessage.h"
#include "StrictCheck.h"
#include "TimeText.h"
#include "ToolReporter.h"
#include "UsageError.h"
#include "WriteAccess.h"
#include "api/PeekRendering.h"
#include "storage/FrameReader.h"
#include "storage/PeekSequence.h"
#include "support/FileHandle.h"
#include "support/SegmentFormat.h"
#include "tavorne/tavorne.h"

namespace tavorne::cli {

namespace {

// How `show` prints the body in its text output; the JSON record is built without it.
enum class BodyFormat { Hex, Text, Base64, Raw };

// No --format means hex. Names must match exactly, case included: "HEX" is a usage error.
BodyFormat parseFormat(const std::optional<std::string>& text) {
    if (!text || *text == "hex") return BodyFormat::Hex;
    if (*text == "text") return BodyFormat::Text;
    if (*text == "base64") return BodyFormat::Base64;
    if (*text == "raw") return BodyFormat::Raw;
    throw UsageError("--format must be hex, text, base64 or raw, not '" + *text + "'");
}

// Opens the queue and peeks at position N (with the body, and without it when the body
// cannot be read). Throws CommandFailure for a damaged queue under --strict, a position
// past the end and an unreadable frame.
ShownMessage peekForCommand(const Arguments& args, Console& console, std::unique_ptr<QStorage>& owner,
                            Message& message, bool headerOnlyAllowed) {
    // The bounds handed to parseNumber are those of int32_t, so a number within them loses nothing
    // in the cast.
    const auto position = static_cast<std::int32_t>(
        parseNumber(args.positional()[1], 0, std::numeric_limits<std::int32_t>::max(), "the position N"));
    // Done before the queue is opened for the peek, so under --strict a damaged queue ends the
    // command before any message is looked up.
    if (args.has("strict")) requireUndamaged(args.positional()[0], args, console);
    ToolReporter reporter(console, ToolReporter::showFor(args), console.err);
    // The storage goes to the caller's pointer, which keeps the queue open after this function
    // returns, while the caller works with the result.
    owner = openQueue(args.positional()[0], reporter);
    noteUnwritable(args.positional()[0], args, console);
    return peekShown(*owner, position, message, headerOnlyAllowed, reporter);
}

}  // namespace

// Prints what could be read before it reports a body that could not: the header rows or the JSON
// record come out first, and the failure is thrown at the end.
int runShow(const Arguments& args, Console& console) {
    const bool json = args.has("json");
    // Parsed first, so a wrong --format is reported without opening the queue, with --json as
    // well.
    const BodyFormat bodyFormat = parseFormat(args.value("format"));
    Message message;
    std::unique_ptr<QStorage> owner;
    const ShownMessage p = peekForCommand(args, console, owner, message, true);

    const MessageHeader& h = message.header;
    GuidFormatter guids;
    TimeFormatter times(timeStyleOf(args));
    // Each id is copied into a string of its own, so the second format() call cannot disturb the
    // first.
    const std::string first(guids.format(h.firstGuid()));
    const std::string second(guids.format(h.secondGuid()));
    const std::string time = times.format(h.timestamp());
    // May come back empty; the frame row is then left out and the rest is printed as usual.
    const auto frame = shownFrameHeader(p.path, p.entry.offset);
    // shownBody() is asked only when the body was read; otherwise `body` is empty. `bodyBytes`
    // points into this string, which therefore must not change while the pointer is in use.
    const std::string body(p.bodyRead ? shownBody(message) : std::string_view());
    const auto* bodyBytes = reinterpret_cast<const unsigned char*>(body.data());

    if (json) {
        shownRecord(p, message, times).writeTo(console.out);
    } else {
        std::FILE* out = console.out;
        std::fprintf(out, "position      %" PRId32 "\n", p.position);
        std::fprintf(out, "file          %s\n", p.path.c_str());
        std::fprintf(out, "segment       %" PRId32 "\n", p.entry.segment);
        std::fprintf(out, "offset        %" PRId32 "\n", p.entry.offset);
        if (frame) {
            std::fprintf(out, "frame         magic 0x%08" PRIx32 ", removed %u, length %" PRId32 "\n", frame->magic,
                         static_cast<unsigned>(frame->removed), frame->length);
        }
        std::fprintf(out, "priority      %" PRId32 "\n", h.priority());
        std::fprintf(out, "first id      %s\n", first.c_str());
        std::fprintf(out, "byte17        %" PRId32 "\n", h.byte17());
        std::fprintf(out, "second id     %s\n", second.c_str());
        // A timestamp that formats to nothing shows as "-", with the raw number still beside it.
        std::fprintf(out, "time          %s (%" PRId32 ")\n", time.empty() ? "-" : time.c_str(), h.timestamp());
        std::fprintf(out, "int38         %" PRId32 "\n", h.int38());
        std::fprintf(out, "label         %s\n", quotedText(h.labelString()).c_str());
        // The reported length is printed unsigned and the stored one signed: a reported -1 would
        // read 4294967295, a stored -1 reads -1.
        std::fprintf(out, "body length   %" PRIu32 " (stored %" PRId32 ")\n",
                     static_cast<std::uint32_t>(reportedBodyLength(message)), h.bodyLength());
        if (p.problem != FrameProblem::None) {
            std::fprintf(out, "problem       %s (%s)\n", frameProblemName(p.problem), frameProblemMeaning(p.problem));
        }
        if (!p.bodyRead) {
            std::fprintf(out, "body          (cannot be read back: the file does not hold it)\n");
        } else {
            // The size of the bytes at hand, which need not equal either length in the row above.
            std::fprintf(out, "body          %zu bytes\n", body.size());
            switch (bodyFormat) {
                case BodyFormat::Hex:
                    std::fputs(hexDump(bodyBytes, body.size()).c_str(), out);
                    break;
                case BodyFormat::Text:
                    std::fputs(escapedText(body).c_str(), out);
                    // Ends the output with a newline unless the body brings its own: "hi" gets
                    // one, "hi\n" does not, and an empty body adds nothing.
                    if (!body.empty() && body.back() != '\n') std::fputc('\n', out);
                    break;
                case BodyFormat::Base64:
                    std::fprintf(out, "%s\n", base64(bodyBytes, body.size()).c_str());
                    break;
                case BodyFormat::Raw:
                    // Written by length, so zero bytes in the body do not cut it short, and no
                    // newline is added.
                    std::fwrite(body.data(), 1, body.size(), out);
                    break;
            }
        }
    }
    // Applies to JSON output as well: the record is complete, yet the status is kExitDamage, so a
    // script need not inspect the record to notice.
    if (!p.bodyRead) {
        // Puts the buffered rows out before the exception leads to an error message, so the two
        // appear in that order.
        std::fflush(console.out);
        throw CommandFailure(kExitDamage, "the body of message " + std::to_string(p.position) +
                                              " cannot be read back from " + p.path);
    }
    return kExitOk;
}

// Writes the body and nothing else, so the output can go straight into a file. It passes false for
// headerOnlyAllowed where runShow() passes true: a header without its body is of no use here, and
// there is no bodyRead test below because this relies on peekShown() to throw in that case.
int runBody(const Arguments& args, Console& console) {
    const bool json = args.has("json");
    Message message;
    std::unique_ptr<QStorage> owner;
    const ShownMessage p = peekForCommand(args, console, owner, message, false);
    // A view, not a copy: it stays valid only as long as `message` is alive and unchanged.
    const std::string_view body = shownBody(message);
    if (json) {
        JsonRecord("body")
            .add("position", std::int64_t{p.position})
            .add("body_length", static_cast<std::int64_t>(body.size()))
            .add("body_base64", base64(reinterpret_cast<const unsigned char*>(body.data()), body.size()))
            .writeTo(console.out);
    } else {
        std::fwrite(body.data(), 1, body.size(), console.out);
    }
    return kExitOk;
}

}  // namespace tavorne::cli
