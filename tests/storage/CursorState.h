// What the cursor operations leave behind in a storage, as text that tests compare:
// the handle id counter, the registry (ids and positions), the cursor table (ids,
// handle ids, positions) and the id the next cursor would get; and TavPeek's sequence
// spelt out as the storage's four public operations, to compare the peek sequence with.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "api/PeekVerdict.h"
#include "QStorageTestAccess.h"
#include "storage/QStorage.h"
#include "support/Message.h"
#include "support/SegmentFormat.h"
#include "tavorne/tavorne.h"

namespace tavorne::testing {

// Read while no operation of the storage runs on another thread.
inline std::string cursorState(QStorage& s) {
    MessageIndex& index = QStorageTestAccess::index(s);
    std::ostringstream out;
    out << "next handle id " << index.nextHandleId() << "; registry";
    for (const std::int32_t id : index.registeredIds()) out << ' ' << id << "->" << index.positionOf(id);
    out << "; cursors";
    for (const auto& [id, handle] : QStorageTestAccess::cursors(s).cursors()) {
        out << ' ' << id << ":" << handle.id() << "->" << index.positionOf(handle.id());
    }
    out << "; next cursor id " << QStorageTestAccess::nextCursorId(s);
    return out.str();
}

// createCursor, advanceCursor(n), peekCursor and deleteCursor in turn: the first
// non-zero code of advance or peek, or 0.
inline std::int32_t peekByFourOperations(QStorage& s, std::uint32_t n, bool withBody, Message& message) {
    std::int32_t id = -1;
    EXPECT_EQ(s.createCursor(id), TAV_OK);
    std::int32_t r = s.advanceCursor(id, n);
    if (r == TAV_OK) r = peekResult(s.peekCursor(withBody, id, message));
    EXPECT_EQ(s.deleteCursor(id), TAV_OK);
    return r;
}

inline std::string headerBytes(const Message& m) {
    return std::string(reinterpret_cast<const char*>(m.header.data()), format::kMessageHeaderSize);
}

}  // namespace tavorne::testing
