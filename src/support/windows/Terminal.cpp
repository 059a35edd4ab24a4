// Terminal detection over the console: a standard handle is a terminal when it is a
// console (redirection to a file or a pipe is not).
#include "support/Terminal.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace tavorne {

bool isTerminal(StandardStream stream) noexcept {
    DWORD which = STD_INPUT_HANDLE;
    if (stream == StandardStream::Output) which = STD_OUTPUT_HANDLE;
    if (stream == StandardStream::Error) which = STD_ERROR_HANDLE;
    const HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    return ::GetFileType(handle) == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &mode) != 0;
}

bool isRegularFile(std::FILE* stream) noexcept {
    const int fd = ::_fileno(stream);
    if (fd < 0) return false;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    return handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_DISK;
}

namespace {

UINT gConsoleCodePage = 0;

void restoreConsoleCodePage() {
    if (gConsoleCodePage != 0) (void)::SetConsoleOutputCP(gConsoleCodePage);
}

}  // namespace

void showUtf8OnConsole() noexcept {
    const UINT current = ::GetConsoleOutputCP();
    if (current == 0 || current == CP_UTF8) return;  // no console, or UTF-8 already
    if (::SetConsoleOutputCP(CP_UTF8) == 0) return;
    gConsoleCodePage = current;
    (void)std::atexit(restoreConsoleCodePage);
}

void useUntranslatedLineEnds() noexcept {
    (void)::_setmode(::_fileno(stdout), _O_BINARY);
    (void)::_setmode(::_fileno(stderr), _O_BINARY);
}

}  // namespace tavorne
