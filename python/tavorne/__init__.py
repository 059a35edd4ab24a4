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
(``tavorne.dll`` on the DLL search path on Windows).
The unversioned ``libtavorne.so`` is not looked for: it belongs to the development
package.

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
import dataclasses
import datetime
import operator
import os
import sys
import threading
from typing import Iterator, Optional, Union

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

__version__ = "1.0.0"

LIBRARY_ENV = "TAVORNE_LIBRARY"


def _library_name_for(platform: str) -> str:
    """The library's file name on the platform that ``sys.platform`` names: the DLL on
    Windows, the versioned shared object everywhere else."""
    return "tavorne.dll" if platform == "win32" else "libtavorne.so.1"


LIBRARY_NAME = _library_name_for(sys.platform)

_INT32_MAX = 2**31 - 1
# Attempts at reading a body whose stored length changes between the two peeks.
_BODY_ATTEMPTS = 3


# ---------------------------------------------------------------------------
# Result codes as exceptions


class TavorneError(Exception):
    """A non-zero result code of the library. ``code`` is the number, ``name`` its
    constant's name (``"QERR_END_OF_QUEUE"``)."""

    code: int = -1
    name: str = "QERR_UNKNOWN"

    def __init__(self, message: Optional[str] = None, code: Optional[int] = None):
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


_ERRORS = {cls.code: cls for cls in (IoError, NoCursorError, BadPositionError,
                                      EndOfQueueError, NotOpenError, NullArgumentError)}


def _error(code: int) -> TavorneError:
    cls = _ERRORS.get(code)
    if cls is not None:
        return cls()
    return TavorneError(f"unknown result code {code}", code=code)


class QueueAlreadyOpenError(RuntimeError):
    """A second Queue was opened while one is open; the library holds one per process."""


class LibraryNotFoundError(OSError):
    """libtavorne could not be loaded from any of the places looked in."""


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


def _field(result: _PeekResult, name: str) -> bytes:
    """The raw bytes of a field (a c_char array attribute stops at the first NUL)."""
    f = getattr(_PeekResult, name)
    return ctypes.string_at(ctypes.addressof(result) + f.offset, f.size)


def _text(raw: bytes) -> bytes:
    """The bytes before the first NUL."""
    end = raw.find(b"\0")
    return raw if end < 0 else raw[:end]


# ---------------------------------------------------------------------------
# Loading the library

_libraries: dict = {}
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


def load_library(library: Union[str, os.PathLike, None] = None) -> ctypes.CDLL:
    """Loads libtavorne and returns its ctypes handle (loaded once per name).

    ``library`` is a path to the library file; without it, the environment variable
    ``TAVORNE_LIBRARY``, then ``libtavorne.so.1`` on the system's search path."""
    if library is not None:
        name, source = os.fspath(library), "the library argument"
    elif os.environ.get(LIBRARY_ENV):
        name, source = os.environ[LIBRARY_ENV], LIBRARY_ENV
    else:
        name, source = LIBRARY_NAME, "the system's library search path"
    if isinstance(name, bytes):
        name = os.fsdecode(name)
    with _load_lock:
        lib = _libraries.get(name)
        if lib is None:
            try:
                lib = _bind(ctypes.CDLL(name))
            except OSError as e:
                raise LibraryNotFoundError(
                    f"cannot load libtavorne from {source} ({name!r}): {e}") from e
            except AttributeError as e:
                raise LibraryNotFoundError(
                    f"{name!r} (from {source}) lacks TavOpen, TavPeek or TavClose: {e}") from e
            _libraries[name] = lib
        return lib


# ---------------------------------------------------------------------------
# One lock for the whole module: peeks share it, open and close take it alone.


class _SharedLock:
    """Many holders in shared mode or one in exclusive mode; an exclusive request that
    waits keeps new shared holders out, so a close is not starved by a stream of peeks."""

    def __init__(self) -> None:
        self._cond = threading.Condition(threading.Lock())
        self._shared = 0
        self._exclusive = False
        self._waiting_exclusive = 0

    def acquire_shared(self) -> None:
        with self._cond:
            while self._exclusive or self._waiting_exclusive:
                self._cond.wait()
            self._shared += 1

    def release_shared(self) -> None:
        with self._cond:
            self._shared -= 1
            if self._shared == 0:
                self._cond.notify_all()

    def acquire_exclusive(self) -> None:
        with self._cond:
            self._waiting_exclusive += 1
            try:
                while self._exclusive or self._shared:
                    self._cond.wait()
            finally:
                self._waiting_exclusive -= 1
            self._exclusive = True

    def release_exclusive(self) -> None:
        with self._cond:
            self._exclusive = False
            self._cond.notify_all()


_lock = _SharedLock()
_open_queue: Optional["Queue"] = None  # guarded by _lock (exclusive to change)


# ---------------------------------------------------------------------------
# Messages and the queue


