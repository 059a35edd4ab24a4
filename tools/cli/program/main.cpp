// The tavorne command-line tool: see tavorne(1) or docs/tavorne.md.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "ExitCode.h"
#include "Tool.h"
#include "support/PathEncoding.h"
#include "support/StopSignal.h"
#include "support/Terminal.h"

namespace {

// Arguments as UTF-8 on Windows (from UTF-16), bytes as given on Linux.
template <class Char>
std::string argumentText(const Char* text) {
    if constexpr (sizeof(Char) == 1) {
        return std::string(text);
    } else {
        return tavorne::utf8FromUtf16(text);
    }
}

template <class Char>
int runMain(int argc, Char** argv) {
    // The same bytes on every platform: JSON and text end their lines with "\n", and
    // paths are UTF-8 (Windows: the arguments arrive as UTF-16, so a name outside the
    // ANSI code page reaches the file system intact, and a console shows UTF-8).
    tavorne::useUntranslatedLineEnds();
    tavorne::useUtf8Paths();
    tavorne::showUtf8OnConsole();
    static char outBuffer[1 << 16];
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
    tavorne::cli::Console console;
    console.errIsTerminal = tavorne::isTerminal(tavorne::StandardStream::Error);
    console.outIsTerminal = tavorne::isTerminal(tavorne::StandardStream::Output);
    std::vector<std::string> args;
    try {
        for (int i = 1; i < argc; ++i) args.push_back(argumentText(argv[i]));
    } catch (const std::bad_alloc&) {
        std::fputs("tavorne: internal error: out of memory\n", stderr);
        return tavorne::cli::kExitInternal;
    }
    const int code = tavorne::cli::runTool(args, console);
    // A command that stopped on SIGINT or SIGTERM (recover) has cleaned up: the tool now
    // ends as that signal ends it.
    if (code == tavorne::cli::kExitInterrupted) {
        std::fflush(nullptr);
        tavorne::endByNotedStopSignal();
    }
    return code;
}

}  // namespace

#ifdef _WIN32
// Linked with -municode: the arguments as UTF-16.
int wmain(int argc, wchar_t** argv) { return runMain(argc, argv); }
#else
int main(int argc, char** argv) { return runMain(argc, argv); }
#endif
