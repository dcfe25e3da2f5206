"""Reading documents and writing new files the way cp, zip and sed -i do.

A regular file is only ever replaced whole: the new contents go to a temporary
file in the target's folder (.NAME.vantrel-XXXXXXXX.tmp, see is_temporary),
which is synced and then renamed over the target,
and the folder is synced. The target keeps its mode and, where the process may
set them, its owner and group; a symbolic link is written through and kept.
The rename gives the target a new inode, so a hard link to the old file keeps
the old contents, as with `sed -i` and `zip`. A device node or a FIFO is
written into, as cp does. A target that the process may not write is refused.

A document that a walk found is opened in the folder the walk read, without
following a link (unless -L) and without waiting on a FIFO, and it must still
be a regular file; with --in-place its new contents are renamed into that same
folder, so that nothing swapped in after the walk is read or written.
"""

from __future__ import annotations

import os
import stat

from vantrel_cli import system
from vantrel_cli.copying import Place, write_contents, write_in_order
from vantrel_cli.records import TYPE_CHECKING, NamedTuple
from vantrel_cli.sources import Source, contents_of, source_of
from vantrel_cli.status import PROG, USAGE, Failure, check_stopped, os_failure
from vantrel_cli.streams import (
    STANDARD_OUTPUT_NAMES,
    STANDARD_STREAM,
    read_stdin,
    shown,
    tell,
)
from vantrel_cli.system import Folder

if TYPE_CHECKING:
    from typing import Dict, List, Optional, Sequence, Set, Tuple

    from vantrel_cli.copying import Contents
    from vantrel_cli.documents import FoundIn
    from vantrel_cli.sources import Data


def read_input(name: str) -> bytes:
    """A whole file, or standard input for `-`."""
    if name == STANDARD_STREAM:
        return read_stdin()
    try:
        with open(name, "rb", buffering=0) as stream:
            return stream.read()
    except OSError as error:
        raise os_failure(f"cannot read {name}", error) from None


def open_input(name: str, mapping: bool) -> Source:
    """A file's contents, mapped where it is a large regular file (see
    sources), or standard input for `-`."""
    if name == STANDARD_STREAM or not mapping:
        return Source(read_input(name))
    try:
        fd = os.open(name, os.O_RDONLY | system.BINARY)
    except OSError as error:
        raise os_failure(f"cannot read {name}", error) from None
    source = None
    try:
        info = os.fstat(fd)
        # A FIFO or a device is read to its end.
        source = source_of(fd, info.st_size, name, stat.S_ISREG(info.st_mode))
        return source
    except OSError as error:
        raise os_failure(f"cannot read {name}", error) from None
    finally:
        if source is None or not source.mapped:
            system.close_quietly(fd)


class Found(Source):
    """A document that a walk found: its contents, and the folder it was read in."""

    __slots__ = ("folder", "base", "info", "owned")

    def __init__(self, data: Data, fd: int, folder: Folder, base: str, info: os.stat_result, owned: bool) -> None:
        super().__init__(data, fd)
        self.folder = folder
        self.base = base  # its name in the folder
        self.info = info  # fstat's, as it was read
        self.owned = owned  # the folder is closed by done(), not with a batch

    def done(self) -> None:
        self.close()
        if self.owned:
            self.folder.close()


# How a found document is opened: never waiting on a FIFO or a device
# swapped in since the walk, and not through a link unless -L (True).
FOUND_FLAGS = {True: os.O_RDONLY | system.NO_BLOCK, False: os.O_RDONLY | system.NO_BLOCK | system.NO_FOLLOW}


