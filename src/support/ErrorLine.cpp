#include "support/ErrorLine.h"

#include <cstring>
#include <iostream>
#include <new>

#include "support/MutexLock.h"

namespace tavorne {

namespace {

// The lock, built in static storage when the library is loaded (so that no peek pays
// for it or can fail to get it) and never destroyed: threads of the host may still
// peek while the process runs its exit handlers.
struct ErrorStreamLock {
    alignas(Mutex) unsigned char storage[sizeof(Mutex)];
    Mutex* mutex;
    ErrorStreamLock() noexcept : mutex(new (storage) Mutex) {}
};
ErrorStreamLock gErrorStreamLock;

}  // namespace

Mutex& errorStreamMutex() noexcept { return *gErrorStreamLock.mutex; }

void writeErrorLine(std::string_view line) noexcept {
    // The line and its end in one write where they fit the buffer, so that not even a
    // writer of std::cerr outside the library comes between them.
    char buffer[256];
    const bool whole = line.size() < sizeof buffer;
    if (whole) {
        std::memcpy(buffer, line.data(), line.size());
        buffer[line.size()] = '\n';
    }
    MutexLock lock(errorStreamMutex());
    try {
        if (whole) {
            std::cerr.write(buffer, static_cast<std::streamsize>(line.size() + 1));
        } else {
            std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
            std::cerr.put('\n');
        }
        std::cerr.flush();
    } catch (...) {
        // A stream whose exceptions the host switched on: the line is lost and the peek
        // goes on; the lock is released by its scope.
    }
}

}  // namespace tavorne
