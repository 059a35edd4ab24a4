"""The Windows ZIP as a user gets it: `cpack -G ZIP` in the Windows build, the files it
must hold, and a MinGW consumer (tests/package/consumer) that finds the unpacked
package with find_package(Tavorne), is built with the project's toolchain file and runs
under Wine on a queue of one message written with the shared segment writer.

Environment: TAVORNE_BUILD_DIR, TAVORNE_SOURCE_DIR, TAVORNE_CMAKE, TAVORNE_CPACK,
TAVORNE_WINE, TAVORNE_QUEUE_WRITER (the queue writer of the Python tests, built for
Windows).
"""

import glob
import os
import subprocess
import tempfile
import unittest
import zipfile

BUILD = os.environ["TAVORNE_BUILD_DIR"]
SOURCE = os.environ["TAVORNE_SOURCE_DIR"]
WINE_ENV = dict(os.environ, WINEDEBUG="-all")

EXPECTED = [
    "bin/tavorne.dll",
    "bin/tavorne.exe",
    "lib/libtavorne.dll.a",
    "lib/tavorne.def",
    "include/tavorne/tavorne.h",
    "lib/cmake/Tavorne/TavorneConfig.cmake",
    "lib/cmake/Tavorne/TavorneConfigVersion.cmake",
    "lib/cmake/Tavorne/TavorneTargets.cmake",
    "LICENSE",
    "README.txt",
]


def run(args, **kwargs):
    r = subprocess.run(args, capture_output=True, text=True, **kwargs)
    if r.returncode != 0:
        raise AssertionError(f"{args} failed ({r.returncode}):\n{r.stdout}\n{r.stderr}")
    return r


class PackageZipTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        out = os.path.join(cls.tmp.name, "packages")
        run([os.environ["TAVORNE_CPACK"], "-G", "ZIP", "-B", out], cwd=BUILD)
        zips = glob.glob(os.path.join(out, "*.zip"))
        assert len(zips) == 1, zips
        cls.zip = zips[0]
        with zipfile.ZipFile(cls.zip) as z:
            cls.names = z.namelist()
            z.extractall(os.path.join(cls.tmp.name, "unpacked"))
        tops = os.listdir(os.path.join(cls.tmp.name, "unpacked"))
        assert len(tops) == 1, tops
        cls.prefix = os.path.join(cls.tmp.name, "unpacked", tops[0])

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_zip_holds_the_listed_files_and_nothing_of_linux(self):
        self.assertEqual(os.path.basename(self.zip), "tavorne-1.0.0-win64.zip")
        inside = sorted(n.split("/", 1)[1] for n in self.names if not n.endswith("/"))
        for path in EXPECTED:
            self.assertIn(path, inside)
        for path in inside:
            self.assertFalse(path.endswith((".so", ".pc", ".1.gz")), path)
        with open(os.path.join(self.prefix, "lib", "tavorne.def")) as f:
            self.assertEqual(f.read().split(), ["LIBRARY", "tavorne.dll", "EXPORTS",
                                                "TavOpen", "TavPeek", "TavClose"])

    def test_a_mingw_consumer_finds_the_package_and_runs_under_wine(self):
        build = os.path.join(self.tmp.name, "consumer")
        run([os.environ["TAVORNE_CMAKE"], "-S", os.path.join(SOURCE, "tests", "package", "consumer"),
             "-B", build, "-G", "Ninja",
             "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(SOURCE, "cmake", "mingw-w64-x86_64.cmake"),
             "-DCMAKE_FIND_ROOT_PATH=" + self.prefix])
        run([os.environ["TAVORNE_CMAKE"], "--build", build])
        queue = os.path.join(self.tmp.name, "queue")
        run([os.environ["TAVORNE_WINE"], os.environ["TAVORNE_QUEUE_WRITER"], queue], env=WINE_ENV,
            input=f"label={b'from windows'.hex()} body={b'zip body'.hex()}\n")
        # The host finds tavorne.dll beside it, as a user copies it.
        for program in ("consumer.exe", "consumer_cxx.exe"):
            with self.subTest(program=program):
                exe = os.path.join(build, program)
                self.assertTrue(os.path.exists(exe))
                dll = os.path.join(build, "tavorne.dll")
                if not os.path.exists(dll):
                    os.link(os.path.join(self.prefix, "bin", "tavorne.dll"), dll)
                r = run([os.environ["TAVORNE_WINE"], exe, queue], env=WINE_ENV)
                self.assertEqual(r.stdout.replace("\r\n", "\n"),
                                 "label=from windows body=zip body length=8\n")


if __name__ == "__main__":
    unittest.main()
