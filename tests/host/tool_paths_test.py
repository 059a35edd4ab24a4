"""tavorne.exe on the paths a narrow-character Windows program could not reach: a queue
directory longer than MAX_PATH (260) and one whose name lies outside the ANSI code
page ("日本"). The tool takes its arguments as UTF-16 and prints UTF-8, so under Wine it
must print, byte for byte, what the Linux build's tool prints for the same commands on
the same queues (standard output, standard error and exit status).

Environment: TAVORNE_WINE, TAVORNE_WINDOWS_TOOL, and TAVORNE_LINUX_BUILD_DIR or
TAVORNE_LINUX_BUILD (a Linux build tree with the tool and the queue writer). Exits with
77 (skipped) when the Linux build is not there.
"""

import os
import subprocess
import sys
import tempfile
import unittest

SKIPPED = 77
LINUX_BUILD = os.environ.get("TAVORNE_LINUX_BUILD_DIR") or os.environ.get("TAVORNE_LINUX_BUILD", "")
LINUX_TOOL = os.path.join(LINUX_BUILD, "tools", "tavorne")
QUEUE_WRITER = os.path.join(LINUX_BUILD, "tests", "python", "tavorne_queue_writer")
# Wine turns the arguments into UTF-16 from the locale's encoding.
ENV = dict(os.environ, TZ="UTC", LANG="C.UTF-8", LC_ALL="C.UTF-8", WINEDEBUG="-all")


def write_queue(directory):
    lines = "".join(f"segment={1 + i % 2} priority={i % 3} label={('message %d' % i).encode().hex()} "
                    f"time={1690000000 + 3600 * i} bodysize={i * 50}\n" for i in range(6))
    subprocess.run([QUEUE_WRITER, directory], input=lines, text=True, check=True)


class ToolPathsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        base = cls.tmp.name
        cls.long = os.path.join(base, *(["d" * 60] * 5), "queue")
        cls.japanese = os.path.join(base, "日本")
        for q in (cls.long, cls.japanese):
            write_queue(q)
        assert len(cls.long) > 300, len(cls.long)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def both(self, args):
        linux = subprocess.run([LINUX_TOOL] + args, env=ENV, capture_output=True)
        windows = subprocess.run([os.environ["TAVORNE_WINE"], os.environ["TAVORNE_WINDOWS_TOOL"]] + args,
                                 env=ENV, capture_output=True)
        return linux, windows

    def test_the_same_output_as_on_linux(self):
        for name, queue in (("long", self.long), ("japanese", self.japanese)):
            for args in (["list", queue], ["check", queue], ["show", queue, "2"], ["stats", queue],
                         ["list", "--json", queue], ["list", os.path.join(queue, "missing")]):
                with self.subTest(queue=name, args=args[:-1]):
                    linux, windows = self.both(args)
                    print(f"\n$ tavorne {' '.join(args).replace(self.tmp.name, '$TMP')}\n"
                          + (linux.stdout + linux.stderr).decode(errors="replace")
                          .replace(self.tmp.name, "$TMP")[:600])
                    self.assertEqual(windows.returncode, linux.returncode, windows.stderr)
                    # Segment paths are built with the platform's separator.
                    self.assertEqual(windows.stdout.replace(b"\\0000", b"/0000"), linux.stdout)
                    self.assertEqual(windows.stderr, linux.stderr)
                    if args[-1].endswith("missing"):
                        self.assertIn(queue.encode(), linux.stderr)
                    else:
                        self.assertEqual(linux.returncode, 0, linux.stderr)
                        self.assertTrue(linux.stdout)


if __name__ == "__main__":
    for path in (LINUX_TOOL, QUEUE_WRITER):
        if not os.path.exists(path):
            print(f"skipped: no Linux build to compare with ({path} is missing; build the dev preset "
                  "first, or name a Linux build with TAVORNE_LINUX_BUILD_DIR in the environment or "
                  "-DTAVORNE_LINUX_BUILD_DIR=... when configuring)")
            sys.exit(SKIPPED)
    unittest.main()
