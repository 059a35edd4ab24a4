"""The README's order, as written: scripts/demo, then `cmake --install BUILD --prefix P`
into an empty prefix, then the installed tool, library and module in use.

The demo's build directory lives in this build's tree (demo-release), so that a second
run builds only what changed."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ENV = os.environ
BUILD_DIR = ENV["TAVORNE_BUILD_DIR"]
SOURCE_DIR = ENV["TAVORNE_SOURCE_DIR"]
LIBDIR = ENV["TAVORNE_LIBDIR"]
CMAKE = ENV["TAVORNE_CMAKE"]


def run(args, **kw):
    res = subprocess.run(args, capture_output=True, text=True, timeout=1200, **kw)
    if res.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, args))} exited {res.returncode}\n"
                             f"{res.stdout}\n{res.stderr}")
    return res.stdout


class DemoThenInstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tavorne-demo-")
        cls.demo_build = os.path.join(BUILD_DIR, "demo-release")
        env = dict(os.environ, TAVORNE_BUILD_DIR=cls.demo_build)
        env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        env["PATH"] = os.path.dirname(CMAKE) + os.pathsep + env["PATH"]
        cls.demo_output = run([os.path.join(SOURCE_DIR, "scripts", "demo")], env=env)
        cls.prefix = os.path.join(cls.tmp, "prefix")
        cls.install_output = run([CMAKE, "--install", cls.demo_build, "--prefix", cls.prefix])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_the_demo_shows_the_sample_queue(self):
        self.assertIn("$ tavorne list", self.demo_output)
        self.assertIn("$ tavorne show", self.demo_output)

    def test_the_install_is_whole_and_works(self):
        libdir = os.path.join(self.prefix, LIBDIR)
        for path in (os.path.join(libdir, "libtavorne.so.1.0.0"),
                     os.path.join(libdir, "pkgconfig", "tavorne.pc"),
                     os.path.join(self.prefix, "include", "tavorne", "tavorne.h"),
                     os.path.join(self.prefix, "share", "man", "man1", "tavorne.1.gz"),
                     os.path.join(self.prefix, "bin", "tavorne")):
            self.assertTrue(os.path.exists(path), path)
        queue = os.path.join(self.demo_build, "sample-queue")
        listing = run([os.path.join(self.prefix, "bin", "tavorne"), "list", queue])
        self.assertIn("alert.disk-full", listing)
        env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "TAVORNE_LIBRARY")}
        env.update(PYTHONPATH=os.path.join(self.prefix, "lib", "python3", "dist-packages"),
                   TAVORNE_LIBRARY=os.path.join(libdir, "libtavorne.so.1"))
        code = ("import sys, tavorne\n"
                "with tavorne.Queue(sys.argv[1]) as q:\n"
                "    print(len(list(q)), q.peek(0).label)\n")
        # The sample queue has a damaged file: the scan's line about it comes first.
        out = run([sys.executable, "-c", code, queue], env=env, cwd=self.tmp)
        self.assertIn("error:try to sync", out)
        count, label = out.splitlines()[-1].split()
        self.assertGreater(int(count), 0)
        self.assertIn(label, listing)


if __name__ == "__main__":
    unittest.main()
