// A program's command-line arguments as narrow paths take them, for the programs that
// start with main() (the tool itself starts with wmain on Windows). Implemented per
// platform (support/linux/ProgramArguments.cpp, support/windows/ProgramArguments.cpp).
#pragma once

#include <string>
#include <vector>

namespace tavorne {

// The arguments after the program's name. Linux: argv as given (bytes). Windows: the
// process's own UTF-16 command line (GetCommandLineW, split by CommandLineToArgvW) in
// UTF-8, so that a name outside the ANSI code page arrives intact; call useUtf8Paths()
// (support/PathEncoding.h) before using them as paths. Where the command line cannot be
// split, argv as given. Throws std::bad_alloc.
std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace tavorne
