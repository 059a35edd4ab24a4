"""Tests of the Python module on real queue directories written by the shared writer.

Run by CTest with TAVORNE_TEST_LIBRARY (the built library), TAVORNE_QUEUE_WRITER (the
writer helper), PYTHONPATH (python/ of the source tree) and TZ=UTC."""

import datetime
import os
import pathlib
import subprocess
import sys
import threading
import time
import unittest
import warnings

import tavorne
from queue_fixture import (EXAMPLE_GUID, EXAMPLE_GUID_TEXT, LIBRARY, QueueDir, guid,
                           guid_text, write_queue)

UTC = datetime.timezone.utc


def open_queue(path):
    return tavorne.Queue(path, library=LIBRARY)


def run_python(code, env_changes, unset=()):
    """Runs `code` in a fresh interpreter (a fresh library state) and returns it."""
    env = dict(os.environ)
    for name in unset:
        env.pop(name, None)
    env.update(env_changes)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                          text=True, timeout=60)


class PeekTest(unittest.TestCase):
    def setUp(self):
        self.body = bytes(range(256)) * 3
        self.dir = QueueDir([
            dict(priority=1, first=EXAMPLE_GUID, second=guid(0x40), time=0,
                 label="first label", body=self.body),
            dict(priority=1, first=guid(0x10), second=EXAMPLE_GUID, time=86400 + 3661,
                 label="second"),
        ])
        self.addCleanup(self.dir.__exit__)

    def test_header_fields_as_the_library_renders_them(self):
        with open_queue(self.dir.path) as queue:
            m = queue.peek(0)
        self.assertEqual(m.position, 0)
        self.assertEqual(m.first_id, EXAMPLE_GUID_TEXT)
        self.assertEqual(m.second_id, guid_text(guid(0x40)))
        self.assertEqual(m.label, "first label")
        self.assertEqual(m.raw_label, b"first label")
        self.assertEqual(m.time_text, "19700101000000")
        self.assertEqual(m.time, datetime.datetime(1970, 1, 1, tzinfo=UTC))
        self.assertIsNotNone(m.time.tzinfo)
        self.assertEqual(m.body_length, len(self.body))
        self.assertIsNone(m.body)

    def test_body_comes_with_body_true(self):
        with open_queue(self.dir.path) as queue:
            m = queue.peek(0, body=True)
            empty = queue.peek(1, body=True)
        self.assertEqual(m.body, self.body)
        self.assertEqual(m.body_length, len(self.body))
        self.assertEqual(empty.body, b"")
        self.assertEqual(empty.body_length, 0)
        self.assertEqual(empty.second_id, EXAMPLE_GUID_TEXT)
        self.assertEqual(empty.time, datetime.datetime(1970, 1, 2, 1, 1, 1, tzinfo=UTC))

    def test_peek_past_the_end_raises_end_of_queue(self):
        with open_queue(self.dir.path) as queue:
            with self.assertRaises(tavorne.EndOfQueueError) as caught:
                queue.peek(2)
        self.assertIsInstance(caught.exception, tavorne.TavorneError)
        self.assertEqual(caught.exception.code, 11)
        self.assertEqual(caught.exception.name, "QERR_END_OF_QUEUE")

    def test_positions_outside_32_bits_are_refused(self):
        with open_queue(self.dir.path) as queue:
            with self.assertRaises(ValueError):
                queue.peek(-1)
            with self.assertRaises(ValueError):
                queue.peek(2**31)
            with self.assertRaises(TypeError):
                queue.peek(1.0)

    def test_a_long_body_arrives_whole(self):
        big = QueueDir([dict(bodysize=300_000, label="big")])
        self.addCleanup(big.__exit__)
        with open_queue(big.path) as queue:
            m = queue.peek(0, body=True)
        self.assertEqual(m.body_length, 300_000)
        self.assertEqual(len(m.body), 300_000)
        self.assertEqual(m.body, bytes(m.body))  # not a view into a freed buffer
        self.assertNotEqual(m.body, bytes(300_000))

    def test_stored_lengths_below_zero(self):
        odd = QueueDir([dict(body=b"abc", bodylength=-1), dict(body=b"abc", bodylength=-2)])
        self.addCleanup(odd.__exit__)
        with open_queue(odd.path) as queue:
            unset = queue.peek(0, body=True)
            negative = queue.peek(1, body=True)
        self.assertEqual((unset.body_length, unset.body), (0, b""))
        self.assertEqual((negative.body_length, negative.body), (4294967294, b""))

    def test_label_bytes_that_are_not_utf8(self):
        d = QueueDir([dict(label=b"caf\xe9")])
        self.addCleanup(d.__exit__)
        with open_queue(d.path) as queue:
            m = queue.peek(0)
        self.assertEqual(m.raw_label, b"caf\xe9")
        self.assertEqual(m.label, "caf\ufffd")


