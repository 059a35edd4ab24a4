"""Read access to a local, file-based Tavorne message queue, through libtavorne.

    import tavorne

    with tavorne.Queue("/var/spool/orders") as queue:
        for message in queue:
            print(message.first_id, message.label, message.time, message.body_length)
        head = queue.peek(0, body=True)

The module loads the shared library with ctypes (standard library only). It is found,
in this order, from the ``library`` argument of :class:`Queue` (or
:func:`load_library`), from the environment variable ``TAVORNE_LIBRARY`` (a path to
the library file), and then as ``libtavorne.so.1`` on the system's library search path
(``LD_LIBRARY_PATH``, the loader's cache, /lib and /usr/lib; ``tavorne.dll`` on the DLL
search path on Windows). The unversioned ``libtavorne.so`` is not looked for: it
belongs to the development package. When none of them holds the library,
:class:`LibraryNotFoundError` says where it looked.

The library holds one open queue per process, so only one :class:`Queue` may be open at
a time; opening a second raises :class:`QueueAlreadyOpenError`. Peeks may run in many
threads at once; opening and closing wait until no peek runs, and peeks wait while a
queue is being opened or closed.

Times: the library renders a message's time as local calendar time, "%Y%m%d%H%M%S",
in the process's time zone. :attr:`Message.time` turns that text back into an aware
:class:`datetime.datetime` with the local zone's offset at that moment. The text has no
second of the repeated hour at the end of daylight saving time; such a time is taken
as its first occurrence.
"""

from __future__ import annotations

import ctypes
import datetime
import mmap
import operator
import os
import struct
import sys
import threading
from typing import Any, Callable, Dict, Iterator, Optional, Tuple, Type, Union

__all__ = [
    "Queue",
    "Message",
    "load_library",
    "TavorneError",
    "IoError",
    "NoCursorError",
    "BadPositionError",
    "EndOfQueueError",
    "NotOpenError",
    "NullArgumentError",
    "QueueAlreadyOpenError",
    "LibraryNotFoundError",
    "LIBRARY_ENV",
    "LIBRARY_NAME",
]

LIBRARY_ENV = "TAVORNE_LIBRARY"


def _library_name_for(platform: str) -> str:
    """The library's file name on the platform that ``sys.platform`` names: the DLL on
    Windows, the versioned shared object everywhere else."""
    return "tavorne.dll" if platform == "win32" else "libtavorne.so.1"


LIBRARY_NAME = _library_name_for(sys.platform)

PathArgument = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

_INT32_MAX = 2**31 - 1
# Attempts at reading a body whose stored length changes between the two peeks.
_BODY_ATTEMPTS = 3
# The most peeks an iteration makes under one hold of the shared lock.
_RUN_LIMIT = 64
# A run with bodies ends once it holds this many body bytes, so that an iteration over
# large bodies keeps about one of them ahead of the caller, not a run of them.
_RUN_BODY_BYTES = 1 << 20


def _project_version() -> str:
    """The project's one version: the VERSION file of the source tree this module sits
    in, else the installed distribution's metadata."""
    here = os.path.dirname(os.path.abspath(__file__))
    source_version = os.path.join(here, os.pardir, os.pardir, "VERSION")
    try:
        with open(source_version, encoding="ascii") as f:
            return f.readline().strip()
    except OSError:
        pass
    try:
        from importlib import metadata
        return metadata.version("tavorne")
    except Exception:  # no metadata installed beside the module
        return "unknown"


__version__ = _project_version()


# ---------------------------------------------------------------------------
# Result codes as exceptions


class TavorneError(Exception):
    """A non-zero result code of the library. ``code`` is the number, ``name`` its
    constant's name (``"QERR_END_OF_QUEUE"``)."""

    code: int = -1
    name: str = "QERR_UNKNOWN"

    def __init__(self, message: Optional[str] = None, code: Optional[int] = None) -> None:
        if code is not None:
            self.code = code
        if message is None:
            message = f"{self.name} ({self.code})"
        super().__init__(message)


