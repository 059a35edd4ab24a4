// Mutex over a Win32 kernel mutex (CreateMutexA, WaitForSingleObject, ReleaseMutex).
#include "support/Mutex.h"

#include <windows.h>

#include <new>

namespace tavorne {

struct Mutex::Platform {
    HANDLE mutex;
};

Mutex::Mutex() noexcept {
    auto platform = std::unique_ptr<Platform>(new (std::nothrow) Platform);
    if (!platform) {
        return;
    }
    // Unnamed (private to the process), default security, not owned.
    platform->mutex = ::CreateMutexA(nullptr, FALSE, nullptr);
    if (platform->mutex != nullptr) {
        platform_ = std::move(platform);
    }
}

Mutex::~Mutex() {
    if (platform_) {
        ::CloseHandle(platform_->mutex);
    }
}

// The analysis cannot see through the Win32 calls; the annotations on the declarations
// state what these two do.
std::int32_t Mutex::lock() noexcept TAV_NO_THREAD_SAFETY_ANALYSIS {
    if (!platform_) {
        return -1;
    }
    // WAIT_OBJECT_0 (0) when obtained; an owner that ended without releasing gives
    // WAIT_ABANDONED, with the mutex obtained as well.
    return static_cast<std::int32_t>(::WaitForSingleObject(platform_->mutex, INFINITE));
}

std::int32_t Mutex::unlock() noexcept TAV_NO_THREAD_SAFETY_ANALYSIS {
    if (!platform_) {
        return 0;
    }
    return ::ReleaseMutex(platform_->mutex) != 0 ? 1 : 0;
}

}  // namespace tavorne