@dataclasses.dataclass(frozen=True)
class Message:
    """One waiting message as the library renders it.

    ``first_id`` and ``second_id`` are the 36-character texts of the two ids as the
    library gives them; ``label`` is the label decoded as UTF-8 (undecodable bytes
    replaced) and ``raw_label`` its bytes; ``time`` the message's time as an aware
    datetime in the local zone, or None when the library could not render it, and
    ``time_text`` the library's text; ``body_length`` the body length the library
    reports; ``body`` the body's bytes, or None when the peek did not ask for them."""

    position: int
    first_id: str
    second_id: str
    label: str
    raw_label: bytes
    time: Optional[datetime.datetime]
    time_text: str
    body_length: int
    body: Optional[bytes]


def _local_time(text: str) -> Optional[datetime.datetime]:
    if len(text) != 14 or not text.isdigit():
        return None
    try:
        naive = datetime.datetime.strptime(text, "%Y%m%d%H%M%S")
        return naive.astimezone()  # a naive datetime is taken as local time
    except (ValueError, OverflowError, OSError):
        return None


def _message(position: int, result: _PeekResult, body: Optional[bytes]) -> Message:
    raw_label = _text(_field(result, "labelText"))
    time_text = _text(_field(result, "timeText")).decode("ascii", "replace")
    return Message(
        position=position,
        first_id=_field(result, "firstGuidText").decode("ascii", "replace"),
        second_id=_field(result, "secondGuidText").decode("ascii", "replace"),
        label=raw_label.decode("utf-8", "replace"),
        raw_label=raw_label,
        time=_local_time(time_text),
        time_text=time_text,
        body_length=_body_length(result),
        body=body,
    )


def _body_length(result: _PeekResult) -> int:
    text = _text(_field(result, "bodyLengthText"))
    try:
        return int(text.decode("ascii"))
    except (UnicodeDecodeError, ValueError):
        raise IoError(f"the library reported a body length of {text!r}") from None


class Queue:
    """An open queue directory. Use it as a context manager::

        with Queue(path) as queue:
            message = queue.peek(0)

    The directory is scanned once, when the queue is opened: messages that arrive later
    are seen after closing and opening again. Only one Queue may be open at a time in a
    process."""

    def __init__(self, path: Union[str, bytes, os.PathLike],
                 library: Union[str, os.PathLike, None] = None):
        directory = os.fsencode(path)
        if b"\0" in directory:
            raise ValueError("the queue path contains a NUL character")
        self._path = path
        self._lib = load_library(library)
        self._open = False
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
    def path(self) -> Union[str, bytes, os.PathLike]:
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

    def __exit__(self, *exc_info) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<tavorne.Queue {self._path!r} {state}>"

    def peek(self, n: int, body: bool = False) -> Message:
        """The message ``n`` places after the head of the queue (0 is the head), in
        priority order. With ``body=True`` the body's bytes come too: the library is
        asked for the length first, then for the body into a buffer of that size.
        Raises EndOfQueueError past the last message, NotOpenError on a closed Queue,
        and the other TavorneError classes as the library reports them."""
        n = operator.index(n)
        if n < 0 or n > _INT32_MAX:
            raise ValueError(f"position {n} is outside 0..{_INT32_MAX}")
        _lock.acquire_shared()
        try:
            if not self._open:
                raise NotOpenError("the Queue is closed")
            if not body:
                return _message(n, self._peek_header(n), None)
            return self._peek_with_body(n)
        finally:
            _lock.release_shared()

    def _peek_header(self, n: int) -> _PeekResult:
        result = _PeekResult()
        code = self._lib.TavPeek(n, 0, ctypes.byref(result), None)
        if code != 0:
            raise _error(code)
        return result

    def _peek_with_body(self, n: int) -> Message:
        for _ in range(_BODY_ATTEMPTS):
            head = self._peek_header(n)
            length = _body_length(head)
            if length == 0 or length > _INT32_MAX:
                # Nothing to copy: an empty body, or a stored length below zero that the
                # library reports as a large unsigned number and never copies.
                return _message(n, head, b"")
            buffer = ctypes.create_string_buffer(length)
            result = _PeekResult()
            code = self._lib.TavPeek(n, 1, ctypes.byref(result), buffer)
            if code != 0:
                raise _error(code)
            if _body_length(result) == length:
                return _message(n, result, buffer.raw)
            # The stored length changed between the two peeks (the segment file was
            # rewritten): start again from the length.
        raise IoError(f"the body length of message {n} kept changing while it was read")

    def __iter__(self) -> Iterator[Message]:
        """Every waiting message in order, without bodies."""
        return self.messages()

    def messages(self, body: bool = False) -> Iterator[Message]:
        """Every waiting message in order, from the head; ends at the end of the queue."""
        n = 0
        while n <= _INT32_MAX:
            try:
                message = self.peek(n, body=body)
            except EndOfQueueError:
                return
            yield message
            n += 1
