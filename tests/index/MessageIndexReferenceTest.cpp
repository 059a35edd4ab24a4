// MessageIndex against the plain algorithm it must equal: one flat array searched back
// from its end, an ordered registry from id to position with one shift pass per insert,
// and a counter that hands out ids one by one. Both run the same random operations;
// after every step the entries in order, the registry (ids and positions) and the next
// handle id must be identical.
#include "index/MessageIndex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace tavorne {
namespace {

class ReferenceIndex {
public:
    static constexpr std::int32_t kHead = 1;
    static constexpr std::int32_t kEnd = 3;

    ReferenceIndex() {
        // Transient 0 at 0, head copied from it, transient 2 at 0, end copied from it.
        registry_[0] = 0;
        registry_[static_cast<std::uint32_t>(takeId())] = 0;
        registry_.erase(0);
        const std::int32_t transient = takeId();
        registry_[static_cast<std::uint32_t>(transient)] = 0;
        registry_[static_cast<std::uint32_t>(takeId())] = 0;
        registry_.erase(static_cast<std::uint32_t>(transient));
    }

    std::int32_t insert(const IndexEntry& entry) {
        std::size_t k = entries_.size();
        while (k > 0 && entries_[k - 1].priority < entry.priority) {
            --k;
        }
        entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(k), entry);
        const auto newCount = static_cast<std::uint32_t>(entries_.size());
        for (auto it = registry_.begin(); it != registry_.end();) {
            auto position = static_cast<std::uint32_t>(it->second);
            if (position >= k) {
                ++position;
            }
            it->second = static_cast<std::int32_t>(position);
            if (position > newCount) {
                it = registry_.erase(it);
            } else {
                ++it;
            }
        }
        const std::int32_t id = takeId();
        registry_[static_cast<std::uint32_t>(id)] = static_cast<std::int32_t>(k);
        return id;
    }

    // A copy of `id`: a fresh id at its position, or -1 when `id` is not registered.
    std::int32_t copy(std::int32_t id) {
        const auto it = registry_.find(static_cast<std::uint32_t>(id));
        if (id == -1 || it == registry_.end()) {
            return -1;
        }
        const std::int32_t position = it->second;
        const std::int32_t fresh = takeId();
        registry_[static_cast<std::uint32_t>(fresh)] = position;
        return fresh;
    }

    // `target` follows `source`; returns the target's id afterwards.
    std::int32_t assign(std::int32_t target, std::int32_t source) {
        const auto it = registry_.find(static_cast<std::uint32_t>(source));
        if (source != -1 && it != registry_.end()) {
            const std::int32_t position = it->second;
            const std::int32_t id = target != -1 ? target : takeId();
            registry_[static_cast<std::uint32_t>(id)] = position;
            return id;
        }
        release(target);
        return -1;
    }

    void release(std::int32_t id) {
        if (id != -1) {
            registry_.erase(static_cast<std::uint32_t>(id));
        }
    }

    // One step as a cursor takes it: none at the end.
    void advance(std::int32_t id) {
        const auto it = registry_.find(static_cast<std::uint32_t>(id));
        if (id != -1 && it != registry_.end() && it->second < count()) {
            ++it->second;
        }
    }

    void head() { registry_[kHead] = 0; }
    void end() { registry_[kEnd] = count(); }

    std::int32_t count() const { return static_cast<std::int32_t>(entries_.size()); }
    const std::vector<IndexEntry>& entries() const { return entries_; }
    const std::map<std::uint32_t, std::int32_t>& registry() const { return registry_; }
    std::int32_t nextId() const { return next_; }

private:
    std::int32_t takeId() { return next_++; }

    std::vector<IndexEntry> entries_;
    std::map<std::uint32_t, std::int32_t> registry_;
    std::int32_t next_ = 1;
};

// A handle kept alive by the test, with the id the model gave its twin. Held objects
// never move (a moved handle would be a copy with a fresh id).
struct Held {
    // The handle is a copy of `source`.
    Held(const PositionHandle& source, std::int32_t id) : handle(source), modelId(id) {}
    // The handle is the one `make` returns, not a copy of it.
    template <typename Make>
    Held(Make make, std::int32_t id) : handle(make()), modelId(id) {}

    PositionHandle handle;
    std::int32_t modelId = -1;
};
using HeldList = std::vector<std::unique_ptr<Held>>;
constexpr std::size_t kMaxHeld = 48;

