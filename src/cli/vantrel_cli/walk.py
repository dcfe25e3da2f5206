"""Finding the documents of a run: those named, and with -r those in the
folders named, walked in name order by folder descriptors, however deep."""

from __future__ import annotations

import fnmatch
import operator
import os

from vantrel_cli import system
from vantrel_cli.documents import Document, FoundIn, found_document
from vantrel_cli.records import TYPE_CHECKING, NamedTuple
from vantrel_cli.status import Failure, os_failure
from vantrel_cli.streams import STANDARD_STREAM
from vantrel_cli.targets import is_temporary

if TYPE_CHECKING:
    from typing import Any, List, Optional, Sequence, Set, Tuple

    from vantrel_cli.identity import Identity


class Search(NamedTuple):
    recursive: bool = False
    follow_symlinks: bool = False
    include: Tuple[str, ...] = ()
    exclude: Tuple[str, ...] = ()


def matches(name: str, patterns: Sequence[str]) -> bool:
    return any(fnmatch.fnmatchcase(name, pattern) for pattern in patterns)


def wanted(name: str, search: Search) -> bool:
    if search.include and not matches(name, search.include):
        return False
    return not (search.exclude and matches(name, search.exclude))


def find(paths: Sequence[str], search: Search, shallow: bool = False) -> List[Any]:
    """The documents named, and with -r those found in the folders named, in
    the order given and, within a folder, by name. A shallow find leaves the
    folders inside those named to be walked later (see walk)."""
    found: List[Any] = []
    for path in paths:
        if search.recursive and path != STANDARD_STREAM and os.path.isdir(path):
            walk(path, search, set(), found, shallow)
        else:
            found.append(Document(path))  # whatever it is: reading it says what is wrong
    return found


by_name = operator.attrgetter("name")


def walk(folder: str, search: Search, visited: Set[Identity], found: List[Any], shallow: bool = False) -> None:
    """Appends the documents of the folder and of its folders to found, in
    name order, each folder's in its place: a list, not a generator, since a
    tree has thousands of them. A shallow walk leaves the folders in it to be
    walked later, each Unwalked in its place.

    The walk keeps its own stack of folders, as find does, however deep the
    tree: each folder is opened by its descriptor relative to the one it is
    in (not through a link, unless -L), so that no path is looked up whole
    and none is too long; the temporary files of a write are passed over."""
    levels = Levels()
    top = entered(levels, folder, None, search, visited, found)
    if top is None:
        return
    levels.push(top)
    while levels:
        level = levels.top()
        name = level.next_folder(search, found)
        if name is None:
            levels.pop()
            continue
        path = level.prefix + name
        if shallow:
            found.append(Unwalked(path=path, search=search, visited=visited))
            continue
        inner = entered(levels, path, name, search, visited, found)
        if not level.folders_left:
            levels.close(level)  # no other folder to open in it
        if inner is not None:
            levels.push(inner)


FILE, FOLDER = "file", "folder"


class Level:
    """A folder on the walk's stack: its entries, sorted and told apart while
    it was open, and its descriptor while folders in it are still to be opened."""

    __slots__ = ("prefix", "fd", "found_in", "entries", "place", "folders_left")

    def __init__(self, path: str, fd: Optional[int], identity: Identity, entries: List[Tuple[str, Any]]) -> None:
        # What each entry's path begins with: os.path.join(path, name) is prefix + name.
        self.prefix = os.path.join(path, "")
        self.fd = fd
        self.found_in = FoundIn(path, identity, len(self.prefix))  # its path and identity, for its documents too
        self.entries = entries  # (name, FILE, FOLDER or the Failure met telling it)
        self.place = 0
        self.folders_left = sum(1 for _, kind in entries if kind is FOLDER)

    def next_folder(self, search: Search, found: List[Any]) -> Optional[str]:
        """Appends the documents up to the next folder; that folder's name, or None at the end."""
        follow = search.follow_symlinks
        entries, prefix, found_in = self.entries, self.prefix, self.found_in
        place = self.place
        while place < len(entries):
            name, kind = entries[place]
            place += 1
            if kind is FILE:
                found.append(found_document(prefix + name, found_in, follow))
            elif kind is FOLDER:
                self.place = place
                self.folders_left -= 1
                return name
            else:
                found.append(Document(prefix + name, problem=kind))
        self.place = place
        return None


