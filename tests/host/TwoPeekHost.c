/* A C host that follows the two-peek protocol: it peeks a message without its body,
 * allocates a buffer of exactly the body length reported, lets the segment file change
 * (replaced by rename, or bytes written over it in place) and peeks again with the body.
 * Built against the public header and linked to the shared library; under the address
 * sanitizer a write past the buffer ends the program with a report.
 *
 *   tavorne_two_peek_host DIR N SEGMENT rename REPLACEMENT
 *   tavorne_two_peek_host DIR N SEGMENT inplace REPLACEMENT OFFSET
 *
 * rename moves REPLACEMENT over SEGMENT; inplace writes the bytes of REPLACEMENT from
 * OFFSET to its end over SEGMENT at OFFSET. Prints, one a line: the first peek's code and
 * length, the second peek's code, whether the record and the buffer were left as they
 * were (on a non-zero code), and the body in hexadecimal (on 0). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tavorne/tavorne.h"

enum { kMarker = 0xA5 };

static int untouched(const unsigned char* p, size_t n) {
    size_t i;
    for (i = 0; i < n; ++i) {
        if (p[i] != kMarker) return 0;
    }
    return 1;
}

static int writeInPlace(const char* segment, const char* replacement, long offset) {
    FILE* in = fopen(replacement, "rb");
    FILE* out = fopen(segment, "r+b");
    int ok = in != NULL && out != NULL && fseek(in, offset, SEEK_SET) == 0 && fseek(out, offset, SEEK_SET) == 0;
    while (ok) {
        unsigned char chunk[4096];
        size_t got = fread(chunk, 1, sizeof chunk, in);
        if (got == 0) break;
        ok = fwrite(chunk, 1, got, out) == got;
    }
    if (in != NULL) fclose(in);
    if (out != NULL && fclose(out) != 0) ok = 0;
    return ok;
}

int main(int argc, char** argv) {
    PeekResult first;
    PeekResult second;
    unsigned char* body;
    unsigned long length;
    int32_t n;
    int32_t code;
    size_t i;

    if (argc < 6 || (strcmp(argv[4], "rename") != 0 && strcmp(argv[4], "inplace") != 0) ||
        (strcmp(argv[4], "inplace") == 0 && argc != 7)) {
        fprintf(stderr, "usage: %s DIR N SEGMENT rename|inplace REPLACEMENT [OFFSET]\n", argv[0]);
        return 2;
    }
    n = (int32_t)atol(argv[2]);
    if (TavOpen(argv[1]) != TAV_OK) return 3;

    memset(&first, 0, sizeof first);
    code = TavPeek(n, 0, &first, NULL);
    printf("first=%d\n", (int)code);
    if (code != TAV_OK) return 4;
    printf("length=%s\n", first.bodyLengthText);
    length = strtoul(first.bodyLengthText, NULL, 10);
    /* Exactly the reported size (at least one byte, so that the block exists). */
    body = (unsigned char*)malloc(length > 0 ? length : 1);
    if (body == NULL) return 5;
    memset(body, kMarker, length > 0 ? length : 1);
    memset(&second, kMarker, sizeof second);

    if (strcmp(argv[4], "rename") == 0) {
#if defined(_WIN32)
        /* The C runtime's rename does not replace a file there. */
        if (remove(argv[3]) != 0) return 6;
#endif
        if (rename(argv[5], argv[3]) != 0) return 6;
    } else if (!writeInPlace(argv[3], argv[5], atol(argv[6]))) {
        return 6;
    }

    code = TavPeek(n, 1, &second, body);
    printf("second=%d\n", (int)code);
    if (code != TAV_OK) {
        printf("record=%s\n", untouched((const unsigned char*)&second, sizeof second) ? "untouched" : "written");
        printf("buffer=%s\n", untouched(body, length > 0 ? length : 1) ? "untouched" : "written");
    } else {
        printf("length=%s\n", second.bodyLengthText);
        printf("body=");
        for (i = 0; i < length; ++i) printf("%02x", body[i]);
        printf("\n");
    }
    free(body);
    return TavClose() == TAV_OK ? 0 : 7;
}