class IterationTest(unittest.TestCase):
    def test_iteration_gives_every_waiting_message_in_priority_order(self):
        frames = [dict(priority=p, label=f"p{p}-{i}", first=guid(i)) for i, p in
                  enumerate([0, 5, 0, 9, 5])]
        frames.append(dict(priority=9, label="removed", removed=1))
        with QueueDir(frames) as d, open_queue(d.path) as queue:
            labels = [m.label for m in queue]
            with_bodies = list(queue.messages(body=True))
        self.assertEqual(labels, ["p9-3", "p5-1", "p5-4", "p0-0", "p0-2"])
        self.assertEqual([m.position for m in with_bodies], [0, 1, 2, 3, 4])
        self.assertTrue(all(m.body == b"" for m in with_bodies))

    def test_messages_across_segments(self):
        frames = [dict(segment=s, label=f"s{s}", body=bytes([s]) * s) for s in (3, 1, 2)]
        with QueueDir(frames) as d, open_queue(d.path) as queue:
            got = [(m.label, m.body) for m in queue.messages(body=True)]
        self.assertEqual(got, [("s1", b"\x01"), ("s2", b"\x02\x02"), ("s3", b"\x03\x03\x03")])

    def test_an_empty_directory_iterates_nothing(self):
        with QueueDir() as d:
            with open_queue(d.path) as queue:
                self.assertEqual(list(queue), [])
                self.assertEqual(len(queue), 0)
                with self.assertRaises(tavorne.EndOfQueueError):
                    queue.peek(0)


class RecordReuseTest(unittest.TestCase):
    """The module reuses one result record and one body buffer from peek to peek: what a
    longer field of an earlier message left behind must never show in a later one."""

    def test_shorter_fields_after_longer_ones(self):
        frames = [dict(label="a-long-label-" * 10, body=b"x" * 5000, time=86400 * 400),
                  dict(label="s", body=b"yz", time=0),
                  dict(label="", bodysize=0, time=86400),
                  dict(label="tail", body=b"1")]
        with QueueDir(frames) as d, open_queue(d.path) as queue:
            for got in (list(queue.messages(body=True)), list(queue),
                        [queue.peek(i, body=True) for i in range(4)]):
                with self.subTest(count=len(got), bodies=got[0].body is not None):
                    self.assertEqual([m.label for m in got],
                                     ["a-long-label-" * 10, "s", "", "tail"])
                    self.assertEqual([m.body_length for m in got], [5000, 2, 0, 1])
                    self.assertEqual([m.time_text for m in got],
                                     ["19710205000000", "19700101000000", "19700102000000",
                                      "19700101000000"])
                    if got[0].body is not None:
                        self.assertEqual([m.body for m in got], [b"x" * 5000, b"yz", b"", b"1"])
            # A message keeps its own bytes after later peeks reused the record.
            first = queue.peek(0, body=True)
            queue.peek(1, body=True)
            self.assertEqual((first.label, first.body), ("a-long-label-" * 10, b"x" * 5000))


class MessageTest(unittest.TestCase):
    def test_a_message_is_immutable_and_compares_by_value(self):
        with QueueDir([dict(label="one", time=60)]) as d, open_queue(d.path) as queue:
            a, b = queue.peek(0), queue.peek(0)
        self.assertEqual(a, b)
        self.assertEqual(hash(a), hash(b))
        self.assertIn("label='one'", repr(a))
        for name in ("label", "time", "body", "position", "anything"):
            with self.assertRaises(AttributeError):
                setattr(a, name, "x")
        with self.assertRaises(AttributeError):
            del a.label
        self.assertEqual(a.time, datetime.datetime(1970, 1, 1, 0, 1, tzinfo=UTC))
        self.assertIs(a.time, a.time)  # worked out once
        made = tavorne.Message(position=0, first_id=a.first_id, second_id=a.second_id,
                               label="one", raw_label=b"one", time=a.time,
                               time_text=a.time_text, body_length=0, body=None)
        self.assertEqual(made, a)
        self.assertNotEqual(made, queue)

    def test_a_time_the_library_could_not_render_is_none(self):
        for text in ("", "2024", "2024010112000x", "20241301120000"):
            with self.subTest(text=text):
                self.assertIsNone(tavorne._local_time(text))


