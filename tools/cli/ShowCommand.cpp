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
#include "ReadBack.h"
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

// Chooses how the text output of show prints the body; the JSON output uses base64 whatever is
// chosen.
enum class BodyFormat { Hex, Text, Base64, Raw };

// A missing option means hex. An unknown word throws UsageError, and since runShow calls this
// before it opens the queue, a mistyped format fails without touching the files; it is checked
// under --json too.
BodyFormat parseFormat(const std::optional<std::string>& text) {
    if (!text || *text == "hex") return BodyFormat::Hex;
    if (*text == "text") return BodyFormat::Text;
    if (*text == "base64") return BodyFormat::Base64;
    if (*text == "raw") return BodyFormat::Raw;
    throw UsageError("--format must be hex, text, base64 or raw, not '" + *text + "'");
}

// The body bytes a peek with the body leaves in `message`, as TavPeek copies them.
std::string_view bodyOf(const Message& message) {
    // The result is a view into the message's own buffer, so it is valid only while the message
    // lives and its body is unchanged.
    const MemoryStreamBuf& buf = message.body.streamBuf();
    const std::int64_t unread = buf.validLength() - buf.getPos();
    // Going through uint32 turns a reported -1 into 4294967295, so the unread byte count becomes
    // the limit instead of a negative number.
    const auto reported = static_cast<std::int64_t>(static_cast<std::uint32_t>(reportedBodyLength(message)));
    // With 40 unread bytes and 16 reported the view has 16 bytes; with -1 reported it has all 40.
    // The floor of zero keeps a read position past the valid length from becoming a huge size_t.
    const std::int64_t n = std::max<std::int64_t>(0, std::min(unread, reported));
    return std::string_view(buf.data() + buf.getPos(), static_cast<std::size_t>(n));
}

// The frame header of the message's frame, read for display only.
std::optional<format::FrameHeader> readFrameHeader(const std::string& path, std::int64_t offset) {
    // Opens the file by itself, apart from the storage. An empty result means the file did not
    // open or the header could not be read; the text output then leaves out its frame line and the
    // JSON fields are null.
    FileHandle file = FrameReader(kReadOnlyAccess).open(path);
    if (!file.isOpen()) return std::nullopt;
    const FrameHeaders headers = FrameReader::readHeaders(file, offset);
    if (!headers.hasFrameHeader) return std::nullopt;
    return headers.frame;
}

// peekAtPosition with the body. The storage answers QERR_IO also when the memory for
// the body is refused; when the header reads and the file holds the whole body, the
// failure was memory: the room is made here (std::bad_alloc when it cannot be had) and
// the peek, which then needs none, runs again. Any other QERR_IO is damage.
std::int32_t peekWithBody(QStorage& storage, std::uint32_t position, Message& message) {
    const std::int32_t code = peekAtPosition(storage, position, true, message, kMessageAccess);
    if (code != QERR_IO) return code;
    // If the header alone cannot be read either, the body's memory was not the cause, so the first
    // code stands.
    if (peekAtPosition(storage, position, false, message, kMessageAccess) != TAV_OK) return code;
    const std::int32_t length = message.header.bodyLength();
    MemoryStreamBuf& body = message.body.streamBuf();
    // The buffer already had room for the body, so a refused allocation cannot explain the error.
    if (length <= body.capacity()) return code;
    const IndexEntry& entry = storage.index().entryAtPosition(static_cast<std::int32_t>(position));
    FileHandle file = FrameReader(kReadOnlyAccess).open(storage.segmentPath(entry.segment));
    // A file that does not open counts as size -1, which makes the difference below negative and
    // returns the original code.
    const std::int64_t fileSize = file.isOpen() ? file.size() : -1;
    // Compares the bytes after the full header with the stored length: 200 bytes left and a length
    // of 300 mean the body is cut off, which is damage and not a lack of memory.
    if (fileSize - entry.offset - static_cast<std::int64_t>(format::kFullHeaderSize) < length) return code;
    if (!body.grow(length)) throw std::bad_alloc();
    return peekAtPosition(storage, position, true, message, kMessageAccess);
}

// What a peek found, apart from the message and the storage, which stay with the caller. The index
// entry and path are copies.
struct Peeked {
    std::int32_t position = 0;
    IndexEntry entry;
    std::string path;
    // False when the message was obtained by its header alone; the caller must then not use the
    // body.
    bool bodyRead = false;
    std::string_view problem;  // readBackProblem of the message, or empty
};

