/*
 * Reads one message for display and turns it into a JSON record. peekShown peeks the header, then
 * the body, judges the frame in the segment file and returns what it learned; the header and body
 * themselves stay in the caller's Message. shownBody and shownRecord must therefore get the same
 * Message that peekShown filled, before another peek reuses it. The frame header is read from the
 * file separately from the peek, so it can be shown even for a frame with a problem.
 */
#include "ShownMessage.h"

#include <algorithm>
#include <new>

#include "ByteText.h"
#include "ExitCode.h"
#include "GuidText.h"
#include "QueueAccess.h"
#include "UsageError.h"
#include "api/PeekRendering.h"
#include "api/PeekVerdict.h"
#include "storage/FrameReader.h"
#include "storage/FrameVerdict.h"
#include "storage/PeekSequence.h"
#include "support/FileHandle.h"
#include "tavorne/tavorne.h"

namespace tavorne::cli {

namespace {

// peekAtPosition with the body, answered as hosts are answered. A verdict of NoMemory is
// memory, not damage: the room is made here (std::bad_alloc when it cannot be had) and
// the peek, which then needs none, runs again. Any other refusal is damage.
std::int32_t peekWithBody(QStorage& storage, std::uint32_t position, Message& message) {
    PeekOutcome outcome = peekAtPosition(storage, position, true, message, kMessageAccess);
    // A code of TAV_OK does not yet mean that the body was read: the frame verdict beside it can
    // still refuse. There is one retry only; whatever the second peek answers goes through
    // peekResult.
    if (outcome.code == TAV_OK && outcome.frame == FrameProblem::NoMemory) {
        if (!message.body.streamBuf().grow(message.header.bodyLength())) throw std::bad_alloc();
        outcome = peekAtPosition(storage, position, true, message, kMessageAccess);
    }
    return peekResult(outcome);
}

// The header alone, answered as hosts are answered.
std::int32_t peekHeader(QStorage& storage, std::uint32_t position, Message& message) {
    return peekResult(peekAtPosition(storage, position, false, message, kMessageAccess));
}

}  // namespace

// The view points into the message's own buffer, so it holds only while that message is neither
// changed nor destroyed. Its length is the smaller of the bytes left after the read position and
// the reported length: with 120 valid bytes, position 20 and a reported 64 it is 64 bytes, and
// with a reported 500 it is 100.
std::string_view shownBody(const Message& message) {
    const MemoryStreamBuf& buf = message.body.streamBuf();
    const std::int64_t unread = buf.validLength() - buf.getPos();
    // Going through the unsigned type turns a reported -1 into 4294967295, so a negative length
    // never wins the minimum and the unread bytes decide.
    const auto reported = static_cast<std::int64_t>(static_cast<std::uint32_t>(reportedBodyLength(message)));
    // The floor of 0 keeps a read position beyond the valid bytes from becoming a huge size_t
    // below.
    const std::int64_t n = std::max<std::int64_t>(0, std::min(unread, reported));
    return std::string_view(buf.data() + buf.getPos(), static_cast<std::size_t>(n));
}

// Opens the file anew on each call. An unopenable file and a missing frame header give the same
// empty result, and the header comes back as read, without a verdict on its values.
std::optional<format::FrameHeader> shownFrameHeader(const std::string& path, std::int64_t offset) {
    FileHandle file = FrameReader(kReadOnlyAccess).open(path);
    if (!file.isOpen()) return std::nullopt;
    const FrameHeaders headers = FrameReader::readHeaders(file, offset);
    if (!headers.hasFrameHeader) return std::nullopt;
    return headers.frame;
}

ShownMessage peekShown(QStorage& storage, std::int32_t position, Message& message, bool headerOnlyAllowed,
                       ToolReporter& reporter) {
    ShownMessage p;
    p.position = position;
    // The header first: a body length below -1 is not read with the body, which would
    // only add the library's "Weird error here" line (the finding below says it).
    std::int32_t code = peekHeader(storage, static_cast<std::uint32_t>(position), message);
    // A header length of -1 still gets the body peek; with -2 the header's own TAV_OK stands.
    if (code == TAV_OK && message.header.bodyLength() >= -1) {
        code = peekWithBody(storage, static_cast<std::uint32_t>(position), message);
    }
    // Must come before the index lookup below, since a position past the end has no entry to look
    // up.
    if (code == QERR_END_OF_QUEUE) {
        throw CommandFailure(kExitNoMessage, "no message at position " + std::to_string(position) +
                                                 " (the queue holds " + std::to_string(storage.index().count()) +
                                                 " messages)");
    }
    p.entry = storage.index().entryAtPosition(position);
    p.path = storage.segmentPath(p.entry.segment);
    // Set before the retry below, which can turn the code back into TAV_OK: a message shown by its
    // header alone keeps bodyRead false.
    p.bodyRead = code == TAV_OK;
    // QERR_IO is the one refusal that falls back to the header; other codes go on to the throw at
    // the end.
    if (code == QERR_IO && headerOnlyAllowed) {
        code = peekHeader(storage, static_cast<std::uint32_t>(position), message);
    }
    // Also reached after the header-only retry, so the reason why a body could not be read is
    // still judged and reported.
    if (code == TAV_OK) {
        // Whether hosts read it back whole: reported as a finding, shown with the message.
        FileHandle file = FrameReader(kReadOnlyAccess).open(p.path);
        const FrameHeaders frame = FrameReader::readHeaders(file, p.entry.offset);
        // Without a frame header there is nothing to judge, and the problem stays None.
        if (frame.hasFrameHeader) {
            p.problem = judgeReadHeaders(frame.frame.length, message.header.bodyLength(), p.entry.offset, file.size());
        }
        // Problems without a damage kind stay in the result but are not reported.
        if (const std::optional<DamageKind> kind = damageKindOf(p.problem)) {
            reporter.reportOwn(DamageRecord{p.path, p.entry.segment, p.entry.offset, *kind});
        }
    }
    // Tests the code of the last peek, so a successful header-only retry does not end here.
    if (code != TAV_OK) {
        throw CommandFailure(kExitDamage, "message " + std::to_string(position) + " cannot be read back from " +
                                              p.path + " at offset " + std::to_string(p.entry.offset) +
                                              " (code " + std::to_string(code) + "); see 'tavorne frame " + p.path +
                                              " " + std::to_string(p.entry.offset) + "'");
    }
    return p;
}

JsonRecord shownRecord(const ShownMessage& p, const Message& message, TimeFormatter& times) {
    const MessageHeader& h = message.header;
    GuidFormatter guids;
    // Both texts are copied into strings of their own, so the second call on the same formatter
    // cannot disturb the first.
    const std::string first(guids.format(h.firstGuid()));
    const std::string second(guids.format(h.secondGuid()));
    const std::string time = times.format(h.timestamp());
    const auto frame = shownFrameHeader(p.path, p.entry.offset);
    const std::string_view body = p.bodyRead ? shownBody(message) : std::string_view();
    JsonRecord r("message");
    r.add("position", std::int64_t{p.position}).add("priority", std::int64_t{h.priority()});
    r.add("first_id", first).add("second_id", second).add("time", time);
    r.add("timestamp", std::int64_t{h.timestamp()});
    // Written unsigned, whereas header_body_length below keeps its sign: a reported length of -1
    // appears here as 4294967295, a header length of -1 there as -1.
    r.add("body_length", std::int64_t{static_cast<std::uint32_t>(reportedBodyLength(message))});
    r.addLabel(h.labelString());
    r.add("segment", std::int64_t{p.entry.segment}).add("file", fileNameOf(p.path));
    // Both conditions are needed: a frame may be judged without a problem although the peek did
    // not deliver its body.
    r.add("offset", std::int64_t{p.entry.offset}).addBool("readable", p.problem == FrameProblem::None && p.bodyRead);
    r.add("problem", p.problem == FrameProblem::None ? std::nullopt
                                                     : std::optional<std::string>(frameProblemName(p.problem)));
    r.add("byte17", std::int64_t{h.byte17()}).add("int38", std::int64_t{h.int38()});
    r.add("header_body_length", std::int64_t{h.bodyLength()});
    // The three frame fields are present or absent together, depending on whether the file yielded
    // a frame header.
    r.add("frame_magic", frame ? std::optional<std::int64_t>(frame->magic) : std::nullopt);
    r.add("frame_removed", frame ? std::optional<std::int64_t>(frame->removed) : std::nullopt);
    r.add("frame_length", frame ? std::optional<std::int64_t>(frame->length) : std::nullopt);
    r.add("path", p.path);
    // Null means that the body was not read; an empty body that was read is encoded like any
    // other, so the two stay distinct.
    if (p.bodyRead) {
        r.add("body_base64", base64(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
    } else {
        r.addNull("body_base64");
    }
    return r;
}

}  // namespace tavorne::cli
