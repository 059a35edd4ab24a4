// Clang thread-safety analysis attributes; empty on other compilers.
#pragma once

#if defined(__clang__)
#  define TAV_THREAD_ATTR(x) __attribute__((x))
#else
// The argument vanishes uncompiled, so a misspelt lock name shows only under Clang.
#  define TAV_THREAD_ATTR(x)
#endif

#define TAV_CAPABILITY(x) TAV_THREAD_ATTR(capability(x))
#define TAV_SCOPED_CAPABILITY TAV_THREAD_ATTR(scoped_lockable)
// On a pointer member this guards the pointer, not what it points to.
#define TAV_GUARDED_BY(x) TAV_THREAD_ATTR(guarded_by(x))
#define TAV_REQUIRES(...) TAV_THREAD_ATTR(requires_capability(__VA_ARGS__))
#define TAV_ACQUIRE(...) TAV_THREAD_ATTR(acquire_capability(__VA_ARGS__))
#define TAV_RELEASE(...) TAV_THREAD_ATTR(release_capability(__VA_ARGS__))
#define TAV_EXCLUDES(...) TAV_THREAD_ATTR(locks_excluded(__VA_ARGS__))
// Only the function's own body goes unchecked; callers must still meet its other annotations.
#define TAV_NO_THREAD_SAFETY_ANALYSIS TAV_THREAD_ATTR(no_thread_safety_analysis)
