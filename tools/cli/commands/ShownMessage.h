// One message read for `tavorne show` and `tavorne body` (and the web view's message
// page): peeked at its position with the body as hosts read it, with its index entry,
// its file, whether its body was read, and whether it reads back whole; and its JSON
// "message" record as show --json writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "JsonRecord.h"
#include "TimeText.h"
#include "ToolReporter.h"
#include "support/Message.h"
#include "index/IndexEntry.h"
#include "storage/FrameVerdict.h"
#include "storage/QStorage.h"
#include "support/SegmentFormat.h"

namespace tavorne::cli {

struct ShownMessage {
    std::int32_t position = 0;
    IndexEntry entry;
    std::string path;
    bool bodyRead = false;
    // How hosts read the message back, judged from its frame (FrameVerdict.h): None, or
    // a problem whose damage kind is reported (FrameTooShort, BodyLengthNegative,
    // BodyBeyondEnd, BodyOverrunsFrame).
    FrameProblem problem = FrameProblem::None;
};

// Peeks at `position` of `storage` into `message`: with the body, and without it when
// the body cannot be read and `headerOnlyAllowed`. A message that does not read back
// whole is reported to `reporter`. Throws CommandFailure with kExitNoMessage for a
// position past the end and kExitDamage for an unreadable frame.
ShownMessage peekShown(QStorage& storage, std::int32_t position, Message& message, bool headerOnlyAllowed,
                       ToolReporter& reporter);

// The body bytes a peek with the body leaves in `message`, as TavPeek copies them.
std::string_view shownBody(const Message& message);

// The frame header of the message's frame, read for display only.
std::optional<format::FrameHeader> shownFrameHeader(const std::string& path, std::int64_t offset);

// The "message" record of show --json.
JsonRecord shownRecord(const ShownMessage& shown, const Message& message, TimeFormatter& times);

}  // namespace tavorne::cli