class IoError(TavorneError):
    """The message's frame could not be read back from its segment file."""

    code = 4
    name = "QERR_IO"


class NoCursorError(TavorneError):
    """The library lost the cursor of the peek."""

    code = 5
    name = "QERR_NO_CURSOR"


class BadPositionError(TavorneError):
    """The cursor's position is no longer valid, or the message was removed."""

    code = 8
    name = "QERR_BAD_POSITION"


class EndOfQueueError(TavorneError):
    """No message at that position: fewer messages are waiting."""

    code = 11
    name = "QERR_END_OF_QUEUE"


class NotOpenError(TavorneError):
    """No queue is open (or this Queue is closed)."""

    code = 20
    name = "QERR_NOT_OPEN"


class NullArgumentError(TavorneError):
    """The library was given a null buffer."""

    code = 21
    name = "QERR_NULL_ARGUMENT"


_ERRORS: Dict[int, Type[TavorneError]] = {
    cls.code: cls for cls in (IoError, NoCursorError, BadPositionError, EndOfQueueError,
                              NotOpenError, NullArgumentError)}
_END_OF_QUEUE = EndOfQueueError.code


def _error(code: int) -> TavorneError:
    cls = _ERRORS.get(code)
    if cls is not None:
        return cls()
    return TavorneError(f"unknown result code {code}", code=code)


class QueueAlreadyOpenError(RuntimeError):
    """A second Queue was opened while one is open; the library holds one per process."""


class LibraryNotFoundError(OSError):
    """libtavorne could not be loaded from any of the places looked in; the message
    names them and how to point at the library (``TAVORNE_LIBRARY``)."""


# ---------------------------------------------------------------------------
# The result record, byte for byte


class _PeekResult(ctypes.Structure):
    _fields_ = [
        ("firstGuidText", ctypes.c_char * 36),
        ("reserved36", ctypes.c_char * 2),
        ("labelText", ctypes.c_char * 256),
        ("timeText", ctypes.c_char * 14),
        ("reserved308", ctypes.c_char * 265),
        ("secondGuidText", ctypes.c_char * 36),
        ("reserved609", ctypes.c_char * 1),
        ("bodyLengthText", ctypes.c_char * 11),
    ]


def _check_layout() -> None:
    expected = {"firstGuidText": 0, "labelText": 38, "timeText": 294,
                "secondGuidText": 573, "bodyLengthText": 610}
    for field, offset in expected.items():
        if getattr(_PeekResult, field).offset != offset:
            raise ImportError(f"PeekResult.{field} is not at offset {offset}")
    if ctypes.sizeof(_PeekResult) != 621:
        raise ImportError("PeekResult is not 621 bytes")


_check_layout()

# The four text fields in one read of the record's bytes: first id, label, time and
# second id (the gaps at 36, 308 and 609 skipped; the body length is read on its own).
_TEXTS = struct.Struct("36s2x256s14s265x36s")
assert _TEXTS.size == _PeekResult.bodyLengthText.offset - 1
_RECORD_SIZE = ctypes.sizeof(_PeekResult)


class _Record:
    """One result record with its by-reference argument and a view of its bytes, reused
    for peek after peek by one reader (an iteration, or one thread's single peeks)."""

    __slots__ = ("result", "ref", "bytes_view")

    def __init__(self) -> None:
        self.result = _PeekResult()
        self.ref = ctypes.byref(self.result)
        self.bytes_view = (ctypes.c_char * _RECORD_SIZE).from_buffer(self.result)

    def message(self, position: int, body: Optional[bytes]) -> "Message":
        """A Message of the record as it stands, with ``body``."""
        result = self.result
        return _new_message(position, self.bytes_view.raw,
                            _body_length(result.bodyLengthText), body)


# Bodies up to this size are read into one buffer that the reader keeps and reuses;
# larger ones into a mapping of their own (see _BodyBuffer).
_KEPT_BODY_BYTES = 64 * 1024


