// A shared library unloaded with dlclose releases nothing of its own: the host closes
// the queue first.
#include "support/LibraryUnload.h"

namespace tavorne {

bool releaseOnLibraryUnload(UnloadRelease release) noexcept {
    (void)release;
    return true;
}

}  // namespace tavorne