def read_found(path: str, found_in: FoundIn, follow: bool, mapping: bool = False) -> Found:
    """The file the walk found at `path` in the folder it read, which must
    still be that folder, opened without following a link unless `follow`,
    and never waiting on a FIFO or a device swapped in since. The folder
    stays open until done(), or until the batch ends."""
    where, base = found_in.path, path[found_in.names_from :]
    batch = _batch
    try:
        if batch is None:
            folder = Folder(where)
        else:
            folder = batch.folders.get(where)  # type: ignore[assignment]
            if folder is None:
                folder = batch.folders[where] = Folder(where)
    except OSError as error:
        raise os_failure(f"cannot read {path}", error) from None
    try:
        if folder.identity() != found_in.identity:
            raise Failure(f"cannot read {path}: its folder was replaced after it was read")
        try:
            fd = folder.open(base, FOUND_FLAGS[follow])
        except OSError as error:
            raise os_failure(f"cannot read {path}", error) from None
        mapped = False
        try:
            info = os.fstat(fd)
            if not stat.S_ISREG(info.st_mode):
                raise Failure(f"cannot read {path}: not a regular file any more")
            data = contents_of(fd, info.st_size, path, mapping)
            mapped = data.__class__ is not bytes  # then fd stays open beside the mapping
        finally:
            if not mapped:
                system.close_quietly(fd)
    except BaseException:
        if batch is None:
            folder.close()
        raise
    if batch is not None:
        batch.files[batch.owner] = (info.st_dev, info.st_ino)
    return Found(data, fd if mapped else -1, folder, base, info, batch is None)


def names_stdout(name: str) -> bool:
    return name in STANDARD_OUTPUT_NAMES


def refuse_to_overwrite(output: str, inputs: Sequence[str]) -> None:
    if names_stdout(output):
        return
    for source in inputs:
        if source == STANDARD_STREAM:
            continue
        try:
            same = os.path.samefile(output, source)
        except OSError:
            continue  # one of them does not exist (yet)
        if same:
            raise Failure(
                f"refusing to overwrite the input {output}; --in-place replaces the document",
                USAGE,
            )


def write_file(name: str, data: Contents) -> None:
    """Put data into the file `name`: standard output for `-` and /dev/stdout."""
    if names_stdout(name):
        write_in_order(1, data, "standard output")
        return
    real = os.path.realpath(name)  # write through a symbolic link, not over it
    try:
        existing: Optional[os.stat_result] = os.stat(name)
    except FileNotFoundError:
        existing = None
    except OSError as error:  # a trailing slash on a file: Not a directory
        raise os_failure(f"cannot write {name}", error) from None
    if existing is None:
        if name.endswith("/"):
            # What cp says: the name asks for a folder, and there is none.
            raise Failure(f"cannot write {name}: Not a directory", kind="OSError", errno=20)
    elif stat.S_ISDIR(existing.st_mode):
        raise Failure(f"cannot write {name}: Is a directory", kind="OSError", errno=21)
    elif not stat.S_ISREG(existing.st_mode):
        write_into(name, data)
        return
    where, base = os.path.split(real)
    try:
        folder = Folder(where)
    except OSError as error:
        raise os_failure(f"cannot write {name}", error) from None
    with folder:
        if existing is not None:
            check_writable(name, folder, base, follow=True)
        replace(name, folder, base, data, existing)


def write_found(name: str, found: Found, data: Contents) -> None:
    """--in-place for a document a walk found: into the folder it was read
    from, over the name it had there, whatever that name is now."""
    check_writable(name, found.folder, found.base, follow=False)
    replace(name, found.folder, found.base, data, found.info)


def write_into(name: str, data: Contents) -> None:
    """A device node, a FIFO or a terminal: open it and write, never rename over it."""
    try:
        fd = system.open_file(name, os.O_WRONLY)
    except OSError as error:
        raise os_failure(f"cannot write {name}", error) from None
    try:
        write_in_order(fd, data, name)
    except BaseException:
        system.close_quietly(fd)
        raise
    try:
        system.close(fd)
    except OSError as error:
        raise os_failure(f"cannot write {name}", error) from None


def check_writable(name: str, folder: Folder, base: str, follow: bool) -> None:
    """Refuse a file that may not be written (read-only, immutable, on a
    read-only mount), as zip, cp and the shell's > do, rather than rename a new
    file over it. Opening it for writing asks the kernel, root's rights and all;
    it changes nothing."""
    flags = os.O_WRONLY | system.NO_BLOCK | (0 if follow else system.NO_FOLLOW)
    try:
        fd = folder.open(base, flags)
    except OSError as error:
        raise os_failure(f"cannot write {name}", error) from None
    system.close_quietly(fd)


