"""What the command asks of the operating system that POSIX and Windows give
differently: the one place that looks for POSIX-only calls. Nothing here runs
a POSIX-only call at import; each is looked up by name when it is used.

On Windows: the signals that end a run are SIGINT and SIGBREAK (Ctrl+C and
Ctrl+Break); files have no owner to keep and only a read-only bit for a mode;
a folder cannot be opened, so a file is found, replaced and removed by its
path, and the rename (os.replace, atomic on NTFS too) is durable when the file
system says so; there are no FIFOs or device nodes among the documents."""

from __future__ import annotations

import errno
import os
import signal
import stat
import sys

from vantrel_cli.records import TYPE_CHECKING

if TYPE_CHECKING:
    from typing import Any, Callable, List, NoReturn, Optional, Tuple, TypeVar

    from typing_extensions import Buffer

    Result = TypeVar("Result")

# Each difference is looked for by what the platform has, not by its name.
# POSIX signals pass between processes; Windows has console events alone.
SIGNALS_BETWEEN_PROCESSES = hasattr(signal, "SIGKILL")

# The signals that end a run and that a worker takes on from the command:
# SIGHUP where there is one, SIGBREAK on Windows.
ENDING_SIGNALS: Tuple[int, ...] = tuple(
    getattr(signal, name) for name in ("SIGINT", "SIGTERM", "SIGHUP", "SIGBREAK") if hasattr(signal, name)
)

# Opening a found file must neither follow a link swapped in after the walk
# nor wait on a FIFO; where the platform cannot say so, the type is still
# checked on what was opened.
NO_FOLLOW = getattr(os, "O_NOFOLLOW", 0)
NO_BLOCK = getattr(os, "O_NONBLOCK", 0)
BINARY = getattr(os, "O_BINARY", 0)
DIRECTORY = getattr(os, "O_DIRECTORY", 0)

# A folder opened once, and its files opened, renamed and removed relative to
# it: no second lookup of its path can land somewhere else.
FOLDER_DESCRIPTORS = {os.open, os.rename, os.unlink, os.stat} <= os.supports_dir_fd and os.scandir in os.supports_fd

# A name longer than this many bytes is opened a part at a time: no part of it
# reaches PATH_MAX (4,096 on Linux, 1,024 on macOS and the BSDs).
NAME_PART = 1000


def open_folder(
    name: str, follow: bool = True, dir_fd: Optional[int] = None, opener: Callable[..., int] = os.open
) -> int:
    """The folder's descriptor, opened relative to dir_fd, and not through
    a link in its last place unless `follow`. A name longer than the system
    takes in one call is opened a part at a time, each relative to the one
    before, as find reaches a folder however deep it lies. The walk opens
    what it lists with os.open; a folder that files are written in is opened
    through `calls` (Folder)."""
    flags = os.O_RDONLY | DIRECTORY | (0 if follow else NO_FOLLOW)
    try:
        return opener(name, flags, dir_fd=dir_fd)
    except OSError as error:
        if error.errno != errno.ENAMETOOLONG:
            raise
    *leading, last = name_parts(name)
    fd = dir_fd
    owned = False  # fd is a part opened here, to be closed here
    try:
        for part in leading:
            inner = opener(part, os.O_RDONLY | DIRECTORY, dir_fd=fd)
            if owned:
                os.close(fd)  # type: ignore[arg-type]
            fd, owned = inner, True
        return opener(last, flags, dir_fd=fd)
    finally:
        if owned:
            os.close(fd)  # type: ignore[arg-type]


def name_parts(name: str) -> List[str]:
    """The name cut between its folders into parts of at most NAME_PART
    bytes where it can be (a single name longer than that stays whole)."""
    parts: List[str] = []
    current: List[str] = [""] if name.startswith(os.sep) else []  # joined, a leading separator
    size = 0
    for each in name.split(os.sep):
        if not each:
            continue
        length = len(os.fsencode(each)) + 1
        if size and size + length > NAME_PART:
            parts.append(os.sep.join(current))
            current, size = [], 0
        current.append(each)
        size += length
    parts.append(os.sep.join(current) or (os.sep if name.startswith(os.sep) else os.curdir))
    return parts


def stat_name(path: str) -> os.stat_result:
    """os.stat of the file at path, followed if a link, also where the path
    is longer than the system takes in one call: then relative to its folder,
    opened a part at a time."""
    try:
        return os.stat(path)
    except OSError as error:
        if error.errno != errno.ENAMETOOLONG or not FOLDER_DESCRIPTORS:
            raise
    folder, base = os.path.split(path)
    fd = open_folder(folder or os.curdir)
    try:
        return os.stat(base or os.curdir, dir_fd=fd)
    finally:
        os.close(fd)


