"""Which file each document of a run names, so that each file is worked on
once, under the first name it has, however many names it was given."""

from __future__ import annotations

from vantrel_cli import system
from vantrel_cli.records import TYPE_CHECKING
from vantrel_cli.streams import STANDARD_STREAM

if TYPE_CHECKING:
    import os
    from typing import Any, List, Optional, Sequence, Set, Tuple

    from vantrel_cli.documents import Document

    Identity = Tuple[int, int]  # a file's device and inode


def identity(path: str) -> Optional[Identity]:
    return identity_of(stat_of(path))


def identity_of(info: Optional[os.stat_result]) -> Optional[Identity]:
    return None if info is None else (info.st_dev, info.st_ino)


def stat_of(path: str) -> Optional[os.stat_result]:
    try:
        return system.stat_name(path)
    except (OSError, ValueError):
        return None


def stat_of_document(document: Document) -> Optional[os.stat_result]:
    """What stat says of the file a document names, where it names one that can be found."""
    if document.problem is not None or document.path == STANDARD_STREAM:
        return None
    return stat_of(document.path)


def file_of(document: Document) -> Optional[Identity]:
    """The file a document names, where it names one that can be found."""
    return identity_of(stat_of_document(document))


def distinct(documents: Sequence[Document]) -> Tuple[List[Document], List[Optional[Identity]], List[int]]:
    """Each file once, however many times and by whatever names it was given
    (`a.zip ./a.zip`, a link, a folder walked twice): the first name it had;
    beside them, their files; and for the memory budget the sizes of those
    that were found usable, 0 where no file was found. One stat of each."""
    seen: Set[Identity] = set()
    kept: List[Document] = []
    files: List[Optional[Identity]] = []
    sizes: List[int] = []
    for document in documents:
        info = stat_of_document(document)
        file = identity_of(info)
        if not repeated(file, seen):
            kept.append(document)
            files.append(file)
            if document.problem is None:
                sizes.append(0 if info is None else info.st_size)
    return kept, files, sizes


def repeats(files: Tuple[Optional[Identity], ...], seen: Set[Identity]) -> Set[int]:
    """The places of the files seen before, in `seen` or earlier among these;
    all are seen from now on. Mostly none: then in a few set operations."""
    new: Set[Any] = set(files)
    new.discard(None)
    if len(new) == len(files) and seen.isdisjoint(new):
        seen |= new
        return set()
    return {place for place, file in enumerate(files) if repeated(file, seen)}


def repeated(file: Optional[Identity], seen: Set[Identity]) -> bool:
    """Whether a file was seen before; it is seen from now on."""
    if file is None:
        return False
    if file in seen:
        return True
    seen.add(file)
    return False
