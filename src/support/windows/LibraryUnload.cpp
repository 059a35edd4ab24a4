// The DLL's entry point: on DLL_PROCESS_DETACH by FreeLibrary (reserved pointer null)
// it runs the registered release. At the end of the process (reserved pointer not
// null) nothing runs: other threads have been stopped wherever they were.
#include "support/LibraryUnload.h"

#include <windows.h>

#include <atomic>

namespace tavorne {
namespace {

std::atomic<UnloadRelease> gRelease{nullptr};

}  // namespace

bool releaseOnLibraryUnload(UnloadRelease release) noexcept {
    gRelease.store(release);
    return true;
}

}  // namespace tavorne

// libstdc++'s release of its own start-up allocations (the emergency pool for
// exceptions, about 72 KiB), which it otherwise keeps until the process ends: linked in
// statically, a copy of it comes with every load of the DLL.
namespace __gnu_cxx {
void __freeres() noexcept;
}

// Called by the C runtime's DLL start-up code (DllMainCRTStartup), which runs the
// library's static destructors after this returns on detach.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        if (const tavorne::UnloadRelease release = tavorne::gRelease.load()) release();
        __gnu_cxx::__freeres();
    }
    return TRUE;
}
