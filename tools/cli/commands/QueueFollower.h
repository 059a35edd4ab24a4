// `tavorne list --follow`: after the listing, the messages that appear in the queue
// directory, printed as list rows in the order they were written (segment files in
// number order, frames in file order): frames appended to the segment files, and the
// frames of new segment files. A segment file that is truncated, deleted or replaced
// (another file under its name) is reported on standard error and followed on: after
// the cut, not at all, or from its start. Stops on a request to stop (SIGINT,
// SIGTERM), with exit status 0.
//
// A followed message is not in the index the listing came from, so it has no position
// (TavPeek's n) yet: its row shows "+N", the N-th message followed, and its JSON record
// "position": null and "followed": N. Its place in the queue is known only when the
// queue is opened again (by priority, it may well come before messages listed earlier).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "Console.h"
#include "ListRows.h"
#include "MessageSelection.h"
#include "ToolReporter.h"
#include "storage/QStorage.h"

namespace tavorne::cli {

class QueueFollower {
public:
    // `storage` is the queue as the listing opened it; messages it indexed are never
    // printed again. Damage already in `reporter` is not reported again.
    QueueFollower(const std::string& directory, const QStorage& storage, const MessageFilter& filter,
                  RowPrinter& printer, ToolReporter& reporter, ToolReporter::Show show, Console& console);

    // Follows until a request to stop. `intervalMilliseconds`: how often the files are
    // looked at without a notification (with `poll`, the only way).
    void run(std::int64_t intervalMilliseconds, bool poll);

private:
    struct Tracked {
        std::string path;
        std::optional<std::uint64_t> identity;
        std::int64_t next = 0;   // where the next frame starts
        std::int64_t size = -1;  // when last looked at; -1 not yet
        bool stalled = false;   // damage met at `next`: nothing more is read until the file changes
    };

    void startFrom(const QStorage& storage);
    void pass();
    void follow(std::int32_t segment, Tracked& t, HeaderReader& reader);
    void event(const Tracked& t, const char* kind, const std::string& text, std::int64_t size);
    void damage(const Tracked& t, std::int32_t segment, DamageKind kind);

    std::string directory_;
    const QStorage& storage_;
    const MessageFilter& filter_;
    RowPrinter& printer_;
    ToolReporter& reporter_;
    ToolReporter::Show show_;
    Console& console_;
    std::map<std::int32_t, Tracked> files_;
    std::int64_t followed_ = 0;
};

}  // namespace tavorne::cli
