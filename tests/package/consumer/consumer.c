/* A consumer of the installed library: built against an install prefix through CMake
 * (find_package) and through pkg-config, as C and as C++. It opens the queue given as
 * its first argument, peeks the head with its body and checks the end of the queue.
 * Prints "label=<label> body=<body> length=<n>" and exits 0 when every call answered
 * as documented. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tavorne/tavorne.h>

int main(int argc, char** argv) {
    PeekResult result;
    char* body = NULL;
    unsigned long length = 0;
    int32_t rc = 0;
    int failed = 0;

    if (argc != 2) {
        fprintf(stderr, "usage: consumer QUEUE\n");
        return 2;
    }
    if (TavPeek(0, 0, &result, NULL) != QERR_NOT_OPEN) {
        fprintf(stderr, "peek before open did not answer QERR_NOT_OPEN\n");
        failed = 1;
    }
    if (TavOpen(argv[1]) != 0) return 1;

    memset(&result, 0, sizeof result);
    rc = TavPeek(0, 0, &result, NULL);
    if (rc != TAV_OK) {
        fprintf(stderr, "peek 0 answered %d\n", (int)rc);
        TavClose();
        return 1;
    }
    length = strtoul(result.bodyLengthText, NULL, 10);
    body = (char*)calloc(length + 1, 1);
    if (body == NULL) return 1;
    rc = TavPeek(0, 1, &result, body);
    if (rc != TAV_OK) {
        fprintf(stderr, "peek 0 with the body answered %d\n", (int)rc);
        failed = 1;
    }
    printf("label=%s body=%s length=%lu\n", result.labelText, body, length);
    free(body);

    rc = TavPeek(1, 0, &result, NULL);
    if (rc != QERR_END_OF_QUEUE) {
        fprintf(stderr, "peek 1 answered %d, not QERR_END_OF_QUEUE\n", (int)rc);
        failed = 1;
    }
    if (TavClose() != 0 || TavClose() != 0) failed = 1;
    return failed;
}
