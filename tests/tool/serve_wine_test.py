"""tavorne.exe serve under Wine: the Windows tool serves a queue (written with the shared
segment writer) on 127.0.0.1 with a port of the system's choice, answers the overview,
gives /api/list with the bytes of `tavorne.exe list --json`, refuses `..` and an
unknown route with 404, escapes a label holding markup, and stops with exit status 0
when it gets a Ctrl+C (SIGINT to its process group, as a terminal sends it; Wine hands
it to the console control handler). The queue's files are the same afterwards. With
--allow-remote (still on the loopback here) every start prints a new random token and
a request without it is refused. Every wait is bounded.

Environment: TAVORNE_WINE, TAVORNE_TOOL (tavorne.exe), TAVORNE_QUEUE_WRITER (the queue
writer of the Python tests, built for Windows).
"""

import http.client
import os
import re
import signal
import subprocess
import tempfile
import time
import unittest

WINE = os.environ["TAVORNE_WINE"]
TOOL = os.environ["TAVORNE_TOOL"]
WINE_ENV = dict(os.environ, WINEDEBUG="-all", TZ="UTC")
# Starting a Wine process on a loaded machine takes seconds.
START_SECONDS = 90
STOP_SECONDS = 60


def run(args, **kwargs):
    r = subprocess.run(args, capture_output=True, env=WINE_ENV, timeout=START_SECONDS, **kwargs)
    if r.returncode != 0:
        raise AssertionError(f"{args} failed ({r.returncode}):\n{r.stdout!r}\n{r.stderr!r}")
    return r


def frames():
    lines = []
    for i in range(6):
        label = b"<script>alert(1)</script>" if i == 3 else f"win-{i}".encode()
        lines.append(f"segment={1 + i // 3} priority={i % 3} time={1700000000 + i} "
                     f"label={label.hex()} body={f'body of {i}'.encode().hex()}")
    return "\n".join(lines) + "\n"


def files_of(directory):
    files = {}
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), "rb") as f:
            files[name] = f.read()
    return files


class ServeUnderWineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.queue = os.path.join(cls.tmp.name, "queue")
        run([WINE, os.environ["TAVORNE_QUEUE_WRITER"], cls.queue], input=frames().encode())

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def get(self, port, path):
        """GET `path` as given (no normalising of `..`): status, headers and body."""
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        try:
            conn.request("GET", path)
            res = conn.getresponse()
            return res.status, dict(res.getheaders()), res.read()
        finally:
            conn.close()

    def start(self, name, extra=()):
        """tavorne.exe serve on 127.0.0.1 with a port of the system's choice, in a process
        group of its own: the process, its port, its token (or None) and where its
        output goes."""
        out_path = os.path.join(self.tmp.name, name + ".out")
        err_path = os.path.join(self.tmp.name, name + ".err")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            server = subprocess.Popen([WINE, TOOL, "serve", self.queue, "--listen", "127.0.0.1:0", *extra],
                                      stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=WINE_ENV,
                                      start_new_session=True)
        self.addCleanup(self.kill, server)
        line = rb"tavorne: serving .* at http://127\.0\.0\.1:([0-9]+)/(\?token=([0-9a-f]+))?\n"
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline and server.poll() is None:
            with open(out_path, "rb") as f:
                m = re.search(line, f.read())
            if m:
                token = m.group(3).decode() if m.group(3) else None
                return server, int(m.group(1)), token, out_path, err_path
            time.sleep(0.2)
        with open(err_path, "rb") as f:
            self.fail(f"no address line; exit {server.poll()}, stderr {f.read()!r}")

    @staticmethod
    def kill(server):
        if server.poll() is None:
            os.killpg(server.pid, signal.SIGKILL)
            server.wait()

    def stop_with_ctrl_c(self, server, out_path, err_path):
        """A Ctrl+C as a terminal sends it (SIGINT to the process group): the server ends
        with exit status 0 after its last line."""
        os.killpg(server.pid, signal.SIGINT)
        code = server.wait(timeout=STOP_SECONDS)
        with open(out_path, "rb") as f:
            printed = f.read()
        with open(err_path, "rb") as f:
            self.assertEqual(code, 0, f.read())
        self.assertTrue(printed.endswith(b"tavorne: stopped\n"), printed)

    def test_serves_on_the_loopback_and_stops_on_ctrl_c(self):
        before = files_of(self.queue)
        expected_list = run([WINE, TOOL, "list", self.queue, "--json"]).stdout
        self.assertEqual(expected_list.count(b'"record":"message"'), 6)
        server, port, token, out_path, err_path = self.start("loopback")
        self.assertIsNone(token)

        status, headers, page = self.get(port, "/")
        self.assertEqual(status, 200)
        self.assertEqual(headers.get("Content-Type"), "text/html; charset=utf-8")
        self.assertEqual(headers.get("Content-Security-Policy"), "default-src 'self'")
        self.assertEqual(page.count(b"<svg"), 3)

        status, _, listed = self.get(port, "/api/list")
        self.assertEqual(status, 200)
        self.assertEqual(listed, expected_list)

        status, _, rows = self.get(port, "/messages")
        self.assertEqual(status, 200)
        self.assertIn(b"&lt;script&gt;alert(1)&lt;/script&gt;", rows)
        self.assertNotIn(b"<script", rows)

        for path in ("/..", "/messages/..", "/messages/%2e%2e", "/%2e%2e/%2e%2e/00000001.q", "/nothing"):
            with self.subTest(path=path):
                self.assertEqual(self.get(port, path)[0], 404)

        self.stop_with_ctrl_c(server, out_path, err_path)
        self.assertEqual(files_of(self.queue), before)

    def test_allow_remote_asks_for_a_new_random_token_each_start(self):
        tokens = []
        for run_index in range(2):
            server, port, token, out_path, err_path = self.start(f"remote{run_index}", ["--allow-remote"])
            self.assertIsNotNone(token)
            self.assertEqual(len(token), 32)
            self.assertEqual(self.get(port, "/api/list")[0], 401)
            self.assertEqual(self.get(port, "/api/list?token=" + token)[0], 200)
            tokens.append(token)
            self.stop_with_ctrl_c(server, out_path, err_path)
        self.assertNotEqual(tokens[0], tokens[1])

if __name__ == "__main__":
    unittest.main()