class AnnotationTest(unittest.TestCase):
    """The module ships py.typed: every public function and method is annotated."""

    def test_public_callables_are_annotated(self):
        import inspect
        self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(tavorne.__file__),
                                                    "py.typed")))
        missing = []
        for name in tavorne.__all__:
            obj = getattr(tavorne, name)
            callables = [(name, obj)] if inspect.isfunction(obj) else []
            if inspect.isclass(obj):
                for attr, member in vars(obj).items():
                    if isinstance(member, property):
                        member = member.fget
                    if inspect.isfunction(member) and (not attr.startswith("_")
                                                       or attr in ("__init__", "__enter__",
                                                                   "__exit__", "__iter__")):
                        callables.append((f"{name}.{attr}", member))
            for qualname, function in callables:
                signature = inspect.signature(function)
                if signature.return_annotation is inspect.Signature.empty:
                    missing.append(f"{qualname} -> ?")
                for p in signature.parameters.values():
                    if p.name != "self" and p.annotation is inspect.Parameter.empty:
                        missing.append(f"{qualname}({p.name})")
        self.assertEqual(missing, [])

    def test_version_is_the_projects(self):
        root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        with open(os.path.join(root, "VERSION")) as f:
            self.assertEqual(tavorne.__version__, f.read().strip())


class ErrorTest(unittest.TestCase):
    def test_codes_and_names(self):
        expected = {
            tavorne.IoError: (4, "QERR_IO"),
            tavorne.NoCursorError: (5, "QERR_NO_CURSOR"),
            tavorne.BadPositionError: (8, "QERR_BAD_POSITION"),
            tavorne.EndOfQueueError: (11, "QERR_END_OF_QUEUE"),
            tavorne.NotOpenError: (20, "QERR_NOT_OPEN"),
            tavorne.NullArgumentError: (21, "QERR_NULL_ARGUMENT"),
        }
        for cls, (code, name) in expected.items():
            e = cls()
            self.assertIsInstance(e, tavorne.TavorneError)
            self.assertEqual((e.code, e.name), (code, name))
            self.assertIn(name, str(e))

    def test_a_code_from_the_library_becomes_its_exception(self):
        for code, cls in ((4, tavorne.IoError), (5, tavorne.NoCursorError),
                          (8, tavorne.BadPositionError), (11, tavorne.EndOfQueueError),
                          (20, tavorne.NotOpenError), (21, tavorne.NullArgumentError)):
            self.assertIs(type(tavorne._error(code)), cls)
        unknown = tavorne._error(99)
        self.assertIs(type(unknown), tavorne.TavorneError)
        self.assertEqual(unknown.code, 99)
        self.assertIn("99", str(unknown))

    def test_a_segment_that_shrank_after_open_is_an_io_error(self):
        with QueueDir([dict(label="a", body=b"x" * 100), dict(label="b")]) as d:
            with open_queue(d.path) as queue:
                os.truncate(d.segment(1), 300)
                with self.assertRaises(tavorne.IoError) as caught:
                    queue.peek(0)
                self.assertEqual(caught.exception.code, 4)
                self.assertEqual(caught.exception.position, 0)
                self.assertEqual(caught.exception.segment_path, d.segment(1))
                self.assertEqual(caught.exception.offset, 0)
                # Iteration with on_error="raise" raises it too.
                with self.assertRaises(tavorne.IoError):
                    list(queue.messages(on_error="raise"))

    def test_an_error_mid_way_comes_after_the_messages_before_it(self):
        frames = [dict(segment=s, label=f"s{s}", body=b"x" * 100) for s in range(1, 6)]
        for broken in (1, 3, 5):
            for body in (False, True):
                with self.subTest(broken=broken, body=body), QueueDir(frames) as d:
                    with open_queue(d.path) as queue:
                        os.truncate(d.segment(broken), 50)
                        got = []
                        with self.assertRaises(tavorne.IoError):
                            for m in queue.messages(body=body, on_error="raise"):
                                got.append((m.label, m.body))
                    self.assertEqual(got, [(f"s{s}", b"x" * 100 if body else None)
                                           for s in range(1, broken)])

    def test_closing_inside_the_loop_ends_it_with_not_open(self):
        frames = [dict(label=f"m{i}") for i in range(6)]
        for after in (1, 2, 4):
            for body in (False, True):
                with self.subTest(after=after, body=body), QueueDir(frames) as d:
                    queue = open_queue(d.path)
                    got = []
                    with self.assertRaises(tavorne.NotOpenError):
                        for m in queue.messages(body=body):
                            got.append(m.label)
                            if len(got) == after:
                                queue.close()
                    self.assertEqual(got, [f"m{i}" for i in range(after)])

    def test_a_closed_queue_raises_not_open(self):
        with QueueDir([dict(label="a")]) as d:
            queue = open_queue(d.path)
            queue.close()
            self.assertTrue(queue.closed)
            with self.assertRaises(tavorne.NotOpenError) as caught:
                queue.peek(0)
            self.assertEqual(caught.exception.code, 20)

    def test_a_path_with_a_nul_is_refused(self):
        with self.assertRaises(ValueError):
            open_queue("bad\0path")


