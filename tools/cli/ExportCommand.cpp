// tavorne export DIR OUT: the selected messages' bodies, one file each, and a manifest
// of their list records.
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "Commands.h"
#include "ExitCode.h"
#include "JsonRecord.h"
#include "Progress.h"
#include "ListRows.h"
#include "MessageSelection.h"
#include "QueueAccess.h"
#include "StrictCheck.h"
#include "TimeText.h"
#include "ToolReporter.h"
#include "UsageError.h"
#include "WriteAccess.h"

namespace tavorne::cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kManifestName = "manifest.jsonl";

// Refuses an OUT that holds anything, is not a directory, or lies inside the queue
// directory (or is it); creates it when missing.
void prepareOutput(const std::string& queue, const std::string& out) {
    // The error_code overloads keep a path problem from throwing a filesystem exception.
    // weakly_canonical resolves links in the part of a path that exists and normalizes the rest,
    // so an OUT that is still missing can be compared, and one that reaches the queue through a
    // link is recognized.
    std::error_code ec;
    const fs::path outPath = fs::absolute(out, ec);
    const fs::path queuePath = fs::weakly_canonical(fs::absolute(queue, ec), ec);
    const fs::path outCanonical = fs::weakly_canonical(outPath, ec);
    // Inside the queue directory (or the directory itself): a path relative to the queue
    // that does not climb out of it.
    const fs::path relative = outCanonical.lexically_relative(queuePath);
    // With the queue at /q, OUT /q/x gives "x" and /q itself gives ".", both refused; /r gives
    // "../r" and passes. An empty result means that no relative path exists, as between two
    // Windows drives, and counts as outside.
    if (!relative.empty() && *relative.begin() != "..") {
        throw UsageError("OUT '" + out + "' is inside the queue directory; export never writes there");
    }
    const fs::file_status status = fs::status(outPath, ec);
    if (fs::exists(status)) {
        if (!fs::is_directory(status)) throw UsageError("OUT '" + out + "' exists and is not a directory");
        // A directory that cannot be listed is refused as well, with the same message.
        if (!fs::is_empty(outPath, ec) || ec) throw UsageError("OUT '" + out + "' exists and is not empty");
        return;
    }
    fs::create_directories(outPath, ec);
    if (ec) throw CommandFailure(kExitInternal, "cannot create '" + out + "': " + ec.message());
}

// A file that is not there yet, opened for writing; null when it is there or cannot be
// created. (OUT was checked to be empty, so a file found there was not ours.)
std::FILE* createNewFile(const fs::path& path) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link counts as present; fopen would
    // follow it and create a file somewhere else.
    if (fs::exists(fs::symlink_status(path, ec))) return nullptr;
    // Binary mode keeps body bytes unchanged on Windows, where text mode would expand newlines.
    return std::fopen(path.string().c_str(), "wb");
}

