"""The argument parser, the table of subcommands, and how results are shown."""

from __future__ import annotations

import argparse
import functools
import json
import os
import signal
import sys
import time
from collections import Counter
from typing import Callable, List, NamedTuple, Optional, Sequence, Tuple

import vantrel

from vantrel_cli import collection, documents, status
from vantrel_cli.collection import Search
from vantrel_cli.documents import FAILED, NO_STORE, Document, Operation, Result, Settings, outcome
from vantrel_cli.progress import progress_for, shares_terminal
from vantrel_cli.status import Failure, ReaderGone, Terminated, die_of, worst
from vantrel_cli.streams import (
    STANDARD_STREAM,
    flush_python_stdout,
    guard_standard_descriptors,
    say,
    shown,
    stdout_is_terminal,
    tell,
)
from vantrel_cli.targets import names_stdout, read_input, refuse_to_overwrite

PROG = "vantrel"

DESCRIPTION = """\
Embed, read, remove and inspect the C2PA Manifest Store of ZIP-based files:
the stored member META-INF/content_credential.c2pa.

    vantrel embed report.docx store.c2pa -o signed.docx
    vantrel read signed.docx -o store.c2pa
    vantrel verify signed.docx
    vantrel members signed.docx
    vantrel remove signed.docx --in-place

    vantrel verify --json -r books/ --include '*.epub' > report.jsonl
    vantrel embed --if-absent --placeholder 20000 --in-place -r books/

Every subcommand takes several documents, and with -r the documents in
folders; they are worked on by several processes (--jobs), and the results
come out in the order of the input: a line each, or with --json a JSON object
each (JSON Lines), and a summary on standard error. `-` is standard input or
output wherever a file is named.

A regular file is only ever replaced whole: the new contents go to a temporary
file in the target's folder, which is synced and then renamed over the target.
It keeps its mode, owner and group; a symbolic link is written through; a hard
link keeps the old contents (as with sed -i and zip). A device node or a FIFO
is written into. A read-only target is refused, and so is one of the inputs,
except the document itself with --in-place. A document that would not change
is not written. SIGINT, SIGTERM and SIGHUP remove the temporary file of a write
in progress; SIGKILL cannot be caught and may leave one, named .NAME.*.tmp.
"""

EPILOG = f"""\
exit status:
  {status.DONE}  done
  {status.FAILED}  a file could not be read or written, or vantrel cannot read the document
  {status.USAGE}  bad arguments
  {status.NO_STORE}  read, verify: the document carries no manifest store
With several documents the status is the worst of theirs: {status.FAILED} if any failed,
else {status.NO_STORE} if any carries no store (read, verify), else {status.DONE}. Ended by a signal,
the command dies of it (a shell shows 128 + its number: 130 for SIGINT,
141 for a closed pipe)."""


class View(NamedTuple):
    """How results are shown, the same in the command and in its workers."""

    json: bool
    dry_run: bool
    in_place: bool


def view_of(args: argparse.Namespace) -> View:
    return View(args.json, args.dry_run, args.in_place)


class Subcommand(NamedTuple):
    name: str
    summary: str
    operation: Operation
    detail: Callable[[Result, View], str]  # a result in words
    add_arguments: Callable[[argparse.ArgumentParser], None]
    writes_documents: bool = False  # takes -o, --in-place or --output-dir
    no_store_fails: bool = False  # "no store" gives exit status 3


def embed_detail(result: Result, view: View) -> str:
    found = result["outcome"]
    if found == "skipped":
        return f"already carries a manifest store of {result['manifest_len']} bytes: left as it is"
    if found == "unchanged":
        return "already carries this manifest store: left unchanged"
    said = f"embedded a manifest store of {result['manifest_len']} bytes"
    if found == "replaced":
        said += f", replacing one of {result['replaced_len']} bytes"
    return dry_run(said, view)


def remove_detail(result: Result, view: View) -> str:
    if result["outcome"] == NO_STORE:
        if result["written"]:
            return "no manifest store: wrote an unchanged copy"
        return "no manifest store: left unchanged" if view.in_place else "no manifest store"
    if result["manifest_len"] is None:
        return dry_run("removed a manifest member whose store cannot be read", view)
    return dry_run(f"removed a store of {result['manifest_len']} bytes", view)


def dry_run(said: str, view: View) -> str:
    return f"{said} (dry run: nothing written)" if view.dry_run else said


