// Fuzz target: the body stream. The input is a program of reads, writes, put-backs,
// seeks and growth, run both against a MemoryStream (through its stream buffer's public
// interface and through the stream itself) and against a plain model of the same
// buffer. After every step the positions, the capacity and every byte the model knows
// must agree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <locale>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "support/MemoryStream.h"
#include "support/MemoryStreamBuf.h"

namespace {

using tavorne::MemoryStream;
using tavorne::MemoryStreamBuf;
using tavorne::fuzz::FuzzInput;
using Traits = std::char_traits<char>;

constexpr std::int64_t kMaxCapacity = 1 << 20;  // keeps one input's memory small
constexpr int kUnknown = -1;                     // a byte whose value the model does not know

// What the buffer must look like: its capacity, positions and the bytes of its block.
struct Model {
    // Holds 0 <= getPos <= validLength <= capacity, with block.size() equal to capacity.
    // validLength is the end of the data and also the write position, so a seek on the output side
    // shortens or lengthens the valid data.
    std::int64_t capacity = 0;
    std::int64_t getPos = 0;
    std::int64_t validLength = 0;
    std::vector<int> block;  // one value per byte of the block, kUnknown when undefined

    // Keeps block[0..validLength) and forgets the rest. Until a resize, bytes cut off by a seek
    // stay known: write 5 bytes, move the output side to 2 and then back to 5, and bytes 2 to 4
    // are still expected to hold their old values.
    void resize(std::int64_t newCapacity) {
        // Bytes beyond the valid data need not survive a reallocation.
        for (std::int64_t i = validLength; i < static_cast<std::int64_t>(block.size()); ++i) {
            block[static_cast<std::size_t>(i)] = kUnknown;
        }
        capacity = newCapacity;
        block.resize(static_cast<std::size_t>(newCapacity), kUnknown);
    }

    // Appends at validLength. A write that does not fit grows the block by n, not just by what is
    // missing: with capacity 10, validLength 8 and n = 5, the capacity becomes 15 although 13
    // would hold the data. checkAgainst compares capacities exactly, so the buffer has to follow
    // the same rule.
    std::int64_t write(const char* src, std::int64_t n) {
        if (n <= 0) return 0;
        if (validLength + n > capacity) resize(capacity + n);
        for (std::int64_t i = 0; i < n; ++i) {
            // Stored as 0 to 255: without the cast, a byte 0xFF could become -1 where char is
            // signed and be taken for kUnknown.
            block[static_cast<std::size_t>(validLength + i)] = static_cast<unsigned char>(src[i]);
        }
        validLength += n;
        return n;
    }

    int at(std::int64_t i) const { return block[static_cast<std::size_t>(i)]; }

