// Mutex over a POSIX mutex.
#include "support/Mutex.h"

#include <pthread.h>

#include <new>

namespace tavorne {

struct Mutex::Platform {
    pthread_mutex_t mutex;
};

Mutex::Mutex() noexcept {
    auto platform = std::unique_ptr<Platform>(new (std::nothrow) Platform);
    if (platform && pthread_mutex_init(&platform->mutex, nullptr) == 0) {
        platform_ = std::move(platform);
    }
}

Mutex::~Mutex() {
    if (platform_) {
        pthread_mutex_destroy(&platform_->mutex);
    }
}

// The analysis cannot see through the POSIX calls; the annotations on the declarations
// state what these two do.
std::int32_t Mutex::lock() noexcept TAV_NO_THREAD_SAFETY_ANALYSIS {
    if (!platform_) {
        return -1;
    }
    return static_cast<std::int32_t>(pthread_mutex_lock(&platform_->mutex));
}

std::int32_t Mutex::unlock() noexcept TAV_NO_THREAD_SAFETY_ANALYSIS {
    if (!platform_) {
        return 0;
    }
    return pthread_mutex_unlock(&platform_->mutex) == 0 ? 1 : 0;
}

}  // namespace tavorne
