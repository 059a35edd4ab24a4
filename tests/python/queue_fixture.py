"""Writing queue directories for the tests, through the C++ helper built from the
shared segment writer (tavorne_queue_writer)."""

import os
import shutil
import subprocess
import tempfile

WRITER = os.environ.get("TAVORNE_QUEUE_WRITER", "")
LIBRARY = os.environ.get("TAVORNE_TEST_LIBRARY", "")

# The guid of the documented example and its text form.
EXAMPLE_GUID = bytes.fromhex("a0b1c2d3e4f5a6b7c8d9eafb0c1d2e3f")
EXAMPLE_GUID_TEXT = "d3c2b1a0-f5e4-b7a6-d9c8-eafb0c1d2e3f"


def guid(seed):
    """16 bytes seed, seed+1, ... as the shared writer's makeGuid makes them."""
    return bytes((seed + i) & 0xFF for i in range(16))


def guid_text(b):
    """The library's text of a guid: groups 1-4 little-endian, group 5 as stored."""
    le = lambda chunk: chunk[::-1].hex()
    return f"{le(b[0:4])}-{le(b[4:6])}-{le(b[6:8])}-{le(b[8:10])}-{b[10:16].hex()}"


def frame_line(segment=1, priority=0, first=None, second=None, time=0, label=b"",
               body=None, bodysize=None, removed=0, bodylength=None, length=None):
    words = [f"segment={segment}", f"priority={priority}", f"time={time}",
             f"removed={removed}"]
    if first is not None:
        words.append(f"first={first.hex()}")
    if second is not None:
        words.append(f"second={second.hex()}")
    if isinstance(label, str):
        label = label.encode("utf-8")
    if label:
        words.append(f"label={label.hex()}")
    if body:
        words.append(f"body={body.hex()}")
    if bodysize is not None:
        words.append(f"bodysize={bodysize}")
    if bodylength is not None:
        words.append(f"bodylength={bodylength}")
    if length is not None:
        words.append(f"length={length}")
    return " ".join(words)


def write_queue(directory, frames):
    """Writes `frames` (dicts of frame_line keywords) as segment files in `directory`."""
    if not WRITER:
        raise RuntimeError("TAVORNE_QUEUE_WRITER is not set")
    text = "\n".join(frame_line(**f) for f in frames) + "\n"
    subprocess.run([WRITER, os.fspath(directory)], input=text.encode(), check=True)


class QueueDir:
    """A temporary queue directory, removed afterwards."""

    def __init__(self, frames=()):
        self.path = tempfile.mkdtemp(prefix="tavorne-py-")
        if frames:
            write_queue(self.path, frames)

    def segment(self, number):
        return os.path.join(self.path, f"{number:08d}.q")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)