def read_detail(result: Result, view: View) -> str:
    if result["outcome"] == NO_STORE:
        return "no manifest store"
    return dry_run(f"manifest store of {result['manifest_len']} bytes to {shown(result['target'])}", view)


def verify_detail(result: Result, view: View) -> str:
    if result["outcome"] == NO_STORE:
        return "no manifest store"
    said = f"manifest store of {result['manifest_len']} bytes"
    return f"{said}, all zero: a placeholder" if result["placeholder"] else said


def members_detail(result: Result, view: View) -> str:
    directory = result["central_directory"]
    return (
        f"{len(result['members'])} members; central directory at {directory['start']}, "
        f"{directory['length']} bytes to the end"
    )


def range_detail(result: Result, view: View) -> str:
    return f"{result['start']} {result['length']}"


def failure_detail(result: Result) -> str:
    error = result["error"]
    return shown(error["message"] if error["kind"] == "ValueError" else result["said"])


# Single documents: what the command has always printed.


def run_one(sub: Subcommand, document: Document, settings: Settings) -> Optional[Result]:
    """The result, or None when the document failed, which is then said."""
    result = outcome(sub.operation, document, settings)
    if result["outcome"] == FAILED:
        tell(f"{PROG}: {shown(result['said'])}")
        return None
    return result


def embed_or_remove_one(sub: Subcommand, args: argparse.Namespace, settings: Settings, store_name: str) -> int:
    (path,) = args.documents
    if args.in_place:
        if path == STANDARD_STREAM:
            raise Failure("--in-place needs a document file, not standard input", status.USAGE)
        document = Document(path, path, in_place=True)
    else:
        refuse_to_overwrite(args.output, [path, *([store_name] if store_name else [])])
        document = Document(path, args.output)
    result = run_one(sub, document, settings)
    if result is None:
        return status.FAILED
    warn(result)
    if args.json:
        print_json(result)
    else:
        named = result.get("target") or path
        line = f"{shown(named)}: {sub.detail(result, view_of(args))}"
        # With the document on standard output, what was done goes beside it.
        (tell if names_stdout(named) else say)(line)
    return status.DONE


def read_one(sub: Subcommand, args: argparse.Namespace, settings: Settings) -> int:
    (path,) = args.documents
    if args.output is None and stdout_is_terminal():
        raise Failure(
            "refusing to write a manifest store to a terminal; use -o FILE, or -o - to insist",
            status.USAGE,
        )
    target = args.output or STANDARD_STREAM
    refuse_to_overwrite(target, [path])
    result = run_one(sub, Document(path, target), settings)
    if result is None:
        return status.FAILED
    if result["outcome"] == NO_STORE:
        tell(f"{PROG}: {shown(path)}: no manifest store")
        return status.NO_STORE
    if args.json:
        print_json(result)
    return status.DONE


def verify_one(sub: Subcommand, args: argparse.Namespace, settings: Settings) -> int:
    (path,) = args.documents
    result = outcome(sub.operation, Document(path), settings)
    if args.json and "is_valid_zip" in result:
        # vantrel.verify's report alone, as this form has always printed it.
        say(json.dumps({key: result[key] for key in ("has_manifest", "manifest_len", "is_valid_zip")}))
    if result["outcome"] == FAILED:
        tell(f"{PROG}: {shown(result['said'])}")
        return status.FAILED
    if not args.json:
        say(f"{shown(path)}: {sub.detail(result, view_of(args))}")
    return status.NO_STORE if result["outcome"] == NO_STORE else status.DONE


def inspect_one(sub: Subcommand, args: argparse.Namespace, settings: Settings) -> int:
    """members and range: their text, or the JSON object."""
    (path,) = args.documents
    result = run_one(sub, Document(path), settings)
    if result is None:
        return status.FAILED
    if args.json:
        print_json(result)
    else:
        say(members_table(result) if sub.name == "members" else range_detail(result, view_of(args)))
    return status.DONE


def members_table(result: Result) -> str:
    lines = [f"{'start':>10} {'length':>10}  name"]
    lines += [f"{m['start']:>10} {m['length']:>10}  {shown(m['name'])}" for m in result["members"]]
    directory = result["central_directory"]
    lines.append(f"{directory['start']:>10} {directory['length']:>10}  (central directory to the end)")
    return "\n".join(lines)


