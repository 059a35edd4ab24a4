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
#include "support/DirectoryListing.h"
#include "support/NewFile.h"
#include "support/PathEncoding.h"

namespace tavorne::cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kManifestName = "manifest.jsonl";

// Refuses an OUT that holds anything, is not a directory, or lies inside the queue
// directory (or is it); creates it when missing.
void prepareOutput(const std::string& queue, const std::string& out) {
    std::error_code ec;
    const fs::path outPath = absolutePath(filesystemPath(out), ec);
    const fs::path queuePath = weaklyCanonicalPath(absolutePath(filesystemPath(queue), ec), ec);
    const fs::path outCanonical = weaklyCanonicalPath(outPath, ec);
    // Inside the queue directory (or the directory itself): a path relative to the queue
    // that does not climb out of it.
    const fs::path relative =
        withoutLongPathPrefix(outCanonical).lexically_relative(withoutLongPathPrefix(queuePath));
    if (!relative.empty() && *relative.begin() != "..") {
        throw UsageError("OUT '" + out + "' is inside the queue directory; export never writes there");
    }
    const fs::file_status status = fs::status(outPath, ec);
    if (fs::exists(status)) {
        if (!fs::is_directory(status)) throw UsageError("OUT '" + out + "' exists and is not a directory");
        if (!fs::is_empty(outPath, ec) || ec) throw UsageError("OUT '" + out + "' exists and is not empty");
        return;
    }
    createDirectories(outPath, ec);
    if (ec) throw CommandFailure(kExitInternal, "cannot create '" + out + "': " + ec.message());
}

// Writes `bytes` to a file that is not there yet (through the platform layer, so that
// any path the tool takes works); false when it is there or cannot be written. (OUT was
// checked to be empty, so a file found there was not ours.)
bool writeNewFile(const std::string& path, std::string_view bytes) {
    NewFile f = NewFile::create(path);
    if (!f.isOpen()) return false;
    const bool written = f.write(bytes.data(), bytes.size());
    return f.close() && written;
}

// The manifest, gathered a block at a time into a new file.
class ManifestFile {
public:
    explicit ManifestFile(const std::string& path) : file_(NewFile::create(path)) {}
    bool isOpen() const noexcept { return file_.isOpen(); }
    bool add(const std::string& line) {
        pending_ += line;
        return pending_.size() < kBlock || flush();
    }
    bool close() { return flush() && file_.close(); }

private:
    static constexpr std::size_t kBlock = std::size_t{1} << 16;
    bool flush() {
        const bool written = file_.write(pending_.data(), pending_.size());
        pending_.clear();
        return written;
    }
    NewFile file_;
    std::string pending_;
};

// `name` in the directory `out` as given, joined as std::filesystem joins a plain name
// ("out" + the platform's separator + name; no separator after one, nor after a bare
// Windows drive "C:").
std::string pathIn(const std::string& out, const std::string& name) {
    if (out.empty()) return name;
    const char last = out.back();
    const bool bareDrive = kPathSeparator == '\\' && out.size() == 2 && last == ':';
    if (last == '/' || last == kPathSeparator || bareDrive) return out + name;
    return out + kPathSeparator + name;
}

}  // namespace

int runExport(const Arguments& args, Console& console) {
    const bool json = args.has("json");
    const MessageSelection selection = parseSelection(args);
    const std::string& directory = args.positional()[0];
    const std::string& out = args.positional()[1];
    requireQueueDirectory(directory);
    if (args.has("strict")) requireUndamaged(directory, args, console);
    prepareOutput(directory, out);

    ToolReporter reporter(console, ToolReporter::showFor(args), console.err);
    const auto storage = openQueue(directory, reporter);
    noteUnwritable(directory, args, console);
    const std::string manifestPath = pathIn(out, kManifestName);
    ManifestFile manifest(manifestPath);
    if (!manifest.isOpen()) throw CommandFailure(kExitInternal, "cannot create '" + manifestPath + "'");
    // The printer makes the manifest's records; it writes nothing itself.
    RowPrinter printer(console, *storage, true, timeStyleOf(args));
    GuidFormatter guids;
    std::int64_t exported = 0, unreadable = 0, bytes = 0;
    std::string body;
    Progress progress(console, "export", "messages", -1);
    forEachSelected(selection, storage->index(), printer.reader(),
                    [&](std::int32_t position, const IndexEntry& entry, const RowHeaders& headers) {
                        progress.advance();
                        JsonRecord record = printer.record(position, entry, headers);
                        const std::string_view problem = messageProblem(entry, headers);
                        const bool read = problem.empty() && printer.reader().readBody(entry, headers.bodyLength, body);
                        if (!read) {
                            ++unreadable;
                            progress.clear();
                            reporter.reportOwn(DamageRecord{storage->segmentPath(entry.segment), entry.segment,
                                                            entry.offset,
                                                            problem.empty() ? DamageKind::UnreadableFrame
                                                                            : *damageKindNamed(problem)});
                            record.addNull("body_file");
                        } else {
                            char number[16];
                            std::snprintf(number, sizeof number, "%08" PRId32, position);
                            const std::string name =
                                std::string(number) + "-" + std::string(guids.format(entry.firstGuid)) + ".body";
                            const std::string bodyPath = pathIn(out, name);
                            if (!writeNewFile(bodyPath, body)) {
                                throw CommandFailure(kExitInternal, "cannot write '" + bodyPath + "'");
                            }
                            ++exported;
                            bytes += static_cast<std::int64_t>(body.size());
                            record.add("body_file", name);
                        }
                        const std::string line = record.line();
                        if (!manifest.add(line)) {
                            throw CommandFailure(kExitInternal, "cannot write the manifest");
                        }
                    });
    progress.finish();
    if (!manifest.close()) throw CommandFailure(kExitInternal, "cannot write the manifest");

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
        std::fflush(console.out);
        throw CommandFailure(kExitDamage, std::to_string(unreadable) +
                                              " message(s) cannot be read back; their manifest records have "
                                              "\"body_file\": null");
    }
    return kExitOk;
}

}  // namespace tavorne::cli
