"""Many documents: found, placed, worked on in order, shown and summed up."""

from __future__ import annotations

import argparse
import functools
import os
import time
from collections import Counter

from vantrel_cli import chunks, identity, memory, placement, status
from vantrel_cli.documents import Document, Settings
from vantrel_cli.progress import NoProgress, progress_display, shows_progress
from vantrel_cli.records import TYPE_CHECKING
from vantrel_cli.report import ChunkOutput, Subcommand, View, csv_header, load_formats, show, tally, view_of
from vantrel_cli.run import run
from vantrel_cli.status import PROG, Failure, worst
from vantrel_cli.streams import say, tell
from vantrel_cli.walk import Search, find

if TYPE_CHECKING:
    from typing import Any, List, Sequence, Set, Tuple

    from vantrel_cli.identity import Identity
    from vantrel_cli.tasks import Before, Files


def place(sub: Subcommand, found: List[Document], args: argparse.Namespace) -> List[Document]:
    if args.in_place:
        return [placement.in_place(document) for document in found]
    if args.output_dir is not None:
        suffix = ".c2pa" if sub.name == "read" else ""
        return [placement.mirrored(document, args.output_dir, suffix) for document in found]
    return found


class Summary:
    """What the summary says, gathered as the results are shown."""

    def __init__(self, view: View, verbose: bool) -> None:
        self.view = view
        self.verbose = verbose
        self.documents = 0
        self.counts: Counter[str] = Counter()
        self.warned: Counter[str] = Counter()  # by kind
        self.status = status.DONE
        self.seen: Set[Identity] = set()

    def add(self, output: ChunkOutput, files: Files) -> Tuple[ChunkOutput, List[str]]:
        """The chunk less the files shown before, and its warnings to show:
        one of each kind, the others counted, unless --verbose."""
        if files is not None:
            output = output.without(identity.repeats(files, self.seen))
        outcomes = output.outcomes
        self.documents += len(outcomes)
        for found in dict.fromkeys(outcomes):  # each kind once, in the order met, as Counter.update counts them
            self.counts[found] += outcomes.count(found)
        self.status = worst((self.status, output.status))
        lines = []
        for _, kind, line in output.warnings:
            if not self.view.quiet and (self.verbose or not self.warned[kind]):
                lines.append(line)
            self.warned[kind] += 1
        return output, lines

    def line(self, taken: float) -> str:
        noun = "document" if self.documents == 1 else "documents"
        said = tally(self.counts, self.view)
        if self.warned:
            said += "; " + ", ".join(f"{count:,} {kind}" for kind, count in self.warned.items())
        dry = " (dry run)" if self.view.dry_run else ""
        return f"{PROG}: {self.documents:,} {noun} in {taken:.2f} s{dry}" + (f": {said}" if said else "")


def chunks_of(
    sub: Subcommand, args: argparse.Namespace, search: Search, writes: bool, progress: bool, store_len: int = 0
) -> Tuple[List[Sequence[Any]], Before]:
    """The run's documents in chunks. One file is one document, under the
    first name it has: a run that writes learns each file before it begins,
    so that none is written twice; one that only reads learns them in its
    workers, and shows each file's first result alone. Forked workers of a
    run that only reads walk most of the tree themselves, unless a progress
    display needs the count of documents first (or -L could lead two of
    them into one folder). Beside the chunks of a run that writes, the
    file each target names before it, for a worker lost midway. A run that
    writes has as many workers as its memory budget holds (memory)."""
    if not writes and not search.follow_symlinks and not progress and args.jobs > 1:
        return chunks.plan(args.documents, search, args.jobs), None
    found = find(args.documents, search)
    if not writes:
        work = place(sub, found, args)
        placement.refuse_overwriting(work)
        return chunks.chunked(work, args.jobs), None
    found, files, sizes = identity.distinct(found)
    if args.jobs > 1:
        args.jobs = memory.jobs_within((memory.need(size, store_len) for size in sizes), args.jobs, memory.budget())
    work = place(sub, found, args)
    named = placement.refuse_overwriting(work, files)
    chunked = chunks.chunked(work, args.jobs)
    if not args.in_place:
        files = [named.get(document.target) if document.target is not None else None for document in work]
    size = len(chunked[0]) if chunked else 1
    return chunked, [tuple(files[start : start + size]) for start in range(0, len(files), size)]


def run_many(sub: Subcommand, args: argparse.Namespace, settings: Settings) -> int:
    if args.output is not None:
        raise Failure("-o names one file; for several documents use --output-dir DIR or --in-place", status.USAGE)
    if sub.name == "read" and args.output_dir is None:
        raise Failure("read of several documents needs --output-dir DIR for their stores", status.USAGE)
    if args.output_dir is not None:
        placement.refuse_output_inside(args.output_dir, args.documents, args.recursive)
    search = Search(
        recursive=args.recursive,
        follow_symlinks=args.follow_symlinks,
        include=tuple(args.include),
        exclude=tuple(args.exclude),
    )
    writes = args.in_place or args.output_dir is not None
    view = view_of(args)
    progress = shows_progress()
    chunked, before = chunks_of(sub, args, search, writes, progress, len(settings.store))
    if args.output_dir is not None and not args.dry_run:
        try:
            os.makedirs(args.output_dir, exist_ok=True)
        except OSError as error:
            raise status.os_failure(f"cannot make the folder {args.output_dir}", error) from None

    started = time.monotonic()
    summary = Summary(view, args.verbose)
    if view.format == "csv":
        say(csv_header(sub))
    display = progress_display(sum(map(len, chunked))) if progress else NoProgress()
    load_formats(view)
    render = functools.partial(show, sub, view)
    try:
        with run(sub.operation, chunked, settings, args.jobs, render, identify=not writes, before=before) as results:
            for chunk, files in results:
                worked = ChunkOutput._make(chunk)  # a plain tuple from a worker
                output, warnings = summary.add(worked, files)
                display.show(len(worked.outcomes), output.text, warnings)
    finally:
        display.close()
    tell(summary.line(time.monotonic() - started))
    return summary.status