def warnings(result: Result) -> Tuple[str, ...]:
    if "warnings" not in result:
        return ()
    return tuple(f"{PROG}: warning: {shown(result['path'])}: {said}" for said in result.get("warnings", ()))


def warn(result: Result) -> None:
    for line in warnings(result):
        tell(line)


def json_line(result: Result) -> str:
    if "said" in result:
        result = {key: value for key, value in result.items() if key != "said"}
    return json.dumps(result)


def print_json(result: Result) -> None:
    """One JSON object on one line, in one write, so that lines never mix."""
    say(json_line(result))


# Many documents.


def status_of(sub: Subcommand, result: Result) -> int:
    if result["outcome"] == FAILED:
        return status.FAILED
    if result["outcome"] == NO_STORE and sub.no_store_fails:
        return status.NO_STORE
    return status.DONE


OUTCOME_WIDTH = 11  # "placeholder"


def table_row(sub: Subcommand, result: Result, view: View) -> str:
    found = result["outcome"]
    detail = failure_detail(result) if found == FAILED else sub.detail(result, view)
    return f"{found:<{OUTCOME_WIDTH}}  {shown(result['path'])}" + (f": {detail}" if detail else "")


class Shown(NamedTuple):
    """A document's result as it is shown, made where it was worked on."""

    outcome: str
    status: int
    line: str  # the table's row or the JSON object
    warnings: Tuple[str, ...]


def show(sub: Subcommand, view: View, result: Result) -> Shown:
    line = json_line(result) if view.json else table_row(sub, result, view)
    return Shown(result["outcome"], status_of(sub, result), line, warnings(result))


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
    skip = None
    if args.output_dir is not None:
        if not args.dry_run:
            try:
                os.makedirs(args.output_dir, exist_ok=True)
            except OSError as error:
                raise status.os_failure(f"cannot make the folder {args.output_dir}", error) from None
        skip = collection.folder_identity(args.output_dir)
    search = Search(args.recursive, args.follow_symlinks, tuple(args.include), tuple(args.exclude), skip)
    work = place(sub, list(collection.find(args.documents, search)), args)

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


# The command line.


def positive(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"not a positive whole number: {text!r}")
    return value


