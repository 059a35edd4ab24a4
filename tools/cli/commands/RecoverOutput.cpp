/*
 * Decides where a recovered copy may go and moves it there in one step. planRecoverTarget()
 * resolves both directories, refuses an OUT that would touch the queue or cover existing content,
 * and fixes the final, staging and parent paths without creating anything. StagedOutput works from
 * that plan: it creates the staging directory, and its destructor removes it unless publish() got
 * past the rename. The plan and recoverStagingPath() both take the staging name from stagingOf(),
 * and isRecoverStaging() recognises names of that form.
 */
#include "RecoverOutput.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "ExitCode.h"
#include "UsageError.h"
#include "support/NewFile.h"
#include "support/PathEncoding.h"

namespace tavorne::cli {

namespace {

namespace fs = std::filesystem;

// Compared by their parts, whatever prefix the platform layer gave either.
bool isWithin(const fs::path& innerPath, const fs::path& outerPath) {
    const fs::path inner = withoutLongPathPrefix(innerPath);
    const fs::path outer = withoutLongPathPrefix(outerPath);
    auto i = inner.begin();
    // Each part of `outer` must match the part of `inner` at the same place, so a directory counts
    // as lying within itself. Comparing parts keeps neighbours apart: "/data/q2" is not within
    // "/data/q", though its text begins with it. Links are not followed here; callers pass
    // resolved paths.
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

// `path` without trailing separators ("a/b/" -> "a/b"), so that it has a file name.
fs::path withoutTrailingSeparators(fs::path path) {
    while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    // A bare root comes back unchanged: it has no relative path, which ends a loop that would
    // otherwise go on for ever, a root being its own parent.
    return path;
}

fs::path stagingOf(const fs::path& finalPath) {
    // ASCII around the name as the system holds it: no conversion of the name.
    fs::path name(".");
    // `+=` appends characters where `/=` would begin a new path part: "." and "b" become ".b".
    name += finalPath.filename();
    name += kRecoverStagingSuffix;
    return finalPath.parent_path() / name;
}

}  // namespace

std::string recoverStagingPath(const std::string& out) {
    std::error_code ec;
    const fs::path absolute = absolutePath(withoutTrailingSeparators(filesystemPath(out)), ec);
    // Without an absolute path the name is used as it was given, and no error is raised. Otherwise
    // "." and ".." are folded by text alone: for "a/../b" in "/data" the result is
    // "/data/.b.recover-incomplete".
    const fs::path finalPath =
        ec ? withoutTrailingSeparators(filesystemPath(out)) : withoutLongPathPrefix(absolute).lexically_normal();
    return narrowPath(stagingOf(finalPath));
}

bool isRecoverStaging(const std::string& directory) {
    const std::string name = narrowPath(withoutTrailingSeparators(filesystemPath(directory)).filename());
    const std::size_t suffix = std::strlen(kRecoverStagingSuffix);
    // At least one character must stand between the dot and the suffix. The suffix has 19, so
    // ".b.recover-incomplete" (21) passes and ".recover-incomplete" (19) does not. Only the name
    // is tested; the directory need not exist.
    return name.size() > suffix + 1 && name[0] == '.' &&
           name.compare(name.size() - suffix, suffix, kRecoverStagingSuffix) == 0;
}

RecoverTarget planRecoverTarget(const std::string& directory, const std::string& out) {
    std::error_code ec;
    const fs::path dir = canonicalPath(filesystemPath(directory), ec);
    if (ec) throw CommandFailure(kExitQueueUnreadable, "queue directory '" + directory + "' cannot be resolved: " + ec.message());
    RecoverTarget t;
    t.out = out;
    const fs::path outPath = filesystemPath(out);
    // OUT may not exist yet, so only its existing leading part is resolved through links and the
    // rest is kept as named. That is enough to refuse a new directory inside DIR, also when it is
    // reached through a link.
    const fs::path resolved = weaklyCanonicalPath(absolutePath(outPath, ec), ec);
    if (ec) throw CommandFailure(kExitInternal, "output directory '" + out + "' cannot be resolved: " + ec.message());
    if (isWithin(resolved, dir)) {
        throw CommandFailure(kExitInternal, "output directory '" + out + "' lies inside the queue directory '" +
                                                directory + "'; recover never writes there");
    }
    fs::path target;
    // Looks at the name itself without following a link, so a link that leads nowhere counts as
    // existing. The fs::status() below does follow it, and such a link is refused as not being a
    // directory.
    const fs::file_status status = fs::symlink_status(outPath, ec);
    if (fs::exists(status)) {
        if (!fs::is_directory(fs::status(outPath, ec))) {
            throw CommandFailure(kExitInternal, "output '" + out + "' exists and is not a directory");
        }
        // On an error is_empty() returns false, so a directory that cannot be read lands here too,
        // and the message then adds the reason.
        if (!fs::is_empty(outPath, ec) || ec) {
            throw CommandFailure(kExitInternal, "output directory '" + out + "' is not empty" +
                                                    (ec ? " or cannot be read: " + ec.message() : ""));
        }
        // An empty directory (or a link to one): the copy takes the directory's place.
        target = canonicalPath(outPath, ec);
        if (ec) throw CommandFailure(kExitInternal, "output directory '" + out + "' cannot be resolved: " + ec.message());
        t.replacesEmpty = true;
    } else {
        const fs::path named = withoutTrailingSeparators(absolutePath(outPath, ec));
        // A path that ends in "." or ".." gives no name for a new directory.
        if (ec || !named.has_filename() || named.filename() == "." || named.filename() == "..") {
            throw CommandFailure(kExitInternal, "output directory '" + out + "' cannot be resolved" +
                                                    (ec ? ": " + ec.message() : ""));
        }
        // Only the last part of OUT is ever created, so its parent must exist; resolving it first
        // gives a target free of links above the new name.
        const fs::path parent = canonicalPath(named.parent_path(), ec);
        if (ec || !fs::is_directory(parent, ec)) {
            throw CommandFailure(kExitInternal, "cannot create the output directory '" + out +
                                                    "': its parent directory does not exist");
        }
        target = parent / named.filename();
    }
    // Repeated on `target`, the path the rename will really use, which was worked out separately
    // from `resolved`.
    if (isWithin(target, dir)) {
        throw CommandFailure(kExitInternal, "output directory '" + out + "' lies inside the queue directory '" +
                                                directory + "'; recover never writes there");
    }
    t.finalPath = narrowPath(target);
    t.staging = narrowPath(stagingOf(target));
    t.parent = narrowPath(target.parent_path());
    if (fs::exists(fs::symlink_status(stagingOf(target), ec))) {
        throw CommandFailure(kExitInternal, "'" + t.staging + "' exists: an earlier recover into '" + out +
                                                "' was interrupted, or one is running now; remove it first");
    }
    return t;
}

StagedOutput::StagedOutput(const RecoverTarget& target) : target_(target) {
    std::error_code ec;
    // create_directory() returns false without an error when the directory is already there. That
    // is a failure as well: one that appeared since the plan was made belongs to another run. As
    // the constructor throws, the destructor does not run and that directory is left alone.
    if (!fs::create_directory(filesystemPath(target_.staging), ec) || ec) {
        throw CommandFailure(kExitInternal, "cannot create the staging directory '" + target_.staging + "'" +
                                                (ec ? ": " + ec.message() : ": it exists"));
    }
}

StagedOutput::~StagedOutput() {
    if (published_) return;
    std::error_code ec;
    // Errors are dropped, since a destructor must not throw; what could not be removed keeps a
    // name that isRecoverStaging() knows.
    fs::remove_all(filesystemPath(target_.staging), ec);
}

void StagedOutput::publish() {
    // The directory's own entries go to the disk before it gets its final name, so OUT cannot
    // appear there with files missing.
    if (!syncDirectory(target_.staging)) {
        throw CommandFailure(kExitInternal, "cannot sync '" + target_.staging + "': " + std::strerror(errno));
    }
    if (!renameDirectoryOver(target_.staging, target_.finalPath)) {
        // Saved at once, because building the message may change errno.
        const int error = errno;
        std::string message = "cannot rename '" + target_.staging + "' to '" + target_.finalPath +
                              "': " + std::strerror(error);
        if (error == EBUSY || error == EXDEV) {
            message += " (is OUT a mount point? recover puts the copy in place by a rename: name a directory inside it)";
        }
        throw CommandFailure(kExitInternal, message);
    }
    // Set between the rename and the last sync: if that sync fails, the exception still leaves the
    // copy in place and the destructor does nothing.
    published_ = true;
    if (!syncDirectory(target_.parent)) {
        throw CommandFailure(kExitInternal, "the copy is in '" + target_.finalPath + "', but its directory '" +
                                                target_.parent + "' could not be synced: " + std::strerror(errno));
    }
}

}  // namespace tavorne::cli
