// Where a command writes: its machine or human output, its diagnostics, and whether
// the diagnostics go to a terminal (progress is shown only then). The tool's main uses
// the process's streams; tests may pass files of their own.
#pragma once

#include <cstdio>

namespace tavorne::cli {

struct Console {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool errIsTerminal = false;
    bool outIsTerminal = false;  // the output goes to a terminal (progress stays off it)
};

}  // namespace tavorne::cli
