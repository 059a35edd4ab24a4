// The tavorne tool as a function: the command line in, an exit status out. Every
// failure becomes a one-line message on the console's error stream and a documented
// exit status; nothing escapes as an exception.
#pragma once

#include <string>
#include <vector>

#include "Console.h"

namespace tavorne::cli {

// `args` are the words after the program name.
int runTool(const std::vector<std::string>& args, Console& console) noexcept;

}  // namespace tavorne::cli
