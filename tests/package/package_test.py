"""Installs the built library into a temporary prefix and consumes it as a user would:
through the CMake package, through pkg-config, and with the README's own examples.

Run by CTest; the environment names the build (see CMakeLists.txt beside this file)."""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

ENV = os.environ
BUILD_DIR = ENV["TAVORNE_BUILD_DIR"]
SOURCE_DIR = ENV["TAVORNE_SOURCE_DIR"]
LIBDIR = ENV["TAVORNE_LIBDIR"]
INCLUDEDIR = ENV["TAVORNE_INCLUDEDIR"]
CMAKE = ENV["TAVORNE_CMAKE"]
CC = ENV["TAVORNE_CC"]
CXX = ENV["TAVORNE_CXX"]
GENERATOR = ENV["TAVORNE_GENERATOR"]
EXPECT_TOOL = ENV.get("TAVORNE_EXPECT_TOOL", "OFF") == "ON"
HERE = os.path.dirname(os.path.abspath(__file__))

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "python"))
from queue_fixture import write_queue  # noqa: E402  (the shared queue writer)


def run(args, cwd=None, env=None, check=True):
    res = subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True, timeout=600)
    if check and res.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, args))} exited {res.returncode}\n"
                             f"stdout:\n{res.stdout}\nstderr:\n{res.stderr}")
    return res


def install(prefix):
    return run([CMAKE, "--install", BUILD_DIR, "--prefix", prefix])


