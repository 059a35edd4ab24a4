/* A host as an MSVC-ABI toolchain builds it: compiled by clang for *-pc-windows-msvc,
 * linked by lld-link against the ZIP's tavorne.lib, with no C runtime at all (its
 * kernel32 imports come from an import library that llvm-dlltool makes as well). It
 * opens the queue named by the environment variable TAVORNE_QUEUE and prints what
 * HostDump.c prints for it (open, every peek without and with its body, close), so
 * that a test compares the two hosts byte for byte. Built by package_zip_test.py. */
#include <stddef.h>
#include <stdint.h>

#include "tavorne/tavorne.h"

#define KERNEL32 __declspec(dllimport) __stdcall
typedef void* HANDLE;
KERNEL32 HANDLE GetStdHandle(unsigned long which);
KERNEL32 int WriteFile(HANDLE file, const void* data, unsigned long count, unsigned long* written, void* overlapped);
KERNEL32 unsigned long GetEnvironmentVariableA(const char* name, char* value, unsigned long size);
KERNEL32 void ExitProcess(unsigned int code);

/* Without a C runtime the compiler's own calls to memset land here. */
void* memset(void* dst, int value, size_t count);
void* memset(void* dst, int value, size_t count) {
    volatile unsigned char* p = (volatile unsigned char*)dst;
    while (count-- > 0) *p++ = (unsigned char)value;
    return dst;
}

static char out[1 << 16];
static size_t outUsed;
static unsigned char body[1 << 20];
static char queue[32768];

static void flush(void) {
    unsigned long written = 0;
    if (outUsed > 0) WriteFile(GetStdHandle((unsigned long)-11), out, (unsigned long)outUsed, &written, NULL);
    outUsed = 0;
}
static void put(char c) {
    if (outUsed == sizeof out) flush();
    out[outUsed++] = c;
}
static void puts0(const char* s) {
    while (*s != '\0') put(*s++);
}
static void putInt(int32_t value) {
    char digits[12];
    int n = 0;
    uint32_t v = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    if (value < 0) put('-');
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v > 0);
    while (n > 0) put(digits[--n]);
}
static void putHex(const unsigned char* bytes, size_t count) {
    static const char hex[] = "0123456789abcdef";
    size_t i;
    if (count == 0) put('-');
    for (i = 0; i < count; ++i) {
        put(hex[bytes[i] >> 4]);
        put(hex[bytes[i] & 15]);
    }
}
static size_t parseLength(const char* text) {
    size_t n = 0;
    while (*text >= '0' && *text <= '9') n = n * 10 + (size_t)(*text++ - '0');
    return n;
}

void hostMain(void);
void hostMain(void) {
    int32_t n;
    if (GetEnvironmentVariableA("TAVORNE_QUEUE", queue, sizeof queue) == 0) ExitProcess(2);
    puts0("open ");
    putInt(TavOpen(queue));
    put('\n');
    flush(); /* the library's own lines from the scan come before the peeks */
    for (n = 0;; ++n) {
        int32_t withBody;
        int32_t code = 0;
        for (withBody = 0; withBody <= 1; ++withBody) {
            PeekResult result;
            size_t length = 0;
            memset(&result, 0xA5, sizeof result);
            memset(body, 0xA5, sizeof body);
            code = TavPeek(n, withBody, &result, body);
            if (code == 0 && withBody) {
                length = parseLength(result.bodyLengthText);
                if (length > sizeof body) length = sizeof body;
            }
            puts0("peek ");
            putInt(n);
            put(' ');
            putInt(withBody);
            put(' ');
            putInt(code);
            put(' ');
            putHex((const unsigned char*)&result, sizeof result);
            put(' ');
            putHex(body, length);
            put('\n');
        }
        if (code != 0) break;
    }
    puts0("close ");
    putInt(TavClose());
    put('\n');
    flush();
    ExitProcess(0);
}
