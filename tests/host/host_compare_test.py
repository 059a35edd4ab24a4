"""The Windows DLL and the Linux shared library give a host the same bytes.

One queue, written by the Linux build's queue writer (the shared segment writer), is
read by the same C host program (HostDump.c) twice: built for Linux against
libtavorne.so, and built for Windows against tavorne.dll under Wine. Every peek, with
and without the body, must answer the same code, the same 621 bytes of PeekResult
and the same body bytes, except the time text: each side's time text must be what
that side's own localtime and strftime give for the message's timestamp. (Wine's local
time follows the machine's /etc/localtime and its C runtime reads only simple TZ
values; both sides run with TZ=UTC. Windows renders no time before 1970.)
The library's diagnostic line from the scan reaches the host's standard output with
"\\n" on Linux and "\\r\\n" on Windows (a C runtime in text mode).

Environment: TAVORNE_WINE, TAVORNE_WINDOWS_DUMP, TAVORNE_WINDOWS_DLL and
TAVORNE_LINUX_BUILD_DIR or TAVORNE_LINUX_BUILD (a Linux build tree with the dump,
libtavorne.so and the queue writer). Exits with 77 (skipped) when the Linux build is
not there. The same comparison runs for the 64-bit and the 32-bit DLL.
"""

import os
import subprocess
import sys
import tempfile
import unittest

SKIPPED = 77
TIME_FIELD = slice(294 * 2, 308 * 2)  # timeText in the record's hexadecimal text

# TAVORNE_LINUX_BUILD_DIR in the environment of the run wins over the folder the build
# was configured with (-DTAVORNE_LINUX_BUILD_DIR, passed here as TAVORNE_LINUX_BUILD).
LINUX_BUILD = os.environ.get("TAVORNE_LINUX_BUILD_DIR") or os.environ.get("TAVORNE_LINUX_BUILD", "")
LINUX_DUMP = os.path.join(LINUX_BUILD, "tests", "host", "tavorne_host_dump")
LINUX_LIBRARY = os.path.join(LINUX_BUILD, "src", "libtavorne.so")
QUEUE_WRITER = os.path.join(LINUX_BUILD, "tests", "python", "tavorne_queue_writer")

TIMES = [0, 1, 951782400, 1690000000, 2147483647, -1, -2147483648]


def frames():
    """The queue: three segments, priorities, removed frames, bodies of every kind."""
    lines = []
    for i, seconds in enumerate(TIMES):
        lines.append(f"segment={1 + i % 3} priority={(i * 37) % 256 - 128} "
                     f"first={bytes(range(i, i + 16)).hex()} "
                     f"second={bytes(range(100 + i, 116 + i)).hex()} time={seconds} "
                     f"label={('message %d' % i).encode().hex()} bodysize={i * 300}")
    lines.append("segment=2 removed=1 time=5 bodysize=10")
    lines.append(f"segment=1 time=7 label={('x' * 255).encode().hex()} bodylength=-1")
    lines.append("segment=3 time=8 bodylength=-2")
    lines.append("segment=3 time=9 body=")
    lines.append("segment=4 time=3")
    lines.append("segment=4 time=4")
    return "\n".join(lines) + "\n"


def damage(directory):
    """A fourth segment whose second frame lost its magic: one line from the scan."""
    path = os.path.join(directory, "00000004.q")
    with open(path, "rb") as f:
        data = bytearray(f.read())
    data[569:573] = b"\0\0\0\0"
    with open(path, "wb") as f:
        f.write(data)


def parse(text):
    peeks, local, other = [], {}, []
    for line in text.split("\n"):
        words = line.split(" ")
        if words[0] == "peek":
            peeks.append(words[1:])
        elif words[0] == "local":
            local[int(words[1])] = words[2]
        elif line:
            other.append(line)
    return peeks, local, other


class HostCompareTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        queue = os.path.join(cls.tmp.name, "queue")
        subprocess.run([QUEUE_WRITER, queue], input=frames(), text=True, check=True)
        damage(queue)
        times = [str(t) for t in TIMES + [3, 4, 5, 7, 8, 9]]
        env = dict(os.environ, TZ="UTC", WINEDEBUG="-all")
        linux = subprocess.run([LINUX_DUMP, LINUX_LIBRARY, queue] + times, env=env,
                               capture_output=True, check=True)
        windows = subprocess.run([os.environ["TAVORNE_WINE"], os.environ["TAVORNE_WINDOWS_DUMP"],
                                  os.environ["TAVORNE_WINDOWS_DLL"], queue] + times, env=env,
                                 capture_output=True, check=True)
        cls.linuxRaw = linux.stdout.decode("latin-1")
        cls.windowsRaw = windows.stdout.decode("latin-1")
        cls.linux = parse(cls.linuxRaw)
        cls.windows = parse(cls.windowsRaw.replace("\r\n", "\n"))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_peek_gives_the_same_bytes_but_the_time_text(self):
        linux, windows = self.linux[0], self.windows[0]
        self.assertGreater(len(linux), 2 * len(TIMES))
        self.assertEqual(len(linux), len(windows))
        for a, b in zip(linux, windows):
            with self.subTest(peek=a[:2]):
                self.assertEqual(a[:3], b[:3])  # position, body flag, code
                self.assertEqual(a[3][:TIME_FIELD.start] + a[3][TIME_FIELD.stop:],
                                 b[3][:TIME_FIELD.start] + b[3][TIME_FIELD.stop:])
                self.assertEqual(a[4], b[4])  # the body

    def test_each_time_text_is_its_platforms_local_time(self):
        for (peeks, local, _), side in ((self.linux, "linux"), (self.windows, "windows")):
            times = {}
            for words in peeks:
                if words[2] != "0":
                    continue
                record = bytes.fromhex(words[3])
                label = record[38:294].split(b"\0")[0].decode()
                times[label] = record[294:308]
            self.assertTrue(times)
            for i, seconds in enumerate(TIMES):
                with self.subTest(side=side, seconds=seconds):
                    expected = local[seconds]
                    got = times["message %d" % i]
                    # Text the platform cannot make is fourteen NULs.
                    self.assertEqual(got, b"\0" * 14 if expected == "-" else expected.encode())

    def test_the_scan_line_reaches_the_host_with_its_platforms_line_end(self):
        line = "error:try to sync  until another message is found..."
        self.assertIn(line + "\n", self.linuxRaw)
        self.assertNotIn("\r", self.linuxRaw)
        self.assertIn(line + "\r\n", self.windowsRaw)
        self.assertEqual(self.linux[2], self.windows[2])


if __name__ == "__main__":
    for path in (LINUX_DUMP, LINUX_LIBRARY, QUEUE_WRITER):
        if not os.path.exists(path):
            print(f"skipped: no Linux build to compare with ({path} is missing; "
                  "build the dev preset first, or name a Linux build with TAVORNE_LINUX_BUILD_DIR "
                  "in the environment or -DTAVORNE_LINUX_BUILD_DIR=... when configuring)")
            sys.exit(SKIPPED)
    unittest.main()
