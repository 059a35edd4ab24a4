// The tavorne command-line tool: see tavorne(1) or docs/tavorne.md.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "ExitCode.h"
#include "Tool.h"
#include "support/Terminal.h"

int main(int argc, char** argv) {
    // The same bytes on every platform: JSON and text end their lines with "\n".
    tavorne::useUntranslatedLineEnds();
    static char outBuffer[1 << 16];
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
    tavorne::cli::Console console;
    console.errIsTerminal = tavorne::isTerminal(tavorne::StandardStream::Error);
    console.outIsTerminal = tavorne::isTerminal(tavorne::StandardStream::Output);
    std::vector<std::string> args;
    try {
        for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    } catch (const std::bad_alloc&) {
        std::fputs("tavorne: internal error: out of memory\n", stderr);
        return tavorne::cli::kExitInternal;
    }
    return tavorne::cli::runTool(args, console);
}
