// --strict, the same for every command that takes it: the command fails with exit
// status 1, before it prints anything on standard output, exactly when `tavorne check`
// would report damage (unopenable segments and messages that cannot be read back
// included). The findings go to standard error as damage notes (none with --quiet).
#pragma once

#include <string>

#include "Arguments.h"
#include "Console.h"

namespace tavorne::cli {

// Walks the queue as check does; throws CommandFailure(kExitDamage) when it finds damage.
void requireUndamaged(const std::string& directory, const Arguments& args, Console& console);

}  // namespace tavorne::cli