struct Shape {
    std::string name;
    std::uint32_t steps;
    // Priority for step i, drawn from the generator.
    std::int32_t (*priority)(std::mt19937& rng, std::uint32_t i);
    bool scanOnly;  // only insert + release, as the start-up scan does
};

void PrintTo(const Shape& shape, std::ostream* out) {
    *out << shape.name;
}

std::int32_t uniformPriority(std::mt19937& rng, std::uint32_t) {
    return std::uniform_int_distribution<std::int32_t>(-128, 127)(rng);
}
std::int32_t fewPriorities(std::mt19937& rng, std::uint32_t) {
    static constexpr std::int32_t kValues[] = {-1, 0, 5};
    return kValues[std::uniform_int_distribution<std::size_t>(0, 2)(rng)];
}
std::int32_t twoExtremes(std::mt19937& rng, std::uint32_t) {
    return std::bernoulli_distribution(0.5)(rng) ? 127 : -128;
}
std::int32_t ascendingRuns(std::mt19937&, std::uint32_t i) {
    return static_cast<std::int32_t>(i % 40) - 20;  // every insert but the run's first goes first
}
std::int32_t descendingRuns(std::mt19937&, std::uint32_t i) {
    return 20 - static_cast<std::int32_t>(i % 40);
}
std::int32_t onePriority(std::mt19937&, std::uint32_t) {
    return 0;
}
std::int32_t sameByteRuns(std::mt19937&, std::uint32_t i) {
    // Long runs of one priority byte (as a segment of one sender), read back signed.
    return static_cast<std::int8_t>(static_cast<std::uint8_t>((i / 97U) * 73U));
}

class MessageIndexReference : public ::testing::TestWithParam<Shape> {
protected:
    void expectSame(const MessageIndex& index, const ReferenceIndex& model,
                    const HeldList& held, std::uint32_t step, bool allEntries) {
        ASSERT_EQ(index.count(), model.count()) << "step " << step;
        if (allEntries) {
            for (std::int32_t p = 0; p < model.count(); ++p) {
                ASSERT_EQ(index.entryAtPosition(p), model.entries()[static_cast<std::size_t>(p)])
                    << "step " << step << " position " << p;
            }
        }
        const std::vector<std::int32_t> ids = index.registeredIds();
        ASSERT_EQ(ids.size(), model.registry().size()) << "step " << step;
        ASSERT_EQ(index.registrySize(), model.registry().size()) << "step " << step;
        std::size_t i = 0;
        for (const auto& [id, position] : model.registry()) {
            ASSERT_EQ(ids[i], static_cast<std::int32_t>(id)) << "step " << step;
            ASSERT_EQ(index.positionOf(ids[i]), position) << "step " << step << " id " << ids[i];
            ++i;
        }
        ASSERT_EQ(index.nextHandleId(), model.nextId()) << "step " << step;
        for (const auto& ptr : held) {
            const Held& h = *ptr;
            ASSERT_EQ(h.handle.id(), h.modelId) << "step " << step;
            const IndexEntry* e = index.entryAt(h.handle.id());
            const auto it = model.registry().find(static_cast<std::uint32_t>(h.modelId));
            if (h.modelId == -1 || it == model.registry().end() || it->second >= model.count()) {
                ASSERT_EQ(e, nullptr) << "step " << step;
            } else {
                ASSERT_NE(e, nullptr) << "step " << step;
                ASSERT_EQ(*e, model.entries()[static_cast<std::size_t>(it->second)]) << "step " << step;
            }
        }
    }
};

