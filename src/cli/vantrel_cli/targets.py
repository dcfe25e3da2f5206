"""Reading documents and writing new files the way cp, zip and sed -i do.

A regular file is only ever replaced whole: the new contents go to a temporary
file in the target's folder, which is synced and then renamed over the target,
and the folder is synced. The target keeps its mode and, where the process may
set them, its owner and group; a symbolic link is written through and kept.
The rename gives the target a new inode, so a hard link to the old file keeps
the old contents, as with `sed -i` and `zip`. A device node or a FIFO is
written into, as cp does. A target that the process may not write is refused.
"""

from __future__ import annotations

import os
import stat
from typing import Optional, Sequence

from vantrel_cli.status import USAGE, Failure, os_failure
from vantrel_cli.streams import STANDARD_OUTPUT_NAMES, STANDARD_STREAM, read_stdin, write_all, write_stdout

_UMASK = os.umask(0)
os.umask(_UMASK)


def read_input(name: str) -> bytes:
    """A whole file, or standard input for `-`."""
    if name == STANDARD_STREAM:
        return read_stdin()
    try:
        with open(name, "rb", buffering=0) as stream:
            return stream.read()
    except OSError as error:
        raise os_failure(f"cannot read {name}", error) from None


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


def write_file(name: str, data: bytes) -> None:
    """Put data into the file `name`: standard output for `-` and /dev/stdout."""
    if names_stdout(name):
        write_stdout(data)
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
    else:
        check_writable(name, real)
    replace(name, real, data, existing)


def write_into(name: str, data: bytes) -> None:
    """A device node, a FIFO or a terminal: open it and write, never rename over it."""
    try:
        fd = os.open(name, os.O_WRONLY)
    except OSError as error:
        raise os_failure(f"cannot write {name}", error) from None
    try:
        write_all(fd, data, name)
    finally:
        os.close(fd)


def check_writable(name: str, real: str) -> None:
    """Refuse a file that may not be written (read-only, immutable, on a
    read-only mount), as zip, cp and the shell's > do, rather than rename a new
    file over it. Opening it for writing asks the kernel, root's rights and all;
    it changes nothing."""
    try:
        fd = os.open(real, os.O_WRONLY | os.O_NONBLOCK)
    except OSError as error:
        raise os_failure(f"cannot write {name}", error) from None
    os.close(fd)


def keep_owner_and_mode(fd: int, existing: Optional[os.stat_result]) -> None:
    if existing is None:
        os.fchmod(fd, 0o666 & ~_UMASK)  # what open() would have made
        return
    try:
        os.fchown(fd, existing.st_uid, existing.st_gid)
    except PermissionError:
        try:  # the owner may still give it the group, when a member of it
            os.fchown(fd, -1, existing.st_gid)
        except PermissionError:
            pass
    # After chown, which clears the set-user-ID and set-group-ID bits.
    os.fchmod(fd, stat.S_IMODE(existing.st_mode))


def replace(name: str, real: str, data: bytes, existing: Optional[os.stat_result]) -> None:
    import tempfile  # only where a file is written

    folder, base = os.path.split(real)
    try:
        fd, temporary = tempfile.mkstemp(dir=folder, prefix=f".{base}.", suffix=".tmp")
    except OSError as error:
        raise os_failure(f"cannot write {name}", error) from None
    try:
        try:
            write_all(fd, data, name)
            keep_owner_and_mode(fd, existing)
            os.fsync(fd)
        finally:
            os.close(fd)
        os.replace(temporary, real)
    except BaseException as error:
        # An interrupt that lands just after the rename finds no temporary
        # file: the write is then done, and the interrupt goes on as it is.
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        if isinstance(error, OSError):
            raise os_failure(f"cannot write {name}", error) from None
        raise
    sync_folder(folder)


def sync_folder(folder: str) -> None:
    """Make the rename itself durable; some file systems cannot sync a folder."""
    try:
        fd = os.open(folder, os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)
