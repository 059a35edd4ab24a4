"""scripts/check-abi against small stand-in libraries built here: it passes an unchanged
library and fails every kind of change it guards against.

Each test lays out a scratch tree (scripts/check-abi, include/tavorne/tavorne.h, abi/)
so that the script's stored description is the scratch one, records a baseline from a
stand-in built from the real header, and then checks variants of it."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.environ["TAVORNE_SOURCE_DIR"]
CC = os.environ["TAVORNE_CC"]

STAND_IN = r"""
#include <tavorne/tavorne.h>
int32_t TavOpen(const char* directory) { (void)directory; return 0; }
int32_t TavPeek(PEEK_N_TYPE n, int32_t withBody, PeekResult* result, void* bodyBuf) {
    (void)n; (void)withBody; (void)result; (void)bodyBuf; return QERR_NOT_OPEN;
}
#ifndef WITHOUT_CLOSE
int32_t TavClose(void) { return 0; }
#endif
#ifdef WITH_EXTRA
TAV_API int32_t TavCount(void) { return 0; }
#endif
"""


class CheckAbiTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tavorne-abi-")
        self.addCleanup(shutil.rmtree, self.root, True)
        os.makedirs(os.path.join(self.root, "scripts"))
        os.makedirs(os.path.join(self.root, "include", "tavorne"))
        self.script = os.path.join(self.root, "scripts", "check-abi")
        shutil.copy(os.path.join(SOURCE_DIR, "scripts", "check-abi"), self.script)
        with open(os.path.join(SOURCE_DIR, "include", "tavorne", "tavorne.h")) as f:
            self.header = f.read()
        self.write_header(self.header)
        with open(os.path.join(self.root, "stand_in.c"), "w") as f:
            f.write(STAND_IN)
        baseline = self.build("baseline")
        res = self.check("--update", baseline)
        self.assertEqual(res.returncode, 0, res.stdout + res.stderr)
        self.assertTrue(os.path.isfile(os.path.join(self.root, "abi", "libtavorne.abi")))

    def write_header(self, text):
        with open(os.path.join(self.root, "include", "tavorne", "tavorne.h"), "w") as f:
            f.write(text)

    def build(self, name, defines=(), soname="libtavorne.so.1", debug=True):
        out = os.path.join(self.root, f"lib-{name}.so")
        args = [CC, "-shared", "-fPIC", "-fvisibility=hidden", "-g" if debug else "-g0",
                f"-I{os.path.join(self.root, 'include')}", f"-Wl,-soname,{soname}",
                *[f"-D{d}" for d in (*defines, "PEEK_N_TYPE=int32_t")
                  if not (d.startswith("PEEK_N_TYPE=") and any(
                      x.startswith("PEEK_N_TYPE=") for x in defines) and d not in defines)],
                os.path.join(self.root, "stand_in.c"), "-o", out]
        subprocess.run(args, check=True, capture_output=True)
        return out

    def check(self, *args):
        return subprocess.run([self.script, *args], capture_output=True, text=True, timeout=120)

    def assertFails(self, res, *phrases):
        output = res.stdout + res.stderr
        self.assertNotEqual(res.returncode, 0, output)
        for phrase in phrases:
            self.assertIn(phrase, output)

    def test_an_unchanged_library_passes(self):
        res = self.check(self.build("same"))
        self.assertEqual(res.returncode, 0, res.stdout + res.stderr)
        self.assertIn("no ABI change", res.stdout)

    def test_a_grown_record_fails_as_a_change_that_needs_review(self):
        grown = self.header.replace("char bodyLengthText[11];",
                                    "char bodyLengthText[11];\n    char added[8];")
        grown = re.sub(r"TAV_STATIC_ASSERT\(sizeof\(PeekResult\).*\n", "", grown)
        self.assertNotEqual(grown, self.header)
        self.write_header(grown)
        res = self.check(self.build("grown"))
        self.assertFails(res, "PeekResult is 629 bytes, not 621", "needs review")

    def test_a_changed_parameter_type_fails(self):
        wide = self.header.replace("TavPeek(int32_t n,", "TavPeek(int64_t n,")
        self.assertNotEqual(wide, self.header)
        self.write_header(wide)
        res = self.check(self.build("wide-n", ["PEEK_N_TYPE=int64_t"]))
        self.assertFails(res, "abidiff reports")
        # Exports and layout are unchanged: only abidiff can see this one.
        self.assertIn("exports are exactly", res.stdout)

    def test_an_extra_export_fails(self):
        res = self.check(self.build("extra", ["WITH_EXTRA"]))
        self.assertFails(res, "extra ['TavCount']", "abidiff reports")

    def test_a_missing_export_fails_as_incompatible(self):
        res = self.check(self.build("no-close", ["WITHOUT_CLOSE"]))
        self.assertFails(res, "missing ['TavClose']", "incompatible")

    def test_another_soname_fails(self):
        res = self.check(self.build("soname", soname="libtavorne.so.2"))
        self.assertFails(res, "SONAME is libtavorne.so.2")

    def test_a_library_without_debug_information_fails(self):
        res = self.check(self.build("nodebug", debug=False))
        self.assertFails(res, "debug information")

    def test_update_refuses_a_library_that_breaks_the_fixed_checks(self):
        stored = os.path.join(self.root, "abi", "libtavorne.abi")
        with open(stored) as f:
            before = f.read()
        res = self.check("--update", self.build("extra", ["WITH_EXTRA"]))
        self.assertFails(res, "not updating")
        with open(stored) as f:
            self.assertEqual(f.read(), before)


if __name__ == "__main__":
    unittest.main()
