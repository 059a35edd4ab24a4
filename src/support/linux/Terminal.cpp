// Terminal detection over isatty.
#include "support/Terminal.h"

#include <unistd.h>

namespace tavorne {

bool isTerminal(StandardStream stream) noexcept {
    int fd = STDIN_FILENO;
    if (stream == StandardStream::Output) fd = STDOUT_FILENO;
    if (stream == StandardStream::Error) fd = STDERR_FILENO;
    return ::isatty(fd) == 1;
}

void useUntranslatedLineEnds() noexcept {}

void showUtf8OnConsole() noexcept {}

}  // namespace tavorne
