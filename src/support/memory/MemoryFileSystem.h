// An in-memory file system behind FileHandle, DirectoryListing and DirectoryHandle, for
// the fuzz targets only: CMake builds a copy of the library with these sources in place
// of support/linux/'s file, listing and directory sources (fuzz/CMakeLists.txt); the
// shipped library never contains them.
//
// What the library can observe keeps the semantics of the Linux layer:
//  - paths are plain strings, "DIR/NAME" (no "." or ".." resolution, no links); a file
//    or directory exists exactly when it was made and not removed since;
//  - an open handle holds its file's node, as a descriptor holds an inode: a file
//    renamed or unlinked while open keeps reading as it is, changes made to a node in
//    place (truncate, write) are seen by every handle on it;
//  - openExisting opens regular files only, and ReadWrite needs a writable file;
//    openListedFile opens whatever is there and its reads fail on a directory;
//  - a read past the end is short, a read at or past the end gives 0 bytes;
//  - listings give the names of one directory's entries that match the pattern, in
//    name order (any order is what the system may give), with their kinds;
//  - the fault seam (setFileFaultHook) is asked as the Linux layer asks it.
// Not thread-safe: the library's calls and the changes below run on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavorne::memfs {

// Removes every file and directory.
void clear();

// Makes or replaces the regular file at `path` with `bytes` (a directory there is
// replaced too, with what it held). Handles open on an old file keep the old node.
void writeFile(const std::string& path, const void* bytes, std::size_t size);
inline void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    writeFile(path, bytes.data(), bytes.size());
}
// Makes a directory at `path`, replacing a file there. Its parent need not exist.
void makeDirectory(const std::string& path);
// Removes the entry at `path` (a directory with everything under it); false when none.
bool remove(const std::string& path);
// Moves the entry at `from` to `to`, replacing what was there; false when `from` is
// missing. The node moves: open handles on it are unaffected.
bool rename(const std::string& from, const std::string& to);
// Whether writes are allowed: a file that is not writable does not open for ReadWrite.
void setWritable(const std::string& path, bool writable);

// The bytes of the regular file at `path` for changing in place (seen through every
// open handle), or null when there is none.
std::vector<std::uint8_t>* fileBytes(const std::string& path);

// Handles open now (for leak checks).
std::size_t openHandles();

}  // namespace tavorne::memfs
