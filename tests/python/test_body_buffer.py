"""The Python module's body buffer: what a peek with the body commits, and what it reads
when the segment file changes between the peek without the body and the one with it.

Run by CTest like test_tavorne.py (TAVORNE_TEST_LIBRARY, TAVORNE_QUEUE_WRITER,
PYTHONPATH, TZ=UTC)."""

import os
import subprocess
import sys
import textwrap
import unittest

import tavorne
from queue_fixture import LIBRARY, QueueDir


def open_queue(path):
    return tavorne.Queue(path, library=LIBRARY)


def peak_rss_of(code):
    """Runs `code` in a fresh interpreter and returns the peak resident size it reports
    (the last line it prints, in KiB), with its output for failure messages."""
    run = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=dict(os.environ),
                         capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        raise AssertionError(f"child failed ({run.returncode}):\n{run.stdout}\n{run.stderr}")
    return int(run.stdout.split()[-1]), run.stdout + run.stderr


@unittest.skipIf(sys.platform == "win32", "peak resident size comes from the resource module")
class BodyMemoryTest(unittest.TestCase):
    def test_a_body_length_the_file_does_not_hold_commits_no_memory(self):
        # One frame of 1.1 KB whose stored body length is 2^31-1: the peek with the body
        # fails, and the reader must not have taken 2 GiB for it first.
        with QueueDir([dict(label="huge", body=b"x" * 500, bodylength=2**31 - 1)]) as d:
            self.assertLess(os.path.getsize(d.segment(1)), 1200)
            rss, out = peak_rss_of(f"""
                import resource, tavorne
                with tavorne.Queue({d.path!r}, library={LIBRARY!r}) as queue:
                    assert queue.peek(0).body_length == 2**31 - 1
                    for _ in range(3):
                        try:
                            queue.peek(0, body=True)
                        except tavorne.IoError:
                            pass
                        else:
                            raise SystemExit("the body peek succeeded")
                    try:
                        for m in queue.messages(body=True):
                            raise SystemExit("the iteration handed out a body")
                    except tavorne.IoError:
                        pass
                print("peak", resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
                """)
        self.assertLess(rss, 100 * 1024, out)

    def test_large_bodies_read_whole_with_memory_for_about_one_of_them(self):
        # Eight bodies of 8 MiB, read with peek and with an iteration: each arrives whole,
        # and the reader keeps no mapping of one once it is handed out.
        size = 8 << 20
        frames = [dict(label=f"m{i}", bodysize=size) for i in range(8)]
        with QueueDir(frames) as d:
            rss, out = peak_rss_of(f"""
                import resource, tavorne
                size = {size}
                with tavorne.Queue({d.path!r}, library={LIBRARY!r}) as queue:
                    first = queue.peek(0, body=True).body
                    assert len(first) == size and first != bytes(size)
                    for n in range(8):
                        body = queue.peek(n, body=True).body
                        assert len(body) == size, len(body)
                    assert queue._thread_reader().body.size <= tavorne._KEPT_BODY_BYTES
                    del body
                    for m in queue.messages(body=True):
                        assert len(m.body) == size
                    assert queue.peek(0, body=True).body == first
                print("peak", resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
                """)
        # The bodies held at once: `first`, the one copied out and the one being read
        # (and the iteration's one ahead), not the eight of them.
        self.assertLess(rss, 30 * 1024 + 6 * size // 1024, out)

    def test_small_bodies_reuse_one_buffer(self):
        with QueueDir([dict(label=f"m{i}", bodysize=100 * i) for i in range(1, 20)]) as d:
            with open_queue(d.path) as queue:
                bodies = [queue.peek(n, body=True).body for n in range(19)]
                kept = queue._thread_reader().body.buffer
                self.assertEqual([len(b) for b in bodies], [100 * i for i in range(1, 20)])
                self.assertEqual(queue.peek(3, body=True).body, bodies[3])
                self.assertIs(queue._thread_reader().body.buffer, kept)


class _ChangeAfterFirstPeek:
    """Passes calls through and runs `change` once, right after the first peek without
    the body: the file changes between the two peeks of the protocol."""

    def __init__(self, real, change):
        self.real = real
        self.change = change
        self.calls = []

    def TavPeek(self, n, with_body, result, body):
        code = self.real.TavPeek(n, with_body, result, body)
        self.calls.append(with_body)
        if not with_body and self.change is not None:
            change, self.change = self.change, None
            change()
        return code

    def TavClose(self):
        return self.real.TavClose()


class ChangedBetweenPeeksTest(unittest.TestCase):
    """The segment file replaced by rename, or its frame rewritten in place, between the
    peek that reports the length and the peek with the body: a length that grew or
    shrank is an IoError, an equal one reads the new bytes."""

    OLD = 100_000  # larger than the reader's kept buffer: a mapping of exactly this size

    def check(self, new_size, by_rename, peek_or_iterate):
        old_body = bytes([1]) * self.OLD
        new_body = bytes([2]) * new_size
        frames = lambda body: [dict(label="first", body=b"a" * 10), dict(label="changed", body=body)]
        with QueueDir(frames(old_body)) as d, QueueDir(frames(new_body)) as replacement:
            def change():
                if by_rename:
                    os.replace(replacement.segment(1), d.segment(1))
                else:
                    with open(replacement.segment(1), "rb") as f:
                        new = f.read()
                    with open(d.segment(1), "r+b") as f:
                        f.write(new)
            with open_queue(d.path) as queue:
                self.assertEqual(queue.peek(1).body_length, self.OLD)
                fake = _ChangeAfterFirstPeek(queue._lib, change)
                queue._lib = fake
                try:
                    if peek_or_iterate == "peek":
                        read = lambda: queue.peek(1, body=True)
                    else:
                        fake.calls.clear()
                        read = lambda: list(queue.messages(body=True, on_error="raise"))[1]
                        # The first message is read untouched; the file changes after the
                        # peek without the body of the first message.
                    if new_size == self.OLD:
                        m = read()
                        self.assertEqual(m.body, new_body)
                        self.assertEqual(m.body_length, self.OLD)
                    else:
                        with self.assertRaises(tavorne.IoError):
                            read()
                finally:
                    queue._lib = fake.real

    def test_by_rename(self):
        for size in (self.OLD + 5000, self.OLD - 5000, 10, self.OLD):
            for how in ("peek", "iterate"):
                with self.subTest(size=size, how=how):
                    self.check(size, True, how)

    def test_in_place(self):
        for size in (self.OLD + 5000, self.OLD - 5000, 10, self.OLD):
            for how in ("peek", "iterate"):
                with self.subTest(size=size, how=how):
                    self.check(size, False, how)


if __name__ == "__main__":
    unittest.main()
