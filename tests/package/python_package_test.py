"""The Python module as users install it: with pip into a fresh virtual environment,
offline, and with the `python` component of `cmake --install`; then imported from
outside the source tree and used to read a queue."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ENV = os.environ
BUILD_DIR = ENV["TAVORNE_BUILD_DIR"]
SOURCE_DIR = ENV["TAVORNE_SOURCE_DIR"]
CMAKE = ENV["TAVORNE_CMAKE"]
LIBRARY = ENV["TAVORNE_TEST_LIBRARY"]
# Debian's interpreter, whose setuptools and wheel a --system-site-packages venv sees.
SYSTEM_PYTHON = "/usr/bin/python3"

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "python"))
from queue_fixture import write_queue  # noqa: E402

with open(os.path.join(SOURCE_DIR, "VERSION")) as _f:
    VERSION = _f.read().strip()

# Run by the installed module, from a directory outside the source tree.
READER = """
import json, os, sys
import tavorne
from importlib import metadata
with tavorne.Queue(sys.argv[1]) as queue:
    messages = [(m.label, m.body.decode()) for m in queue.messages(body=True)]
print(json.dumps({
    "file": tavorne.__file__,
    "version": tavorne.__version__,
    "metadata_version": metadata.version("tavorne"),
    "license": metadata.metadata("tavorne")["License"],
    "typed": os.path.isfile(os.path.join(os.path.dirname(tavorne.__file__), "py.typed")),
    "messages": messages,
}))
"""


def run(args, **kw):
    res = subprocess.run(args, capture_output=True, text=True, timeout=600, **kw)
    if res.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, args))} exited {res.returncode}\n"
                             f"{res.stdout}\n{res.stderr}")
    return res.stdout


def clean_env(**changes):
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "TAVORNE_LIBRARY", "LD_LIBRARY_PATH", "PIP_FIND_LINKS",
                        "PIP_INDEX_URL")}
    env.update(changes)
    return env


class _QueueReading:
    tmp = ""

    @classmethod
    def make_queue(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tavorne-pypkg-")
        cls.queue = os.path.join(cls.tmp, "queue")
        write_queue(cls.queue, [dict(priority=2, label="second", body=b"b"),
                                dict(priority=7, label="first", body=b"a")])
        cls.outside = os.path.join(cls.tmp, "elsewhere")
        os.makedirs(cls.outside)

    def read_with(self, python, env):
        import json
        out = run([python, "-c", READER, self.queue], cwd=self.outside, env=env)
        got = json.loads(out)
        self.assertEqual(got["messages"], [["first", "a"], ["second", "b"]])
        self.assertEqual(got["version"], VERSION)
        self.assertEqual(got["metadata_version"], VERSION)
        self.assertEqual(got["license"], "MIT")
        self.assertTrue(got["typed"])
        self.assertFalse(os.path.realpath(got["file"]).startswith(
            os.path.realpath(SOURCE_DIR) + os.sep), got["file"])
        return got


class PipInstallTest(_QueueReading, unittest.TestCase):
    """pip install --no-index --no-build-isolation into a fresh venv."""

    @classmethod
    def setUpClass(cls):
        probe = subprocess.run([SYSTEM_PYTHON, "-c", "import ensurepip, setuptools, wheel"],
                               capture_output=True)
        if probe.returncode != 0:
            raise unittest.SkipTest(f"{SYSTEM_PYTHON} lacks venv, setuptools or wheel "
                                    "(scripts/ensure-deps installs them)")
        cls.make_queue()
        # The files the package is built from, copied so that the build leaves the
        # source tree as it was.
        cls.tree = os.path.join(cls.tmp, "tree")
        os.makedirs(cls.tree)
        for name in ("pyproject.toml", "VERSION", "LICENSE"):
            shutil.copy(os.path.join(SOURCE_DIR, name), cls.tree)
        shutil.copytree(os.path.join(SOURCE_DIR, "python"), os.path.join(cls.tree, "python"),
                        ignore=shutil.ignore_patterns("__pycache__", "*.egg-info"))
        cls.venv = os.path.join(cls.tmp, "venv")
        run([SYSTEM_PYTHON, "-m", "venv", "--system-site-packages", cls.venv])
        cls.python = os.path.join(cls.venv, "bin", "python")
        cls.pip_output = run([cls.python, "-m", "pip", "install", "--no-index",
                              "--no-build-isolation", cls.tree],
                             cwd=cls.outside, env=clean_env(PIP_NO_INDEX="1"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_installs_and_reads_a_queue_from_outside_the_tree(self):
        self.assertIn(f"Successfully installed tavorne-{VERSION}", self.pip_output)
        got = self.read_with(self.python, clean_env(TAVORNE_LIBRARY=LIBRARY))
        self.assertTrue(got["file"].startswith(self.venv), got["file"])

    def test_the_licence_travels_with_the_package(self):
        files = run([self.python, "-m", "pip", "show", "-f", "tavorne"], env=clean_env())
        self.assertIn("License: MIT", files)
        self.assertRegex(files, r"tavorne-[0-9.]+\.dist-info/LICENSE")
        self.assertIn("tavorne/py.typed", files)


class WheelInstallTest(_QueueReading, unittest.TestCase):
    """The wheel the build makes, installed offline into a plain venv of the test's own
    interpreter (no system site packages, so no setuptools or wheel of Debian's)."""

    @classmethod
    def setUpClass(cls):
        cls.wheel = ENV.get("TAVORNE_WHEEL", "")
        if not cls.wheel:
            raise unittest.SkipTest("the build made no wheel (no python3 with setuptools "
                                    "and wheel: scripts/ensure-deps installs them)")
        cls.make_queue()
        cls.venv = os.path.join(cls.tmp, "plain venv")
        run([sys.executable, "-m", "venv", cls.venv], env=clean_env())
        cls.python = os.path.join(cls.venv, "bin", "python")
        cls.pip_output = run([cls.python, "-m", "pip", "install", "--no-index", cls.wheel],
                             cwd=cls.outside, env=clean_env(PIP_NO_INDEX="1"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_the_wheel_is_pure_python_and_named_for_the_version(self):
        self.assertEqual(os.path.basename(self.wheel), f"tavorne-{VERSION}-py3-none-any.whl")
        self.assertTrue(os.path.isfile(self.wheel))

    def test_a_plain_venv_installs_it_offline_and_reads_a_queue(self):
        self.assertIn(f"Successfully installed tavorne-{VERSION}", self.pip_output)
        got = self.read_with(self.python, clean_env(TAVORNE_LIBRARY=LIBRARY))
        self.assertTrue(got["file"].startswith(self.venv), got["file"])

    def test_the_readme_says_how(self):
        with open(os.path.join(SOURCE_DIR, "README.md")) as f:
            readme = f.read()
        self.assertIn("pip install --no-index build/<preset>/python/dist/tavorne-*.whl",
                      readme)


class CMakeInstallPythonTest(_QueueReading, unittest.TestCase):
    """cmake --install --component python, then the module from the prefix."""

    @classmethod
    def setUpClass(cls):
        cls.make_queue()
        cls.prefix = os.path.join(cls.tmp, "prefix")
        run([CMAKE, "--install", BUILD_DIR, "--component", "python", "--prefix", cls.prefix])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_the_component_holds_the_module_and_its_metadata_only(self):
        # An install of the component alone is what the python3-tavorne package holds,
        # its copyright and changelog included.
        found = sorted(os.path.relpath(os.path.join(d, f), self.prefix)
                       for d, _, files in os.walk(self.prefix) for f in files)
        self.assertEqual(found, [
            f"lib/python3/dist-packages/tavorne-{VERSION}.dist-info/METADATA",
            "lib/python3/dist-packages/tavorne/__init__.py",
            "lib/python3/dist-packages/tavorne/py.typed",
            "share/doc/python3-tavorne/changelog.gz",
            "share/doc/python3-tavorne/copyright",
        ])

    def test_reads_a_queue_from_outside_the_tree(self):
        site = os.path.join(self.prefix, "lib", "python3", "dist-packages")
        self.read_with(sys.executable, clean_env(PYTHONPATH=site, TAVORNE_LIBRARY=LIBRARY))


if __name__ == "__main__":
    unittest.main()
