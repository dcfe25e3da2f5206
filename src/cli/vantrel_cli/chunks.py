"""A run's documents in chunks, the unit a worker is handed: in their order,
or planned, the folders below the top of each tree left to the workers."""

from __future__ import annotations

from vantrel_cli.records import TYPE_CHECKING
from vantrel_cli.walk import Unwalked, find, walk, walk_unwalked

if TYPE_CHECKING:
    from typing import Any, List, Sequence

    from vantrel_cli.documents import Document
    from vantrel_cli.walk import Search


CHUNK = 64  # documents at most
CHUNKS_PER_WORKER = 8  # at least, where there are documents enough: all stay busy to the end
# Fewer for a plan: each level it walks further is walked in the command, by
# itself, while the workers wait, and a folder left to one is mostly larger
# than a chunk anyway.
PLANNED_PER_WORKER = 4


def chunked(documents: Sequence[Document], jobs: int) -> List[Sequence[Document]]:
    """The documents in chunks in their order: small enough to keep every
    worker busy to the end, large enough that passing them costs little
    beside the work."""
    return pieces(documents, max(1, min(CHUNK, len(documents) // (jobs * CHUNKS_PER_WORKER))))


def pieces(documents: Sequence[Document], size: int) -> List[Sequence[Document]]:
    return [documents[start : start + size] for start in range(0, len(documents), size)]


def plan(paths: Sequence[str], search: Search, jobs: int) -> List[Sequence[Any]]:
    """The chunks of find()'s documents for workers, the folders
    below the top of each tree left to them to walk (Unwalked, a chunk of
    its own), so that the walk is shared among them: the command walks a
    level at a time only until there are enough chunks for every worker."""
    found = find(paths, search, shallow=True)
    level = 0
    while True:
        if not any(isinstance(item, Unwalked) for item in found):
            return chunked(found, jobs)
        chunks = unwalked_apart(found)
        if len(chunks) >= jobs * PLANNED_PER_WORKER or level == PLANNED_LEVELS:
            return chunks
        deeper: List[Any] = []
        for item in found:
            if isinstance(item, Unwalked):
                walk(item.path, search, item.visited, deeper, shallow=True)
            else:
                deeper.append(item)
        found = deeper
        level += 1


# The levels a plan walks at most: a tree that grows no wider below its top
# (a chain of folders) is left to the workers from there.
PLANNED_LEVELS = 8


def unwalked_apart(found: List[Any]) -> List[Sequence[Any]]:
    """The documents in chunks of CHUNK in their order, and each Unwalked in a chunk of its own."""
    chunks: List[Sequence[Any]] = []
    documents: List[Document] = []
    for item in found:
        if isinstance(item, Unwalked):
            chunks += pieces(documents, CHUNK)
            chunks.append([item])
            documents = []
        else:
            documents.append(item)
    return chunks + pieces(documents, CHUNK)


def unfolded(chunk: Sequence[Any]) -> Sequence[Document]:
    """The chunk's documents; for a folder left unwalked, those found in it."""
    if len(chunk) != 1 or not isinstance(chunk[0], Unwalked):
        return chunk
    return walk_unwalked(chunk[0])