class PathErrorTest(unittest.TestCase):
    """A path that is no queue directory is Python's own error, with the path, before the
    library is asked (which would show an empty queue)."""

    def test_missing_paths_files_and_the_empty_path(self):
        with QueueDir([dict(label="a")]) as d:
            missing = os.path.join(d.path, "missing")
            cases = [(missing, FileNotFoundError), ("", FileNotFoundError),
                     (os.path.join(missing, "deeper"), FileNotFoundError),
                     (d.segment(1), NotADirectoryError),
                     (os.path.join(d.segment(1), "x"), NotADirectoryError),
                     (os.fsencode(missing), FileNotFoundError),
                     (pathlib.Path(d.segment(1)), NotADirectoryError)]
            for path, error in cases:
                with self.subTest(path=path), self.assertRaises(error) as caught:
                    open_queue(path)
                self.assertEqual(caught.exception.filename, os.fspath(path))
            # None of them left a queue open.
            with open_queue(pathlib.Path(d.path)) as queue:
                self.assertEqual(queue.peek(0).label, "a")

    def test_a_second_open_keeps_its_own_error(self):
        with QueueDir([dict(label="one")]) as one, QueueDir() as two:
            with open_queue(one.path):
                with self.assertRaises(tavorne.QueueAlreadyOpenError):
                    open_queue(two.path)
                with self.assertRaises(FileNotFoundError):
                    open_queue(os.path.join(two.path, "missing"))

    def test_a_directory_that_cannot_be_listed(self):
        with QueueDir([dict(label="a")]) as d:
            os.chmod(d.path, 0o711)  # another user may enter it but not list it
            code = ("import tavorne, sys\n"
                    "try:\n"
                    f"    tavorne.Queue({d.path!r}, library={LIBRARY!r})\n"
                    "except PermissionError as e:\n"
                    "    print('refused', e.filename)\n")
            r = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                sys.executable, "-c", code], capture_output=True, text=True,
                               timeout=60, env=dict(os.environ))
            if r.returncode != 0 and "setpriv" in r.stderr:
                self.skipTest(f"cannot run as another user: {r.stderr}")
            self.assertEqual(r.stdout.strip(), f"refused {d.path}", r.stderr)


def _torn_queue():
    """Segment 1: "a" and "b", whose frame a writer left half-written (cut off inside
    its message header, after the bytes the scan reads); segment 2: "c". All priority 0;
    "b" is indexed but cannot be read back."""
    d = QueueDir([dict(segment=1, label="a", first=guid(1), body=b"x" * 100),
                  dict(segment=1, label="b", first=guid(2), body=b"y" * 100),
                  dict(segment=2, label="c", first=guid(3), body=b"z" * 100)])
    os.truncate(d.segment(1), 669 + 300)
    return d


class UnreadableMessageTest(unittest.TestCase):
    """Iteration goes on past a message it cannot read, and says where it is."""

    def test_the_iteration_skips_it_with_a_warning_naming_it(self):
        for body in (False, True):
            with self.subTest(body=body), _torn_queue() as d, open_queue(d.path) as queue:
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always")
                    got = [(m.position, m.label) for m in queue.messages(body=body)]
                self.assertEqual(got, [(0, "a"), (2, "c")])
                self.assertEqual(len(caught), 1)
                warning = caught[0].message
                self.assertIsInstance(warning, tavorne.UnreadableMessageWarning)
                self.assertEqual((warning.position, warning.segment_path, warning.offset),
                                 (1, d.segment(1), 669))
                self.assertIsInstance(warning.error, tavorne.IoError)
                self.assertIn("message 1", str(warning))
                self.assertIn(d.segment(1), str(warning))
                self.assertEqual(caught[0].filename, __file__)  # the caller's line

    def test_plain_for_goes_on_and_skip_is_silent(self):
        with _torn_queue() as d, open_queue(d.path) as queue:
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                self.assertEqual([m.label for m in queue], ["a", "c"])
                self.assertEqual(len(caught), 1)
                self.assertEqual([m.label for m in queue.messages(on_error="skip")],
                                 ["a", "c"])
                self.assertEqual(len(caught), 1)
            with self.assertRaises(ValueError):
                queue.messages(on_error="ignore")

    def test_raise_carries_the_position_and_segment_path(self):
        with _torn_queue() as d, open_queue(d.path) as queue:
            got = []
            with self.assertRaises(tavorne.IoError) as caught:
                for m in queue.messages(on_error="raise"):
                    got.append(m.label)
            self.assertEqual(got, ["a"])
            e = caught.exception
            self.assertEqual((e.position, e.segment_path, e.offset), (1, d.segment(1), 669))
            self.assertEqual(e.code, 4)
            self.assertIn(f"message 1 cannot be read: QERR_IO (4); segment file "
                          f"{d.segment(1)}, frame at offset 669", str(e))

    def test_the_first_message_and_every_message_unreadable(self):
        with QueueDir([dict(segment=s, label=f"s{s}", body=b"x" * 100) for s in (1, 2, 3)]) as d:
            with open_queue(d.path) as queue:
                for s in (1, 3):
                    os.truncate(d.segment(s), 300)
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always")
                    self.assertEqual([m.label for m in queue], ["s2"])
                self.assertEqual([(w.message.position, w.message.segment_path)
                                  for w in caught], [(0, d.segment(1)), (2, d.segment(3))])
                os.truncate(d.segment(2), 300)
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always")
                    self.assertEqual(list(queue), [])
                self.assertEqual(len(caught), 3)

    def test_a_file_this_user_may_not_write_is_warned_of_once(self):
        # The library peeks read-write: as another user, every message of a read-only
        # file is unreadable. One warning per file, which says why.
        frames = [dict(segment=s, label=f"s{s}-{i}") for s in (1, 2) for i in range(3)]
        with QueueDir(frames) as d:
            os.chmod(d.path, 0o755)
            os.chmod(d.segment(1), 0o444)
            os.chmod(d.segment(2), 0o666)
            code = ("import tavorne, warnings\n"
                    "with warnings.catch_warnings(record=True) as caught:\n"
                    "    warnings.simplefilter('always')\n"
                    f"    with tavorne.Queue({d.path!r}, library={LIBRARY!r}) as q:\n"
                    "        print([m.label for m in q])\n"
                    "for w in caught:\n"
                    "    print(w.message.position, w.message.segment_path, str(w.message))\n")
            r = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                sys.executable, "-c", code], capture_output=True, text=True,
                               timeout=60, env=dict(os.environ))
            if r.returncode != 0 and "setpriv" in r.stderr:
                self.skipTest(f"cannot run as another user: {r.stderr}")
            lines = r.stdout.splitlines()
            self.assertEqual(lines[0], "['s2-0', 's2-1', 's2-2']", r.stdout + r.stderr)
            self.assertEqual(len(lines), 2, r.stdout)
            self.assertTrue(lines[1].startswith(f"0 {d.segment(1)} message 0 cannot be read"))
            self.assertIn("this user may not write that file", lines[1])
            self.assertIn("every message of that file", lines[1])

    def test_messages_written_after_the_open_do_not_shift_the_segment_named(self):
        # A message of a higher priority written after the open comes first in a walk
        # of the files now; the walk is lined up on the last message read.
        with _torn_queue() as d, open_queue(d.path) as queue:
            write_queue(d.path, [dict(segment=3, priority=9, label="new", body=b"n")])
            with self.assertRaises(tavorne.IoError) as caught:
                list(queue.messages(on_error="raise"))
            e = caught.exception
            self.assertEqual((e.position, e.segment_path, e.offset), (1, d.segment(1), 669))