# Workers are forked, and inherit what they work on, where a process may fork
# without exec: not on Windows, which cannot, nor on macOS, whose system
# libraries may not survive it (multiprocessing spawns there too); elsewhere
# the command's workers are spawned by multiprocessing.
# The test suite takes the second path on Linux too, with
# VANTREL_TEST_SPAWNED_WORKERS=1: workers spawned as on macOS.
SPAWNED_FOR_TESTS = os.environ.get("VANTREL_TEST_SPAWNED_WORKERS") == "1"
FORKS_WORKERS = hasattr(os, "fork") and SIGNALS_BETWEEN_PROCESSES and sys.platform != "darwin" and not SPAWNED_FOR_TESTS


# The calls that touch the files the command reads and writes, each looked up
# here when it is made: a test's own process can make any of them fail in turn
# (a short write, EINTR, ENOSPC, EIO) without patching os for anyone else.
# What the rest of the command calls are the functions below, which carry on
# after EINTR as Python's own calls do (PEP 475) whatever raised it.
class Calls:
    open = staticmethod(os.open)
    write = staticmethod(os.write)
    fsync = staticmethod(os.fsync)
    replace = staticmethod(os.replace)
    unlink = staticmethod(os.unlink)
    close = staticmethod(os.close)
    sync_folder = staticmethod(os.fsync)
    # Writing a new document as the kept prefix of the old one and a tail
    # (vantrel_cli.copying): a clone of the file where the file system makes
    # one, else a copy in the kernel (Linux), else writes from the map.
    clone = staticmethod(lambda fd, source: _clone(fd, source))
    # macOS clones by name, into a new file: fclonefileat(source, folder, name).
    clone_at = staticmethod(lambda source, dir_fd, name: _clone_at(source, dir_fd, name))
    dup2 = staticmethod(os.dup2)
    chmod = staticmethod(lambda fd, mode: os.fchmod(fd, mode))
    copy_file_range = staticmethod(lambda *args: os.copy_file_range(*args))
    seek = staticmethod(os.lseek)
    truncate = staticmethod(os.ftruncate)
    advise = staticmethod(lambda *args: os.posix_fadvise(*args))
    # The pool's own pipes to its workers, apart from the documents' calls:
    # forked, a pipe's descriptor (vantrel_cli.forked); spawned, a
    # multiprocessing connection and its whole messages (vantrel_cli.spawned).
    pipe_write = staticmethod(os.write)
    pipe_read = staticmethod(os.read)
    send_bytes = staticmethod(lambda connection, data: connection.send_bytes(data))
    recv_bytes = staticmethod(lambda connection: connection.recv_bytes())


# ioctl(FICLONE): the file `fd` shares every block of `source` (Linux XFS,
# Btrfs, bcachefs; OCFS2). Elsewhere EOPNOTSUPP, and the copy is made otherwise.
FICLONE = 0x40049409


def _clone(fd: int, source: int) -> None:
    if not sys.platform.startswith("linux"):
        raise OSError(errno.EOPNOTSUPP, os.strerror(errno.EOPNOTSUPP))
    import fcntl

    fcntl.ioctl(fd, FICLONE, source)


# fclonefileat(2) (APFS, macOS 10.12 and later): a new file `name` in the
# folder `dir_fd` that shares every block of `source`, with the source's mode
# less its set-ID bits, and its extended attributes and flags. Not through a
# link at `name`; owned as open() would make it, root's clone too. Elsewhere
# ENOTSUP, and the copy is made otherwise.
CLONES_BY_NAME = sys.platform == "darwin"
CLONE_NOFOLLOW = 0x0001
CLONE_NOOWNERCOPY = 0x0002
_fclonefileat: Optional[Callable[..., int]] = None


def _clone_at(source: int, dir_fd: int, name: str) -> None:
    global _fclonefileat
    if _fclonefileat is None:
        if sys.platform != "darwin":
            raise OSError(errno.ENOTSUP, os.strerror(errno.ENOTSUP))
        import ctypes

        function = getattr(ctypes.CDLL("/usr/lib/libSystem.B.dylib", use_errno=True), "fclonefileat", None)
        if function is None:
            raise OSError(errno.ENOTSUP, os.strerror(errno.ENOTSUP))
        function.argtypes = (ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.c_uint32)
        function.restype = ctypes.c_int
        _fclonefileat = function
    if _fclonefileat(source, dir_fd, os.fsencode(name), CLONE_NOFOLLOW | CLONE_NOOWNERCOPY) != 0:
        import ctypes

        code = ctypes.get_errno()
        raise OSError(code, os.strerror(code))


