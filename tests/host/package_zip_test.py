"""The Windows ZIP as a user gets it: `cpack -G ZIP` in the Windows build, the files it
must hold (and, from a build with separate debug information, the debug ZIP), a MinGW
consumer (tests/package/consumer) that finds the unpacked package with
find_package(Tavorne), is built with the toolchain file the ZIP ships and runs under
Wine on a queue of one message written with the shared segment writer, and a host
built as an MSVC-ABI toolchain builds it (MsvcHost.c: clang for *-pc-windows-msvc,
lld-link, the ZIP's tavorne.lib, no C runtime) that reads a queue under Wine and prints
byte for byte what the MinGW host HostDump.c prints for it.

Environment: TAVORNE_BUILD_DIR, TAVORNE_SOURCE_DIR, TAVORNE_CMAKE, TAVORNE_CPACK,
TAVORNE_WINE, TAVORNE_QUEUE_WRITER (the queue writer of the Python tests, built for
Windows), TAVORNE_WINDOWS_BITS (64 or 32), TAVORNE_DEBUG_ZIP (1 when the build makes
one), TAVORNE_WINDOWS_DUMP, TAVORNE_CLANG, TAVORNE_LLD_LINK, TAVORNE_LLVM_DLLTOOL,
TAVORNE_MSVC_TRIPLE, TAVORNE_DLLTOOL_MACHINE, TAVORNE_LINK_MACHINE.
"""

import glob
import os
import subprocess
import tempfile
import unittest
import zipfile

BUILD = os.environ["TAVORNE_BUILD_DIR"]
SOURCE = os.environ["TAVORNE_SOURCE_DIR"]
BITS = os.environ["TAVORNE_WINDOWS_BITS"]
WINE_ENV = dict(os.environ, WINEDEBUG="-all")
TOOLCHAIN = "mingw-w64-x86_64.cmake" if BITS == "64" else "mingw-w64-i686.cmake"

