// The queue directory a fuzz target builds and changes, by entry name. In the fuzz
// builds (TAVORNE_MEMORY_FILES) it lives in the in-memory file layer that the library
// is built with there; in the replay programs of the normal test run it is a real
// scratch directory (ScratchDir), so that the kept inputs also run over the real files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#if defined(TAVORNE_MEMORY_FILES)
#include "MemoryFileSystem.h"
#else
#include <filesystem>
#include "ScratchDir.h"
#endif

namespace tavorne::fuzz {

class QueueFiles {
public:
    static QueueFiles& instance() {
        static QueueFiles files;
        return files;
    }

#if defined(TAVORNE_MEMORY_FILES)
    const std::string& directory() const { return directory_; }
    // Empties the directory.
    void clear() {
        memfs::clear();
        memfs::makeDirectory(directory_);
    }
    void write(const std::string& name, const std::vector<std::uint8_t>& bytes) { memfs::writeFile(path(name), bytes); }
    void makeDirectory(const std::string& name) { memfs::makeDirectory(path(name)); }
    void remove(const std::string& name) { memfs::remove(path(name)); }
    void rename(const std::string& from, const std::string& to) { memfs::rename(path(from), path(to)); }
    // Changes the file in place (a writer that truncates or writes into it): the bytes
    // it is to hold from now on. Nothing happens when no file has that name.
    void rewrite(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        if (std::vector<std::uint8_t>* held = memfs::fileBytes(path(name))) *held = bytes;
    }
    bool leaksNoHandle() const { return memfs::openHandles() == 0; }

private:
    std::string directory_ = "/tavorne-fuzz";
#else
    const std::string& directory() const { return directory_; }
    void clear() { dir_.clear(); }
    void write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::error_code ec;
        std::filesystem::remove_all(dir_.path() / name, ec);
        put(path(name), bytes, "wb");
    }
    void makeDirectory(const std::string& name) {
        std::error_code ec;
        std::filesystem::remove_all(dir_.path() / name, ec);
        std::filesystem::create_directory(dir_.path() / name, ec);
    }
    void remove(const std::string& name) {
        std::error_code ec;
        std::filesystem::remove_all(dir_.path() / name, ec);
    }
    void rename(const std::string& from, const std::string& to) {
        std::error_code ec;
        std::filesystem::remove_all(dir_.path() / to, ec);
        std::filesystem::rename(dir_.path() / from, dir_.path() / to, ec);
    }
    void rewrite(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(dir_.path() / name, ec)) return;
        put(path(name), bytes, "r+b");  // the same file, written over and cut to size
        std::filesystem::resize_file(dir_.path() / name, bytes.size(), ec);
    }
    bool leaksNoHandle() const { return true; }  // the descriptors are the process's own

private:
    static void put(const std::string& p, const std::vector<std::uint8_t>& bytes, const char* mode) {
        std::FILE* f = std::fopen(p.c_str(), mode);
        if (f == nullptr) return;
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    ScratchDir& dir_ = ScratchDir::instance();
    std::string directory_ = dir_.path().string();
#endif

public:
    std::string path(const std::string& name) const { return directory_ + "/" + name; }

private:
    QueueFiles() { clear(); }
};

}  // namespace tavorne::fuzz