// Writes `bytes` to a new file; false when it cannot.
bool writeNewFile(const fs::path& path, std::string_view bytes) {
    std::FILE* f = createNewFile(path);
    if (f == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The close comes first in the condition so that it runs even after a short write. Its result
    // counts because buffered bytes may reach the disk only then.
    return std::fclose(f) == 0 && written;
}

// Closes the manifest when an exception leaves runExport. It drops the result of fclose, so the
// normal path closes the file by hand.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// Runs every check before it writes: selection, queue directory, --strict, then OUT. After that
// each selected message gets a manifest record, and a body file if its body can be read. A message
// that cannot be read does not stop the export, but a failed write does, leaving the files written
// so far in place.
int runExport(const Arguments& args, Console& console) {
    const bool json = args.has("json");
    const MessageSelection selection = parseSelection(args);
    const std::string& directory = args.positional()[0];
    const std::string& out = args.positional()[1];
    requireQueueDirectory(directory);
    // Must come before prepareOutput, so that a refusal here does not leave a newly created OUT
    // behind.
    if (args.has("strict")) requireUndamaged(directory, args, console);
    prepareOutput(directory, out);

    ToolReporter reporter(console, ToolReporter::showFor(args), console.err);
    const auto storage = openQueue(directory, reporter);
    noteUnwritable(directory, args, console);
    const fs::path outDir = out;
    std::unique_ptr<std::FILE, FileCloser> manifest(createNewFile(outDir / kManifestName));
    if (!manifest) throw CommandFailure(kExitInternal, "cannot create '" + (outDir / kManifestName).string() + "'");
    // Gives the row printer a console whose output stream is the manifest; errors still go to the
    // real error stream, which is marked as no terminal.
    Console manifestConsole{manifest.get(), console.err, false};
    RowPrinter printer(manifestConsole, *storage, true, timeStyleOf(args));
    GuidFormatter guids;
    std::int64_t exported = 0, unreadable = 0, bytes = 0;
    std::string body;
    Progress progress(console, "export", "messages", -1);
    forEachSelected(selection, storage->index(), printer.reader(),
                    [&](std::int32_t position, const IndexEntry& entry, const RowHeaders& headers) {
                        progress.advance();
                        JsonRecord record = printer.record(position, entry, headers);
                        const std::string_view problem = messageProblem(entry, headers);
                        // The body is read only when the headers show no problem. The buffer is
                        // declared outside the callback and reused from message to message.
                        const bool read = problem.empty() && printer.reader().readBody(entry, headers.bodyLength, body);
                        if (!read) {
                            ++unreadable;
                            // Clears the progress line first, so the damage report does not run
                            // into it.
                            progress.clear();
                            reporter.reportOwn(DamageRecord{storage->segmentPath(entry.segment), entry.segment,
                                                            entry.offset,
                                                            problem.empty() ? "unreadable-frame" : std::string(problem)});
                            // The message keeps its manifest record, with null in place of a file
                            // name, so the manifest lists every selected message.
                            record.addNull("body_file");
                        } else {
                            char number[16];
                            // Position 42 becomes "00000042", so the files sort by name in queue
                            // order up to eight digits. The position also keeps names distinct if
                            // two messages share an id. Sixteen characters hold any 32-bit value
                            // with its sign and terminator.
                            std::snprintf(number, sizeof number, "%08" PRId32, position);
                            const std::string name =
                                std::string(number) + "-" + std::string(guids.format(entry.firstGuid)) + ".body";
                            if (!writeNewFile(outDir / name, body)) {
                                throw CommandFailure(kExitInternal, "cannot write '" + (outDir / name).string() + "'");
                            }
                            ++exported;
                            bytes += static_cast<std::int64_t>(body.size());
                            record.add("body_file", name);
                        }
                        const std::string line = record.line();
                        if (std::fwrite(line.data(), 1, line.size(), manifest.get()) != line.size()) {
                            throw CommandFailure(kExitInternal, "cannot write the manifest");
                        }
                    });
    progress.finish();
    // release() hands the file over so that the deleter does not close it a second time. The close
    // is checked because the last buffered lines may fail only here.
    if (std::fclose(manifest.release()) != 0) throw CommandFailure(kExitInternal, "cannot write the manifest");

    const std::string manifestPath = (outDir / kManifestName).string();
    if (json) {
        JsonRecord("export")
            .add("out", out)
            .add("manifest", manifestPath)
            .add("exported", exported)
            .add("unreadable", unreadable)
            .add("bytes", bytes)
            .writeTo(console.out);
    } else {
        std::fprintf(console.out, "exported %" PRId64 " message(s), %" PRId64 " body bytes, to %s; manifest %s\n",
                     exported, bytes, out.c_str(), manifestPath.c_str());
    }
    if (unreadable > 0) {
        // Flushed so that the summary is out before the failure is reported. By now the export is
        // complete; the exception only turns unreadable messages into the damage exit status.
        std::fflush(console.out);
        throw CommandFailure(kExitDamage, std::to_string(unreadable) +
                                              " message(s) cannot be read back; their manifest records have "
                                              "\"body_file\": null");
    }
    return kExitOk;
}

}  // namespace tavorne::cli