def size(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = -1
    if value < 0:
        raise argparse.ArgumentTypeError(f"not a size in bytes: {text!r}")
    return value


def usable_cpus() -> int:
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def add_embed_arguments(sub: argparse.ArgumentParser) -> None:
    store = sub.add_mutually_exclusive_group()
    store.add_argument("--store", metavar="FILE", help="the manifest store to embed (else the last path given)")
    store.add_argument(
        "--placeholder", metavar="SIZE", type=size, help="embed SIZE zero bytes, the placeholder a signer hashes around"
    )
    sub.add_argument(
        "--if-absent", action="store_true", help="only into documents that carry no store: never replace one"
    )


def add_read_arguments(sub: argparse.ArgumentParser) -> None:
    sub.add_argument(
        "-o",
        "--output",
        help="write it here; - for standard output, also to a terminal "
        "(default: standard output unless it is a terminal)",
    )
    sub.add_argument(
        "--output-dir", metavar="DIR", help="write each store to DIR/PATH.c2pa, PATH being the document's"
    )


def add_nothing(sub: argparse.ArgumentParser) -> None:
    pass


def add_destination(sub: argparse.ArgumentParser) -> None:
    where = sub.add_mutually_exclusive_group(required=True)
    where.add_argument("-o", "--output", help="write the new document here (one document; - for standard output)")
    where.add_argument("--in-place", action="store_true", help="replace each document itself")
    where.add_argument(
        "--output-dir", metavar="DIR", help="write each new document to DIR/PATH, PATH being the document's"
    )
    sub.add_argument("--dry-run", action="store_true", help="say what would be done; write nothing")


def add_common(sub: argparse.ArgumentParser) -> None:
    sub.add_argument("-r", "--recursive", action="store_true", help="take the documents in folders, and their folders")
    sub.add_argument("-L", "--follow-symlinks", action="store_true", help="with -r, follow symbolic links")
    sub.add_argument(
        "--include", action="append", default=[], metavar="GLOB", help="with -r, only files whose name matches"
    )
    sub.add_argument(
        "--exclude", action="append", default=[], metavar="GLOB", help="with -r, pass over files and folders so named"
    )
    sub.add_argument("--json", action="store_true", help="print a JSON object per document (JSON Lines)")
    sub.add_argument(
        "-j",
        "--jobs",
        type=positive,
        default=usable_cpus(),
        metavar="N",
        help="worker processes for several documents (default: the CPUs this process may use)",
    )


SUBCOMMANDS = [
    Subcommand(
        "embed",
        "embed a manifest store, replacing any already there",
        documents.embed,
        embed_detail,
        add_embed_arguments,
        writes_documents=True,
    ),
    Subcommand("remove", "remove the manifest store", documents.remove, remove_detail, add_nothing, writes_documents=True),
    Subcommand("read", "write out the manifest store", documents.read, read_detail, add_read_arguments, no_store_fails=True),
    Subcommand(
        "verify",
        "tell whether the document carries a manifest store, and its size",
        documents.verify,
        verify_detail,
        add_nothing,
        no_store_fails=True,
    ),
    Subcommand(
        "members",
        "list the byte ranges of the members a collection hash covers",
        documents.members,
        members_detail,
        add_nothing,
    ),
    Subcommand(
        "range",
        "print the start and length of the central directory to the end",
        documents.central_range,
        range_detail,
        add_nothing,
    ),
]

SINGLE = {"read": read_one, "verify": verify_one, "members": inspect_one, "range": inspect_one}


def parser(only: Optional[str] = None) -> argparse.ArgumentParser:
    """The whole parser; with `only`, the other subcommands get their names
    and summaries but not their arguments, which saves building them on every
    start."""
    top = argparse.ArgumentParser(
        prog=PROG,
        description=DESCRIPTION,
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog=EPILOG,
    )
    top.add_argument("--version", action="version", version=f"%(prog)s {vantrel.__version__}")
    commands = top.add_subparsers(dest="command", metavar="COMMAND", required=True)
    for sub in SUBCOMMANDS:
        each = commands.add_parser(
            sub.name,
            help=sub.summary,
            description=sub.summary,
            epilog=EPILOG,
            formatter_class=argparse.RawDescriptionHelpFormatter,
        )
        each.set_defaults(subcommand=sub, output=None, in_place=False, output_dir=None, dry_run=False)
        if only is not None and sub.name != only:
            continue
        each.add_argument(
            "documents",
            nargs="+",
            metavar="DOCUMENT",
            help="a ZIP-based file: EPUB, DOCX, ODT, ZIP, ...; with -r also a folder; - for standard input",
        )
        sub.add_arguments(each)
        if sub.writes_documents:
            add_destination(each)
        add_common(each)
    return top


def start(args: argparse.Namespace) -> int:
    sub: Subcommand = args.subcommand
    settings = Settings(if_absent=getattr(args, "if_absent", False), dry_run=args.dry_run)
    store_name = ""
    if sub.name == "embed":
        if args.placeholder is not None:
            settings = Settings(bytes(args.placeholder), settings.if_absent, settings.dry_run)
        else:
            if args.store is None:
                if len(args.documents) < 2:
                    raise Failure("embed needs a store: DOCUMENT... STORE, --store FILE or --placeholder SIZE", status.USAGE)
                args.store = args.documents.pop()
            store_name = args.store
            if store_name == STANDARD_STREAM and STANDARD_STREAM in args.documents:
                raise Failure("standard input can be the store or a document, not both", status.USAGE)
            settings = Settings(read_input(store_name), settings.if_absent, settings.dry_run)
    if len(args.documents) == 1 and not args.recursive and args.output_dir is None:
        if sub.writes_documents:
            return embed_or_remove_one(sub, args, settings, store_name)
        return SINGLE[sub.name](sub, args, settings)
    return run_many(sub, args, settings)


def main(argv: Optional[Sequence[str]] = None) -> int:
    guard_standard_descriptors()
    status.unwind_on_termination()
    try:
        try:
            given = sys.argv[1:] if argv is None else list(argv)
            named = given[0] if given and given[0] in {sub.name for sub in SUBCOMMANDS} else None
            args = parser(named).parse_args(given)
        except SystemExit as ended:  # --help, --version, or bad arguments
            flush_python_stdout()
            return 0 if ended.code is None else ended.code if isinstance(ended.code, int) else status.USAGE
        return start(args)
    except Failure as failure:
        tell(f"{PROG}: {shown(str(failure))}")
        return failure.status
    except KeyboardInterrupt:
        die_of(signal.SIGINT)
    except Terminated as ended:
        die_of(ended.signum)
    except ReaderGone:
        die_of(signal.SIGPIPE)
