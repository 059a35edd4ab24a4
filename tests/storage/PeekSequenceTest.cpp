// The peek sequence that TavPeek and the tool share: every outcome leaves the cursor
// table as it was, and either kind of open reads the same message.
#include "storage/PeekSequence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "SegmentWriter.h"
#include "storage/StorageOpener.h"
#include "tavorne/tavorne.h"

namespace tavorne {
namespace {

using testing::QueueDir;
using testing::SegmentWriter;
using testing::seededFrame;

class QuietReporter final : public DamageReporter {
public:
    void report(const Damage&) override {}
};

struct SequenceCase {
    const char* what;
    std::uint32_t n;
    std::int32_t code;
    std::int32_t priority;  // of the message read, when code is 0
};

TEST(PeekSequence, EveryOutcomeDeletesItsCursor) {
    const QueueDir dir;
    SegmentWriter w;
    w.add(seededFrame(1, 1, 8));
    w.add(seededFrame(2, 9, 8));
    const std::size_t cut = w.add(seededFrame(3, -4, 2000));
    w.truncateTo(cut + 600);  // the lowest priority's body is cut short
    dir.write(1, w);
    QuietReporter quiet;
    const auto storage = openStorage(dir.str().c_str(), quiet);
    ASSERT_EQ(storage->index().count(), 3);

    const SequenceCase cases[] = {
        {"head", 0, TAV_OK, 9},
        {"second", 1, TAV_OK, 1},
        {"body cut short", 2, QERR_IO, 0},
        {"past the end", 3, QERR_END_OF_QUEUE, 0},
        {"far past the end", 0xFFFFFFFFu, QERR_END_OF_QUEUE, 0},
    };
    for (const SequenceCase& c : cases) {
        for (const auto access : {FileHandle::Access::Read, FileHandle::Access::ReadWrite}) {
            Message message;
            EXPECT_EQ(peekAtPosition(*storage, c.n, true, message, access), c.code) << c.what;
            EXPECT_EQ(storage->cursors().size(), 0u) << c.what;
            if (c.code == TAV_OK) {
                EXPECT_EQ(message.header.priority(), c.priority) << c.what;
            }
            PeekedMessage copy;
            EXPECT_EQ(peekAtPosition(*storage, c.n, true, copy, access), c.code) << c.what;
            EXPECT_EQ(storage->cursors().size(), 0u) << c.what;
        }
    }
}

}  // namespace
}  // namespace tavorne
