// The parts of TestPlatform.h that are the same on every platform.
#include "TestPlatform.h"

#include <ctime>
#include <fstream>
#include <system_error>

#include "SegmentWriter.h"

namespace tavorne::testing {

// Compares the two conversions at sample times only: with a zone two hours ahead, time 0 gives
// hour 2 against hour 0 and the answer is false.
bool localTimeIsUtc() {
    // A few times across the 32-bit range, summer and winter among them.
    for (const std::time_t t : {std::time_t{0}, std::time_t{15552000}, std::time_t{1000000000},
                                std::time_t{1690000000}, std::time_t{2147483647}}) {
        std::tm local{};
        std::tm utc{};
        const std::tm* l = std::localtime(&t);
        if (l == nullptr) return false;
        // Copied at once, because localtime and gmtime may return the same static record.
        local = *l;
        const std::tm* u = std::gmtime(&t);
        if (u == nullptr) return false;
        utc = *u;
        if (local.tm_hour != utc.tm_hour || local.tm_min != utc.tm_min || local.tm_mday != utc.tm_mday) {
            return false;
        }
    }
    return true;
}

bool readOnlyFilesRefuseWriting() {
    // The probe runs on the first call only; later calls reuse its answer.
    static const bool refuses = [] {
        namespace fs = std::filesystem;
        QueueDir dir;
        const fs::path file = dir.writeFile("read-only", {1});
        std::error_code ec;
        fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                        fs::perm_options::replace, ec);
        const bool opened = std::fstream(file, std::ios::in | std::ios::out | std::ios::binary).is_open();
        // Some platforms refuse to delete a read-only file, and QueueDir restores permissions on
        // the directory alone, so the file gets its own back here.
        fs::permissions(file, fs::perms::owner_all, fs::perm_options::add, ec);
        return !opened;
    }();
    return refuses;
}

}  // namespace tavorne::testing