calls = Calls()


def again_after_eintr(call: Callable[..., Result], *args: Any, **kwargs: Any) -> Result:
    """call(*args, **kwargs), made again for as long as EINTR interrupts it."""
    while True:
        try:
            return call(*args, **kwargs)
        except InterruptedError:
            continue


def open_file(path: str, flags: int, mode: int = 0o777, dir_fd: Optional[int] = None) -> int:
    return again_after_eintr(calls.open, path, flags, mode, dir_fd=dir_fd)


def write(fd: int, data: Buffer) -> int:
    return again_after_eintr(calls.write, fd, data)


def fsync(fd: int) -> None:
    again_after_eintr(calls.fsync, fd)


def write_pipe(fd: int, data: bytes) -> None:
    """All of `data` into a pipe, carrying on after a short write."""
    view = memoryview(data)
    while view:
        try:
            view = view[calls.pipe_write(fd, view) :]
        except InterruptedError:
            continue


def read_pipe(fd: int, size: int) -> bytes:
    return again_after_eintr(calls.pipe_read, fd, size)


def send_message(connection: Any, data: bytes) -> None:
    again_after_eintr(calls.send_bytes, connection, data)


def receive_message(connection: Any) -> bytes:
    return again_after_eintr(calls.recv_bytes, connection)  # type: ignore[no-any-return]


def close(fd: int) -> None:
    """Close a descriptor; EINTR leaves it closed (Linux, and POSIX.1-2024),
    so it is never closed again, where another thread's file may have its number."""
    try:
        calls.close(fd)
    except InterruptedError:
        pass


def close_quietly(fd: int) -> None:
    """Close a descriptor whose data no longer matters (a file read, a folder);
    EINTR, an OSError too, leaves it closed as in close()."""
    try:
        calls.close(fd)
    except OSError:
        pass


# A closed pipe ends the command as SIGPIPE would; Windows has no SIGPIPE,
# and the command then ends with the status a shell shows for it.
BROKEN_PIPE = getattr(signal, "SIGPIPE", 13)


def send(pid: int, signum: int) -> None:
    """Pass a signal on to a worker. On Windows os.kill ends the worker
    (TerminateProcess), with the signal's number as its exit status."""
    try:
        os.kill(pid, signum)
    except OSError:
        pass


def die_by(signum: int) -> NoReturn:
    """End the process by the signal itself, so that a shell or xargs sees
    what ended it (130 for SIGINT, 141 for SIGPIPE, 143 for SIGTERM). Windows has no such end: the exit status is 128 + signum,
    what a POSIX shell shows."""
    if SIGNALS_BETWEEN_PROCESSES:
        signal.signal(signum, signal.SIG_DFL)
        if sys.platform != "win32" and hasattr(signal, "pthread_sigmask"):
            signal.pthread_sigmask(signal.SIG_UNBLOCK, {signum})
        os.kill(os.getpid(), signum)
    os._exit(128 + signum)  # not reached on POSIX unless the signal is held back somehow


def hold_ending_signals() -> object:
    """Hold back the ending signals while workers are forked, so that one
    reaches a new worker only once it has its own handlers; returns what
    release_signals takes."""
    if not hasattr(signal, "pthread_sigmask"):
        return None
    return signal.pthread_sigmask(signal.SIG_BLOCK, ENDING_SIGNALS)


def unblock_ending_signals() -> None:
    """In a new worker: a spawned one inherits the signals the command held back as it started it."""
    if hasattr(signal, "pthread_sigmask"):
        signal.pthread_sigmask(signal.SIG_UNBLOCK, ENDING_SIGNALS)


_held_for_good = False


def hold_ending_signals_for_good() -> None:
    """Hold back the ending signals until the process dies of one (die_by):
    no release_signals lets them through again."""
    global _held_for_good
    _held_for_good = True
    hold_ending_signals()


def release_signals(held: object) -> None:
    """Deliver what was held back since hold_ending_signals."""
    if held is not None and not _held_for_good:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)  # type: ignore[arg-type]


