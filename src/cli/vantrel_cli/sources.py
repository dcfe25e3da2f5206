"""A document's contents as the command holds them: a small file read whole,
a large one mapped read-only, so that what is read of it is what the module
reads (the end record, the central directory, the store) and memory holds
the pages of the mapping alone, which the kernel may drop.

Only POSIX systems map: Windows cannot rename over a file that is mapped.
A document that another program cuts short while it is mapped ends the
command with SIGBUS as it would `unzip` or `cp` on a mapped file."""

from __future__ import annotations

import io
import mmap
import os

from vantrel_cli import system
from vantrel_cli.records import TYPE_CHECKING
from vantrel_cli.status import os_failure

if TYPE_CHECKING:
    from typing import Optional, Union

    Data = Union[bytes, mmap.mmap]

# A regular file of this many bytes or more is mapped; a smaller one is read
# whole, which costs less than making and removing a mapping (see
# benchmarks/large_bench.py). The tests map every document with
# VANTREL_TEST_MAP_FROM=1.
MAP_FROM = int(os.environ.get("VANTREL_TEST_MAP_FROM", str(512 << 10)))
MAPS = os.name == "posix"


class Source:
    """A document's contents: bytes, or a read-only mapping of the file that
    stays open as `fd`, which the kernel copies the new file's kept part from."""

    __slots__ = ("data", "fd", "mapped")

    def __init__(self, data: Data, fd: int = -1) -> None:
        self.data = data
        self.fd = fd
        self.mapped = fd >= 0

    def close(self) -> None:
        if self.fd >= 0:
            fd, self.fd = self.fd, -1
            self.data.close()  # type: ignore[union-attr]
            system.close_quietly(fd)


# An empty file is never mapped: mmap refuses it.
_MAPPED_FROM = max(MAP_FROM, 1)


def source_of(fd: int, size: int, path: str, mapping: bool) -> Source:
    """The contents of the file open as `fd` (see contents_of), owning `fd`
    if they are mapped; otherwise `fd` stays the caller's to close."""
    data = contents_of(fd, size, path, mapping)
    return Source(data, -1 if data.__class__ is bytes else fd)


def contents_of(fd: int, size: int, path: str, mapping: bool) -> Data:
    """The contents of the file open as `fd` (of `size` bytes as fstat said):
    mapped when `mapping` and large enough, the mapping then needing `fd`
    open beside it; otherwise read whole, once for a regular file that has
    not grown since fstat (which reads short only at its end)."""
    if mapping and size >= _MAPPED_FROM and MAPS:
        try:
            mapped = mmap.mmap(fd, 0, access=mmap.ACCESS_READ)
        except OSError as error:
            raise os_failure(f"cannot read {path}", error) from None
        advise(mapped, "MADV_RANDOM")
        return mapped
    try:
        data = os.read(fd, size + 1)
        if len(data) <= size:
            return data
        pieces = [data]
        while pieces[-1]:  # grown, or a FIFO or a device, read to its end
            pieces.append(os.read(fd, 1 << 20))
        return b"".join(pieces)
    except OSError as error:
        raise os_failure(f"cannot read {path}", error) from None


def advise(mapped: mmap.mmap, advice: str) -> None:
    """How the mapping will be read, where the system takes advice. The
    module reads a few scattered pieces (the end record, the central
    directory, the store's local header): read at random, a page the kernel
    has not cached is read alone, not with the mebibytes around it that it
    reads ahead otherwise (8 MiB on the machines measured, for each piece)."""
    if hasattr(mapped, "madvise") and hasattr(mmap, advice):
        try:
            mapped.madvise(getattr(mmap, advice))
        except OSError:
            pass  # advice only


def read_in_order(data: Data) -> None:
    """A mapping about to be read from its start to its end: read ahead again."""
    if isinstance(data, mmap.mmap):
        advise(data, "MADV_SEQUENTIAL")


class MappedFile(io.RawIOBase):
    """A mapping as a file that zipfile reads: only what it asks for is read."""

    def __init__(self, mapped: mmap.mmap) -> None:
        super().__init__()
        self._mapped: Optional[mmap.mmap] = mapped
        self._at = 0

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return True

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        assert self._mapped is not None
        base = {io.SEEK_SET: 0, io.SEEK_CUR: self._at, io.SEEK_END: len(self._mapped)}[whence]
        self._at = max(0, base + offset)
        return self._at

    def tell(self) -> int:
        return self._at

    def readinto(self, buffer) -> int:  # type: ignore[no-untyped-def]
        assert self._mapped is not None
        piece = self._mapped[self._at : self._at + len(buffer)]
        buffer[: len(piece)] = piece
        self._at += len(piece)
        return len(piece)


def as_file(data: Data) -> io.RawIOBase:
    return MappedFile(data) if isinstance(data, mmap.mmap) else io.BytesIO(data)  # type: ignore[return-value]
