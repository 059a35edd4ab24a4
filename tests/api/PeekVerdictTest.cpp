// What a host sees of each verdict: the result code, and the diagnostic line exactly
// when the body could not be given its place, never for a peek that did not reach its
// frame.
#include "api/PeekVerdict.h"

#include <gtest/gtest.h>

#include <string>

#include "tavorne/tavorne.h"

namespace tavorne {
namespace {

struct MappingCase {
    PeekOutcome outcome;
    std::int32_t code;
    bool line;
};

TEST(PeekVerdict, EveryVerdictHasItsCodeAndLine) {
    const MappingCase cases[] = {
        {{TAV_OK, FrameProblem::None}, TAV_OK, false},
        {{TAV_OK, FrameProblem::NotOpened}, QERR_IO, false},
        {{TAV_OK, FrameProblem::SharingOrAccess}, QERR_IO, false},
        {{TAV_OK, FrameProblem::ReadError}, QERR_IO, false},
        {{TAV_OK, FrameProblem::ShortHeader}, QERR_IO, false},
        {{TAV_OK, FrameProblem::FrameTooShort}, QERR_IO, false},
        {{TAV_OK, FrameProblem::ChangedSinceOpen}, QERR_IO, false},
        {{TAV_OK, FrameProblem::BodyLengthNegative}, TAV_OK, true},
        {{TAV_OK, FrameProblem::BodyBeyondEnd}, QERR_IO, false},
        {{TAV_OK, FrameProblem::BodyOverrunsFrame}, TAV_OK, false},
        {{TAV_OK, FrameProblem::BodyCutShort}, QERR_IO, false},
        {{TAV_OK, FrameProblem::BodyNotPlaced}, TAV_OK, true},
        {{TAV_OK, FrameProblem::NoMemory}, QERR_IO, false},
        // The cursor work's code passes on unchanged, with no line.
        {{QERR_END_OF_QUEUE, FrameProblem::None}, QERR_END_OF_QUEUE, false},
        {{QERR_BAD_POSITION, FrameProblem::BodyLengthNegative}, QERR_BAD_POSITION, false},
        {{QERR_NO_CURSOR, FrameProblem::None}, QERR_NO_CURSOR, false},
    };
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(frameProblemName(c.outcome.frame));
        EXPECT_EQ(peekResultCode(c.outcome), c.code);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(peekResult(c.outcome), c.code);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  c.line ? "QStorage::peekCursor: Weird error here\n" : "");
        ::testing::internal::CaptureStderr();
        (void)peekResultCode(c.outcome);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "peekResultCode writes nothing";
    }
}

}  // namespace
}  // namespace tavorne