// Opens the queue and peeks at position N (with the body, and without it when the body
// cannot be read). Throws CommandFailure for a damaged queue under --strict, a position
// past the end and an unreadable frame.
Peeked peekForCommand(const Arguments& args, Console& console, std::unique_ptr<QStorage>& owner,
                      Message& message, bool headerOnlyAllowed) {
    // The upper limit is the largest int32, so the later casts between int32 and uint32 keep the
    // value. A bad number is rejected before the queue is opened.
    const auto position = static_cast<std::int32_t>(
        parseNumber(args.positional()[1], 0, std::numeric_limits<std::int32_t>::max(), "the position N"));
    if (args.has("strict")) requireUndamaged(args.positional()[0], args, console);
    ToolReporter reporter(console, ToolReporter::showFor(args), console.err);
    // The storage is handed out through owner, so it outlives this function along with the message
    // read from it.
    owner = openQueue(args.positional()[0], reporter);
    noteUnwritable(args.positional()[0], args, console);
    Peeked p;
    p.position = position;
    // The header first: a body length below -1 is not read with the body, which would
    // only add the library's "Weird error here" line (the finding below says it).
    std::int32_t code = peekAtPosition(*owner, static_cast<std::uint32_t>(position), false, message, kMessageAccess);
    if (code == TAV_OK && message.header.bodyLength() >= -1) {
        code = peekWithBody(*owner, static_cast<std::uint32_t>(position), message);
    }
    // Handled before the index lookup below, because a position past the end has no entry to
    // fetch.
    if (code == QERR_END_OF_QUEUE) {
        throw CommandFailure(kExitNoMessage, "no message at position " + std::to_string(position) +
                                                 " (the queue holds " + std::to_string(owner->index().count()) +
                                                 " messages)");
    }
    p.entry = owner->index().entryAtPosition(position);
    p.path = owner->segmentPath(p.entry.segment);
    // Recorded before the header-only retry below overwrites code; otherwise a successful retry
    // would look like a body that was read.
    p.bodyRead = code == TAV_OK;
    // runShow allows this fallback so that it can still print the fields of a message whose body
    // is lost. runBody does not, and its QERR_IO goes on to the throw at the end.
    if (code == QERR_IO && headerOnlyAllowed) {
        code = peekAtPosition(*owner, static_cast<std::uint32_t>(position), false, message, kMessageAccess);
    }
    if (code == TAV_OK) {
        // Whether hosts read it back whole: reported as a finding, shown with the message.
        FileHandle file = FrameReader(kReadOnlyAccess).open(p.path);
        const FrameHeaders frame = FrameReader::readHeaders(file, p.entry.offset);
        // Compares the frame length, the stored body length and the file size. A finding here does
        // not fail the command: it is reported and kept in p.problem for the output.
        if (frame.hasFrameHeader) {
            p.problem = readBackProblem(frame.frame.length, message.header.bodyLength(), p.entry.offset, file.size());
        }
        if (!p.problem.empty()) {
            reporter.reportOwn(DamageRecord{p.path, p.entry.segment, p.entry.offset, std::string(p.problem)});
        }
    }
    // Reached with an error when the retry was not allowed or failed too, or when the peek gave
    // some other code. The entry was fetched above so that the message can name the file and
    // offset.
    if (code != TAV_OK) {
        throw CommandFailure(kExitDamage, "message " + std::to_string(position) + " cannot be read back from " +
                                              p.path + " at offset " + std::to_string(p.entry.offset) +
                                              " (code " + std::to_string(code) + "); see 'tavorne frame " + p.path +
                                              " " + std::to_string(p.entry.offset) + "'");
    }
    return p;
}

}  // namespace