class SequenceTest(unittest.TestCase):
    def test_len_indexing_negative_positions_and_slices(self):
        for count in (0, 1, 2, 3, 7, 64, 65, 200):
            frames = [dict(label=f"m{i}") for i in range(count)]
            with self.subTest(count=count), QueueDir(frames) as d, open_queue(d.path) as q:
                self.assertEqual(len(q), count)
                labels = [f"m{i}" for i in range(count)]
                for n in {0, 1, count // 2, count - 1, -1, -count}:
                    if -count <= n < count:
                        self.assertEqual(q[n].label, labels[n])
                        self.assertEqual(q[n].position, n % count)
                for n in (count, count + 1, -count - 1, 2**31, -2**40):
                    with self.assertRaises(IndexError):
                        q[n]
                self.assertEqual([m.label for m in q[1:5]], labels[1:5])
                self.assertEqual([m.label for m in q[::-3]], labels[::-3])
                self.assertEqual([m.label for m in reversed(q)], labels[::-1])
                with self.assertRaises(TypeError):
                    q["0"]

    def test_an_unreadable_message_still_counts_and_raises_when_indexed(self):
        with _torn_queue() as d, open_queue(d.path) as queue:
            self.assertEqual(len(queue), 3)
            self.assertEqual(queue[-1].label, "c")
            with self.assertRaises(tavorne.IoError) as caught:
                queue[-2]
            self.assertEqual(caught.exception.position, 1)

    def test_a_closed_queue(self):
        with QueueDir([dict(label="a")]) as d:
            queue = open_queue(d.path)
            queue.close()
            with self.assertRaises(tavorne.NotOpenError):
                len(queue)
            with self.assertRaises(tavorne.NotOpenError):
                queue[0]


class ModuleHelpTest(unittest.TestCase):
    def test_the_help_names_the_diagnostic_lines_and_the_fields(self):
        doc = tavorne.__doc__
        self.assertIn("error:try to sync  until another message is found...", doc)
        self.assertIn("error:failed to read message header!", doc)
        self.assertIn("child process", doc)
        for field in ("position", "first_id", "second_id", "label", "raw_label", "time",
                      "time_text", "body_length", "body"):
            self.assertIn(f"``{field}``", tavorne.Message.__doc__)
        self.assertIn("os.PathLike", tavorne.Queue.__init__.__doc__)


class OneOpenQueueTest(unittest.TestCase):
    def test_a_second_open_queue_is_refused_until_the_first_closes(self):
        with QueueDir([dict(label="one")]) as one, QueueDir([dict(label="two")]) as two:
            first = open_queue(one.path)
            try:
                with self.assertRaises(tavorne.QueueAlreadyOpenError) as caught:
                    open_queue(two.path)
                self.assertIn("already open", str(caught.exception))
                # The refused open changed nothing: the first queue still reads its own.
                self.assertEqual(first.peek(0).label, "one")
            finally:
                first.close()
            first.close()  # closing twice is harmless
            with open_queue(two.path) as second:
                self.assertEqual(second.peek(0).label, "two")
                with self.assertRaises(tavorne.NotOpenError):
                    first.peek(0)
            self.assertTrue(second.closed)

    def test_the_context_manager_closes_on_an_exception(self):
        with QueueDir([dict(label="a")]) as d:
            with self.assertRaises(KeyError):
                with open_queue(d.path) as queue:
                    raise KeyError("x")
            self.assertTrue(queue.closed)
            with open_queue(d.path) as again:
                self.assertEqual(again.peek(0).label, "a")


class _Recorder:
    """Stands in for the library handle: passes every call through to the real library
    and records which calls overlapped."""

    def __init__(self, real, delay=0.002):
        self.real = real
        self.delay = delay
        self.lock = threading.Lock()
        self.active_peeks = 0
        self.max_active_peeks = 0
        self.overlaps = []
        self.peeks = 0

    def TavPeek(self, *args):
        with self.lock:
            self.active_peeks += 1
            self.peeks += 1
            self.max_active_peeks = max(self.max_active_peeks, self.active_peeks)
        try:
            time.sleep(self.delay)
            return self.real.TavPeek(*args)
        finally:
            with self.lock:
                self.active_peeks -= 1

    def TavClose(self):
        with self.lock:
            if self.active_peeks:
                self.overlaps.append(("close", self.active_peeks))
        time.sleep(self.delay)
        with self.lock:
            if self.active_peeks:
                self.overlaps.append(("close", self.active_peeks))
        return self.real.TavClose()


class ThreadTest(unittest.TestCase):
    def test_peeks_run_together_and_close_waits_for_them(self):
        frames = [dict(label=f"m{i}", body=bytes([i]) * (i + 1)) for i in range(20)]
        with QueueDir(frames) as d:
            queue = open_queue(d.path)
            recorder = _Recorder(queue._lib)
            queue._lib = recorder
            seen = []
            errors = []

            def reader():
                try:
                    while True:
                        for m in queue.messages(body=True):
                            if m.body != bytes([int(m.label[1:])]) * (int(m.label[1:]) + 1):
                                errors.append(m)
                        seen.append(1)
                except tavorne.NotOpenError:
                    return
                except Exception as e:  # pragma: no cover - reported below
                    errors.append(e)

            threads = [threading.Thread(target=reader) for _ in range(6)]
            for t in threads:
                t.start()
            time.sleep(0.3)
            queue.close()
            for t in threads:
                t.join(30)
            self.assertFalse(any(t.is_alive() for t in threads))
        self.assertEqual(errors, [])
        self.assertEqual(recorder.overlaps, [])
        self.assertGreater(recorder.max_active_peeks, 1)
        self.assertGreater(len(seen), 0)

    def test_threads_reading_one_message_see_the_same_fields(self):
        frames = [dict(label=f"m{i}-\u00e9", first=guid(i), time=86400 * i) for i in range(40)]
        with QueueDir(frames) as d, open_queue(d.path) as queue:
            expected = [(m.first_id, m.second_id, m.label, m.raw_label, m.time, m.time_text)
                        for m in queue]
            for _ in range(20):
                fresh = list(queue)  # texts not decoded yet
                seen = [None] * 6
                barrier = threading.Barrier(6)

                def reader(k):
                    barrier.wait()
                    seen[k] = [(m.first_id, m.second_id, m.label, m.raw_label, m.time,
                                m.time_text) for m in fresh]

                threads = [threading.Thread(target=reader, args=(k,)) for k in range(6)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join(30)
                self.assertEqual(seen, [expected] * 6)
        self.assertEqual(expected[1][2], "m1-\u00e9")

    def test_threads_read_the_same_messages(self):
        frames = [dict(priority=i % 3, label=f"m{i}", bodysize=i * 37) for i in range(30)]
        with QueueDir(frames) as d, open_queue(d.path) as queue:
            expected = [(m.label, m.body) for m in queue.messages(body=True)]
            results = [None] * 8

            def reader(k):
                results[k] = [(m.label, m.body) for m in queue.messages(body=True)]

            threads = [threading.Thread(target=reader, args=(k,)) for k in range(8)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(60)
        self.assertEqual(len(expected), 30)
        for r in results:
            self.assertEqual(r, expected)


class _ChangingLength:
    """Passes calls through, but reports a larger body length than stored on the first
    `times` peeks without the body, as if the frame were rewritten in between."""

    def __init__(self, real, times, from_position=0):
        self.real = real
        self.times = times
        self.from_position = from_position
        self.calls = []

    def TavPeek(self, n, with_body, result, body):
        code = self.real.TavPeek(n, with_body, result, body)
        self.calls.append(with_body)
        if code == 0 and not with_body and self.times > 0 and n >= self.from_position:
            self.times -= 1
            length = int(result._obj.bodyLengthText) + 5
            result._obj.bodyLengthText = str(length).encode()
        return code

    def TavClose(self):
        return self.real.TavClose()


class BodyLengthChangeTest(unittest.TestCase):
    def test_a_length_that_changed_is_read_again(self):
        with QueueDir([dict(body=b"0123456789")]) as d, open_queue(d.path) as queue:
            fake = _ChangingLength(queue._lib, times=1)
            queue._lib = fake
            m = queue.peek(0, body=True)
            queue._lib = fake.real
        self.assertEqual(m.body, b"0123456789")
        self.assertEqual(m.body_length, 10)
        self.assertEqual(fake.calls, [0, 1, 0, 1])

    def test_a_length_that_keeps_changing_is_an_io_error(self):
        with QueueDir([dict(body=b"0123456789")]) as d, open_queue(d.path) as queue:
            fake = _ChangingLength(queue._lib, times=100)
            queue._lib = fake
            try:
                with self.assertRaises(tavorne.IoError):
                    queue.peek(0, body=True)
            finally:
                queue._lib = fake.real
        self.assertEqual(fake.calls, [0, 1] * 3)


class IterationPeeksTest(unittest.TestCase):
    """What an iteration asks the library for."""

    def test_an_iteration_stopped_early_peeks_little_ahead(self):
        frames = [dict(label=f"m{i}", bodysize=i) for i in range(200)]
        with QueueDir(frames) as d, open_queue(d.path) as queue:
            recorder = _Recorder(queue._lib, delay=0)
            queue._lib = recorder
            try:
                first = next(iter(queue))
                self.assertEqual((first.label, recorder.peeks), ("m0", 1))
                recorder.peeks = 0
                with_body = next(iter(queue.messages(body=True)))
                self.assertEqual((with_body.body, recorder.peeks), (b"", 1))
                # list() asks len() first: about 2 log2(200) peeks, once per queue.
                self.assertEqual(len(queue), 200)
                self.assertLessEqual(recorder.peeks, 2 + 2 * 8)
                recorder.peeks = 0
                self.assertEqual(len(list(queue)), 200)
                self.assertEqual(recorder.peeks, 201)  # the last one finds the end
            finally:
                queue._lib = recorder.real

    def test_an_iteration_over_large_bodies_holds_about_one_ahead(self):
        size = 700 * 1024
        frames = [dict(label=f"m{i}", body=bytes([i]) * size) for i in range(6)]
        with QueueDir(frames) as d, open_queue(d.path) as queue:
            fake = _ChangingLength(queue._lib, times=0)
            queue._lib = fake
            try:
                handed = 0
                for m in queue.messages(body=True):
                    self.assertEqual(m.body, bytes([handed]) * size)
                    handed += 1
                    # Peeks with the body so far: those handed out and at most one
                    # more of a run that was cut short by its bytes.
                    self.assertLessEqual(fake.calls.count(1), handed + 1)
                self.assertEqual(handed, 6)
            finally:
                queue._lib = fake.real

    def test_a_length_that_changed_is_read_again_while_iterating(self):
        with QueueDir([dict(body=b"0123456789"), dict(body=b"abc")]) as d:
            with open_queue(d.path) as queue:
                fake = _ChangingLength(queue._lib, times=1)
                queue._lib = fake
                got = [(m.body, m.body_length) for m in queue.messages(body=True)]
                fake.times, fake.from_position = 100, 1
                before = []
                with self.assertRaises(tavorne.IoError):
                    for m in queue.messages(body=True, on_error="raise"):
                        before.append(m.body)
                queue._lib = fake.real
        self.assertEqual(got, [(b"0123456789", 10), (b"abc", 3)])
        self.assertEqual(before, [b"0123456789"])
        self.assertEqual(fake.calls[:7], [0, 1, 0, 1, 0, 1, 0])


class LibraryDiscoveryTest(unittest.TestCase):
    PROBE = ("import tavorne, sys\n"
             "try:\n"
             "    lib = tavorne.load_library()\n"
             "    print('loaded', lib._name)\n"
             "except tavorne.LibraryNotFoundError as e:\n"
             "    print('missing', e)\n")

    def test_the_path_argument_comes_first(self):
        r = run_python(f"import tavorne\nprint(tavorne.load_library({LIBRARY!r})._name)",
                       {tavorne.LIBRARY_ENV: "/nonexistent/libtavorne.so.1"})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.strip(), LIBRARY)

    def test_the_environment_variable_comes_next(self):
        r = run_python(self.PROBE, {tavorne.LIBRARY_ENV: LIBRARY})
        self.assertEqual(r.stdout.strip(), f"loaded {LIBRARY}", r.stderr)
        r = run_python(self.PROBE, {tavorne.LIBRARY_ENV: "/nonexistent/libtavorne.so.1"})
        self.assertTrue(r.stdout.startswith("missing"), r.stdout + r.stderr)
        self.assertIn("TAVORNE_LIBRARY", r.stdout)

    def test_then_the_versioned_name_on_the_search_path(self):
        # A directory holding only libtavorne.so.1 (no unversioned link) is enough.
        with QueueDir() as d:
            os.symlink(os.path.realpath(LIBRARY), os.path.join(d.path, "libtavorne.so.1"))
            r = run_python(self.PROBE, {"LD_LIBRARY_PATH": d.path}, unset=[tavorne.LIBRARY_ENV])
            self.assertEqual(r.stdout.strip(), "loaded libtavorne.so.1", r.stderr)
            os.symlink(os.path.realpath(LIBRARY), os.path.join(d.path, "libtavorne.so"))
            os.remove(os.path.join(d.path, "libtavorne.so.1"))
            r = run_python(self.PROBE, {"LD_LIBRARY_PATH": d.path}, unset=[tavorne.LIBRARY_ENV])
            self.assertTrue(r.stdout.startswith("missing"), r.stdout + r.stderr)
            self.assertIn("libtavorne.so.1", r.stdout)
            # The message says where it looked and how to point at a library.
            self.assertIn(f"LD_LIBRARY_PATH={d.path}", r.stdout)
            self.assertIn("TAVORNE_LIBRARY is not set", r.stdout)
            self.assertIn("Set TAVORNE_LIBRARY to the library file", r.stdout)

    def test_each_place_looked_at_is_named_when_loading_fails(self):
        cases = [
            # (environment, library argument, texts the message must hold)
            ({tavorne.LIBRARY_ENV: "/nonexistent/a.so"}, None,
             ["TAVORNE_LIBRARY='/nonexistent/a.so'", "Set TAVORNE_LIBRARY"]),
            ({}, "/nonexistent/b.so", ["'/nonexistent/b.so', the library argument",
                                       "Set TAVORNE_LIBRARY"]),
            ({"LD_LIBRARY_PATH": ""}, None,
             ["libtavorne.so.1 on the loader's search path", "LD_LIBRARY_PATH (not set)",
              "/usr/lib", "TAVORNE_LIBRARY is not set"]),
        ]
        for env, argument, texts in cases:
            with self.subTest(env=env, argument=argument):
                call = f"tavorne.load_library({argument!r})" if argument else "tavorne.load_library()"
                code = ("import tavorne\n"
                        "try:\n"
                        f"    {call}\n"
                        "except tavorne.LibraryNotFoundError as e:\n"
                        "    print(e)\n")
                unset = [] if tavorne.LIBRARY_ENV in env else [tavorne.LIBRARY_ENV]
                r = run_python(code, env, unset=unset)
                for text in texts:
                    self.assertIn(text, r.stdout, r.stderr)

    def test_windows_looks_for_the_dll_and_other_systems_for_the_shared_object(self):
        for platform, expected in (("win32", "tavorne.dll"), ("linux", "libtavorne.so.1")):
            with self.subTest(platform=platform):
                # The module chooses when it is imported, from sys.platform.
                r = run_python(f"import sys\nsys.platform = {platform!r}\n"
                               "import tavorne\nprint(tavorne.LIBRARY_NAME)", {})
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout.strip(), expected)

    def test_a_library_without_the_exports_is_refused(self):
        libc = "libc.so.6"
        r = run_python(f"import tavorne\ntavorne.load_library({libc!r})", {})
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("LibraryNotFoundError", r.stderr)
        self.assertIn("TavOpen", r.stderr)


class LocalTimeTest(unittest.TestCase):
    def test_time_is_converted_with_the_local_zone(self):
        with QueueDir([dict(time=1_000_000_000)]) as d:
            code = ("import tavorne, sys\n"
                    f"with tavorne.Queue({d.path!r}, library={LIBRARY!r}) as q:\n"
                    "    m = q.peek(0)\n"
                    "print(m.time_text, m.time.utcoffset().total_seconds(), m.time.timestamp())\n")
            r = run_python(code, {"TZ": "XYZ-3"})
        self.assertEqual(r.returncode, 0, r.stderr)
        text, offset, stamp = r.stdout.split()
        self.assertEqual(text, "20010909044640")  # 01:46:40 UTC, three hours ahead
        self.assertEqual(float(offset), 3 * 3600)
        self.assertEqual(float(stamp), 1_000_000_000)


if __name__ == "__main__":
    unittest.main()
