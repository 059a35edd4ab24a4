/* A host of the library as a program on either platform writes one: it loads the
 * library by path (LoadLibraryA on Windows, dlopen elsewhere), resolves TavOpen,
 * TavPeek and TavClose by name (GetProcAddress, dlsym), opens a queue and peeks every
 * message without and with its body, printing what came back for a driver that
 * compares the platforms (host_compare_test.py).
 *
 *   tavorne_host_dump LIBRARY QUEUE_DIRECTORY [SECONDS...]
 *
 * Output, one line each, lower-case hexadecimal:
 *   peek N WITHBODY CODE RESULT-HEX BODY-HEX   (the whole 621-byte record, filled with
 *                                              0xA5 before the call; the body buffer's
 *                                              bytes up to the reported length)
 *   local SECONDS TEXT                          (this platform's own localtime and
 *                                              strftime("%Y%m%d%H%M%S") of SECONDS;
 *                                              "-" when it cannot convert)
 * The peeks end at the first code other than 0. Exit status 0, or 2 when the library
 * cannot be loaded or lacks a function. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "tavorne/tavorne.h"

#ifdef _WIN32
#  include <windows.h>
static void* openLibrary(const char* path) { return (void*)LoadLibraryA(path); }
static void* findFunction(void* library, const char* name) {
    FARPROC f = GetProcAddress((HMODULE)library, name);
    void* p;
    memcpy(&p, &f, sizeof p);
    return p;
}
#else
#  include <dlfcn.h>
static void* openLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* findFunction(void* library, const char* name) { return dlsym(library, name); }
#endif

typedef int32_t (*OpenFn)(const char*);
typedef int32_t (*PeekFn)(int32_t, int32_t, PeekResult*, void*);
typedef int32_t (*CloseFn)(void);

enum { kBodyRoom = 1 << 20 };
static unsigned char body[kBodyRoom];

static void printHex(const unsigned char* bytes, size_t count) {
    size_t i;
    if (count == 0) fputc('-', stdout);
    for (i = 0; i < count; ++i) printf("%02x", bytes[i]);
}

static void printLocal(const char* text) {
    const long long seconds = strtoll(text, NULL, 10);
    const time_t t = (time_t)seconds;
    const struct tm* local = localtime(&t);
    char out[64];
    size_t n = 0;
    if (local != NULL) n = strftime(out, sizeof out, "%Y%m%d%H%M%S", local);
    printf("local %lld %s\n", seconds, n > 0 ? out : "-");
}

int main(int argc, char** argv) {
    void* library;
    OpenFn tavOpen;
    PeekFn tavPeek;
    CloseFn tavClose;
    int32_t n;
    int i;

    if (argc < 3) {
        fprintf(stderr, "usage: %s LIBRARY QUEUE_DIRECTORY [SECONDS...]\n", argv[0]);
        return 2;
    }
    library = openLibrary(argv[1]);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s\n", argv[1]);
        return 2;
    }
    {
        void* o = findFunction(library, "TavOpen");
        void* p = findFunction(library, "TavPeek");
        void* c = findFunction(library, "TavClose");
        if (o == NULL || p == NULL || c == NULL) {
            fprintf(stderr, "%s lacks TavOpen, TavPeek or TavClose\n", argv[1]);
            return 2;
        }
        memcpy(&tavOpen, &o, sizeof o);
        memcpy(&tavPeek, &p, sizeof p);
        memcpy(&tavClose, &c, sizeof c);
    }
    /* The scan's own lines on standard output are the library's; keep them apart from
     * the dump by flushing first. */
    fflush(stdout);
    printf("open %d\n", (int)tavOpen(argv[2]));
    for (n = 0;; ++n) {
        int32_t withBody;
        int32_t code = 0;
        for (withBody = 0; withBody <= 1; ++withBody) {
            PeekResult result;
            size_t length = 0;
            memset(&result, 0xA5, sizeof result);
            memset(body, 0xA5, sizeof body);
            code = tavPeek(n, withBody, &result, body);
            if (code == 0 && withBody) {
                length = (size_t)strtoul(result.bodyLengthText, NULL, 10);
                if (length > kBodyRoom) length = kBodyRoom;
            }
            printf("peek %d %d %d ", (int)n, (int)withBody, (int)code);
            printHex((const unsigned char*)&result, sizeof result);
            fputc(' ', stdout);
            printHex(body, length);
            fputc('\n', stdout);
        }
        if (code != 0) break;
    }
    printf("close %d\n", (int)tavClose());
    for (i = 3; i < argc; ++i) printLocal(argv[i]);
    return 0;
}