TEST_P(MessageIndexReference, SameEntriesRegistryAndIdsAsPlainAlgorithm) {
    const Shape& shape = GetParam();
    std::mt19937 rng(12345U + shape.steps);
    MessageIndex index;
    ReferenceIndex model;
    HeldList held;
    std::int32_t tag = 0;

    auto makeEntry = [&](std::uint32_t i) {
        IndexEntry e;
        e.priority = shape.priority(rng, i);
        e.segment = tag / 1000;
        e.offset = tag;
        e.timestamp = static_cast<std::int32_t>(rng());
        e.headerInt38 = -tag;
        e.firstGuid[3] = static_cast<std::uint8_t>(tag);
        ++tag;
        return e;
    };
    auto pick = [&]() -> Held& {
        return *held[std::uniform_int_distribution<std::size_t>(0, held.size() - 1)(rng)];
    };

    expectSame(index, model, held, 0, true);
    for (std::uint32_t step = 1; step <= shape.steps; ++step) {
        const int op = shape.scanOnly ? 0 : std::uniform_int_distribution<int>(0, 19)(rng);
        if (op <= 9 || held.empty()) {
            // The scan's way: insert, then release at once.
            const IndexEntry e = makeEntry(step);
            PositionHandle h = index.insert(e);
            const std::int32_t modelId = model.insert(e);
            ASSERT_EQ(h.id(), modelId) << "step " << step;
            h.release();
            model.release(modelId);
        } else if (op == 10 && held.size() < kMaxHeld) {
            // Insert and keep the returned handle.
            const IndexEntry e = makeEntry(step);
            const std::int32_t modelId = model.insert(e);
            held.push_back(std::make_unique<Held>([&] { return index.insert(e); }, modelId));
        } else if (op == 11 && !held.empty()) {
            // Insert, and let a kept handle follow the returned one.
            const IndexEntry e = makeEntry(step);
            Held& target = pick();
            const std::int32_t inserted = model.insert(e);
            target.modelId = model.assign(target.modelId, inserted);
            model.release(inserted);
            target.handle = index.insert(e);
        } else if (op == 12 && held.size() < kMaxHeld) {
            // Copy a kept handle.
            const Held& source = pick();
            const std::int32_t modelId = model.copy(source.modelId);
            held.push_back(std::make_unique<Held>(source.handle, modelId));
        } else if (op == 13) {
            // One kept handle follows another.
            Held& target = pick();
            const Held& source = pick();
            target.modelId = model.assign(target.modelId, source.modelId);
            target.handle = source.handle;
        } else if (op == 14) {
            // Release a kept handle, and sometimes drop it.
            const std::size_t i = std::uniform_int_distribution<std::size_t>(0, held.size() - 1)(rng);
            Held& h = *held[i];
            model.release(h.modelId);
            h.handle.release();
            h.modelId = -1;
            if (std::bernoulli_distribution(0.5)(rng)) {
                held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
            }
        } else if (op == 15) {
            // A cursor's start: a copy of the re-anchored head handle.
            model.head();
            PositionHandle& head = index.head();
            if (held.size() < kMaxHeld) {
                const std::int32_t modelId = model.copy(ReferenceIndex::kHead);
                held.push_back(std::make_unique<Held>(head, modelId));
            }
        } else if (op == 16) {
            model.end();
            index.end();
        } else if (op <= 18) {
            // Single steps, stopping at the end.
            Held& h = pick();
            const auto steps = std::uniform_int_distribution<int>(1, 3)(rng);
            for (int s = 0; s < steps; ++s) {
                model.advance(h.modelId);
                h.handle.advance();
            }
        } else {
            // A jump, which must equal that many single steps.
            Held& h = pick();
            const auto steps = std::uniform_int_distribution<std::uint32_t>(0, 40)(rng);
            for (std::uint32_t s = 0; s < steps; ++s) {
                model.advance(h.modelId);
            }
            index.advanceBy(h.handle.id(), steps);
        }
        expectSame(index, model, held, step, shape.steps <= 3000 || step % 256 == 0);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
    expectSame(index, model, held, shape.steps, true);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, MessageIndexReference,
    ::testing::Values(Shape{"UniformScan", 6000, uniformPriority, true},
                      Shape{"UniformMixed", 3000, uniformPriority, false},
                      Shape{"FewPrioritiesScan", 5000, fewPriorities, true},
                      Shape{"FewPrioritiesMixed", 3000, fewPriorities, false},
                      Shape{"ExtremesMixed", 2500, twoExtremes, false},
                      Shape{"AscendingRunsScan", 4000, ascendingRuns, true},
                      Shape{"DescendingRunsMixed", 2500, descendingRuns, false},
                      Shape{"OnePriorityScan", 4000, onePriority, true},
                      Shape{"OnePriorityMixed", 2000, onePriority, false},
                      Shape{"SameByteRunsMixed", 3000, sameByteRuns, false}),
    [](const ::testing::TestParamInfo<Shape>& param) { return param.param.name; });

}  // namespace
}  // namespace tavorne