EXPECTED = [
    "bin/tavorne.dll",
    "bin/tavorne.exe",
    "bin/tavorne-sample-queue.exe",
    "lib/libtavorne.dll.a",
    "lib/tavorne.lib",
    "lib/tavorne.def",
    "include/tavorne/tavorne.h",
    "lib/cmake/Tavorne/TavorneConfig.cmake",
    "lib/cmake/Tavorne/TavorneConfigVersion.cmake",
    "lib/cmake/Tavorne/TavorneTargets.cmake",
    "toolchain/" + TOOLCHAIN,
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
        zips = sorted(glob.glob(os.path.join(out, "*.zip")))
        cls.debugZips = [z for z in zips if z.endswith("-debug.zip")]
        zips = [z for z in zips if not z.endswith("-debug.zip")]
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
        self.assertEqual(os.path.basename(self.zip), f"tavorne-1.0.0-win{BITS}.zip")
        inside = sorted(n.split("/", 1)[1] for n in self.names if not n.endswith("/"))
        print("\n".join(["", "files of " + os.path.basename(self.zip) + ":"] + inside))
        for path in EXPECTED:
            self.assertIn(path, inside)
        for path in inside:
            self.assertFalse(path.endswith((".so", ".pc", ".1.gz", ".debug")), path)
            self.assertFalse(path.startswith("share/"), path)  # no shell completions
        with open(os.path.join(self.prefix, "lib", "tavorne.def")) as f:
            self.assertEqual(f.read().split(), ["LIBRARY", "tavorne.dll", "EXPORTS",
                                                "TavOpen", "TavPeek", "TavClose"])
        # The text files have Windows line ends, and the CMake package names no Linux file.
        for name in ("README.txt", "LICENSE"):
            with open(os.path.join(self.prefix, name), "rb") as f:
                text = f.read()
            self.assertGreater(text.count(b"\r\n"), 3, name)
            self.assertEqual(text.count(b"\n"), text.count(b"\r\n"), name)
        with open(os.path.join(self.prefix, "README.txt"), "rb") as f:
            readme = f.read().decode()
        self.assertIn("tavorne-sample-queue.exe", readme)
        self.assertIn(f"({BITS}-bit)", readme)
        with open(os.path.join(self.prefix, "lib", "cmake", "Tavorne", "TavorneConfig.cmake")) as f:
            self.assertIn("tavorne.dll", f.read())

    def test_the_debug_zip_holds_the_debug_information_of_the_dll_and_the_tool(self):
        if os.environ.get("TAVORNE_DEBUG_ZIP") != "1":
            self.assertEqual(self.debugZips, [])
            self.skipTest("this build keeps no separate debug information (a release preset does)")
        self.assertEqual([os.path.basename(z) for z in self.debugZips], [f"tavorne-1.0.0-win{BITS}-debug.zip"])
        with zipfile.ZipFile(self.debugZips[0]) as z:
            inside = sorted(n.split("/", 1)[1] for n in z.namelist() if not n.endswith("/"))
        print("\n".join(["", "files of " + os.path.basename(self.debugZips[0]) + ":"] + inside))
        self.assertEqual(inside, ["bin/tavorne.dll.debug", "bin/tavorne.exe.debug"])

    def test_a_mingw_consumer_finds_the_package_and_runs_under_wine(self):
        build = os.path.join(self.tmp.name, "consumer")
        run([os.environ["TAVORNE_CMAKE"], "-S", os.path.join(SOURCE, "tests", "package", "consumer"),
             "-B", build, "-G", "Ninja",
             "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(self.prefix, "toolchain", TOOLCHAIN),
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

    def test_an_msvc_abi_host_links_the_zips_lib_and_reads_a_queue(self):
        build = os.path.join(self.tmp.name, "msvc")
        os.makedirs(build)
        triple = os.environ["TAVORNE_MSVC_TRIPLE"]
        machine = os.environ["TAVORNE_LINK_MACHINE"]
        # kernel32's import library, from the four functions the host calls (stdcall:
        # decorated on x86, with the names undecorated in the DLL).
        x86 = BITS == "32"
        kernel32 = ["GetStdHandle@4", "WriteFile@20", "GetEnvironmentVariableA@12", "ExitProcess@4"]
        if not x86:
            kernel32 = [name.split("@")[0] for name in kernel32]
        with open(os.path.join(build, "kernel32.def"), "w") as f:
            f.write("LIBRARY KERNEL32.dll\nEXPORTS\n" + "".join(f"    {n}\n" for n in kernel32))
        run([os.environ["TAVORNE_LLVM_DLLTOOL"], "-m", os.environ["TAVORNE_DLLTOOL_MACHINE"],
             "-d", os.path.join(build, "kernel32.def"), "-l", os.path.join(build, "kernel32.lib")]
            + (["-k"] if x86 else []))
        obj = os.path.join(build, "host.obj")
        run([os.environ["TAVORNE_CLANG"], "--target=" + triple, "-ffreestanding", "-fno-builtin",
             "-O1", "-Wall", "-Wextra", "-Werror", "-I", os.path.join(self.prefix, "include"),
             "-c", os.path.join(SOURCE, "tests", "host", "MsvcHost.c"), "-o", obj])
        exe = os.path.join(build, "msvc_host.exe")
        run([os.environ["TAVORNE_LLD_LINK"], "/nologo", "/entry:hostMain", "/subsystem:console",
             "/nodefaultlib", "/machine:" + machine, "/out:" + exe, obj,
             os.path.join(self.prefix, "lib", "tavorne.lib"), os.path.join(build, "kernel32.lib")]
            + (["/safeseh:no"] if x86 else []))
        os.link(os.path.join(self.prefix, "bin", "tavorne.dll"), os.path.join(build, "tavorne.dll"))
        imports = run([os.environ["TAVORNE_LLVM_OBJDUMP"], "-p", exe]).stdout
        print("\nimports of the MSVC-ABI host:\n" + "\n".join(
            line.strip() for line in imports.splitlines() if "DLL Name" in line or "Tav" in line))
        queue = os.path.join(self.tmp.name, "msvc-queue")
        lines = "".join(f"segment={1 + i % 2} priority={i % 3} label={('m%d' % i).encode().hex()} "
                        f"time={1690000000 + i} bodysize={i * 100}\n" for i in range(9))
        run([os.environ["TAVORNE_WINE"], os.environ["TAVORNE_QUEUE_WRITER"], queue], env=WINE_ENV,
            input=lines + "segment=3 removed=1\nsegment=3 bodylength=-2\n")
        env = dict(WINE_ENV, TAVORNE_QUEUE=queue)
        msvc = run([os.environ["TAVORNE_WINE"], exe], env=env, cwd=build).stdout.replace("\r\n", "\n")
        mingw = run([os.environ["TAVORNE_WINE"], os.environ["TAVORNE_WINDOWS_DUMP"],
                     os.path.join(self.prefix, "bin", "tavorne.dll"), queue], env=env).stdout
        mingw = mingw.replace("\r\n", "\n")
        print("MSVC-ABI host's output (records cut at 40 characters):\n" + "\n".join(
            line[:60] + ("..." if len(line) > 60 else "") for line in msvc.splitlines()))
        self.assertIn("peek 9 1 0 ", msvc)  # nine messages and the one of body length -2
        self.assertIn("peek 10 0 11 ", msvc)
        self.assertEqual(msvc, mingw)


if __name__ == "__main__":
    unittest.main()