def keep_owner_and_mode(fd: int, path: str, existing: os.stat_result) -> None:
    system.keep_owner(fd, existing)
    # After chown, which clears the set-user-ID and set-group-ID bits.
    system.set_mode(fd, path, stat.S_IMODE(existing.st_mode))


# A temporary file is named .NAME.vantrel-XXXXXXXX.tmp, NAME being the file it
# replaces and X a hexadecimal digit: a person, and the walk, know it as ours.
TEMPORARY_MARK = ".vantrel-"
TEMPORARY_SUFFIX = ".tmp"
_RANDOM = 8  # hexadecimal digits
_HEX = frozenset("0123456789abcdef")


def temporary_name(base: str) -> str:
    return f".{base}{TEMPORARY_MARK}{os.urandom(_RANDOM // 2).hex()}{TEMPORARY_SUFFIX}"


def is_temporary(name: str) -> bool:
    """Whether a file's name (its last part) is one that temporary_name makes."""
    tail = len(TEMPORARY_MARK) + _RANDOM + len(TEMPORARY_SUFFIX)
    return (
        len(name) > tail + 1
        and name[0] == "."
        and name.endswith(TEMPORARY_SUFFIX)
        and name[-tail:].startswith(TEMPORARY_MARK)
        and _HEX.issuperset(name[-_RANDOM - len(TEMPORARY_SUFFIX) : -len(TEMPORARY_SUFFIX)])
    )


def temporaries_of(folder: Folder, base: str) -> List[str]:
    """The temporary files in the folder that replace `base`, as temporary_name names them."""
    start = f".{base}{TEMPORARY_MARK}"
    try:
        names = os.listdir(folder.fd if folder.fd is not None else folder.path)
    except OSError:
        return []
    return [
        name
        for name in names
        if name.startswith(start) and is_temporary(name) and len(name) == len(start) + _RANDOM + len(TEMPORARY_SUFFIX)
    ]


def create_temporary(folder: Folder, base: str, mode: int) -> Tuple[str, int]:
    """A new file beside `base`, named .BASE.vantrel-RANDOM.tmp (see
    temporary_name), made with `mode` less the process's umask, as open()
    makes a file."""
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | system.NO_FOLLOW
    while True:
        temporary = temporary_name(base)
        try:
            return temporary, folder.open(temporary, flags, mode)
        except FileExistsError:
            continue


def remove_temporary(folder: Folder, temporary: str) -> None:
    """Remove a temporary file; one that cannot be removed is named, so that
    whoever reads standard error can."""
    try:
        folder.unlink(temporary)
    except FileNotFoundError:
        pass
    except OSError as error:
        where = os.path.join(folder.path, temporary)
        tell(f"{PROG}: warning: cannot remove the temporary file {shown(where)}: {error.strerror or error}")


class Pending(NamedTuple):
    """A new file, written and still open: its data is to be synced, then it
    is renamed over `base` in `folder`, a folder of its own (a duplicate)."""

    name: str  # the target as the user named it, for messages
    folder: Folder
    temporary: str
    base: str
    fd: int
    owner: int  # whom a failure is reported against: the caller's number for it


class Batch:
    """Writes made durable together: every new file's data synced, then every
    rename, then each folder synced once. A crash at any moment leaves each
    target whole, old or new, and perhaps a .NAME.vantrel-*.tmp beside it; a write is
    done, and said to be, once its rename is durable. A write outside a batch
    is a batch of its own."""

    def __init__(self) -> None:
        self.pending: List[Pending] = []
        self.owner = -1  # set by the caller before each document
        self.folders: Dict[str, Folder] = {}  # the folders documents were read in, by path
        self.files: Dict[int, Tuple[int, int]] = {}  # the device and inode of each found document read, by owner

    def __enter__(self) -> "Batch":
        global _batch
        _batch = self
        return self

    def __exit__(self, *exc: object) -> None:
        global _batch
        _batch = None
        self.commit(abandon=True)
        folders, self.folders = self.folders, {}
        for folder in folders.values():
            folder.close()

    def commit(self, abandon: bool = False) -> Dict[int, Failure]:
        """The writes that failed, by their owner; the others are done. With
        `abandon`, none is done: each new file is removed. An ending signal
        may interrupt the writes, but waits for the removals."""
        failures: Dict[int, Failure] = {}
        renamed: Set[int] = set()  # the indexes in pending
        try:
            if not abandon:
                complete(self.pending, failures, renamed)
        finally:
            self.let_go(renamed)
        return failures

    def let_go(self, renamed: Set[int]) -> None:
        """Remove every new file but those renamed, and close their folders.
        Each stays in `pending` until the ending signals are held back: one
        that unwinds the process before then leaves them there, for the
        batch's end to remove."""
        with system.EndingSignalsHeld():
            pending, self.pending = self.pending, []
            for index, each in enumerate(pending):
                if index in renamed:
                    each.folder.close()
                else:
                    # Not there when an interrupt landed just after the rename:
                    # the write is then done.
                    discard(each)

    def abandon(self, pending: Pending) -> None:
        """Remove one new file, and take it out of the batch once it is gone."""
        with system.EndingSignalsHeld():
            discard(pending)
            self.pending.remove(pending)


