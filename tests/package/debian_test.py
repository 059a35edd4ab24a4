"""Builds the Debian packages with CPack, inspects their control data and contents, and
unpacks them into a scratch root to build and run a consumer against it."""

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
CPACK = ENV["TAVORNE_CPACK"]
CC = ENV["TAVORNE_CC"]
# The tool's package is expected when the build has the command-line tool.
EXPECT_TOOL = ENV.get("TAVORNE_EXPECT_TOOL", "OFF") == "ON"
HERE = os.path.dirname(os.path.abspath(__file__))

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "python"))
from queue_fixture import write_queue  # noqa: E402


def run(args, **kw):
    res = subprocess.run(args, capture_output=True, text=True, timeout=600, **kw)
    if res.returncode != 0:
        raise AssertionError(f"{' '.join(args)} exited {res.returncode}\n{res.stdout}\n{res.stderr}")
    return res.stdout


def control(deb):
    fields = {}
    for line in run(["dpkg-deb", "-f", deb]).splitlines():
        if line and not line[0].isspace() and ":" in line:
            key, value = line.split(":", 1)
            fields[key] = value.strip()
    return fields


def contents(deb):
    """Path -> link target (or None) for every file and link in the package."""
    entries = {}
    for line in run(["dpkg-deb", "-c", deb]).splitlines():
        parts = line.split(None, 5)
        if len(parts) < 6 or parts[0].startswith("d"):
            continue
        path = parts[5]
        target = None
        if " -> " in path:
            path, target = path.split(" -> ", 1)
        entries[path.lstrip(".")] = target
    return entries


class DebianPackagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tavorne-deb-")
        cls.out = os.path.join(cls.tmp, "out")
        run([CPACK, "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-G", "DEB",
             "-B", cls.out])
        cls.debs = {}
        for name in os.listdir(cls.out):
            if name.endswith(".deb"):
                cls.debs[name.split("_")[0]] = os.path.join(cls.out, name)
        cls.lib = "/usr/" + LIBDIR

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_the_packages(self):
        expected = {"libtavorne1", "libtavorne-dev"} | ({"tavorne"} if EXPECT_TOOL else set())
        self.assertEqual(set(self.debs), expected)
        for name, deb in self.debs.items():
            fields = control(deb)
            self.assertEqual(fields["Package"], name)
            self.assertEqual(fields["Version"], "1.0.0")
            self.assertTrue(os.path.basename(deb).startswith(f"{name}_1.0.0_{fields['Architecture']}"))

    def test_runtime_holds_the_library_and_its_soname_link_only(self):
        deb = self.debs["libtavorne1"]
        self.assertEqual(contents(deb), {
            f"{self.lib}/libtavorne.so.1.0.0": None,
            f"{self.lib}/libtavorne.so.1": "libtavorne.so.1.0.0",
        })
        fields = control(deb)
        self.assertEqual(fields["Section"], "libs")
        self.assertIn("libc6", fields["Depends"])
        shlibs = subprocess.run(["sh", "-c", f"dpkg-deb --ctrl-tarfile '{deb}' | tar -xO ./shlibs"],
                                capture_output=True, text=True, check=True).stdout
        self.assertEqual(shlibs.strip(), "libtavorne 1 libtavorne1 (= 1.0.0)")

    def test_dev_holds_the_build_files_and_depends_on_the_runtime(self):
        deb = self.debs["libtavorne-dev"]
        files = contents(deb)
        self.assertEqual(files.get(f"{self.lib}/libtavorne.so"), "libtavorne.so.1")
        for path in ("/usr/include/tavorne/tavorne.h",
                     f"{self.lib}/pkgconfig/tavorne.pc",
                     f"{self.lib}/cmake/Tavorne/TavorneConfig.cmake",
                     f"{self.lib}/cmake/Tavorne/TavorneConfigVersion.cmake",
                     f"{self.lib}/cmake/Tavorne/TavorneTargets.cmake"):
            self.assertIn(path, files)
        self.assertNotIn(f"{self.lib}/libtavorne.so.1.0.0", files)
        fields = control(deb)
        self.assertEqual(fields["Section"], "libdevel")
        self.assertIn("libtavorne1 (= 1.0.0)", fields["Depends"])

    @unittest.skipUnless(EXPECT_TOOL, "the build has no command-line tool")
    def test_tool_package_holds_the_tool(self):
        files = contents(self.debs["tavorne"])
        for path in ("/usr/bin/tavorne", "/usr/bin/tavorne-sample-queue",
                     "/usr/share/bash-completion/completions/tavorne",
                     "/usr/share/zsh/vendor-completions/_tavorne"):
            self.assertIn(path, files)
        self.assertFalse(any("libtavorne.so" in p for p in files), files)

    def test_unpacked_packages_build_and_run_a_consumer(self):
        root = os.path.join(self.tmp, "root")
        for deb in self.debs.values():
            run(["dpkg-deb", "-x", deb, root])
        with open(os.path.join(root, "usr", LIBDIR, "pkgconfig", "tavorne.pc")) as f:
            self.assertIn("prefix=/usr\n", f.read())
        # pkg-config with the scratch root as its sysroot, as for a cross build.
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(root, "usr", LIBDIR, "pkgconfig"),
                   PKG_CONFIG_SYSROOT_DIR=root)
        env.pop("PKG_CONFIG_LIBDIR", None)
        flags = run(["pkg-config", "--cflags", "--libs", "tavorne"], env=env).split()
        self.assertIn(f"-I{root}/usr/include", flags)
        program = os.path.join(self.tmp, "consumer")
        run([CC, "-std=c11", os.path.join(HERE, "consumer", "consumer.c"), "-o", program, *flags],
            env=env)
        queue = os.path.join(self.tmp, "queue")
        write_queue(queue, [dict(label="packaged", body=b"ok")])
        out = run([program, queue], env=dict(os.environ, LD_LIBRARY_PATH=os.path.join(root, "usr", LIBDIR)))
        self.assertEqual(out, "label=packaged body=ok length=2\n")


if __name__ == "__main__":
    unittest.main()
