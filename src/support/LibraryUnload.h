// Work to do when the shared library is unloaded from a process that goes on running.
// Implemented per platform (support/linux/LibraryUnload.cpp,
// support/windows/LibraryUnload.cpp).
//
// Windows: tavorne.dll runs `release` on DLL_PROCESS_DETACH when the host unloads it
// (FreeLibrary: the reserved pointer is null), and not at the end of the process, where
// the system reclaims everything and other threads may have stopped anywhere. It runs
// under the system's loader lock: `release` must wait for nothing (no lock that another
// thread may hold, no thread to join, no file to flush). Linux: never run.
#pragma once

namespace tavorne {

using UnloadRelease = void (*)() noexcept;

// Names the one function to run; a later call replaces it. Returns true, so that a
// namespace-scope constant can register it before the library's first call.
bool releaseOnLibraryUnload(UnloadRelease release) noexcept;

}  // namespace tavorne