    // Returns the new position, or -1 when the move breaks a rule (nothing changes).
    std::int64_t seek(bool offset, std::int64_t off, int way, std::ios_base::openmode which) {
        // Both targets are computed before either member is assigned, so each early return leaves
        // the model untouched. With offset false, way is ignored and off counts from 0.
        const bool in = (which & std::ios_base::in) != 0;
        const bool out = (which & std::ios_base::out) != 0;
        // A side that is not selected keeps its current value, so the range test below covers
        // moves of one side too.
        std::int64_t newGet = getPos;
        std::int64_t newLength = validLength;
        if (in) {
            std::int64_t base = 0;
            if (offset) {
                // way is 0 for the beginning, 1 for the current position and 2 for the end; 3 is
                // refused.
                if (way == 1) base = getPos;
                else if (way == 2) base = validLength;
                else if (way != 0) return -1;
            }
            // off may be any 64-bit value, and signed overflow in a plain addition would be
            // undefined, so the builtin reports it instead.
            if (__builtin_add_overflow(base, off, &newGet) || newGet < 0) return -1;
        }
        if (out) {
            std::int64_t base = 0;
            if (offset) {
                // Current position and end are the same place for the output side, since writing
                // happens at validLength.
                if (way == 1 || way == 2) base = validLength;
                else if (way != 0) return -1;
            }
            if (__builtin_add_overflow(base, off, &newLength) || newLength < 0) return -1;
        }
        // The read position is tested against the new length. With getPos 4 and validLength 10,
        // moving only the output side to 3 fails, because it would leave the read position beyond
        // the data.
        if (newLength > capacity || newGet > newLength) return -1;
        getPos = newGet;
        validLength = newLength;
        // When both sides move, the read position is the answer. An empty mode gets through the
        // tests with nothing changed and ends at the final -1.
        if (in) return newGet;
        if (out) return newLength;
        return -1;
    }
};

// Compares the complete visible state. Bytes at or beyond validLength are not looked at, and
// unknown bytes below it, exposed by moving the output side forward, are skipped.
void checkAgainst(const MemoryStreamBuf& buf, const Model& m) {
    TAV_FUZZ_CHECK(buf.capacity() == m.capacity);
    TAV_FUZZ_CHECK(buf.getPos() == m.getPos);
    TAV_FUZZ_CHECK(buf.validLength() == m.validLength);
    TAV_FUZZ_CHECK(0 <= buf.getPos() && buf.getPos() <= buf.validLength() &&
                   buf.validLength() <= buf.capacity());
    // A null block is acceptable only at capacity 0.
    if (m.capacity > 0) TAV_FUZZ_CHECK(buf.data() != nullptr);
    for (std::int64_t i = 0; i < m.validLength; ++i) {
        const int want = m.at(i);
        if (want != kUnknown) {
            TAV_FUZZ_CHECK(static_cast<unsigned char>(buf.data()[i]) == want);
        }
    }
}

std::ios_base::openmode sides(std::uint8_t v) {
    switch (v & 3) {
        case 0: return std::ios_base::in;
        case 1: return std::ios_base::out;
        case 2: return std::ios_base::in | std::ios_base::out;
        default: return std::ios_base::openmode{};
    }
}

// Offsets: mostly small, sometimes anything (overflow and far-out values).
std::int64_t offsetFrom(FuzzInput& in) {
    // The high bit selects a raw 64-bit value. Otherwise the result is a signed byte plus 16 times
    // the low seven bits, from -128 to 2159: kind 2 followed by 0xFF gives -1 + 32 = 31.
    const std::uint8_t kind = in.byte();
    if ((kind & 0x80) != 0) return static_cast<std::int64_t>(in.u64());
    return static_cast<std::int8_t>(in.byte()) + (kind & 0x7F) * 16;
}

}  // namespace

