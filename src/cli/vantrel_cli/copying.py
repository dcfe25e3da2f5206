"""A new document written as the part of the old one that it keeps and the
tail that follows (vantrel_c2pa.embed_manifest_tail): the kept part is copied
by the kernel, never through memory. Where the file system clones (XFS and
Btrfs on Linux), the new file shares the old one's blocks, its tail written
at the kept length and the file cut there; otherwise copy_file_range copies
the kept part (Linux), carrying on after a short copy; otherwise it is
written from the mapping, a mebibyte at a time.

macOS clones by name alone, into a file that does not exist yet (APFS,
fclonefileat): the clone is made at a second temporary name beside the new
file, given the new file's mode, opened and renamed over it, and then the
descriptor being written is made to refer to it (dup2). The new file's name
stays the caller's throughout; where any step fails, the clone is removed and
the copy is made as elsewhere."""

from __future__ import annotations

import errno
import os
import stat

from vantrel_cli import sources, system
from vantrel_cli.records import TYPE_CHECKING, NamedTuple
from vantrel_cli.sources import Source
from vantrel_cli.status import Failure
from vantrel_cli.streams import write_all

if TYPE_CHECKING:
    from typing import Optional, Union

    from vantrel_cli.system import Folder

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


class Place(NamedTuple):
    """Where a new file is: its folder, its name there, and a spare name
    beside it, free, for a clone made by name."""

    folder: Folder
    name: str
    spare: str


def write_contents(fd: int, contents: Contents, name: str, place: Optional[Place] = None) -> None:
    """Write the new file's contents to `fd`, a new empty file (at `place`,
    where it is known); an OSError or a Failure that names the file."""
    if not isinstance(contents, Spliced):
        write_all(fd, contents, name)
        return
    kept = contents.kept
    if kept and not cloned(fd, contents.source.fd, place):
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


def cloned(fd: int, source: int, place: Optional[Place]) -> bool:
    """Whether `fd` now shares every block of `source`."""
    if system.CLONES_BY_NAME:
        return place is not None and cloned_by_name(fd, source, place)
    try:
        system.again_after_eintr(system.calls.clone, fd, source)
        return True
    except OSError as error:
        if error.errno in UNSUPPORTED:
            return False
        raise


def cloned_by_name(fd: int, source: int, place: Place) -> bool:
    """Whether `fd` is now a clone of `source`, at the place's name: made at
    the spare name, given the mode of the file at `fd`, opened, and renamed
    over it. An ending signal waits until the spare name is gone again. False
    where the clone cannot be made or used, with the file at `fd` as it was."""
    folder = place.folder
    if folder.fd is None:
        return False  # a folder opened by its path alone
    mode = stat.S_IMODE(os.fstat(fd).st_mode)
    held = system.hold_ending_signals()
    try:
        try:
            system.again_after_eintr(system.calls.clone_at, source, folder.fd, place.spare)
        except OSError as error:
            # EEXIST: the spare name is someone else's, left alone.
            if error.errno in UNSUPPORTED or error.errno == errno.EEXIST:
                return False
            raise
        clone = -1
        try:
            # A clone of a document that may not be written is not writable.
            clone = folder.open(place.spare, os.O_WRONLY | system.NO_FOLLOW)
            system.calls.chmod(clone, mode)  # the source's mode until now
            folder.replace(place.spare, place.name)
        except OSError:
            if clone >= 0:
                system.close_quietly(clone)
            from vantrel_cli.targets import remove_temporary  # which imports this module

            remove_temporary(folder, place.spare)
            return False
        # After the rename the file at `fd` has no name: a failure from here
        # on is the document's, its new file (the clone) removed with it.
        try:
            system.again_after_eintr(system.calls.dup2, clone, fd, inheritable=False)
        finally:
            system.close_quietly(clone)
        return True
    finally:
        system.release_signals(held)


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
    system.again_after_eintr(system.calls.seek, fd, offset, os.SEEK_SET)


def truncate(fd: int, length: int) -> None:
    system.again_after_eintr(system.calls.truncate, fd, length)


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
