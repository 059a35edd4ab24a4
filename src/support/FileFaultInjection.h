// The fault seam of FileHandle, shared by the platform sources: whether an installed
// hook (setFileFaultHook in FileHandle.h) wants the next file operation to fail.
#pragma once

#include "support/FileHandle.h"

namespace tavorne {

// True when an installed fault hook wants `op` to fail. One relaxed atomic load when no
// hook is installed.
bool injectedFault(FileOp op) noexcept;

}  // namespace tavorne
