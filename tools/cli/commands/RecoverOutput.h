// Where tavorne recover writes, so that OUT is whole or not there: the copy is built
// in a staging directory beside OUT (same parent, so the same file system), named
// ".NAME.recover-incomplete" after OUT's own name, and put under OUT's name by one
// rename once every file in it is on the disk (support/NewFile.h). Until then OUT is
// absent (or the empty directory it was), and whatever an interruption leaves is a
// directory of that name, which check calls incomplete (isRecoverStaging). Failures
// that can be caught, and SIGINT or SIGTERM, remove the staging directory.
#pragma once

#include <string>

namespace tavorne::cli {

// The suffix of every staging directory's name.
inline constexpr const char* kRecoverStagingSuffix = ".recover-incomplete";

// OUT as recover will write it.
struct RecoverTarget {
    std::string out;       // as given on the command line (for messages)
    std::string finalPath; // the directory that becomes the copy (a link to it resolved)
    std::string staging;   // the staging directory beside it
    std::string parent;    // the directory that holds both
    bool replacesEmpty = false;  // OUT exists as an empty directory, which the copy replaces
};

// Checks OUT against DIR and works out the names: OUT must not be DIR nor lie inside it
// (through links neither), must be absent (its parent must exist) or an empty directory
// that is not a mount point, and the staging name must be free. Nothing is created.
// Throws CommandFailure: kExitQueueUnreadable when DIR cannot be resolved, kExitInternal
// (5) for an OUT that cannot be used.
RecoverTarget planRecoverTarget(const std::string& directory, const std::string& out);

// The staging directory recover uses for `out` ("a/.b.recover-incomplete" for "a/b").
std::string recoverStagingPath(const std::string& out);

// True when `directory`'s own name is that of a staging directory.
bool isRecoverStaging(const std::string& directory);

// The staging directory of one recover: created by the constructor (a CommandFailure
// when it cannot be), removed with everything in it by the destructor unless
// published.
class StagedOutput {
public:
    explicit StagedOutput(const RecoverTarget& target);
    ~StagedOutput();
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    const std::string& path() const noexcept { return target_.staging; }

    // Syncs the staging directory, renames it to the final name and syncs the parent.
    // The files in it must be on the disk already. Throws CommandFailure (5) when a
    // step fails; the staging directory is then still removed by the destructor,
    // unless the rename was done (then OUT is whole and only the parent's sync failed).
    void publish();

private:
    RecoverTarget target_;
    bool published_ = false;
};

}  // namespace tavorne::cli
