// The three exported functions and the one process-wide storage they share.
//
// The storage pointer is not guarded: TavOpen and TavClose must not overlap any other
// call (the host serialises them); TavPeek calls may overlap each other, the storage
// serialising their work on its own mutex. Nothing throws across these functions.
#include <cstdint>

#include "api/PeekMessage.h"
#include "storage/QStorage.h"
#include "storage/StorageOpener.h"
#include "support/LibraryUnload.h"
#include "tavorne/tavorne.h"

namespace {

using tavorne::QStorage;

// Owned by the library; null while no queue is open. A plain pointer with no destructor
// of its own: at the end of the process nothing is released. Where the platform tells
// the library that it is unloaded from a process that goes on (FreeLibrary on
// Windows), the storage is released then (below).
QStorage* gStorage = nullptr;

void destroyStorage() noexcept {
    QStorage* storage = gStorage;
    gStorage = nullptr;
    delete storage;  // destruction does not throw
}

// Releases a queue the host did not close before unloading the library. Destruction
// only frees memory and closes handles; it waits for nothing.
[[maybe_unused]] const bool gReleasedOnUnload = tavorne::releaseOnLibraryUnload(&destroyStorage);

}  // namespace

extern "C" {

TAV_API int32_t TAV_CALL TavOpen(const char* directory) {
    // A queue already open is closed first, as TavClose does.
    destroyStorage();
    try {
        gStorage = tavorne::openStorage(directory, tavorne::standardOutputReporter()).release();
    } catch (...) {
        // Out of memory (the only failure construction reports): no storage.
        gStorage = nullptr;
    }
    return 0;
}

TAV_API int32_t TAV_CALL TavPeek(int32_t n, int32_t withBody, PeekResult* result, void* bodyBuf) {
    QStorage* storage = gStorage;
    if (storage == nullptr) return QERR_NOT_OPEN;
    return tavorne::peekMessage(*storage, n, withBody, result, bodyBuf);
}

TAV_API int32_t TAV_CALL TavClose(void) {
    destroyStorage();
    return 0;
}

}  // extern "C"