// Prints the message in full first and fails afterwards: a body that cannot be read still gives
// all the header fields, then a CommandFailure with kExitDamage.
int runShow(const Arguments& args, Console& console) {
    const bool json = args.has("json");
    const BodyFormat bodyFormat = parseFormat(args.value("format"));
    Message message;
    std::unique_ptr<QStorage> owner;
    const Peeked p = peekForCommand(args, console, owner, message, true);

    const MessageHeader& h = message.header;
    GuidFormatter guids;
    TimeFormatter times(timeStyleOf(args));
    const std::string first(guids.format(h.firstGuid()));
    const std::string second(guids.format(h.secondGuid()));
    const std::string time = times.format(h.timestamp());
    const auto frame = readFrameHeader(p.path, p.entry.offset);
    // An owned copy, since bodyBytes below points into it. It stays empty when the body was not
    // read.
    const std::string body(p.bodyRead ? bodyOf(message) : std::string_view());
    const auto* bodyBytes = reinterpret_cast<const unsigned char*>(body.data());

    if (json) {
        JsonRecord r("message");
        r.add("position", std::int64_t{p.position}).add("priority", std::int64_t{h.priority()});
        r.add("first_id", first).add("second_id", second).add("time", time);
        r.add("timestamp", std::int64_t{h.timestamp()});
        // The reported length is widened as unsigned, while header_body_length further down keeps
        // the sign of the stored value, so a stored -1 stays visible there.
        r.add("body_length", std::int64_t{static_cast<std::uint32_t>(reportedBodyLength(message))});
        r.addLabel(h.labelString());
        r.add("segment", std::int64_t{p.entry.segment}).add("file", fileNameOf(p.path));
        // Both tests are needed: a body may have been read although the frame check found a
        // problem with it.
        r.add("offset", std::int64_t{p.entry.offset}).addBool("readable", p.problem.empty() && p.bodyRead);
        r.add("problem", p.problem.empty() ? std::nullopt : std::optional<std::string>(p.problem));
        r.add("byte17", std::int64_t{h.byte17()}).add("int38", std::int64_t{h.int38()});
        r.add("header_body_length", std::int64_t{h.bodyLength()});
        r.add("frame_magic", frame ? std::optional<std::int64_t>(frame->magic) : std::nullopt);
        r.add("frame_removed", frame ? std::optional<std::int64_t>(frame->removed) : std::nullopt);
        r.add("frame_length", frame ? std::optional<std::int64_t>(frame->length) : std::nullopt);
        r.add("path", p.path);
        if (p.bodyRead) {
            r.add("body_base64", base64(bodyBytes, body.size()));
        } else {
            // Null sets a body that could not be read apart from an empty one, which gives an
            // empty string.
            r.addNull("body_base64");
        }
        r.writeTo(console.out);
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
        // The raw timestamp follows in brackets, so the value is still shown when the formatter
        // returns no text.
        std::fprintf(out, "time          %s (%" PRId32 ")\n", time.empty() ? "-" : time.c_str(), h.timestamp());
        std::fprintf(out, "int38         %" PRId32 "\n", h.int38());
        std::fprintf(out, "label         %s\n", quotedText(h.labelString()).c_str());
        std::fprintf(out, "body length   %" PRIu32 " (stored %" PRId32 ")\n",
                     static_cast<std::uint32_t>(reportedBodyLength(message)), h.bodyLength());
        if (!p.problem.empty()) {
            // The view is printed with an explicit length because a string_view need not end in a
            // zero byte.
            std::fprintf(out, "problem       %.*s (%s)\n", static_cast<int>(p.problem.size()), p.problem.data(),
                         damageMeaning(p.problem));
        }
        if (!p.bodyRead) {
            std::fprintf(out, "body          (cannot be read back: the file does not hold it)\n");
        } else {
            std::fprintf(out, "body          %zu bytes\n", body.size());
            switch (bodyFormat) {
                case BodyFormat::Hex:
                    std::fputs(hexDump(bodyBytes, body.size()).c_str(), out);
                    break;
                case BodyFormat::Text:
                    std::fputs(escapedText(body).c_str(), out);
                    // Ends the output line unless the body's own last byte is a newline. An empty
                    // body prints nothing at all.
                    if (!body.empty() && body.back() != '\n') std::fputc('\n', out);
                    break;
                case BodyFormat::Base64:
                    std::fprintf(out, "%s\n", base64(bodyBytes, body.size()).c_str());
                    break;
                case BodyFormat::Raw:
                    // Written by length, so zero bytes inside the body do not end it, and no
                    // newline is added.
                    std::fwrite(body.data(), 1, body.size(), out);
                    break;
            }
        }
    }
    if (!p.bodyRead) {
        // Pushes the fields out before the exception, so they are not still buffered when the
        // error is reported.
        std::fflush(console.out);
        throw CommandFailure(kExitDamage, "the body of message " + std::to_string(p.position) +
                                              " cannot be read back from " + p.path);
    }
    return kExitOk;
}

// Writes the body and nothing else. Passing false for headerOnlyAllowed makes an unreadable body
// throw before any output, so a reader of the output does not mistake a failure for an empty body.
int runBody(const Arguments& args, Console& console) {
    const bool json = args.has("json");
    Message message;
    std::unique_ptr<QStorage> owner;
    const Peeked p = peekForCommand(args, console, owner, message, false);
    // Not copied: message lives until the end of the function and is not changed after this.
    const std::string_view body = bodyOf(message);
    if (json) {
        JsonRecord("body")
            .add("position", std::int64_t{p.position})
            .add("body_length", static_cast<std::int64_t>(body.size()))
            .add("body_base64", base64(reinterpret_cast<const unsigned char*>(body.data()), body.size()))
            .writeTo(console.out);
    } else {
        // Exact bytes with no newline added, so the output can be redirected to a file unchanged.
        std::fwrite(body.data(), 1, body.size(), console.out);
    }
    return kExitOk;
}

}  // namespace tavorne::cli
