// An input/output stream over its own MemoryStreamBuf.
#pragma once

#include <cstdint>
#include <iostream>

#include "support/MemoryStreamBuf.h"

namespace tavorne {

class MemoryStream : public std::iostream {
public:
    MemoryStream(std::int32_t capacity, std::ios_base::openmode mode) noexcept
        : std::iostream(nullptr), buf_(capacity, mode) {
        rdbuf(&buf_);  // attaches the buffer and clears the state to good
    }
    ~MemoryStream() override = default;
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    MemoryStreamBuf& streamBuf() noexcept { return buf_; }
    const MemoryStreamBuf& streamBuf() const noexcept { return buf_; }

private:
    MemoryStreamBuf buf_;
};

}  // namespace tavorne