def discard(pending: Pending) -> None:
    if pending.fd >= 0:
        system.close_quietly(pending.fd)
    remove_temporary(pending.folder, pending.temporary)
    pending.folder.close()


def complete(pending: List[Pending], failures: Dict[int, Failure], renamed: Set[int]) -> None:
    """Sync the data of every new file and close it (Windows renames no open
    file), rename each that synced, then sync each folder that a rename went
    into, once. A worker that an ending signal stopped goes no further
    (check_stopped)."""
    for index, each in enumerate(pending):
        check_stopped()
        try:
            system.fsync(each.fd)
        except OSError as error:
            failures[each.owner] = os_failure(f"cannot write {each.name}", error)
        finally:
            pending[index] = each._replace(fd=-1)
            try:
                system.close(each.fd)  # where NFS reports a write that failed
            except OSError as error:
                failures.setdefault(each.owner, os_failure(f"cannot write {each.name}", error))
    for index, each in enumerate(pending):
        if each.owner in failures:
            continue
        check_stopped()
        try:
            each.folder.replace(each.temporary, each.base)
        except OSError as error:
            failures[each.owner] = os_failure(f"cannot write {each.name}", error)
            continue
        renamed.add(index)
    synced: Set[object] = set()
    for index in sorted(renamed):
        key = pending[index].folder.key()
        if key not in synced:
            synced.add(key)
            pending[index].folder.sync()


_batch: Optional[Batch] = None  # while the writes of several documents go together


def replace(name: str, folder: Folder, base: str, data: Contents, existing: Optional[os.stat_result]) -> None:
    # A new file gets what open() would have made it (0666 less the umask,
    # or the folder's default ACL), so the umask is never read; a replacement
    # starts private (0600) and takes the target's owner and mode.
    batch = _batch if _batch is not None else Batch()
    try:
        # The new file belongs to the batch from the moment it exists: an
        # ending signal that unwinds the command or a worker anywhere after
        # it, however soon (as the signals are let through again, here),
        # finds it there and removes it (Batch.let_go).
        held = system.hold_ending_signals()
        try:
            temporary, fd = create_temporary(folder, base, 0o666 if existing is None else 0o600)
            pending = Pending(name, folder.dup(), temporary, base, fd, batch.owner)
            batch.pending.append(pending)
        except OSError as error:
            raise os_failure(f"cannot write {name}", error) from None
        finally:
            system.release_signals(held)
        try:
            write_contents(fd, data, name, Place(folder, temporary, temporary_name(base)))
            if existing is not None:
                keep_owner_and_mode(fd, os.path.join(folder.path, temporary), existing)
            if _batch is not None:
                system.start_writeback(fd)  # so that the batch's fsyncs find it under way
        except (Failure, OSError) as error:
            # This document's failure alone: its new file goes, the batch goes on.
            batch.abandon(pending)
            if isinstance(error, OSError):
                raise os_failure(f"cannot write {name}", error) from None
            raise
        if batch is not _batch:
            for failure in batch.commit().values():
                raise failure
    except BaseException:
        if batch is not _batch:
            batch.commit(abandon=True)
        raise