class _BodyBuffer:
    """Where the library writes a body, sized by the length a peek without the body
    reported (the library never writes more: within one open it refuses a message whose
    length changed since the open).

    A body of up to _KEPT_BODY_BYTES goes into one buffer that grows to the largest such
    body and is reused. A larger body goes into an anonymous memory mapping of exactly
    its length, made for it: its pages take memory only where the library writes them,
    so a stored length that the file does not hold (the library then writes nothing)
    costs no memory, and nothing is zeroed ahead. The mapping is dropped once the body is
    copied out (take), or at the next body, so that a reader keeps at most
    _KEPT_BODY_BYTES between peeks, plus the untouched pages of a peek that failed."""

    __slots__ = ("buffer", "size", "view", "_kept", "_kept_size")

    def __init__(self) -> None:
        self.size = 0
        self.buffer: Any = None
        self.view = memoryview(b"")  # of the buffer: slicing it copies out a body quickly
        self._kept: Any = None
        self._kept_size = 0

    def at_least(self, size: int) -> Any:
        if size <= _KEPT_BODY_BYTES:
            if size > self._kept_size:
                self._kept = ctypes.create_string_buffer(
                    min(max(size, 2 * self._kept_size, 4096), _KEPT_BODY_BYTES))
                self._kept_size = len(self._kept)
            if self.buffer is not self._kept:
                self._use_kept()
            return self.buffer
        self._use_kept()  # let go of an earlier mapping first
        try:
            if sys.platform == "win32":
                mapping = mmap.mmap(-1, size)
            else:
                # Not charged against the commit limit ahead where the interpreter
                # knows the flag (Python 3.13 and later).
                flags = mmap.MAP_PRIVATE | getattr(mmap, "MAP_NORESERVE", 0)
                mapping = mmap.mmap(-1, size, flags=flags)
        except (OSError, ValueError, OverflowError) as e:
            raise MemoryError(f"no room for a body of {size} bytes") from e
        self.buffer = (ctypes.c_char * size).from_buffer(mapping)
        self.size = size
        self.view = memoryview(self.buffer)
        return self.buffer

    def take(self, length: int) -> bytes:
        """The first ``length`` bytes of the buffer, copied out; a mapping made for one
        body is let go."""
        body = self.view[:length].tobytes()
        if self.size > _KEPT_BODY_BYTES:
            self._use_kept()
        return body

    def _use_kept(self) -> None:
        # The mapping goes once nothing refers to it (its ctypes view and memoryview).
        self.buffer = self._kept
        self.size = self._kept_size
        self.view = memoryview(self._kept) if self._kept is not None else memoryview(b"")


# ---------------------------------------------------------------------------
# Loading the library

_libraries: Dict[str, ctypes.CDLL] = {}
_load_lock = threading.Lock()


def _bind(lib: ctypes.CDLL) -> ctypes.CDLL:
    lib.TavOpen.argtypes = [ctypes.c_char_p]
    lib.TavOpen.restype = ctypes.c_int32
    lib.TavPeek.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.POINTER(_PeekResult),
                            ctypes.c_void_p]
    lib.TavPeek.restype = ctypes.c_int32
    lib.TavClose.argtypes = []
    lib.TavClose.restype = ctypes.c_int32
    return lib


def _search_path_places() -> str:
    search = os.environ.get("LD_LIBRARY_PATH")
    first = f"LD_LIBRARY_PATH={search}" if search else "LD_LIBRARY_PATH (not set)"
    return f"{first}, the loader's cache (ldconfig), /lib and /usr/lib"


