/* A C host of the library: built as C11 against the public header and linked to the
 * shared library. Given a queue directory, it peeks the head with its body and prints
 * every field on standard output for its driver to check. */
#include <stdio.h>
#include <string.h>

#include "tavorne/tavorne.h"

int main(int argc, char** argv) {
    PeekResult result;
    unsigned char body[64];
    int32_t code;
    size_t i;

    if (argc != 2) {
        fprintf(stderr, "usage: %s QUEUE_DIRECTORY\n", argv[0]);
        return 2;
    }
    memset(&result, 0, sizeof result);
    memset(body, 0, sizeof body);

    printf("before-open=%d\n", (int)TavPeek(0, 0, &result, body));
    printf("open=%d\n", (int)TavOpen(argv[1]));
    code = TavPeek(0, 1, &result, body);
    printf("peek=%d\n", (int)code);
    if (code == TAV_OK) {
        printf("first=%.36s\n", result.firstGuidText);
        printf("label=%s\n", result.labelText);
        printf("time=%.14s\n", result.timeText);
        printf("second=%.36s\n", result.secondGuidText);
        printf("length=%s\n", result.bodyLengthText);
        printf("body=");
        for (i = 0; i < sizeof body && body[i] != 0; ++i) putchar(body[i]);
        putchar('\n');
    }
    printf("next=%d\n", (int)TavPeek(1, 0, &result, body));
    printf("null=%d\n", (int)TavPeek(0, 0, NULL, body));
    printf("close=%d\n", (int)TavClose());
    printf("close-again=%d\n", (int)TavClose());
    printf("after-close=%d\n", (int)TavPeek(0, 0, &result, body));
    return 0;
}
