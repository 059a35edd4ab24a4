// What only Windows hosts meet, through tavorne.dll loaded as a host loads it: paths
// longer than MAX_PATH and outside ASCII, a writer that does not share writing (for
// the DLL and for tavorne.exe), unloading the DLL without TavClose, and the version
// resource that Windows shows.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PeekBuffers.h"
#include "SegmentWriter.h"
#include "TestPlatform.h"
#include "tavorne/tavorne.h"

namespace {

namespace fs = std::filesystem;
using tavorne::testing::FrameSpec;
using tavorne::testing::QueueDir;
using tavorne::testing::SegmentWriter;

using OpenFn = std::int32_t(TAV_CALL*)(const char*);
using PeekFn = std::int32_t(TAV_CALL*)(std::int32_t, std::int32_t, PeekResult*, void*);
using CloseFn = std::int32_t(TAV_CALL*)();
using Buffers = tavorne::testing::PeekBuffers<4096>;

std::wstring widen(const std::string& utf8) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), n);
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}

// The DLL loaded for the span of one scope, its three functions resolved by name.
class LoadedDll {
public:
    LoadedDll() : module_(::LoadLibraryW(widen(TAVORNE_LIBRARY_PATH).c_str())) {
        if (module_ == nullptr) return;
        open = resolve<OpenFn>("TavOpen");
        peek = resolve<PeekFn>("TavPeek");
        close = resolve<CloseFn>("TavClose");
    }
    ~LoadedDll() {
        if (module_ != nullptr) ::FreeLibrary(module_);
    }
    LoadedDll(const LoadedDll&) = delete;
    LoadedDll& operator=(const LoadedDll&) = delete;
    bool ok() const { return module_ != nullptr && open && peek && close; }

    OpenFn open = nullptr;
    PeekFn peek = nullptr;
    CloseFn close = nullptr;

private:
    template <typename Fn>
    Fn resolve(const char* name) {
        FARPROC p = ::GetProcAddress(module_, name);
        Fn fn = nullptr;
        std::memcpy(&fn, &p, sizeof fn);
        return fn;
    }
    HMODULE module_;
};

// One segment of `count` messages labelled name0, name1, ... written into `directory`
// (a wide path, with the long-path prefix where it needs one).
void writeQueue(const fs::path& directory, const std::string& name, int count) {
    SegmentWriter seg;
    for (int i = 0; i < count; ++i) {
        FrameSpec f;
        f.label = name + std::to_string(i);
        f.body = std::vector<std::uint8_t>(static_cast<std::size_t>(i % 7), static_cast<std::uint8_t>('a' + i % 26));
        seg.add(f);
    }
    seg.writeTo(directory / QueueDir::segmentName(1));
}

// The labels of every message of the queue at `directory` (narrow, as TavOpen takes
// it), and the code that ended the walk.
std::vector<std::string> labelsThroughTheDll(const LoadedDll& dll, const std::string& directory,
                                             std::int32_t& endCode) {
    std::vector<std::string> labels;
    EXPECT_EQ(dll.open(directory.c_str()), 0);
    for (std::int32_t n = 0;; ++n) {
        Buffers b;
        endCode = dll.peek(n, 1, &b.result, b.body.data());
        if (endCode != 0) break;
        labels.emplace_back(b.result.labelText);
    }
    EXPECT_EQ(dll.close(), 0);
    return labels;
}

// A path `extra` characters past MAX_PATH inside `base`, made of directories of 50
// characters: the "A" calls cannot reach it.
fs::path longPathIn(const fs::path& base, std::size_t extra) {
    fs::path p = base;
    while (p.native().size() < MAX_PATH + extra) p /= std::wstring(50, L'd');
    return p;
}

// The same path with the long-path prefix, for the test's own file calls.
fs::path prefixed(const fs::path& p) { return fs::path(L"\\\\?\\" + fs::absolute(p).native()); }

TEST(WindowsPaths, QueueBeyondMaxPathIsReadThroughTheDll) {
    LoadedDll dll;
    ASSERT_TRUE(dll.ok());
    QueueDir base;
    const fs::path longDir = longPathIn(base.path(), 40);
    ASSERT_GT(longDir.native().size(), 260u);
    fs::create_directories(prefixed(longDir));
    writeQueue(prefixed(longDir), "long", 5);
    // Once with the path as it is, once with a trailing separator, once with "/" in it.
    const std::string narrow = longDir.string();
    std::string slashed = narrow;
    for (char& c : slashed) {
        if (c == '\\') c = '/';
    }
    for (const std::string& given : {narrow, narrow + "\\", slashed}) {
        SCOPED_TRACE(given);
        std::int32_t end = 0;
        const std::vector<std::string> labels = labelsThroughTheDll(dll, given, end);
        EXPECT_EQ(labels, (std::vector<std::string>{"long0", "long1", "long2", "long3", "long4"}));
        EXPECT_EQ(end, QERR_END_OF_QUEUE);
    }
    // A long path that names no directory is an empty queue, as a short one is.
    std::int32_t end = 0;
    EXPECT_TRUE(labelsThroughTheDll(dll, narrow + "\\missing", end).empty());
    EXPECT_EQ(end, QERR_END_OF_QUEUE);
    // The test's own removal, deepest first (std::filesystem stops at MAX_PATH here).
    fs::remove(prefixed(longDir / QueueDir::segmentName(1)));
    for (fs::path p = longDir; p != base.path(); p = p.parent_path()) ::RemoveDirectoryW(prefixed(p).c_str());
}

