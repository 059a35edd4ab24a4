// TAVORNE_SANITIZED is defined when the build runs under the address or thread
// sanitizer, for tests that cannot work there (address-space limits, heap figures).
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVORNE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAVORNE_SANITIZED 1
#endif
#endif
