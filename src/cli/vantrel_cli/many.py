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
from vantrel_cli.progress import progress_for, shares_terminal
from vantrel_cli.report import PROG, Shown, Subcommand, show, view_of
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
    statuses = []
    progress = progress_for(len(work))
    aside = progress.aside if shares_terminal() else None
    render = functools.partial(show, sub, view_of(args))
    try:
        for each in collection.run(sub.operation, work, settings, args.jobs, render):
            counts[each.outcome] += 1
            statuses.append(each.status)
            if aside is None:
                emit(each)
            else:
                with aside():
                    emit(each)
            progress.advance()
    finally:
        progress.close()
    taken = time.monotonic() - started
    noun = "document" if len(work) == 1 else "documents"
    tally = ", ".join(f"{count} {found}" for found, count in counts.items())
    tell(f"{PROG}: {len(work)} {noun} in {taken:.2f} s" + (f": {tally}" if tally else ""))
    return worst(statuses)


def emit(each: Shown) -> None:
    for warning in each.warnings:
        tell(warning)
    say(each.line)
