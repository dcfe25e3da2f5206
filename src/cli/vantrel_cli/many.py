"""Many documents: found, placed, worked on in order, shown and summed up."""

from __future__ import annotations

import argparse
import functools
import os
import time
from collections import Counter
from typing import List

from vantrel_cli import collection, status
from vantrel_cli.collection import Search
from vantrel_cli.documents import Document, Settings
from vantrel_cli.progress import display_for
from vantrel_cli.report import PROG, Subcommand, csv_header, show, tally, view_of
from vantrel_cli.status import Failure, worst
from vantrel_cli.streams import say, tell


def place(sub: Subcommand, found: List[Document], args: argparse.Namespace) -> List[Document]:
    if args.in_place:
        return [collection.in_place(document) for document in found]
    if args.output_dir is not None:
        suffix = ".c2pa" if sub.name == "read" else ""
        return [collection.mirrored(document, args.output_dir, suffix) for document in found]
    return found


def run_many(sub: Subcommand, args: argparse.Namespace, settings: Settings) -> int:
    if args.output is not None:
        raise Failure("-o names one file; for several documents use --output-dir DIR or --in-place", status.USAGE)
    if sub.name == "read" and args.output_dir is None:
        raise Failure("read of several documents needs --output-dir DIR for their stores", status.USAGE)
    if args.output_dir is not None:
        collection.refuse_output_inside(args.output_dir, args.documents, args.recursive)
    search = Search(args.recursive, args.follow_symlinks, tuple(args.include), tuple(args.exclude))
    work = place(sub, collection.distinct(list(collection.find(args.documents, search))), args)
    collection.refuse_overwriting(work)
    if args.output_dir is not None and not args.dry_run:
        try:
            os.makedirs(args.output_dir, exist_ok=True)
        except OSError as error:
            raise status.os_failure(f"cannot make the folder {args.output_dir}", error) from None

    started = time.monotonic()
    counts: Counter[str] = Counter()
    warned: Counter[str] = Counter()
    found = status.DONE
    view = view_of(args)
    if view.format == "csv":
        say(csv_header(sub))
    display = display_for(len(work), view.quiet)
    render = functools.partial(show, sub, view)
    try:
        for shown in collection.run(sub.operation, work, settings, args.jobs, render):
            counts.update(shown.outcomes)
            found = worst((found, shown.status))
            # A warning is shown once for its kind, the others counted, unless --verbose.
            lines = []
            for kind, line in shown.warnings:
                if not view.quiet and (args.verbose or not warned[kind]):
                    lines.append(line)
                warned[kind] += 1
            display.show(len(shown.outcomes), shown.text, lines)
    finally:
        display.close()
    taken = time.monotonic() - started
    noun = "document" if len(work) == 1 else "documents"
    said = tally(counts, view)
    if warned:
        said += "; " + ", ".join(f"{count:,} {kind}" for kind, count in warned.items())
    dry = " (dry run)" if args.dry_run else ""
    tell(f"{PROG}: {len(work):,} {noun} in {taken:.2f} s{dry}" + (f": {said}" if said else ""))
    return found
