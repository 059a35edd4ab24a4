"""Builds the Debian packages with CPack, inspects their control data and contents, runs
lintian on them, and unpacks them into a scratch root to build and run a consumer and the
Python module against it."""

import gzip
import os
import re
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
BUILD_TYPE = ENV.get("TAVORNE_BUILD_TYPE", "")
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


def member(deb, path, control_part=False):
    """The bytes of one file of the package (of its control part with control_part)."""
    part = "--ctrl-tarfile" if control_part else "--fsys-tarfile"
    tar = subprocess.run(["dpkg-deb", part, deb], capture_output=True, check=True).stdout
    return subprocess.run(["tar", "-xO", path], input=tar, capture_output=True,
                          check=True).stdout


def control_members(deb):
    tar = subprocess.run(["dpkg-deb", "--ctrl-tarfile", deb], capture_output=True,
                         check=True).stdout
    names = subprocess.run(["tar", "-t"], input=tar, capture_output=True, check=True).stdout
    return {os.path.basename(n) for n in names.decode().split()}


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
        with open(os.path.join(SOURCE_DIR, "VERSION")) as f:
            cls.version = f.read().strip()
        with open(os.path.join(SOURCE_DIR, "LICENSE")) as f:
            cls.license = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_the_packages(self):
        expected = ({"libtavorne1", "libtavorne-dev", "python3-tavorne"}
                    | ({"tavorne"} if EXPECT_TOOL else set()))
        self.assertEqual(set(self.debs), expected)
        for name, deb in self.debs.items():
            fields = control(deb)
            self.assertEqual(fields["Package"], name)
            self.assertEqual(fields["Version"], self.version)
            self.assertTrue(os.path.basename(deb).startswith(
                f"{name}_{self.version}_{fields['Architecture']}"))
            self.assertRegex(fields["Maintainer"], r"^[^<>]+ <[^@<>\s]+@[^@<>\s]+\.[a-z]+>$")

    def test_every_package_has_copyright_and_changelog_and_no_maintainer_scripts(self):
        for name, deb in self.debs.items():
            with self.subTest(package=name):
                doc = f"/usr/share/doc/{name}"
                files = contents(deb)
                self.assertIn(f"{doc}/copyright", files)
                self.assertIn(f"{doc}/changelog.gz", files)
                copyright_text = member(deb, f".{doc}/copyright").decode()
                self.assertTrue(copyright_text.startswith(
                    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
                self.assertIn("Copyright: 2026 the Tavorne authors\n", copyright_text)
                self.assertIn("SPDX-License-Identifier: MIT", copyright_text)
                # The licence's full text, indented, with "." for its blank lines.
                body = copyright_text.split("\nLicense: Expat\n", 2)[-1]
                unfolded = "\n".join("" if line == " ." else line[1:]
                                      for line in body.rstrip("\n").split("\n"))
                self.assertEqual(unfolded, self.license.strip())
                raw = member(deb, f".{doc}/changelog.gz")
                self.assertEqual(raw[4:8], b"\0\0\0\0", "gzip time stamp")  # gzip -n
                self.assertEqual(raw[8], 2, "gzip -9")  # extra flags: best compression
                changelog = gzip.decompress(raw).decode()
                self.assertTrue(changelog.startswith(f"tavorne ({self.version}) "), changelog)
                self.assertIn(f" -- {control(deb)['Maintainer']}  ", changelog)
                # Only the Python module has maintainer scripts (byte-compiling).
                scripts = control_members(deb) & {"preinst", "postinst", "prerm", "postrm"}
                self.assertEqual(scripts, {"postinst", "prerm"} if name == "python3-tavorne" else set())
                descriptions = {control(d)["Description"].split("\n")[0] for d in self.debs.values()}
                self.assertEqual(len(descriptions), len(self.debs), descriptions)

    def test_lintian_reports_no_error_or_warning(self):
        if shutil.which("lintian") is None:
            self.skipTest("lintian is not installed (scripts/ensure-deps --ci installs it)")
        # Nothing at all, information tags (-I) and pedantic ones included; an override
        # (libtavorne1's, with its reason) is not shown.
        res = subprocess.run(["lintian", "-I", "--pedantic", *sorted(self.debs.values())],
                             capture_output=True, text=True, timeout=600)
        complaints = [line for line in res.stdout.splitlines() if re.match(r"^[EWIPX]: ", line)]
        if BUILD_TYPE not in ("Release", "RelWithDebInfo", "MinSizeRel"):
            # _FORTIFY_SOURCE needs an optimised build.
            complaints = [c for c in complaints if " hardening-no-fortify-functions " not in c]
        self.assertEqual(complaints, [], res.stdout + res.stderr)

    def test_runtime_holds_the_library_and_its_soname_link_only(self):
        deb = self.debs["libtavorne1"]
        self.assertEqual(contents(deb), {
            f"{self.lib}/libtavorne.so.1.0.0": None,
            f"{self.lib}/libtavorne.so.1": "libtavorne.so.1.0.0",
            "/usr/share/doc/libtavorne1/copyright": None,
            "/usr/share/doc/libtavorne1/changelog.gz": None,
            "/usr/share/lintian/overrides/libtavorne1": None,
        })
        # The multiarch directory, whatever prefix the build was configured with.
        self.assertRegex(self.lib, r"^/usr/lib/[a-z0-9_]+-linux-gnu[a-z0-9_]*$")
        fields = control(deb)
        self.assertEqual(fields["Section"], "libs")
        self.assertEqual(fields["Multi-Arch"], "same")
        self.assertEqual(member(deb, "./symbols", control_part=True).decode(),
                         "libtavorne.so.1 libtavorne1 #MINVER#\n"
                         "* Build-Depends-Package: libtavorne-dev\n"
                         " TavClose@Base 1.0.0\n TavOpen@Base 1.0.0\n TavPeek@Base 1.0.0\n")
        # The library is built with Debian's hardening flags and has no .comment.
        with tempfile.TemporaryDirectory() as root:
            run(["dpkg-deb", "-x", deb, root])
            library = os.path.join(root, self.lib.lstrip("/"), "libtavorne.so.1.0.0")
            dynamic = run(["readelf", "-d", library])
            self.assertRegex(dynamic, r"\(FLAGS\)\s+BIND_NOW|\(FLAGS_1\)\s+Flags: NOW")
            self.assertIn("GNU_RELRO", run(["readelf", "-l", library]))
            self.assertNotIn(".comment", run(["readelf", "-S", library]))
        self.assertIn("libc6", fields["Depends"])
        self.assertIn("libstdc++6", fields["Depends"])
        # Programs built against 1.0.0 keep working with every later 1.x.
        self.assertEqual(member(deb, "./shlibs", control_part=True).decode().strip(),
                         f"libtavorne 1 libtavorne1 (>= {self.version})")
        self.assertEqual(member(deb, "./triggers", control_part=True).decode().strip(),
                         "activate-noawait ldconfig")

    def test_python_package_holds_the_module_and_depends_on_the_runtime(self):
        deb = self.debs["python3-tavorne"]
        site = "/usr/lib/python3/dist-packages"
        files = {p for p in contents(deb) if not p.startswith("/usr/share/doc/")}
        self.assertEqual(files, {f"{site}/tavorne/__init__.py", f"{site}/tavorne/py.typed",
                                 f"{site}/tavorne-{self.version}.dist-info/METADATA"})
        fields = control(deb)
        self.assertEqual(fields["Architecture"], "all")
        self.assertEqual(fields["Section"], "python")
        self.assertIn("python3", fields["Depends"])
        self.assertIn(f"libtavorne1 (>= {self.version})", fields["Depends"])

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
        self.assertIn(f"libtavorne1 (= {self.version})", fields["Depends"])

    def test_python_package_byte_compiles_on_install_and_cleans_on_removal(self):
        # dpkg -i and dpkg -r for real, in a mount namespace of its own whose /usr, /var
        # and /etc are overlays: the machine's own stay as they are.
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("needs root and unshare, for a private overlay of /usr, /var and /etc")
        site = "/usr/lib/python3/dist-packages/tavorne"
        with tempfile.TemporaryDirectory() as work:
            mounts = "".join(
                f"mkdir -p {work}/{d}/u {work}/{d}/w && mount -t overlay overlay "
                f"-o lowerdir=/{d},upperdir={work}/{d}/u,workdir={work}/{d}/w /{d}\n"
                for d in ("usr", "var", "etc"))
            script = (f"set -e\n{mounts}"
                      f"dpkg -i {self.debs['libtavorne1']} {self.debs['python3-tavorne']} >/dev/null\n"
                      f"echo installed; ls {site}/__pycache__\n"
                      f"dpkg -r python3-tavorne >/dev/null\n"
                      f"echo removed; ls -a {site} 2>/dev/null || echo gone\n")
            res = subprocess.run(["unshare", "-m", "sh", "-c", script], capture_output=True,
                                 text=True, timeout=300)
            if res.returncode != 0 and "overlay" in res.stderr:
                self.skipTest(f"no overlay mounts here: {res.stderr}")
            self.assertEqual(res.returncode, 0, res.stdout + res.stderr)
        lines = res.stdout.split()
        self.assertEqual(lines[0], "installed")
        self.assertRegex(lines[1], r"^__init__\.cpython-3\d+\.pyc$")
        self.assertEqual(lines[2:], ["removed", "gone"])
        self.assertFalse(os.path.exists(site), "the machine's own /usr was changed")

    @unittest.skipUnless(EXPECT_TOOL, "the build has no command-line tool")
    def test_tool_package_holds_the_tool(self):
        files = contents(self.debs["tavorne"])
        for path in ("/usr/bin/tavorne", "/usr/bin/tavorne-sample-queue",
                     "/usr/share/bash-completion/completions/tavorne",
                     "/usr/share/zsh/vendor-completions/_tavorne"):
            self.assertIn(path, files)
        self.assertIn("/usr/share/man/man1/tavorne.1.gz", files)
        self.assertIn("/usr/share/man/man1/tavorne-sample-queue.1.gz", files)
        self.assertIn("/usr/share/doc/tavorne/tavorne.md", files)
        with open(os.path.join(SOURCE_DIR, "cmake", "debian", "changelog.in")) as f:
            changelog = f.read()
        with open(os.path.join(SOURCE_DIR, "cmake", "Install.cmake")) as f:
            release = re.search(r'set\(TAVORNE_RELEASE_DATE "([0-9-]+)"\)', f.read()).group(1)
        self.assertIn("@TAVORNE_RELEASE_DATE_RFC2822@", changelog)
        for name in ("tavorne", "tavorne-sample-queue"):
            page = gzip.decompress(member(self.debs["tavorne"], f"./usr/share/man/man1/{name}.1.gz"))
            with open(os.path.join(SOURCE_DIR, "docs", f"{name}.1"), "rb") as f:
                source = f.read()
            # The page as written in docs/, whose date and version are the release's.
            self.assertEqual(page, source)
            th = page.decode().split("\n", 1)[0]
            self.assertRegex(th, rf'^\.TH [A-Z-]+ 1 "{release}" "Tavorne {self.version}" ')
            see_also = page.decode().split(".SH SEE ALSO\n", 1)[1]
            self.assertIn("/usr/share/doc/tavorne/tavorne.md", see_also)
            self.assertNotIn("sources", see_also)
            other = "tavorne\\-sample\\-queue" if name == "tavorne" else "tavorne"
            self.assertIn(f".BR {other} (1)", see_also)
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
        # The packaged module, from outside the source tree, with the packaged library.
        env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "TAVORNE_LIBRARY")}
        env.update(PYTHONPATH=os.path.join(root, "usr", "lib", "python3", "dist-packages"),
                   LD_LIBRARY_PATH=os.path.join(root, "usr", LIBDIR))
        code = ("import sys, tavorne\n"
                "with tavorne.Queue(sys.argv[1]) as q:\n"
                "    m = q.peek(0, body=True)\n"
                "print(tavorne.__file__, m.label, m.body.decode(), tavorne.__version__)\n")
        where, label, body, version = run([sys.executable, "-c", code, queue], env=env,
                                          cwd=self.tmp).split()
        self.assertTrue(where.startswith(root), where)
        self.assertEqual((label, body, version), ("packaged", "ok", self.version))


if __name__ == "__main__":
    unittest.main()
