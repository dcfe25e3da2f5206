"""The command, run with one fault injected into the calls it makes through
its system seam (vantrel_cli.system.calls): `python faults.py ARGS...` runs
`vantrel ARGS...` with the fault that $VANTREL_FAULT names:

    count                   note each call, KIND PID SIDE a line (SIDE:
                            command or worker), in $VANTREL_FAULT_LOG
    KIND:K:short|EINTR|ENOSPC|EIO|EPIPE|EXDEV|EOPNOTSUPP|ENOTSUP|EEXIST|EACCES[:command|worker]
                            the K-th call of KIND in each process fails so,
                            or only in the command or in each worker
                            (short: a write or a kernel copy of half the
                            bytes asked for, a read of half; a message on a
                            connection half sent, or the first half of its
                            length received, and then EIO; EXDEV and
                            EOPNOTSUPP: a clone or a kernel copy that these
                            files cannot have)
    KIND:K:SIGNAL:group|command|worker|callback
                            at the first K-th call of KIND in any process, the
                            signal goes to the process group, to the command
                            alone, or to the worker that made the call; with
                            callback, the worker sends it to itself inside a
                            weakref callback, where Python ignores what the
                            handler raises (an import's module lock has one)
    clone:by-name           the clone made as macOS makes it, by name
                            (system.CLONES_BY_NAME), with a stand-in for
                            fclonefileat: FICLONE where the file system
                            clones, else a copy; before any fault of its calls
    semaphore:slow          each of multiprocessing's semaphores is forgotten
                            by its resource tracker a while after it is
                            unlinked, in whatever thread lets go of it last

Several are separated by `;`; two of one kind each count every call of it
(write:1:short;write:2:SIGTERM:group). KIND is one of open, write, fsync, replace, unlink, close, sync_folder,
clone, copy_file_range, seek, truncate, advise, clone_at, dup2, chmod, and of
the workers' pipes: pipe_write and pipe_read (forked: the command's chunk
numbers and a worker's replies), send_bytes and recv_bytes (spawned, on
connections). Only this process and its workers are touched: os is left as
it is. The faults are set up at import, so that a spawned worker, which
imports this file as its main module, has them too."""

from __future__ import annotations

import errno
import os
import signal
import sys
import time
import weakref

from vantrel_cli import system

KINDS = (
    "open",
    "write",
    "fsync",
    "replace",
    "unlink",
    "close",
    "sync_folder",
    "clone",
    "copy_file_range",
    "seek",
    "truncate",
    "advise",
    "clone_at",
    "dup2",
    "chmod",
    "pipe_write",
    "pipe_read",
    "send_bytes",
    "recv_bytes",
)
ERRORS = {
    name: getattr(errno, name)
    for name in ("EINTR", "ENOSPC", "EIO", "EPIPE", "EXDEV", "EOPNOTSUPP", "ENOTSUP", "EEXIST", "EACCES")
}
COMMAND = "VANTREL_FAULT_COMMAND"  # the command's process id, for its spawned workers


def side() -> str:
    return "command" if os.getpid() == int(os.environ.get(COMMAND, "0")) else "worker"