class Levels:
    """The walk's stack, with OPEN_FOLDERS of its folders held open at most:
    one that needs its descriptor again after it was closed is opened again
    by its path, and must still be the folder it was."""

    def __init__(self) -> None:
        self.levels: List[Level] = []
        self.opened = 0  # the levels that hold a descriptor
        self.lowest = 0  # none below this place holds one

    def __bool__(self) -> bool:
        return bool(self.levels)

    def top(self) -> Level:
        return self.levels[-1]

    def push(self, level: Level) -> None:
        self.levels.append(level)
        if level.fd is None:
            return
        self.opened += 1
        while self.opened > OPEN_FOLDERS:
            self.close(self.levels[self.lowest])
            self.lowest += 1

    def pop(self) -> None:
        self.close(self.levels.pop())
        self.lowest = min(self.lowest, len(self.levels))

    def close(self, level: Level) -> None:
        if level.fd is not None:
            os.close(level.fd)
            level.fd = None
            self.opened -= 1

    def descriptor(self, level: Level) -> int:
        """The descriptor of the level on top, opened again by its path if it was closed."""
        if level.fd is None:
            folder = level.found_in
            fd = system.open_folder(folder.path)
            info = os.fstat(fd)
            if (info.st_dev, info.st_ino) != folder.identity:
                os.close(fd)
                raise Failure(f"cannot read the folder {folder.path}: it was replaced while it was walked")
            level.fd = fd
            self.opened += 1
            self.lowest = min(self.lowest, len(self.levels) - 1)
        return level.fd


# Folders held open on the walk's stack at most: a tree deeper than this
# opens a folder again only to open a second folder in it.
OPEN_FOLDERS = 64


def entered(
    levels: Levels, path: str, name: Optional[str], search: Search, visited: Set[Identity], found: List[Any]
) -> Optional[Level]:
    """The folder at path, `name` in the folder on top of the stack (None for
    a folder named on the command line, which is followed if a link), opened
    and read; None if it was walked before (a link back up the tree, with -L)
    or cannot be read, which is then a document of its own."""
    follow = search.follow_symlinks
    try:
        try:
            if system.FOLDER_DESCRIPTORS:
                if name is None:
                    fd = system.open_folder(path)
                else:
                    fd = system.open_folder(name, follow, dir_fd=levels.descriptor(levels.top()))
                listed: Any = fd
            else:
                fd, listed = None, path  # Windows: a folder cannot be opened
            try:
                info = os.stat(listed)
                identity = (info.st_dev, info.st_ino)
                if identity in visited:
                    raise Walked
                visited.add(identity)
                with os.scandir(listed) as listing:
                    # Told apart while the folder is open: an entry of a listing
                    # by descriptor asks about a link through that descriptor.
                    entries = told_apart(path, sorted(listing, key=by_name), search)
            except BaseException:
                if fd is not None:
                    os.close(fd)
                raise
        except OSError as error:
            raise os_failure(f"cannot read the folder {path}", error) from None
    except Walked:
        return None
    except Failure as failure:
        found.append(Document(path, problem=failure))
        return None
    return Level(path, fd, identity, entries)


class Walked(Exception):
    """A folder walked before."""


def told_apart(folder: str, entries: List[os.DirEntry[str]], search: Search) -> List[Tuple[str, Any]]:
    """Each entry's name, and whether it is a document (FILE), a folder to
    walk (FOLDER) or what went wrong; what is neither is left out. Without -L
    a link is neither a file nor a folder here; FIFOs, devices and sockets
    never are."""
    follow = search.follow_symlinks
    filtered = bool(search.include or search.exclude)
    told: List[Tuple[str, Any]] = []
    for entry in entries:
        name = entry.name
        try:
            if entry.is_file(follow_symlinks=follow):
                # Every temporary name begins with a dot: most names are passed at the first test.
                if (not filtered or wanted(name, search)) and (name[0] != "." or not is_temporary(name)):
                    told.append((name, FILE))
            elif entry.is_dir(follow_symlinks=follow):
                if not (search.exclude and matches(name, search.exclude)):
                    told.append((name, FOLDER))
        except OSError as error:
            told.append((name, os_failure(f"cannot read {os.path.join(folder, name)}", error)))
    return told


class Unwalked(NamedTuple):
    """A folder of a tree whose documents a worker finds, in their place (see chunks.plan)."""

    path: str
    search: Search
    visited: Set[Identity]  # the folders walked before, shared: none of them is walked again


def walk_unwalked(folder: Unwalked) -> List[Document]:
    """The documents of a folder that a plan left to a worker (see chunks.plan)."""
    found: List[Document] = []
    walk(folder.path, folder.search, set(folder.visited), found)
    return found