def child_env(**changes):
    env = dict(os.environ)
    for name in ("PKG_CONFIG_PATH", "LD_LIBRARY_PATH", "TAVORNE_LIBRARY", "PYTHONPATH",
                 "CMAKE_PREFIX_PATH"):
        env.pop(name, None)
    env.update(changes)
    return env


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tavorne-install-")
        cls.prefix = os.path.join(cls.tmp, "prefix with space")
        cls.install_output = install(cls.prefix).stdout
        cls.libdir = os.path.join(cls.prefix, LIBDIR)
        cls.queue = os.path.join(cls.tmp, "queue")
        write_queue(cls.queue, [dict(priority=3, label="from-the-prefix", body=b"hello"),
                                dict(priority=3, label="later", removed=1)])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_library_with_version_and_soname_links(self):
        real = os.path.join(self.libdir, "libtavorne.so.1.0.0")
        self.assertTrue(os.path.isfile(real) and not os.path.islink(real))
        self.assertEqual(os.readlink(os.path.join(self.libdir, "libtavorne.so.1")),
                         "libtavorne.so.1.0.0")
        self.assertEqual(os.readlink(os.path.join(self.libdir, "libtavorne.so")),
                         "libtavorne.so.1")
        dynamic = run(["readelf", "--dynamic", real]).stdout
        self.assertIn("Library soname: [libtavorne.so.1]", dynamic)
        self.assertNotIn("RUNPATH", dynamic)
        self.assertNotIn("RPATH", dynamic)

    def test_header_cmake_package_and_pkg_config_file(self):
        with open(os.path.join(SOURCE_DIR, "include", "tavorne", "tavorne.h"), "rb") as f:
            source = f.read()
        with open(os.path.join(self.prefix, INCLUDEDIR, "tavorne", "tavorne.h"), "rb") as f:
            self.assertEqual(f.read(), source)
        cmake_dir = os.path.join(self.libdir, "cmake", "Tavorne")
        for name in ("TavorneConfig.cmake", "TavorneConfigVersion.cmake", "TavorneTargets.cmake"):
            self.assertTrue(os.path.isfile(os.path.join(cmake_dir, name)), name)
        with open(os.path.join(self.libdir, "pkgconfig", "tavorne.pc")) as f:
            pc = f.read()
        escaped = self.prefix.replace(" ", "\\ ")  # pkg-config's escape of a blank
        self.assertIn(f"prefix={escaped}\n", pc)
        self.assertIn("Version: 1.0.0\n", pc)

    def test_licence_and_module_but_no_debian_files(self):
        with open(os.path.join(SOURCE_DIR, "LICENSE")) as f:
            licence = f.read()
        with open(os.path.join(self.prefix, "share", "doc", "Tavorne", "LICENSE")) as f:
            self.assertEqual(f.read(), licence)
        site = os.path.join(self.prefix, "lib", "python3", "dist-packages", "tavorne")
        self.assertTrue(os.path.isfile(os.path.join(site, "__init__.py")))
        self.assertTrue(os.path.isfile(os.path.join(site, "py.typed")))
        # The Debian packages' copyright and changelog files are theirs alone.
        self.assertEqual(sorted(os.listdir(os.path.join(self.prefix, "share", "doc"))),
                         ["Tavorne"])
        # With the licence: the tool's reference, which its manual page names.
        if EXPECT_TOOL:
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, "share", "doc", "Tavorne",
                                                        "tavorne.md")))

    def test_pkg_config_answers(self):
        env = child_env(PKG_CONFIG_PATH=os.path.join(self.libdir, "pkgconfig"))
        self.assertEqual(run(["pkg-config", "--modversion", "tavorne"], env=env).stdout.strip(),
                         "1.0.0")
        cflags = shlex.split(run(["pkg-config", "--cflags", "tavorne"], env=env).stdout)
        libs = shlex.split(run(["pkg-config", "--libs", "tavorne"], env=env).stdout)
        self.assertEqual(cflags, ["-I" + os.path.join(self.prefix, INCLUDEDIR)])
        self.assertEqual(libs, ["-L" + self.libdir, "-ltavorne"])

    def test_cmake_consumer(self):
        build = os.path.join(self.tmp, "consumer-cmake")
        run([CMAKE, "-S", os.path.join(HERE, "consumer"), "-B", build, "-G", GENERATOR,
             f"-DCMAKE_C_COMPILER={CC}", f"-DCMAKE_CXX_COMPILER={CXX}",
             f"-DCMAKE_PREFIX_PATH={self.prefix}"], env=child_env())
        run([CMAKE, "--build", build], env=child_env())
        for program in ("consumer", "consumer_cxx"):
            # The build tree's RPATH names the installed library: no search path needed.
            out = run([os.path.join(build, program), self.queue], env=child_env()).stdout
            self.assertEqual(out, "label=from-the-prefix body=hello length=5\n", program)

    def test_cmake_refuses_another_major_version(self):
        build = os.path.join(self.tmp, "consumer-cmake-v2")
        res = run([CMAKE, "-S", os.path.join(HERE, "consumer"), "-B", build, "-G", GENERATOR,
                   f"-DCMAKE_C_COMPILER={CC}", f"-DCMAKE_CXX_COMPILER={CXX}",
                   f"-DCMAKE_PREFIX_PATH={self.prefix}", "-DTAVORNE_WANT_VERSION=2"],
                  env=child_env(), check=False)
        self.assertNotEqual(res.returncode, 0)
        self.assertIn("1.0.0", res.stderr)

    def test_pkg_config_consumer(self):
        env = child_env(PKG_CONFIG_PATH=os.path.join(self.libdir, "pkgconfig"))
        flags = shlex.split(run(["pkg-config", "--cflags", "--libs", "tavorne"], env=env).stdout)
        source = os.path.join(HERE, "consumer", "consumer.c")
        c_program = os.path.join(self.tmp, "consumer-pc")
        cxx_program = os.path.join(self.tmp, "consumer-pc-cxx")
        warnings = ["-Wall", "-Wextra", "-Wpedantic", "-Werror"]
        run([CC, "-std=c11", *warnings, source, "-o", c_program, *flags], env=env)
        run([CXX, "-x", "c++", *warnings, source, "-x", "none", "-o", cxx_program, *flags],
            env=env)
        for program in (c_program, cxx_program):
            out = run([program, self.queue], env=child_env(LD_LIBRARY_PATH=self.libdir)).stdout
            self.assertEqual(out, "label=from-the-prefix body=hello length=5\n")

    def test_destdir_staging_keeps_the_prefix(self):
        stage = os.path.join(self.tmp, "stage")
        env = dict(os.environ, DESTDIR=stage)
        run([CMAKE, "--install", BUILD_DIR, "--prefix", "/opt/tavorne", "--component", "dev"],
            env=env)
        with open(os.path.join(stage, "opt", "tavorne", LIBDIR, "pkgconfig", "tavorne.pc")) as f:
            self.assertIn("prefix=/opt/tavorne\n", f.read())
        # The dev component holds the unversioned link but not the library itself.
        staged_lib = os.path.join(stage, "opt", "tavorne", LIBDIR)
        self.assertTrue(os.path.islink(os.path.join(staged_lib, "libtavorne.so")))
        self.assertFalse(os.path.exists(os.path.join(staged_lib, "libtavorne.so.1.0.0")))