def log(kind: str) -> None:
    fd = os.open(os.environ["VANTREL_FAULT_LOG"], os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
    os.write(fd, f"{kind} {os.getpid()} {side()}\n".encode())
    os.close(fd)


def first_anywhere() -> bool:
    """True in the one process that gets there first: a signal is sent once."""
    try:
        os.close(os.open(os.environ["VANTREL_FAULT_LOG"], os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600))
    except FileExistsError:
        return False
    return True


def signal_now(signum: int, whom: str) -> None:
    if whom == "group":
        os.killpg(0, signum)
    elif whom == "command":
        os.kill(int(os.environ[COMMAND]), signum)
    elif os.getpid() == int(os.environ[COMMAND]):
        pass
    elif whom == "callback":
        in_a_callback(lambda: os.kill(os.getpid(), signum))
    else:
        os.kill(os.getpid(), signum)


class Dropped:
    pass


def in_a_callback(call) -> None:
    """call() inside the callback of a weakref to an object let go of, and
    some bytecode after it, where the signal's handler then runs."""

    def callback(ref):
        call()
        for _ in range(100):
            pass

    dropped = Dropped()
    ref = weakref.ref(dropped, callback)
    del dropped
    assert ref() is None


def slow_semaphores() -> None:
    from multiprocessing import resource_tracker, synchronize

    def cleanup(name):
        synchronize.sem_unlink(name)
        time.sleep(0.3)
        resource_tracker.unregister(name, "semaphore")

    synchronize.SemLock._cleanup = staticmethod(cleanup)


def clone_by_name() -> None:
    """fclonefileat as macOS has it, on Linux: a new file at `name`, never
    through a link, with the source's mode less its set-ID bits, sharing the
    source's blocks where the file system clones (FICLONE), else a copy."""
    import fcntl
    import stat

    def clone_at(source: int, dir_fd: int, name: str) -> None:
        info = os.fstat(source)
        fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0, dir_fd=dir_fd)
        try:
            os.fchmod(fd, stat.S_IMODE(info.st_mode) & ~(stat.S_ISUID | stat.S_ISGID))
            try:
                fcntl.ioctl(fd, system.FICLONE, source)
            except OSError:
                done = 0
                while done < info.st_size:
                    done += os.copy_file_range(source, fd, info.st_size - done, done, done)
        except BaseException:
            os.unlink(name, dir_fd=dir_fd)
            raise
        finally:
            os.close(fd)

    system.CLONES_BY_NAME = True
    system.calls.clone_at = clone_at


def cut_short(kind: str, real, args):
    """The call made short: half the bytes written or read; half a message
    sent or received on a connection, and then a failure."""
    if kind in ("write", "pipe_write"):
        fd, data = args
        return real(fd, memoryview(data)[: max(1, len(data) // 2)])
    if kind == "pipe_read":
        fd, size = args
        return real(fd, max(1, size // 2))
    if kind == "copy_file_range":
        source, fd, count, *offsets = args
        return real(source, fd, max(1, count // 2), *offsets)
    if kind == "send_bytes":
        # The connection's own framing: the length, big-endian, then the bytes.
        connection, data = args
        framed = len(data).to_bytes(4, "big") + bytes(data)
        os.write(connection.fileno(), framed[: len(framed) // 2])
    elif kind == "recv_bytes":
        os.read(args[0].fileno(), 2)  # half its length
    else:
        raise ValueError(f"no short {kind}")
    raise OSError(errno.EIO, os.strerror(errno.EIO))


def injected(kind: str, real, plan: list[str]):
    counted = {"calls": 0}
    where = plan[3] if len(plan) > 3 and not plan[2].startswith("SIG") else None

    def call(*args, **kwargs):
        if plan == ["count"]:
            log(kind)
            return real(*args, **kwargs)
        if where is not None and side() != where:
            return real(*args, **kwargs)
        counted["calls"] += 1
        if counted["calls"] != int(plan[1]):
            return real(*args, **kwargs)
        fault = plan[2]
        if fault.startswith("SIG"):
            if first_anywhere():
                signal_now(getattr(signal, fault), plan[3])
            return real(*args, **kwargs)
        if fault == "short":
            return cut_short(kind, real, args)
        if kind == "write" and fault != "EINTR" and args[0] <= 2:
            return real(*args, **kwargs)  # standard output and error fail in tests of their own
        if kind == "close":
            real(*args, **kwargs)  # closed, whatever close says (Linux)
        code = ERRORS[fault]
        raise OSError(code, os.strerror(code))

    return call


def install(plan: list[str]) -> None:
    if plan == ["semaphore", "slow"]:
        slow_semaphores()
        return
    if plan == ["clone", "by-name"]:
        clone_by_name()
        return
    kinds = KINDS if plan == ["count"] else (plan[0],)
    for kind in kinds:
        setattr(system.calls, kind, injected(kind, getattr(system.calls, kind), plan))


for each in os.environ["VANTREL_FAULT"].split(";"):  # several faults, each wrapping the ones before
    install(each.split(":"))

if __name__ == "__main__":
    os.environ[COMMAND] = str(os.getpid())
    import vantrel_cli

    sys.exit(vantrel_cli.main(sys.argv[1:]))
