// The three exported functions and the one process-wide storage they share.
//
// The storage pointer is not guarded: TavOpen and TavClose must not overlap any other
// call (the host serialises them); TavPeek calls may overlap each other, the storage
// serialising their work on its own mutex. Nothing throws across these functions.
#include <cstdint>

#include "api/PeekMessage.h"
#include "storage/QStorage.h"
#include "storage/StorageOpener.h"
#include "tavorne/tavorne.h"

namespace {

using tavorne::QStorage;

// Owned by the library; null while no queue is open. A plain pointer, so that unloading
// the library does not destroy a storage the host has not closed.
QStorage* gStorage = nullptr;

void destroyStorage() noexcept {
    QStorage* storage = gStorage;
    gStorage = nullptr;
    delete storage;  // destruction does not throw
}

}  // namespace

extern "C" {

TAV_API int32_t TavOpen(const char* directory) {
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

TAV_API int32_t TavPeek(int32_t n, int32_t withBody, PeekResult* result, void* bodyBuf) {
    QStorage* storage = gStorage;
    if (storage == nullptr) return QERR_NOT_OPEN;
    return tavorne::peekMessage(*storage, n, withBody, result, bodyBuf);
}

TAV_API int32_t TavClose(void) {
    destroyStorage();
    return 0;
}

}  // extern "C"