class EndingSignalsHeld:
    """The ending signals held back through the with statement, then let
    through. Python runs the handler of a signal that came just before as
    the signals are held back, and what it raises is raised from the hold:
    the body still runs, the signals held back from then on, and that
    exception goes on after it. What must happen before an ending signal
    unwinds the process (removing its temporary files) goes in the body."""

    def __enter__(self) -> None:
        self.held: object = None
        self.raised: Optional[BaseException] = None
        try:
            self.held = hold_ending_signals()
        except BaseException as error:  # the process is ending of it
            self.raised = error
            try:  # held back from here, also where the handler ran before the hold
                hold_ending_signals()
            except BaseException:
                pass  # another ending signal, while the process ends of the first

    def __exit__(self, kind: object, value: object, traceback: object) -> None:
        release_signals(self.held)
        raised, self.raised = self.raised, None
        if raised is not None and value is None:
            raise raised


def keep_owner(fd: int, info: os.stat_result) -> None:
    """Give the file the owner and group of `info`, or the group alone where
    the process may give it that, or leave them."""
    if not hasattr(os, "fchown"):
        return  # Windows: no owner to keep
    try:
        os.fchown(fd, info.st_uid, info.st_gid)
    except PermissionError:
        try:  # the owner may still give it the group, when a member of it
            os.fchown(fd, -1, info.st_gid)
        except PermissionError:
            pass


def set_mode(fd: int, path: str, mode: int) -> None:
    """The file's permission bits; `path` serves where there is no fchmod
    (Windows before Python 3.13)."""
    if hasattr(os, "fchmod"):
        os.fchmod(fd, mode)
    else:
        os.chmod(path, stat.S_IMODE(mode))


class Folder:
    """A folder that files are opened, replaced and removed in."""

    def __init__(self, path: str) -> None:
        self.path = path or os.curdir
        self.fd: Optional[int] = None
        self._identity: Optional[Tuple[int, int]] = None
        if FOLDER_DESCRIPTORS:
            try:
                self.fd = open_folder(self.path, opener=open_file)
            except PermissionError:
                pass  # a folder that may be written but not read (-wx): by its path, as on Windows

    def dup(self) -> "Folder":
        """The same folder, open a second time, to be closed on its own."""
        other = Folder.__new__(Folder)
        other.path = self.path
        other.fd = os.dup(self.fd) if self.fd is not None else None
        other._identity = self._identity
        return other

    def key(self) -> object:
        """The same for the same folder, however it was opened."""
        return self.identity() if self.fd is not None else os.path.abspath(self.path)

    def identity(self) -> Tuple[int, int]:
        """Its device and inode; by its path where it cannot be opened."""
        if self.fd is None:
            info = os.stat(self.path)
            return info.st_dev, info.st_ino
        if self._identity is None:
            info = os.fstat(self.fd)
            self._identity = (info.st_dev, info.st_ino)
        return self._identity

    def name(self, base: str) -> str:
        """What a path-based call takes for the file `base`."""
        return base if self.fd is not None else os.path.join(self.path, base)

    def open(self, base: str, flags: int, mode: int = 0o777) -> int:
        # self.name(base), in line: every document a walk finds is opened here.
        name = base if self.fd is not None else os.path.join(self.path, base)
        return again_after_eintr(calls.open, name, flags | BINARY, mode, dir_fd=self.fd)

    def replace(self, source: str, target: str) -> None:
        again_after_eintr(calls.replace, self.name(source), self.name(target), src_dir_fd=self.fd, dst_dir_fd=self.fd)

    def unlink(self, base: str) -> None:
        again_after_eintr(calls.unlink, self.name(base), dir_fd=self.fd)

    def sync(self) -> None:
        """Make renames in it durable; some file systems cannot sync a folder,
        and Windows cannot open one."""
        fd = self.fd
        if fd is None:
            return
        try:
            again_after_eintr(calls.sync_folder, fd)
        except OSError:
            pass

    def close(self) -> None:
        if self.fd is not None:
            fd, self.fd = self.fd, None
            close_quietly(fd)

    def __enter__(self) -> "Folder":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


def start_writeback(fd: int, offset: int = 0, length: int = 0) -> None:
    """Start writing the file's data out now (`length` bytes from `offset`,
    or all of it), without waiting for it, so that an fsync later finds it
    under way: on Linux POSIX_FADV_DONTNEED starts the writeback (and the
    pages written before then leave the cache). Elsewhere nothing; the fsync
    does it all. Only a hint: a failure changes nothing that is written."""
    if sys.platform.startswith("linux") and hasattr(os, "posix_fadvise"):
        try:
            calls.advise(fd, offset, length, os.POSIX_FADV_DONTNEED)
        except OSError:
            pass