# The README's examples: fenced blocks inside the "using" section, each preceded by a
# marker line <!-- example: NAME -->.
README_EXAMPLES = ("peek.c", "peek.cpp", "CMakeLists.txt", "build-cmake.sh",
                   "build-pkg-config.sh", "peek.py")


def readme_examples():
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        text = f.read()
    begin, end = text.find("<!-- using:begin -->"), text.find("<!-- using:end -->")
    if begin < 0 or end < begin:
        raise AssertionError("README.md has no using:begin / using:end section")
    section = text[begin:end]
    pattern = re.compile(r"<!-- example: (\S+) -->\s*\n```[^\n]*\n(.*?)\n```", re.S)
    return {m.group(1): m.group(2) + "\n" for m in pattern.finditer(section)}


class ReadmeExamplesTest(unittest.TestCase):
    """Runs the README's examples as written, against an installed prefix."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tavorne-readme-")
        cls.prefix = os.path.join(cls.tmp, "prefix")
        install(cls.prefix)
        cls.libdir = os.path.join(cls.prefix, LIBDIR)
        cls.queue = os.path.join(cls.tmp, "queue")
        write_queue(cls.queue, [
            dict(priority=1, first=bytes(range(16)), label="hello", time=0, body=b"world"),
            dict(priority=5, first=bytes(range(16, 32)), label="invoice-1042", time=3600,
                 body=b"paid"),
        ])
        cls.examples = readme_examples()
        cls.work = os.path.join(cls.tmp, "examples")
        os.makedirs(cls.work)
        for name, code in cls.examples.items():
            with open(os.path.join(cls.work, name), "w", encoding="utf-8") as f:
                f.write(code)
        cls.env = child_env(PREFIX=cls.prefix, QUEUE=cls.queue, CC=CC, CXX=CXX,
                            CMAKE_GENERATOR=GENERATOR,
                            PATH=os.path.dirname(CMAKE) + os.pathsep + os.environ["PATH"],
                            PKG_CONFIG_PATH=os.path.join(cls.libdir, "pkgconfig"),
                            LD_LIBRARY_PATH=cls.libdir,
                            PYTHONPATH=os.path.join(SOURCE_DIR, "python"),
                            TAVORNE_LIBRARY=os.path.join(cls.libdir, "libtavorne.so.1"),
                            TZ="UTC")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    LISTING = ("03020100-0504-0706-0908-0a0b0c0d0e0f hello 5\n")
    HEAD_LISTING = "13121110-1514-1716-1918-1a1b1c1d1e1f invoice-1042 4\n"

    def test_every_example_is_there(self):
        self.assertEqual(sorted(self.examples), sorted(README_EXAMPLES))

    def test_c_through_cmake(self):
        out = run(["sh", "-e", "build-cmake.sh"], cwd=self.work, env=self.env).stdout
        self.assertTrue(out.endswith(self.HEAD_LISTING + self.LISTING), out)

    def test_c_and_cpp_through_pkg_config(self):
        out = run(["sh", "-e", "build-pkg-config.sh"], cwd=self.work, env=self.env).stdout
        self.assertEqual(out, self.HEAD_LISTING + self.LISTING + "invoice-1042: paid\n")

    def test_python(self):
        out = run([sys.executable, "peek.py", self.queue], cwd=self.work, env=self.env).stdout
        self.assertEqual(out, "invoice-1042 1970-01-01T01:00:00+00:00 b'paid'\n"
                              "hello 1970-01-01T00:00:00+00:00 b'world'\n")


if __name__ == "__main__":
    unittest.main()
