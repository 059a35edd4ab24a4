// Diagnostic lines on the process's standard error stream (std::cerr).
//
// Every line the library writes to standard error goes through writeErrorLine, which
// holds one process-wide lock (errorStreamMutex) while it writes the line, its line
// end and the flush. So lines written from several threads at once arrive whole and one
// after another, and the stream is never written from two threads at the same moment:
// a host may have pointed std::cerr at a stream buffer of its own (an
// std::ostringstream, say), which is not safe to write from two threads at once. The
// lock is the library's alone: it does not serialise the host's own writes to
// std::cerr, and it is never held while anything else is locked or any file is read.
#pragma once

#include <string_view>

#include "support/Mutex.h"
#include "support/ThreadAnnotations.h"

namespace tavorne {

// The lock of every library writer of std::cerr. Built when the library is loaded and
// never destroyed, so that a peek in another thread may still write while the process
// exits.
Mutex& errorStreamMutex() noexcept;

// Writes `line`, then a line end, to std::cerr and flushes it, with errorStreamMutex
// held. Throws nothing: a failure of the stream leaves it in its failed state, as a
// write to it would.
void writeErrorLine(std::string_view line) noexcept TAV_EXCLUDES(errorStreamMutex());

}  // namespace tavorne
