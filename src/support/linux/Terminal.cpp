// Terminal detection over isatty.
#include "support/Terminal.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tavorne {

// Looks at the descriptor beneath a standard stream or FILE to tell what it is connected to; the
// two console setup functions do nothing here.
bool isTerminal(StandardStream stream) noexcept {
    int fd = STDIN_FILENO;
    if (stream == StandardStream::Output) fd = STDOUT_FILENO;
    if (stream == StandardStream::Error) fd = STDERR_FILENO;
    return ::isatty(fd) == 1;
}

bool isRegularFile(std::FILE* stream) noexcept {
    const int fd = ::fileno(stream);
    struct stat st {};
    // A stream without a descriptor gives -1 and so counts as not regular.
    return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

void useUntranslatedLineEnds() noexcept {}

void showUtf8OnConsole() noexcept {}

}  // namespace tavorne