def load_library(library: Optional[PathArgument] = None) -> ctypes.CDLL:
    """Loads libtavorne and returns its ctypes handle (loaded once per name).

    ``library`` is a path to the library file; without it, the environment variable
    ``TAVORNE_LIBRARY``, then ``libtavorne.so.1`` on the system's search path."""
    if library is not None:
        name, source = os.fsdecode(library), "the library argument"
    elif os.environ.get(LIBRARY_ENV):
        name, source = os.environ[LIBRARY_ENV], LIBRARY_ENV
    else:
        name, source = LIBRARY_NAME, "the system's library search path"
    with _load_lock:
        lib = _libraries.get(name)
        if lib is None:
            try:
                lib = _bind(ctypes.CDLL(name))
            except OSError as e:
                raise LibraryNotFoundError(_not_found(name, source, e)) from e
            except AttributeError as e:
                raise LibraryNotFoundError(
                    f"{name!r} (from {source}) lacks TavOpen, TavPeek or TavClose: {e}") from e
            _libraries[name] = lib
        return lib


def _not_found(name: str, source: str, error: OSError) -> str:
    hint = (f"Set {LIBRARY_ENV} to the library file, e.g. "
            f"{LIBRARY_ENV}=build/release/src/{LIBRARY_NAME} after scripts/demo in a "
            f"clone, or install the libtavorne1 package, or pass library= to Queue.")
    if source == LIBRARY_ENV:
        looked = f"{LIBRARY_ENV}={name!r}, the file it names"
    elif source == "the library argument":
        looked = f"{name!r}, the library argument"
    else:
        looked = (f"{LIBRARY_NAME} on the loader's search path ({_search_path_places()}); "
                  f"{LIBRARY_ENV} is not set")
    return f"cannot load libtavorne: looked at {looked}: {error}. {hint}"


# ---------------------------------------------------------------------------
# One lock for the whole module: peeks share it, open and close take it alone.


class _SharedLock:
    """Many holders in shared mode or one in exclusive mode; an exclusive request that
    waits keeps new shared holders out, so a close is not starved by a stream of peeks.
    The shared path takes only the plain mutex when nobody waits."""

    def __init__(self) -> None:
        self._mutex = threading.Lock()
        self._cond = threading.Condition(self._mutex)
        self._shared = 0
        self._exclusive = False
        self._waiting_exclusive = 0

    def acquire_shared(self) -> None:
        with self._mutex:
            if self._exclusive or self._waiting_exclusive:
                self._wait_for_shared()
            self._shared += 1

    def _wait_for_shared(self) -> None:
        """With the mutex held: waits until no exclusive holder or request is left."""
        while self._exclusive or self._waiting_exclusive:
            self._cond.wait()

    def release_shared(self) -> None:
        with self._mutex:
            self._shared -= 1
            if self._shared == 0 and self._waiting_exclusive:
                self._cond.notify_all()

    def acquire_exclusive(self) -> None:
        with self._mutex:
            self._waiting_exclusive += 1
            try:
                while self._exclusive or self._shared:
                    self._cond.wait()
            finally:
                self._waiting_exclusive -= 1
            self._exclusive = True

    def release_exclusive(self) -> None:
        with self._mutex:
            self._exclusive = False
            self._cond.notify_all()


_lock = _SharedLock()
_open_queue: Optional["Queue"] = None  # guarded by _lock (exclusive to change)


# ---------------------------------------------------------------------------
# Messages and the queue

def _local_time(text: str) -> Optional[datetime.datetime]:
    if len(text) != 14 or not text.isdigit():
        return None
    try:
        naive = datetime.datetime(int(text[0:4]), int(text[4:6]), int(text[6:8]),
                                  int(text[8:10]), int(text[10:12]), int(text[12:14]))
        return naive.astimezone()  # a naive datetime is taken as local time
    except (ValueError, OverflowError, OSError):
        return None


class _MessageFields:
    """The fields of a Message; filled in by _new_message and then frozen (see there).
    ``_raw`` holds the record's bytes until the texts are decoded from them."""

    __slots__ = ("position", "first_id", "second_id", "label", "raw_label", "time",
                 "time_text", "body_length", "body", "_raw")

    position: int
    first_id: str
    second_id: str
    label: str
    raw_label: bytes
    time: Optional[datetime.datetime]
    time_text: str
    body_length: int
    body: Optional[bytes]
    _raw: Optional[bytes]


