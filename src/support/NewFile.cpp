// The parts of NewFile that are the same on every platform: owning, moving and
// releasing the descriptor. Creating, writing, syncing and closing are per platform.
#include "support/NewFile.h"

namespace tavorne {

NewFile::~NewFile() {
    release();
}

NewFile::NewFile(NewFile&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

}  // namespace tavorne
