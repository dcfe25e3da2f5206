"""A new document written as the part of the old one that it keeps and the
tail that follows (vantrel_c2pa.embed_manifest_tail): the kept part is copied
by the kernel, never through memory. Where the file system clones (XFS and
Btrfs on Linux), the new file shares the old one's blocks, its tail written
at the kept length and the file cut there; otherwise copy_file_range copies
the kept part (Linux), carrying on after a short copy; otherwise it is
written from the mapping, a mebibyte at a time."""

from __future__ import annotations

import errno
import os

from vantrel_cli import sources, system
from vantrel_cli.records import TYPE_CHECKING, NamedTuple
from vantrel_cli.sources import Source
from vantrel_cli.status import Failure
from vantrel_cli.streams import write_all

if TYPE_CHECKING:
    from typing import Union

CHUNK = 1 << 20
# The kernel copies the kept part this much at a time, and the file system is
# told to start writing each piece out as soon as it is copied: the copy and
# the disk's writing overlap, and the fsync after finds little left to wait
# for. One copy of the whole and then its fsync take about a third longer on
# ext4 (benchmarks/large_bench.py), as `cp` and then `sync` do.
KERNEL_CHUNK = 32 << 20
# What a file system or kernel answers that cannot clone, or copy between
# these two files in the kernel: the next way is taken.
UNSUPPORTED = frozenset(
    getattr(errno, name)
    for name in ("EXDEV", "EOPNOTSUPP", "ENOTSUP", "ENOTTY", "EINVAL", "ENOSYS")
    if hasattr(errno, name)
)


class Spliced(NamedTuple):
    """A new document: the first `kept` bytes of `source`, then `tail`."""

    source: Source
    kept: int
    tail: bytes

    def __len__(self) -> int:
        return self.kept + len(self.tail)

    def same_as_source(self) -> bool:
        data = self.source.data
        return len(self) == len(data) and data[self.kept :] == self.tail


if TYPE_CHECKING:
    Contents = Union[bytes, Spliced]


def write_contents(fd: int, contents: Contents, name: str) -> None:
    """Write the new file's contents to `fd`, a new empty file; an OSError or
    a Failure that names the file."""
    if not isinstance(contents, Spliced):
        write_all(fd, contents, name)
        return
    kept = contents.kept
    if kept and not cloned(fd, contents.source.fd):
        done = copied_by_kernel(fd, contents.source.fd, kept, name)
        seek(fd, done)
        data = contents.source.data
        if done < kept:
            sources.read_in_order(data)
        written_out = done
        while done < kept:
            piece = data[done : min(kept, done + CHUNK)]
            write_all(fd, piece, name)
            done += len(piece)
            if done - written_out >= KERNEL_CHUNK or done == kept:
                system.start_writeback(fd, written_out, done - written_out)
                written_out = done
    seek(fd, kept)
    write_all(fd, contents.tail, name)
    truncate(fd, len(contents))


def cloned(fd: int, source: int) -> bool:
    """Whether `fd` now shares every block of `source`."""
    while True:
        try:
            system.calls.clone(fd, source)
            return True
        except InterruptedError:
            continue
        except OSError as error:
            if error.errno in UNSUPPORTED:
                return False
            raise


def copied_by_kernel(fd: int, source: int, kept: int, name: str) -> int:
    """How many of the first `kept` bytes of `source` the kernel copied to the
    same place in `fd`: all, or as far as it could before it said it cannot."""
    done = 0
    if not hasattr(os, "copy_file_range"):
        return done
    while done < kept:
        try:
            count = system.calls.copy_file_range(source, fd, min(KERNEL_CHUNK, kept - done), done, done)
        except InterruptedError:
            continue
        except OSError as error:
            if error.errno in UNSUPPORTED:
                return done
            raise
        if count == 0:  # its end, before `kept`
            raise Failure(f"cannot write {name}: the document was cut short while it was read")
        system.start_writeback(fd, done, count)
        done += count
    return done


def seek(fd: int, offset: int) -> None:
    while True:
        try:
            system.calls.seek(fd, offset, os.SEEK_SET)
            return
        except InterruptedError:
            continue


def truncate(fd: int, length: int) -> None:
    while True:
        try:
            system.calls.truncate(fd, length)
            return
        except InterruptedError:
            continue


def write_in_order(fd: int, contents: Contents, name: str) -> None:
    """The contents written from the start to the end, for a file that cannot
    seek: a pipe, a terminal, a device."""
    if not isinstance(contents, Spliced):
        write_all(fd, contents, name)
        return
    data = contents.source.data
    sources.read_in_order(data)
    for start in range(0, contents.kept, CHUNK):
        write_all(fd, data[start : min(contents.kept, start + CHUNK)], name)
    write_all(fd, contents.tail, name)