_FIELD_NAMES = ("position", "first_id", "second_id", "label", "raw_label", "time",
                "time_text", "body_length", "body")
# The fields decoded together from the record's bytes, the first time one is read.
_TEXT_FIELDS = frozenset(("first_id", "second_id", "label", "raw_label", "time_text"))
_set_field = object.__setattr__
_get_field = object.__getattribute__


class Message(_MessageFields):
    """One waiting message as the library renders it; immutable.

    ``first_id`` and ``second_id`` are the 36-character texts of the two ids as the
    library gives them; ``label`` is the label decoded as UTF-8 (undecodable bytes
    replaced) and ``raw_label`` its bytes; ``time`` the message's time as an aware
    datetime in the local zone, or None when the library could not render it, and
    ``time_text`` the library's text; ``body_length`` the body length the library
    reports; ``body`` the body's bytes, or None when the peek did not ask for them.
    The texts are decoded from the message's copy of the record the first time one of
    them is read, and the time is worked out the first time it is read."""

    __slots__ = ()

    def __init__(self, position: int, first_id: str, second_id: str, label: str,
                 raw_label: bytes, time: Optional[datetime.datetime], time_text: str,
                 body_length: int, body: Optional[bytes]) -> None:
        for name, value in zip(_FIELD_NAMES, (position, first_id, second_id, label,
                                              raw_label, time, time_text, body_length,
                                              body)):
            _set_field(self, name, value)
        _set_field(self, "_raw", None)

    def __getattr__(self, name: str) -> Any:
        """Reached only for a field not filled in yet: decodes it (and the fields that
        come with it) and keeps it."""
        if name == "time":
            value = _local_time(self.time_text)
            _set_field(self, "time", value)
            return value
        if name not in _TEXT_FIELDS:
            raise AttributeError(f"'Message' object has no attribute {name!r}")
        raw = self._raw
        if raw is not None:  # else another thread decoded them in the meantime
            first, label, time_text, second = _TEXTS.unpack_from(raw)
            label = label.partition(b"\0")[0]
            _set_field(self, "first_id", first.decode("ascii", "replace"))
            _set_field(self, "second_id", second.decode("ascii", "replace"))
            _set_field(self, "label", label.decode("utf-8", "replace"))
            _set_field(self, "raw_label", label)
            _set_field(self, "time_text",
                       time_text.partition(b"\0")[0].decode("ascii", "replace"))
            _set_field(self, "_raw", None)
        return _get_field(self, name)

    def _fields(self) -> Tuple[Any, ...]:
        return (self.position, self.first_id, self.second_id, self.label, self.raw_label,
                self.time, self.time_text, self.body_length, self.body)

    def __setattr__(self, name: str, value: object) -> None:
        raise AttributeError(f"cannot assign to field {name!r}: a Message is immutable")

    def __delattr__(self, name: str) -> None:
        raise AttributeError(f"cannot delete field {name!r}: a Message is immutable")

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Message):
            return NotImplemented
        return self._fields() == other._fields()

    def __hash__(self) -> int:
        return hash(self._fields())

    def __repr__(self) -> str:
        fields = ", ".join(f"{n}={v!r}" for n, v in zip(_FIELD_NAMES, self._fields()))
        return f"Message({fields})"


def _body_length(digits: bytes) -> int:
    """The body length field's number (the field as ctypes reads it: up to its first
    NUL)."""
    if digits.isdigit():  # ASCII digits only
        return int(digits)
    raise IoError(f"the library reported a body length of {digits!r}")


_new_fields = object.__new__


def _new_message(position: int, raw: bytes, body_length: int,
                 body: Optional[bytes]) -> Message:
    """A Message that keeps the record's bytes ``raw`` and decodes its texts when first
    read. The fields are set on a plain object of the fields' class, which then becomes
    a frozen Message: far cheaper than setting each through the frozen class."""
    m = _new_fields(_MessageFields)
    m.position = position
    m._raw = raw
    m.body_length = body_length
    m.body = body
    m.__class__ = Message
    return m  # type: ignore[return-value]


