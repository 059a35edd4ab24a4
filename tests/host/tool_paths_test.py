"""tavorne.exe on the paths a narrow-character Windows program could not reach: a queue
directory longer than MAX_PATH (260) and one whose name lies outside the ANSI code
page ("日本"). The tool takes its arguments as UTF-16 and prints UTF-8, so under Wine it
must print, byte for byte, what the Linux build's tool prints for the same commands on
the same queues (standard output, standard error and exit status). The same for the
directories that export and recover write (OUT) and that tavorne-sample-queue.exe
writes: the files written are byte for byte those of the Linux build.

Environment: TAVORNE_WINE, TAVORNE_WINDOWS_TOOL, TAVORNE_WINDOWS_SAMPLE_QUEUE, and TAVORNE_LINUX_BUILD_DIR or
TAVORNE_LINUX_BUILD (a Linux build tree with the tool and the queue writer). Exits with
77 (skipped) when the Linux build is not there.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SKIPPED = 77
LINUX_BUILD = os.environ.get("TAVORNE_LINUX_BUILD_DIR") or os.environ.get("TAVORNE_LINUX_BUILD", "")
LINUX_TOOL = os.path.join(LINUX_BUILD, "tools", "tavorne")
LINUX_SAMPLE_QUEUE = os.path.join(LINUX_BUILD, "tools", "tavorne-sample-queue")
QUEUE_WRITER = os.path.join(LINUX_BUILD, "tests", "python", "tavorne_queue_writer")
# Wine turns the arguments into UTF-16 from the locale's encoding.
ENV = dict(os.environ, TZ="UTC", LANG="C.UTF-8", LC_ALL="C.UTF-8", WINEDEBUG="-all")


def tree(directory):
    """Every file under `directory` (relative name, bytes)."""
    files = {}
    for root, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, directory)] = f.read()
    return files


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

    def run_both(self, linux_program, windows_program, args, out):
        """Runs the Linux program, then the Windows one, each into a fresh `out`; returns
        both results and the files each wrote."""
        results = []
        for program in ([linux_program], [os.environ["TAVORNE_WINE"], windows_program]):
            shutil.rmtree(out, ignore_errors=True)
            r = subprocess.run(program + args, env=ENV, capture_output=True)
            results.append((r, tree(out) if os.path.isdir(out) else None))
        shutil.rmtree(out, ignore_errors=True)
        return results

    def out_names(self, what):
        base = self.tmp.name
        long_parent = os.path.join(base, what, *(["o" * 60] * 5))
        os.makedirs(long_parent, exist_ok=True)
        os.makedirs(os.path.join(base, what, "出力"), exist_ok=True)
        return (("japanese", os.path.join(base, what, "出力", "コピー")), ("long", os.path.join(long_parent, "copy")))

    def test_export_and_recover_write_out_where_linux_does(self):
        for command in ("export", "recover"):
            for name, out in self.out_names(command):
                for queue_name, queue in (("long", self.long), ("japanese", self.japanese)):
                    with self.subTest(command=command, out=name, queue=queue_name):
                        (linux, linux_files), (windows, windows_files) = self.run_both(
                            LINUX_TOOL, os.environ["TAVORNE_WINDOWS_TOOL"], [command, queue, out], out)
                        print(f"\n$ tavorne {command} {queue_name} {name}\n"
                              + (linux.stdout + linux.stderr).decode(errors="replace").replace(self.tmp.name, "$TMP"))
                        self.assertEqual(linux.returncode, 0, linux.stderr)
                        self.assertEqual(windows.returncode, linux.returncode, windows.stderr)
                        # Paths joined by the tool use the platform's separator.
                        self.assertEqual(windows.stdout.replace(b"\\", b"/"), linux.stdout)
                        self.assertEqual(windows.stderr, linux.stderr)
                        self.assertTrue(linux_files)
                        self.assertEqual(windows_files, linux_files)

    def test_the_sample_writer_writes_where_linux_does(self):
        for name, out in self.out_names("sample"):
            for args in ([out], ["--messages", "300", "--segments", "3", out]):
                with self.subTest(out=name, args=args[:-1]):
                    (linux, linux_files), (windows, windows_files) = self.run_both(
                        LINUX_SAMPLE_QUEUE, os.environ["TAVORNE_WINDOWS_SAMPLE_QUEUE"], args, out)
                    self.assertEqual(linux.returncode, 0, linux.stderr)
                    self.assertEqual(windows.returncode, 0, windows.stderr)
                    self.assertEqual(windows.stdout, linux.stdout)
                    self.assertTrue(linux_files)
                    self.assertEqual(windows_files, linux_files)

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
    for path in (LINUX_TOOL, LINUX_SAMPLE_QUEUE, QUEUE_WRITER):
        if not os.path.exists(path):
            print(f"skipped: no Linux build to compare with ({path} is missing; build the dev preset "
                  "first, or name a Linux build with TAVORNE_LINUX_BUILD_DIR in the environment or "
                  "-DTAVORNE_LINUX_BUILD_DIR=... when configuring)")
            sys.exit(SKIPPED)
    unittest.main()
