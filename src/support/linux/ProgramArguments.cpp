// Linux arguments are bytes, as the paths are.
#include "support/ProgramArguments.h"

namespace tavorne {

std::vector<std::string> programArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
}

}  // namespace tavorne