class _Reader:
    """What one reader reuses from peek to peek: a record and a body buffer."""

    __slots__ = ("record", "body")

    def __init__(self) -> None:
        self.record = _Record()
        self.body = _BodyBuffer()


class Queue:
    """An open queue directory. Use it as a context manager::

        with Queue(path) as queue:
            message = queue.peek(0)

    The directory is scanned once, when the queue is opened: messages that arrive later
    are seen after closing and opening again. Only one Queue may be open at a time in a
    process."""

    def __init__(self, path: PathArgument, library: Optional[PathArgument] = None) -> None:
        directory = os.fsencode(path)
        if b"\0" in directory:
            raise ValueError("the queue path contains a NUL character")
        self._path = path
        self._lib = load_library(library)
        self._open = False
        self._readers = threading.local()
        global _open_queue
        _lock.acquire_exclusive()
        try:
            if _open_queue is not None:
                raise QueueAlreadyOpenError(
                    f"a Queue is already open on {_open_queue._path!r}; the library holds "
                    "one open queue per process: close it first")
            code = self._lib.TavOpen(directory)
            if code != 0:
                raise _error(code)
            _open_queue = self
            self._open = True
        finally:
            _lock.release_exclusive()

    @property
    def _lib(self) -> Any:
        """The library handle; its TavPeek is looked up once, when it is set."""
        return self._library

    @_lib.setter
    def _lib(self, library: Any) -> None:
        self._library = library
        self._tav_peek: Callable[..., int] = library.TavPeek

    @property
    def path(self) -> PathArgument:
        return self._path

    @property
    def closed(self) -> bool:
        return not self._open

    def close(self) -> None:
        """Closes the queue; waits for peeks in other threads to end. Closing twice is
        harmless."""
        global _open_queue
        _lock.acquire_exclusive()
        try:
            if not self._open:
                return
            self._open = False
            _open_queue = None
            self._lib.TavClose()
        finally:
            _lock.release_exclusive()

    def __enter__(self) -> "Queue":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<tavorne.Queue {self._path!r} {state}>"

    def _thread_reader(self) -> _Reader:
        reader: Optional[_Reader] = getattr(self._readers, "reader", None)
        if reader is None:
            reader = _Reader()
            self._readers.reader = reader
        return reader

    def peek(self, n: int, body: bool = False) -> Message:
        """The message ``n`` places after the head of the queue (0 is the head), in
        priority order. With ``body=True`` the body's bytes come too: the library is
        asked for the length first, then for the body into a buffer of that size.
        Raises EndOfQueueError past the last message, NotOpenError on a closed Queue,
        and the other TavorneError classes as the library reports them."""
        n = operator.index(n)
        if n < 0 or n > _INT32_MAX:
            raise ValueError(f"position {n} is outside 0..{_INT32_MAX}")
        reader = self._thread_reader()
        if body:
            return self._peek_with_body(n, reader)
        code = self._peek_header(n, reader.record)
        if code != 0:
            raise _error(code)
        return reader.record.message(n, None)

    def _peek_header(self, n: int, record: _Record) -> int:
        """One peek without the body into ``record``; the library's code."""
        _lock.acquire_shared()
        try:
            if not self._open:
                raise NotOpenError("the Queue is closed")
            return self._tav_peek(n, 0, record.ref, None)
        finally:
            _lock.release_shared()

    def _peek_with_body(self, n: int, reader: _Reader) -> Message:
        code = self._peek_header(n, reader.record)
        if code != 0:
            raise _error(code)
        length = _body_length(reader.record.result.bodyLengthText)
        if length == 0 or length > _INT32_MAX:
            # Nothing to copy: an empty body, or a stored length below zero that the
            # library reports as a large unsigned number and never copies.
            return reader.record.message(n, b"")
        return self._read_body(n, length, reader)

    def __iter__(self) -> Iterator[Message]:
        """Every waiting message in order, without bodies."""
        return self.messages()

    def messages(self, body: bool = False) -> Iterator[Message]:
        """Every waiting message in order, from the head; ends at the end of the queue.
        The iteration reuses one record (and one body buffer) for all its peeks."""
        reader = _Reader()
        record = reader.record
        result, ref, raw, bodies = record.result, record.ref, record.bytes_view, reader.body
        lock, mutex, tav_peek = _lock, _lock._mutex, self._tav_peek
        n = 0
        batch = 1
        while n <= _INT32_MAX:
            # A run of peeks under one hold of the shared lock (taken as _peek_header
            # takes it, its fast path inline). The run doubles up to _RUN_LIMIT, so an
            # iteration that stops early peeks little ahead; a close waits for at most
            # one run. What the run found is handed out after the lock is let go.
            stop = min(n + batch, _INT32_MAX + 1)
            found = []
            failure: Union[int, TavorneError] = 0
            with mutex:
                if lock._exclusive or lock._waiting_exclusive:
                    lock._wait_for_shared()
                lock._shared += 1
            try:
                if not self._open:
                    raise NotOpenError("the Queue is closed")
                append = found.append
                held = 0
                try:
                    while n < stop and held < _RUN_BODY_BYTES:
                        code = tav_peek(n, 0, ref, None)
                        if code != 0:
                            failure = code
                            break
                        text = result.bodyLengthText
                        length = int(text) if text.isdigit() else _body_length(text)
                        if not body:
                            append(_new_message(n, raw.raw, length, None))
                        elif length == 0 or length > _INT32_MAX:
                            append(_new_message(n, raw.raw, length, b""))
                        else:
                            # The first attempt of _body_held, inline.
                            buffer = bodies.at_least(length)
                            code = tav_peek(n, 1, ref, buffer)
                            if code != 0:
                                raise _error(code)
                            again = result.bodyLengthText
                            if again == text or _body_length(again) == length:
                                append(_new_message(n, raw.raw, length,
                                                    bodies.take(length)))
                            else:
                                append(self._body_held(n, length, reader, 1))
                            held += length
                        n += 1
                except TavorneError as e:  # handed out after the messages before it
                    failure = e
            finally:
                lock.release_shared()
            for m in found:
                yield m
                if not self._open:  # closed while the caller held the message
                    raise NotOpenError("the Queue is closed")
            if failure:
                if failure == _END_OF_QUEUE:
                    return
                raise failure if isinstance(failure, TavorneError) else _error(failure)
            if batch < _RUN_LIMIT:
                batch *= 2

    def _read_body(self, n: int, length: int, reader: _Reader) -> Message:
        """The peek with the body, once a peek without it reported ``length``."""
        _lock.acquire_shared()
        try:
            if not self._open:
                raise NotOpenError("the Queue is closed")
            return self._body_held(n, length, reader)
        finally:
            _lock.release_shared()

    def _body_held(self, n: int, length: int, reader: _Reader, tried: int = 0) -> Message:
        """_read_body with the shared lock held, after ``tried`` attempts; starts again
        from the length when the stored length changed in between."""
        record = reader.record
        for attempt in range(tried, _BODY_ATTEMPTS):
            if attempt:
                code = self._tav_peek(n, 0, record.ref, None)
                if code != 0:
                    raise _error(code)
                length = _body_length(record.result.bodyLengthText)
                if length == 0 or length > _INT32_MAX:
                    return record.message(n, b"")
            buffer = reader.body.at_least(length)
            code = self._tav_peek(n, 1, record.ref, buffer)
            if code != 0:
                raise _error(code)
            if _body_length(record.result.bodyLengthText) == length:
                return record.message(n, reader.body.take(length))
            # The stored length changed between the two peeks (the segment file was
            # rewritten): start again from the length.
        raise IoError(f"the body length of message {n} kept changing while it was read")
