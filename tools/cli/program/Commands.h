// The tool's commands: their names, help texts, options and entry points.
#pragma once

#include <string_view>
#include <vector>

#include "Arguments.h"
#include "Console.h"

namespace tavorne::cli {

using CommandFunction = int (*)(const Arguments& args, Console& console);

struct Command {
    std::string_view name;
    std::string_view summary;                  // one line for the overview
    std::string_view help;                     // the text of "tavorne NAME --help"
    std::vector<OptionSpec> options;           // besides --json and --help
    std::vector<std::string_view> positional;  // names of the positional arguments
    CommandFunction run;
};

// Every command, in the order of the overview.
const std::vector<Command>& commands();

int runList(const Arguments& args, Console& console);
int runShow(const Arguments& args, Console& console);
int runBody(const Arguments& args, Console& console);
int runSegments(const Arguments& args, Console& console);
int runCheck(const Arguments& args, Console& console);
int runFrame(const Arguments& args, Console& console);
int runStats(const Arguments& args, Console& console);
int runExport(const Arguments& args, Console& console);
int runRecover(const Arguments& args, Console& console);
int runServe(const Arguments& args, Console& console);  // tools/serve

}  // namespace tavorne::cli