TEST(WindowsPaths, NonAsciiDirectoryInTheAnsiCodePageIsReadThroughTheDll) {
    LoadedDll dll;
    ASSERT_TRUE(dll.ok());
    // "café" in the process's ANSI code page, as a host in that code page passes it.
    const std::wstring wideName = L"caf\u00e9 \u00e4";
    char ansi[64];
    BOOL lossy = FALSE;
    const int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wideName.c_str(), -1, ansi, sizeof ansi,
                                        nullptr, &lossy);
    if (n <= 0 || lossy) GTEST_SKIP() << "the ANSI code page " << ::GetACP() << " has no \u00e9 or \u00e4";
    QueueDir base;
    const fs::path dir = base.path() / wideName;
    fs::create_directories(dir);
    writeQueue(dir, "acp", 3);
    std::int32_t end = 0;
    EXPECT_EQ(labelsThroughTheDll(dll, base.str() + "\\" + ansi, end),
              (std::vector<std::string>{"acp0", "acp1", "acp2"}));
    EXPECT_EQ(end, QERR_END_OF_QUEUE);
}

// A writer holding a segment file open for writing that shares only reading.
class UnsharedWriter {
public:
    explicit UnsharedWriter(const fs::path& file)
        : handle_(::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~UnsharedWriter() {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    }
    UnsharedWriter(const UnsharedWriter&) = delete;
    UnsharedWriter& operator=(const UnsharedWriter&) = delete;
    bool holds() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

TEST(WindowsSharing, WriterWithoutWriteSharingGivesHostsIoUntilItLetsGo) {
    LoadedDll dll;
    ASSERT_TRUE(dll.ok());
    QueueDir dir;
    writeQueue(dir.path(), "m", 2);
    ASSERT_EQ(dll.open(dir.str().c_str()), 0);
    {
        UnsharedWriter writer(dir.path() / QueueDir::segmentName(1));
        ASSERT_TRUE(writer.holds());
        Buffers b;
        EXPECT_EQ(dll.peek(0, 0, &b.result, b.body.data()), QERR_IO);
        EXPECT_EQ(dll.peek(1, 1, &b.result, b.body.data()), QERR_IO);
        EXPECT_TRUE(b.untouched());
    }
    Buffers b;
    EXPECT_EQ(dll.peek(1, 1, &b.result, b.body.data()), 0);
    EXPECT_STREQ(b.result.labelText, "m1");
    EXPECT_EQ(dll.close(), 0);
}

#ifdef TAVORNE_TOOL_PATH
TEST(WindowsSharing, TheToolNamesTheSharingNotThePermission) {
    QueueDir dir;
    writeQueue(dir.path(), "m", 2);
    const std::string segment = (dir.path() / QueueDir::segmentName(1)).string();
    UnsharedWriter writer(dir.path() / QueueDir::segmentName(1));
    ASSERT_TRUE(writer.holds());
    using tavorne::testing::runProgram;
    const auto check = runProgram(TAVORNE_TOOL_PATH, {"check", dir.str()});
    EXPECT_EQ(check.out, segment + ": not-shared (not damage: another program holds the file open without sharing "
                                   "writing, so a host gets QERR_IO (4) on every peek there while it does)\n"
                                   "clean: 1 segment files, 2 frames; 1 held by another program without sharing "
                                   "writing\n");
    const auto json = runProgram(TAVORNE_TOOL_PATH, {"check", "--json", dir.str()});
    EXPECT_NE(json.out.find("\"kind\":\"not-shared\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"not_writable\":0,\"not_shared\":1"), std::string::npos) << json.out;
    const std::string note = "tavorne: note: '" + segment +
                             "' is held open by another program that does not share writing: the tool reads it, "
                             "but a host gets QERR_IO (4) on every peek there while that program holds it\n";
    for (const char* command : {"list", "show"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args{command, dir.str()};
        if (std::string(command) == "show") args.push_back("0");
        const auto r = runProgram(TAVORNE_TOOL_PATH, args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find(note), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("not writable by this user"), std::string::npos) << r.err;
    }
}
#endif

// The private memory of this process (VirtualQuery over the whole address space, as
// Wine reports no PrivateUsage): committed bytes, and reserved ones (committed or not).
struct MemoryUse {
    std::uint64_t committed = 0;
    std::uint64_t reserved = 0;
};

MemoryUse memoryUse() {
    MemoryUse use;
    MEMORY_BASIC_INFORMATION info;
    const unsigned char* at = nullptr;
    while (::VirtualQuery(at, &info, sizeof info) == sizeof info) {
        if (info.Type == MEM_PRIVATE && info.State != MEM_FREE) use.reserved += info.RegionSize;
        if (info.Type == MEM_PRIVATE && info.State == MEM_COMMIT) use.committed += info.RegionSize;
        const unsigned char* next = static_cast<const unsigned char*>(info.BaseAddress) + info.RegionSize;
        if (next <= at) break;
        at = next;
    }
    return use;
}

// Memory that 50 cycles of LoadLibrary, TavOpen on `dir`, a peek and FreeLibrary leave
// behind, measured after a first cycle (what stays once); with TavClose before each
// FreeLibrary, or without.
MemoryUse growthOverCycles(const QueueDir& dir, bool closeFirst, int cycles) {
    MemoryUse before;
    for (int cycle = 0; cycle <= cycles; ++cycle) {
        {
            LoadedDll dll;
            EXPECT_TRUE(dll.ok());
            if (!dll.ok()) return MemoryUse{};
            EXPECT_EQ(dll.open(dir.str().c_str()), 0);
            Buffers b;
            EXPECT_EQ(dll.peek(39999, 0, &b.result, b.body.data()), 0);
            if (closeFirst) {
                EXPECT_EQ(dll.close(), 0);
            }
        }  // FreeLibrary
        if (cycle == 0) before = memoryUse();
    }
    const MemoryUse after = memoryUse();
    const auto grown = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; };
    return MemoryUse{grown(after.committed, before.committed), grown(after.reserved, before.reserved)};
}

TEST(WindowsUnload, FreeLibraryWithoutTavCloseReleasesTheStorage) {
    QueueDir dir;
    writeQueue(dir.path(), "u", 40000);  // an index of 2.5 MB and more
    constexpr int kCycles = 50;
    const MemoryUse closed = growthOverCycles(dir, true, kCycles);
    const MemoryUse unclosed = growthOverCycles(dir, false, kCycles);
    std::printf("[ MEMORY   ] over %d load/unload cycles: with TavClose committed +%llu KiB, reserved +%llu KiB; "
                "without TavClose committed +%llu KiB, reserved +%llu KiB\n",
                kCycles, static_cast<unsigned long long>(closed.committed / 1024),
                static_cast<unsigned long long>(closed.reserved / 1024),
                static_cast<unsigned long long>(unclosed.committed / 1024),
                static_cast<unsigned long long>(unclosed.reserved / 1024));
    // A storage left behind would be 2.5 MB committed and more reserved each cycle:
    // over 120 MiB of each in all.
    // And the statically linked C++ runtime gives back what it took at start-up (72 KiB
    // a load before DllMain released it: 3.6 MiB over the cycles).
    EXPECT_LT(unclosed.committed, std::uint64_t{1} << 20);
    EXPECT_LT(closed.committed, std::uint64_t{1} << 20);
    EXPECT_LT(unclosed.reserved, closed.reserved + (std::uint64_t{8} << 20));
}

// The version resource as Windows reads it (GetFileVersionInfoW, VerQueryValueW).
std::wstring versionText(const std::wstring& file, const wchar_t* field) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) return L"(no version resource)";
    std::vector<unsigned char> data(size);
    if (!::GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return L"(unreadable)";
    void* value = nullptr;
    UINT length = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + field;
    if (!::VerQueryValueW(data.data(), key.c_str(), &value, &length) || length == 0) return L"(none)";
    return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(WindowsVersion, TheDllAndTheToolCarryTheVersionAndTheLicence) {
    std::vector<std::pair<std::string, std::string>> files{{TAVORNE_LIBRARY_PATH, "tavorne.dll"}};
#ifdef TAVORNE_TOOL_PATH
    files.emplace_back(TAVORNE_TOOL_PATH, "tavorne.exe");
#endif
    for (const auto& [path, name] : files) {
        SCOPED_TRACE(path);
        const std::wstring file = widen(path);
        EXPECT_EQ(versionText(file, L"FileVersion"), widen(TAVORNE_VERSION));
        EXPECT_EQ(versionText(file, L"ProductVersion"), widen(TAVORNE_VERSION));
        EXPECT_EQ(versionText(file, L"ProductName"), L"Tavorne");
        EXPECT_EQ(versionText(file, L"OriginalFilename"), widen(name));
        EXPECT_NE(versionText(file, L"LegalCopyright").find(L"MIT"), std::wstring::npos);
    }
}

}  // namespace
