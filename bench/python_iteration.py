#!/usr/bin/env python3
"""Iterating the Python module over a queue, side by side with its floor: a bare ctypes
loop of TavPeek over the same messages (prototypes set once, one result record, no
decoding).

    python3 bench/python_iteration.py [--build build/release] [--messages 100000]

Needs a build of the library and of the tests' queue writer (the release preset builds
both: cmake --preset release && cmake --build --preset release). Writes the queue into a
temporary directory, then alternates the floor and the module for --rounds rounds and
prints the median time per message of each, and their ratio. Rows:
  headers  every message without its body: `for m in queue`, against one TavPeek each
  bodies   every message with its body: `queue.messages(body=True)`, against a peek
           for the length and a peek with a reused buffer each
"""

import argparse
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))

import tavorne  # noqa: E402


class BareResult(ctypes.Structure):
    _fields_ = [("firstGuidText", ctypes.c_char * 36), ("reserved36", ctypes.c_char * 2),
                ("labelText", ctypes.c_char * 256), ("timeText", ctypes.c_char * 14),
                ("reserved308", ctypes.c_char * 265), ("secondGuidText", ctypes.c_char * 36),
                ("reserved609", ctypes.c_char * 1), ("bodyLengthText", ctypes.c_char * 11)]


def write_queue(writer, directory, count):
    lines = []
    for i in range(count):
        label = f"order-{i:07d}".encode().hex()
        lines.append(f"segment={1 + i * 8 // count} priority={i % 5} time={1_700_000_000 + i} "
                     f"label={label} bodysize={i % 200}")
    subprocess.run([writer, directory], input=("\n".join(lines) + "\n").encode(), check=True)


def bare_floor(library, directory, with_body):
    lib = ctypes.CDLL(library)
    lib.TavOpen.argtypes = [ctypes.c_char_p]
    lib.TavOpen.restype = ctypes.c_int32
    lib.TavPeek.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.POINTER(BareResult),
                            ctypes.c_void_p]
    lib.TavPeek.restype = ctypes.c_int32
    lib.TavClose.restype = ctypes.c_int32
    peek = lib.TavPeek
    lib.TavOpen(os.fsencode(directory))
    result = BareResult()
    ref = ctypes.byref(result)
    buffer = ctypes.create_string_buffer(1 << 16)
    n = 0
    start = time.perf_counter()
    if with_body:
        while peek(n, 0, ref, None) == 0:
            peek(n, 1, ref, buffer)
            n += 1
    else:
        while peek(n, 0, ref, None) == 0:
            n += 1
    elapsed = time.perf_counter() - start
    lib.TavClose()
    return elapsed, n


def module(library, directory, with_body):
    with tavorne.Queue(directory, library=library) as queue:
        n = 0
        start = time.perf_counter()
        for _ in queue.messages(body=with_body):
            n += 1
        elapsed = time.perf_counter() - start
    return elapsed, n


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--messages", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    library = os.path.join(args.build, "src", "libtavorne.so.1")
    writer = os.path.join(args.build, "tests", "python", "tavorne_queue_writer")
    for path in (library, writer):
        if not os.path.exists(path):
            sys.exit(f"{path} is missing: build the release preset first "
                     "(cmake --preset release && cmake --build --preset release)")
    tmp = tempfile.mkdtemp(prefix="tavorne-pybench-")
    try:
        directory = os.path.join(tmp, "queue")
        write_queue(writer, directory, args.messages)
        print(f"{args.messages} messages, bodies 0-199 bytes, {args.rounds} alternated rounds, "
              f"median per message; Python {sys.version.split()[0]}")
        print(f"{'row':8} {'floor (bare ctypes)':>20} {'module':>10} {'ratio':>7}")
        for row, with_body in (("headers", False), ("bodies", True)):
            floor, ours = [], []
            for _ in range(args.rounds):
                elapsed, n = bare_floor(library, directory, with_body)
                assert n == args.messages, n
                floor.append(elapsed / n)
                elapsed, n = module(library, directory, with_body)
                assert n == args.messages, n
                ours.append(elapsed / n)
            f, m = statistics.median(floor), statistics.median(ours)
            print(f"{row:8} {f * 1e6:17.2f} us {m * 1e6:7.2f} us {m / f:6.2f}x")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
