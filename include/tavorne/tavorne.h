/*
 * Tavorne: read access to a local, file-based message queue.
 *
 * A queue is one directory of numbered segment files ("00000012.q"). TavOpen scans
 * them into a priority-ordered index; TavPeek copies the n-th waiting message into
 * caller-owned buffers; TavClose releases everything. The library never writes the
 * queue files.
 *
 * Threads: TavPeek may run in any number of threads at once. TavOpen and TavClose
 * must not overlap any other call; the host serialises them (see TavOpen).
 */
#ifndef TAVORNE_TAVORNE_H
#define TAVORNE_TAVORNE_H

#include <stddef.h>
#include <stdint.h>

/*
 * On Windows the functions live in tavorne.dll: a host sees them as imports. The
 * library's own build defines TAVORNE_BUILD_DLL (exports); a program that links the
 * library's code into itself defines TAVORNE_STATIC.
 */
#if defined(_WIN32)
#  if defined(TAVORNE_BUILD_DLL)
#    define TAV_API __declspec(dllexport)
#  elif defined(TAVORNE_STATIC)
#    define TAV_API
#  else
#    define TAV_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define TAV_API __attribute__((visibility("default")))
#else
#  define TAV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define TAV_OK 0
/* The message's frame could not be read back from its segment file (file gone,
 * shrunk, replaced, unreadable, not writable by this process's user: a peek opens
 * the file for reading and writing, frame length below 560, a body length the file
 * cannot hold), or memory ran out. */
#define QERR_IO 4
/* The cursor id is not in the cursor table. */
#define QERR_NO_CURSOR 5
/* The cursor lost its registration, or the message was removed. */
#define QERR_BAD_POSITION 8
/* No message at that position: the queue has fewer waiting messages. */
#define QERR_END_OF_QUEUE 11
/* TavPeek was called while no queue is open (before TavOpen, after TavClose, or
 * after a TavOpen that ran out of memory). Checked before anything else; nothing is
 * written. */
#define QERR_NOT_OPEN 20
/* TavPeek was given a null result, or a null body buffer while a body of one byte
 * or more was asked for. Nothing is written; the queue is unchanged. */
#define QERR_NULL_ARGUMENT 21

/*
 * The caller's output record: 621 bytes, written only on success, and only at the
 * bytes of the named text fields. The reserved bytes are never written, so a record
 * zeroed before the call can be read as NUL-terminated strings.
 */
typedef struct PeekResult {
    char firstGuidText[36];  /* offset 0: guid text, no terminator */
    char reserved36[2];      /* offset 36: never written */
    char labelText[256];     /* offset 38: label, then one NUL */
    char timeText[14];       /* offset 294: local time "%Y%m%d%H%M%S", no terminator */
    char reserved308[265];   /* offset 308: never written */
    char secondGuidText[36]; /* offset 573: guid text, no terminator */
    char reserved609[1];     /* offset 609: never written */
    char bodyLengthText[11]; /* offset 610: decimal, unsigned 32-bit, then one NUL */
} PeekResult;

#if defined(__cplusplus)
#  define TAV_STATIC_ASSERT(c, m) static_assert(c, m)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#  define TAV_STATIC_ASSERT(c, m) _Static_assert(c, m)
#else
/* C99 and older: an array of negative size stops the build. */
#  define TAV_STATIC_ASSERT_JOIN2(a, b) a##b
#  define TAV_STATIC_ASSERT_JOIN(a, b) TAV_STATIC_ASSERT_JOIN2(a, b)
#  define TAV_STATIC_ASSERT(c, m) \
    typedef char TAV_STATIC_ASSERT_JOIN(tav_static_assert_, __LINE__)[(c) ? 1 : -1]
#endif
TAV_STATIC_ASSERT(offsetof(PeekResult, firstGuidText) == 0, "PeekResult layout");
TAV_STATIC_ASSERT(offsetof(PeekResult, labelText) == 38, "PeekResult layout");
TAV_STATIC_ASSERT(offsetof(PeekResult, timeText) == 294, "PeekResult layout");
TAV_STATIC_ASSERT(offsetof(PeekResult, secondGuidText) == 573, "PeekResult layout");
TAV_STATIC_ASSERT(offsetof(PeekResult, bodyLengthText) == 610, "PeekResult layout");
TAV_STATIC_ASSERT(sizeof(PeekResult) == 621, "PeekResult is 621 bytes");
#undef TAV_STATIC_ASSERT
#undef TAV_STATIC_ASSERT_JOIN
#undef TAV_STATIC_ASSERT_JOIN2

/*
 * Opens the queue in `directory` and indexes every waiting message. Always returns 0:
 * a missing or empty directory gives an empty queue, and damaged segment files are
 * reported on standard output and indexed as far as they can be read. The path is
 * used as given (a trailing "/" is kept). A queue that is already open is closed
 * first. A null `directory` opens an empty queue without looking at any directory.
 * When memory runs out no queue is open afterwards (TavPeek answers QERR_NOT_OPEN).
 * Messages written after the call are not seen until the queue is opened again.
 *
 * TavOpen and TavClose free the open queue. Either of them running while a TavPeek runs
 * in another thread is a use-after-free in the host's process, not an error the library
 * can report: the host must serialise them with its peeks, for example with a
 * reader-writer lock that each TavPeek holds shared and TavOpen and TavClose hold
 * exclusive, as the Python module's lock does.
 */
TAV_API int32_t TavOpen(const char* directory);

/*
 * Each call opens the message's segment file for reading and writing (nothing is
 * written), so a file this process may read but not write (mode 0444, a read-only
 * mount) gives QERR_IO, although TavOpen, which opens files read-only, indexed it.
 * A stored body length below -1 makes the call write the line
 * "QStorage::peekCursor: Weird error here" to standard error when the body is asked
 * for; it still returns 0, copies no body, and bodyLengthText holds the length as an
 * unsigned number (4294967294 for -2). Nothing else is ever written to stderr. The
 * line goes to std::cerr whole, under a lock of the library's own, so peeks in several
 * threads never write a host's std::cerr buffer at the same moment.
 *
 * Copies the message `n` places after the head of the queue (0 = the head; index
 * order: higher priority first, arrival order within one priority) into `result`,
 * and its body into `bodyBuf` when the low 8 bits of `withBody` are non-zero (256
 * asks for no body). `bodyBuf` must then hold at least the number that bodyLengthText
 * reports; peek once without the body to learn it. No terminator follows the body.
 * While the queue stays open, a buffer sized from any earlier peek of the same `n`
 * always fits: a message whose frame length or stored body length is no longer what
 * TavOpen saw (its file replaced or rewritten since) answers QERR_IO.
 * Returns 0 or one of the codes above; on any non-zero code neither `result` nor
 * `bodyBuf` is touched. A negative `n` is past the end (QERR_END_OF_QUEUE). The
 * queue is never changed: the same `n` gives the same message while it stays open.
 */
TAV_API int32_t TavPeek(int32_t n, int32_t withBody, PeekResult* result, void* bodyBuf);

/* Releases the open queue, if any. Always returns 0. Must not run while a TavPeek runs
 * in another thread (a use-after-free; see TavOpen). */
TAV_API int32_t TavClose(void);

#ifdef __cplusplus
}
#endif

#endif /* TAVORNE_TAVORNE_H */