// The first 16 bits choose the requested capacity; after that each operation is one byte followed
// by its operands, until the input runs out. Stream and model are built anew for each input, so no
// state carries over between runs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint16_t c = in.u16();
    // With the top bit set the request is negative: 0x8000 gives -1 and 0xFFFF gives -32768.
    // Otherwise it lies in 0 to 2047, so an empty block is tried as well.
    const std::int32_t requested = (c & 0x8000) != 0 ? -static_cast<std::int32_t>(c & 0x7FFF) - 1
                                                     : static_cast<std::int32_t>(c % 2048);
    MemoryStream stream(requested, std::ios_base::in | std::ios_base::out | std::ios_base::binary);
    // The operations on buf and those on stream act on this one buffer, which is why a single
    // model can follow both.
    MemoryStreamBuf& buf = stream.streamBuf();
    Model m;
    // A negative request must yield the default capacity, while 0 stays 0.
    m.resize(requested < 0 ? MemoryStreamBuf::kDefaultCapacity : requested);
    checkAgainst(buf, m);
    TAV_FUZZ_CHECK(stream.good());

    std::vector<char> scratch;
    while (!in.empty()) {
        const std::uint8_t op = in.byte();
        // A break inside a case leaves only the switch, so the comparison at the bottom of the
        // loop also runs after a skipped operation.
        switch (op % 20) {
            case 0: {  // block write through the buffer
                scratch.resize(in.byte());
                const std::size_t n = in.bytes(scratch.data(), scratch.size());
                // Tested against capacity + n because that is the size a growing write would
                // reach. The operation is skipped even if the bytes would have fitted.
                if (m.capacity + static_cast<std::int64_t>(n) > kMaxCapacity) break;
                const auto got = buf.sputn(scratch.data(), static_cast<std::streamsize>(n));
                // The call in the check also advances the model, so the expression must be
                // evaluated exactly once. The same holds for the seek calls in the checks below.
                TAV_FUZZ_CHECK(got == m.write(scratch.data(), static_cast<std::int64_t>(n)));
                break;
            }
            case 1: {  // a count of zero or less writes nothing
                const char x = 'x';
                // The model is not touched here, so the comparison after the switch proves that
                // the buffer did not change either.
                TAV_FUZZ_CHECK(buf.sputn(&x, -static_cast<std::streamsize>(in.byte())) == 0);
                break;
            }
            case 2: {  // one character
                if (m.capacity + 1 > kMaxCapacity) break;
                const char ch = static_cast<char>(in.byte());
                // to_int_type maps 0xFF to 255, which keeps a successful write of that byte
                // distinct from eof.
                TAV_FUZZ_CHECK(buf.sputc(ch) == Traits::to_int_type(ch));
                m.write(&ch, 1);
                break;
            }
            case 3: {  // block read
                scratch.assign(in.byte(), '\0');
                const auto got = buf.sgetn(scratch.data(), static_cast<std::streamsize>(scratch.size()));
                const std::int64_t want =
                    std::min<std::int64_t>(static_cast<std::int64_t>(scratch.size()), m.validLength - m.getPos);
                TAV_FUZZ_CHECK(got == want);
                for (std::int64_t i = 0; i < want; ++i) {
                    // The bytes are compared before getPos moves, while it still marks where the
                    // read began.
                    const int b = m.at(m.getPos + i);
                    if (b != kUnknown) {
                        TAV_FUZZ_CHECK(static_cast<unsigned char>(scratch[static_cast<std::size_t>(i)]) == b);
                    }
                }
                m.getPos += want;
                break;
            }
            case 4: {  // a read count of zero or less copies nothing
                char x = 0;
                TAV_FUZZ_CHECK(buf.sgetn(&x, -static_cast<std::streamsize>(in.byte())) == 0);
                break;
            }
            case 5:    // one character, consumed
            case 6: {  // one character, looked at
                const bool bump = op % 20 == 5;
                const auto got = bump ? buf.sbumpc() : buf.sgetc();
                if (m.getPos < m.validLength) {
                    // Even a byte of unknown value has to come back as 0 to 255, never as eof.
                    TAV_FUZZ_CHECK(got >= 0 && got <= 255);
                    const int b = m.at(m.getPos);
                    if (b != kUnknown) TAV_FUZZ_CHECK(got == b);
                    if (bump) ++m.getPos;
                } else {
                    TAV_FUZZ_CHECK(got == Traits::eof());
                }
                break;
            }
            case 7: {  // step back
                const auto got = buf.sungetc();
                if (m.getPos <= 0) {
                    TAV_FUZZ_CHECK(got == Traits::eof());
                } else {
                    // Stepping back comes first, since the expected answer is the character at the
                    // new position.
                    --m.getPos;
                    TAV_FUZZ_CHECK(got >= 0 && got <= 255);
                    const int b = m.at(m.getPos);
                    if (b != kUnknown) TAV_FUZZ_CHECK(got == b);
                }
                break;
            }
            case 8: {  // put a character back
                const char ch = static_cast<char>(in.byte());
                const auto got = buf.sputbackc(ch);
                if (m.getPos <= 0) {
                    TAV_FUZZ_CHECK(got == Traits::eof());
                } else {
                    --m.getPos;
                    // The character is stored even if it differs from the one there, and an
                    // unknown byte becomes known this way.
                    m.block[static_cast<std::size_t>(m.getPos)] = static_cast<unsigned char>(ch);
                    TAV_FUZZ_CHECK(got == Traits::to_int_type(ch));
                }
                break;
            }
            case 9:
            case 10: {  // relative move
                const std::uint8_t w = in.byte();
                // The low two bits of w give the direction and the next two the sides: w = 6 means
                // way 2 with sides(1), a move of the output side relative to the end.
                const int way = w % 4;  // 3 is no valid direction
                const std::int64_t off = offsetFrom(in);
                const auto got = buf.pubseekoff(off, static_cast<std::ios_base::seekdir>(way), sides(w >> 2));
                TAV_FUZZ_CHECK(static_cast<std::int64_t>(got) == m.seek(true, off, way, sides(w >> 2)));
                break;
            }
            case 11:
            case 12: {  // absolute move
                const std::uint8_t w = in.byte();
                const std::int64_t pos = offsetFrom(in);
                const auto got = buf.pubseekpos(std::streampos(pos), sides(w));
                TAV_FUZZ_CHECK(static_cast<std::int64_t>(got) == m.seek(false, pos, 0, sides(w)));
                break;
            }
            case 13: {  // growth, always to more than the capacity
                // The target is 1 to 65536 above the capacity. The limit test precedes the cast,
                // so the value fits in 32 bits.
                const std::int64_t target = m.capacity + 1 + in.u16();
                if (target > kMaxCapacity) break;
                TAV_FUZZ_CHECK(buf.grow(static_cast<std::int32_t>(target)));
                m.resize(target);
                break;
            }
            case 14: {  // the fixed answers
                TAV_FUZZ_CHECK(buf.pubsetbuf(nullptr, in.byte()) == &buf);
                TAV_FUZZ_CHECK(buf.pubsync() == 0);
                // Expected to be 0 even when unread data remains.
                TAV_FUZZ_CHECK(buf.in_avail() == 0);
                buf.pubimbue(std::locale::classic());
                break;
            }
            case 15: {  // block write through the stream
                scratch.resize(in.byte());
                const std::size_t n = in.bytes(scratch.data(), scratch.size());
                if (m.capacity + static_cast<std::int64_t>(n) > kMaxCapacity) break;
                stream.write(scratch.data(), static_cast<std::streamsize>(n));
                TAV_FUZZ_CHECK(stream.good());
                m.write(scratch.data(), static_cast<std::int64_t>(n));
                break;
            }
            case 16: {  // block read through the stream
                scratch.assign(in.byte(), '\0');
                stream.read(scratch.data(), static_cast<std::streamsize>(scratch.size()));
                const std::int64_t want =
                    std::min<std::int64_t>(static_cast<std::int64_t>(scratch.size()), m.validLength - m.getPos);
                TAV_FUZZ_CHECK(stream.gcount() == want);
                // A short read sets eofbit and failbit, so the stream stays good only when the
                // full count arrived; a count of 0 is always full.
                TAV_FUZZ_CHECK(stream.good() == (want == static_cast<std::int64_t>(scratch.size())));
                m.getPos += want;
                // Without this, the error bits of a short read would make later stream operations
                // fail before reaching the buffer.
                stream.clear();
                break;
            }
            case 17: {  // position queries through the stream
                TAV_FUZZ_CHECK(static_cast<std::int64_t>(stream.tellg()) == m.getPos);
                // tellp has to report the end of the valid data, as that is where the next write
                // goes.
                TAV_FUZZ_CHECK(static_cast<std::int64_t>(stream.tellp()) == m.validLength);
                break;
            }
            case 18: {  // absolute moves through the stream
                const std::uint8_t w = in.byte();
                const std::int64_t pos = offsetFrom(in);
                if ((w & 1) != 0) {
                    stream.seekg(std::streampos(pos));
                    // seekg moves only the input side and seekp only the output side; a refused
                    // move shows up as failbit, matching the model's -1.
                    TAV_FUZZ_CHECK(stream.fail() == (m.seek(false, pos, 0, std::ios_base::in) < 0));
                } else {
                    stream.seekp(std::streampos(pos));
                    TAV_FUZZ_CHECK(stream.fail() == (m.seek(false, pos, 0, std::ios_base::out) < 0));
                }
                stream.clear();
                break;
            }
            default: {  // formatted output: decimal digits, one character at a time
                const std::uint32_t v = in.u32();
                // Gives the text the stream is expected to append, so the model can store the same
                // digits.
                const std::string text = std::to_string(v);
                if (m.capacity + static_cast<std::int64_t>(text.size()) > kMaxCapacity) break;
                stream << v;
                TAV_FUZZ_CHECK(stream.good());
                m.write(text.data(), static_cast<std::int64_t>(text.size()));
                break;
            }
        }
        checkAgainst(buf, m);
    }
    return 0;
}
