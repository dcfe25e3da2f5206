"""Where the outputs of a run go (--in-place, --output-dir), and the runs
refused before anything is written: an output that is an input, two
documents with one output, an output folder inside a folder walked."""

from __future__ import annotations

import os

from vantrel_cli.documents import document_of
from vantrel_cli.identity import identity
from vantrel_cli.records import TYPE_CHECKING
from vantrel_cli.status import USAGE, Failure
from vantrel_cli.streams import STANDARD_STREAM

if TYPE_CHECKING:
    from typing import Dict, Optional, Sequence, Tuple

    from vantrel_cli.documents import Document
    from vantrel_cli.identity import Identity


def quoted(name: str) -> str:
    return "'" + name.replace("'", "'\\''") + "'"


def refuse_output_inside(folder: str, paths: Sequence[str], recursive: bool) -> None:
    """--output-dir inside a folder that is walked: its outputs would be
    walked too, or the folder passed over. cp -r refuses it in these words."""
    if not recursive:
        return
    inside = os.path.realpath(folder)
    for path in paths:
        if path == STANDARD_STREAM or not os.path.isdir(path):
            continue
        walked = os.path.realpath(path)
        if inside == walked or inside.startswith(walked.rstrip(os.sep) + os.sep):
            raise Failure(f"cannot copy a directory, {quoted(path)}, into itself, {quoted(folder)}", USAGE)


def refuse_overwriting(
    documents: Sequence[Document], files: Optional[Sequence[Optional[Identity]]] = None
) -> Dict[str, Optional[Identity]]:
    """Before anything is written: no output is one of the inputs, and no two
    documents have one output, as cp refuses them. Returns the file each
    output names now, if any, by its name. `files`, where given, are the
    documents' files as identity.distinct found them, in their order."""
    placed = [d for d in documents if d.target is not None and not d.in_place and d.problem is None]
    before: Dict[str, Optional[Identity]] = {}
    if not placed:
        return before  # --in-place, or nothing written
    inputs: Dict[Tuple[int, int], str] = {}
    for place, document in enumerate(documents):
        if document.problem is None and document.path != STANDARD_STREAM:
            same = identity(document.path) if files is None else files[place]
            if same is not None:
                inputs.setdefault(same, document.path)
    targets: Dict[str, str] = {}
    for document in placed:
        target = str(document.target)
        written = before[target] = identity(target)
        over = inputs.get(written) if written is not None else None
        if over is not None:
            raise Failure(f"{quoted(over)} and {quoted(target)} are the same file", USAGE)
        earlier = targets.setdefault(os.path.normcase(os.path.abspath(target)), document.path)
        if earlier != document.path:
            raise Failure(f"will not overwrite just-created {quoted(target)} with {quoted(document.path)}", USAGE)
    return before


def mirrored(document: Document, folder: str, suffix: str = "") -> Document:
    """The document with its output at the same relative path under folder:
    `books/a.epub` goes to `folder/books/a.epub`, `/srv/a.epub` to
    `folder/srv/a.epub`, as tar stores names."""
    if document.problem is not None:
        return document
    if document.path == STANDARD_STREAM:
        problem = Failure("standard input has no name to place under --output-dir")
        return document._replace(problem=problem)
    relative = os.path.normpath(document.path).lstrip(os.sep)
    if relative == os.pardir or relative.startswith(os.pardir + os.sep):
        problem = Failure(f"cannot place {document.path} under {folder}: it lies outside the current folder")
        return document._replace(problem=problem)
    return document._replace(target=os.path.join(folder, relative) + suffix, make_folders=True)


def in_place(document: Document) -> Document:
    """The document with its output in its own place (--in-place)."""
    if document.path == STANDARD_STREAM:
        return document._replace(problem=Failure("--in-place needs a file, not standard input"))
    # _replace(target=path, in_place=True), by the fields: every document of the run is placed.
    path, _, _, make_folders, problem, found_in, follow = document
    return document_of((path, path, True, make_folders, problem, found_in, follow))
