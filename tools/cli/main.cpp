// The tavorne command-line tool: see tavorne(1) or docs/tavorne.md.
#include <cstdio>
#include <string>
#include <vector>

#include "Tool.h"
#include "support/Terminal.h"

int main(int argc, char** argv) {
    // The same bytes on every platform: JSON and text end their lines with "\n".
    tavorne::useUntranslatedLineEnds();
    static char outBuffer[1 << 16];
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
    tavorne::cli::Console console;
    console.errIsTerminal = tavorne::isTerminal(tavorne::StandardStream::Error);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return tavorne::cli::runTool(args, console);
}
