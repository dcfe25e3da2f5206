"""Makes this Linux interpreter's standard library look like Windows' to the code
it runs: the POSIX-only modules cannot be imported, and the names of os and
signal that Windows lacks are gone, before anything but the interpreter's own
start-up has imported them. Put on PYTHONPATH, it takes effect in every
interpreter started with that environment: pytest, the command and its workers.

What it cannot make Windows: sys.platform stays "linux" and os.name "posix", so
a branch on either still takes the POSIX side; os.path is still posixpath; the
system calls behind the names that remain are Linux's (a rename over an open
file succeeds, a path may hold a backslash); the stdlib's own POSIX internals
(os.fork and what multiprocessing and subprocess build on it) stay, since
without them nothing would start at all.
"""

import importlib.abc
import os
import signal
import sys

# Windows CPython has no such modules.
ABSENT_MODULES = {
    "fcntl",
    "termios",
    "pty",
    "tty",
    "resource",
    "grp",
    "pwd",
    "crypt",
    "nis",
    "spwd",
    "syslog",
    "ossaudiodev",
    "_curses",
    "curses",
    "readline",
}

# The os names that the code under test may reach and that Windows' os lacks
# (CPython 3.9-3.15; fchmod and lchmod came to Windows in 3.13).
ABSENT_OS = [
    "chown",
    "fchown",
    "lchown",
    "chroot",
    "fchdir",
    "getuid",
    "geteuid",
    "getgid",
    "getegid",
    "getgroups",
    "setgroups",
    "initgroups",
    "getgrouplist",
    "getresuid",
    "getresgid",
    "setuid",
    "seteuid",
    "setgid",
    "setegid",
    "setreuid",
    "setregid",
    "setresuid",
    "setresgid",
    "getpgid",
    "setpgid",
    "getpgrp",
    "setpgrp",
    "getsid",
    "setsid",
    "killpg",
    "tcgetpgrp",
    "tcsetpgrp",
    "ctermid",
    "ttyname",
    "openpty",
    "forkpty",
    "login_tty",
    "mkfifo",
    "mknod",
    "makedev",
    "major",
    "minor",
    "nice",
    "getpriority",
    "setpriority",
    "sync",
    "fdatasync",
    "statvfs",
    "fstatvfs",
    "pathconf",
    "fpathconf",
    "pathconf_names",
    "sysconf",
    "sysconf_names",
    "confstr",
    "confstr_names",
    "getloadavg",
    "uname",
    "sched_getaffinity",
    "sched_setaffinity",
    "sched_yield",
    "sched_param",
    "pread",
    "pwrite",
    "preadv",
    "pwritev",
    "sendfile",
    "readv",
    "writev",
    "posix_fadvise",
    "posix_fallocate",
    "lockf",
    "memfd_create",
    "eventfd",
    "splice",
    "copy_file_range",
    "getxattr",
    "setxattr",
    "listxattr",
    "removexattr",
    "pidfd_open",
    "unshare",
    "setns",
    "wait3",
    "wait4",
    "O_NOFOLLOW",
    "O_NONBLOCK",
    "O_NDELAY",
    "O_CLOEXEC",
    "O_DIRECTORY",
    "O_NOCTTY",
    "O_SYNC",
    "O_DSYNC",
    "O_RSYNC",
    "O_ASYNC",
    "O_DIRECT",
    "O_PATH",
    "O_NOATIME",
    "O_LARGEFILE",
    "O_FSYNC",
    "O_EXLOCK",
    "O_SHLOCK",
    "SEEK_DATA",
    "SEEK_HOLE",
]
if sys.version_info < (3, 13):
    ABSENT_OS += ["fchmod", "lchmod"]

# All that Windows' signal module has, by this machine's numbers but SIGBREAK; the rest goes.
WINDOWS_SIGNALS = {"SIGABRT": 6, "SIGFPE": 8, "SIGILL": 4, "SIGINT": 2, "SIGSEGV": 11, "SIGTERM": 15, "SIGBREAK": 21}
WINDOWS_SIGNAL_NAMES = {
    "NSIG",
    "SIG_DFL",
    "SIG_IGN",
    "CTRL_C_EVENT",
    "CTRL_BREAK_EVENT",
    "Handlers",
    "Signals",
    "default_int_handler",
    "getsignal",
    "raise_signal",
    "set_wakeup_fd",
    "signal",
    "strsignal",
    "valid_signals",
}


class _Absent(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path=None, target=None):
        if name in ABSENT_MODULES or name.split(".")[0] in ABSENT_MODULES:
            raise ModuleNotFoundError(f"No module named {name!r} (as on Windows)", name=name)
        return None


def _look_like_windows() -> None:
    for name in ABSENT_MODULES:
        sys.modules.pop(name, None)
    sys.meta_path.insert(0, _Absent())

    for name in ABSENT_OS:
        if hasattr(os, name):
            delattr(os, name)
    # os.process_cpu_count (3.13) calls the sched_getaffinity just removed;
    # Windows' counts the CPUs of the process by another call.
    if hasattr(os, "process_cpu_count"):
        os.process_cpu_count = os.cpu_count
    # Windows' os takes no folder descriptor and no effective ids anywhere.
    os.supports_dir_fd = set()
    os.supports_effective_ids = set()
    os.supports_fd = {f for f in os.supports_fd if f in (os.stat, os.truncate)}
    os.supports_follow_symlinks = {os.stat}

    import enum

    for name in list(vars(signal)):
        if not name.startswith("_") and name not in WINDOWS_SIGNAL_NAMES and name not in WINDOWS_SIGNALS:
            delattr(signal, name)
    # SIGBREAK and the console events, by their Windows numbers; a handler for
    # SIGBREAK here is one for Linux's signal 21, which nothing sends.
    signal.CTRL_C_EVENT, signal.CTRL_BREAK_EVENT = 0, 1
    signal.Signals = enum.IntEnum("Signals", WINDOWS_SIGNALS, module="signal")
    for name, number in WINDOWS_SIGNALS.items():
        setattr(signal, name, signal.Signals(number))

    # kill() of a process, which Windows has too (TerminateProcess), looks up
    # SIGKILL on POSIX: it keeps its number here.
    import multiprocessing.popen_fork
    import subprocess

    subprocess.Popen.kill = lambda self: self.send_signal(_SIGKILL)
    multiprocessing.popen_fork.Popen.kill = lambda self: self._send_signal(_SIGKILL)


_SIGKILL = signal.SIGKILL

_look_like_windows()
