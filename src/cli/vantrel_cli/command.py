"""The argument parser, the table of subcommands, and the start of a run."""

from __future__ import annotations

import argparse
import os
import signal
import sys

import vantrel

from vantrel_cli import documents, report, single, status, system
from vantrel_cli.documents import Settings
from vantrel_cli.records import TYPE_CHECKING
from vantrel_cli.report import Subcommand
from vantrel_cli.status import PROG, Failure, ReaderGone, Terminated
from vantrel_cli.streams import STANDARD_STREAM, flush_python_stdout, guard_standard_descriptors, shown, tell
from vantrel_cli.targets import read_input

if TYPE_CHECKING:
    from typing import Optional, Sequence

DESCRIPTION = """\
Embed, read, remove and inspect the C2PA Manifest Store of ZIP-based files:
the stored member META-INF/content_credential.c2pa.

    vantrel embed report.docx store.c2pa -o signed.docx
    vantrel read signed.docx -o store.c2pa
    vantrel verify signed.docx
    vantrel members signed.docx
    vantrel ranges signed.docx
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
in progress; SIGKILL cannot be caught and may leave one,
.NAME.vantrel-XXXXXXXX.tmp, which -r passes over.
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


# The largest store a ZIP member without ZIP64 holds, and so the largest embed writes.
LARGEST_STORE = 0xFFFFFFFF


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
    sub.add_argument(
        "--allow-odf",
        action="store_true",
        help="stamp ODF documents too, which LibreOffice then does not open (default: refuse them)",
    )


def add_read_arguments(sub: argparse.ArgumentParser) -> None:
    sub.add_argument(
        "-o",
        "--output",
        help="write it here; - for standard output, also to a terminal "
        "(default: standard output unless it is a terminal)",
    )
    sub.add_argument("--output-dir", metavar="DIR", help="write each store to DIR/PATH.c2pa, PATH being the document's")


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
    shape = sub.add_mutually_exclusive_group()
    shape.add_argument(
        "--json", action="store_const", const="json", dest="format", default="text", help="same as --format json"
    )
    shape.add_argument(
        "--format",
        choices=("text", "json", "csv"),
        default="text",
        help="a line per document, a JSON object per document (JSON Lines), "
        "or CSV with a header row and the same fields (default: text)",
    )
    loud = sub.add_mutually_exclusive_group()
    loud.add_argument("-q", "--quiet", action="store_true", help="print only the failures and the summary")
    loud.add_argument("-v", "--verbose", action="store_true", help="print each warning, not one of each kind")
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
        add_embed_arguments,
        single.embed_or_remove_one,
        report.embed_detail,
        report.EMBED_COLUMNS,
        writes_documents=True,
    ),
    Subcommand(
        "remove",
        "remove the manifest store",
        documents.remove,
        add_nothing,
        single.embed_or_remove_one,
        report.remove_detail,
        report.REMOVE_COLUMNS,
        writes_documents=True,
    ),
    Subcommand(
        "read",
        "write out the manifest store",
        documents.read,
        add_read_arguments,
        single.read_one,
        report.read_detail,
        report.READ_COLUMNS,
        no_store_fails=True,
    ),
    Subcommand(
        "verify",
        "tell whether the document carries a manifest store, and its size",
        documents.verify,
        add_nothing,
        single.verify_one,
        report.verify_detail,
        report.VERIFY_COLUMNS,
        no_store_fails=True,
    ),
    Subcommand(
        "members",
        "list the byte ranges of the members a collection hash covers",
        documents.members,
        add_nothing,
        single.inspect_one,
        report.members_detail,
        report.MEMBERS_COLUMNS,
        table=report.members_table,
    ),
    Subcommand(
        "ranges",
        "list the byte ranges that a C2PA signer hashes (vantrel_c2pa.hashed_ranges)",
        documents.hashed,
        add_nothing,
        single.inspect_one,
        report.ranges_detail,
        report.RANGES_COLUMNS,
        table=report.ranges_table,
    ),
    Subcommand(
        "range",
        "print the start and length of the central directory to the end",
        documents.central_range,
        add_nothing,
        single.inspect_one,
        report.range_detail,
        report.RANGE_COLUMNS,
    ),
]


class Formatter(argparse.RawDescriptionHelpFormatter):
    """argparse's, its width found without importing shutil (and with it zlib,
    bz2 and lzma) on every start: argparse makes a formatter for each argument."""

    def __init__(self, prog: str, indent_increment: int = 2, max_help_position: int = 24, width: Optional[int] = None):
        if width is None:
            width = terminal_width() - 2
        super().__init__(prog, indent_increment, max_help_position, width)


def terminal_width() -> int:
    """As shutil.get_terminal_size finds it: $COLUMNS, the terminal, or 80."""
    try:
        return int(os.environ["COLUMNS"])
    except (KeyError, ValueError):
        pass
    try:
        return os.get_terminal_size(1).columns or 80
    except OSError:
        return 80


def parser(only: Optional[str] = None) -> argparse.ArgumentParser:
    """The whole parser; with `only`, that subcommand's alone, which saves
    building the others on every start: they are needed only for the list
    of subcommands in --help and in an error, when none is named."""
    top = argparse.ArgumentParser(
        prog=PROG,
        description=DESCRIPTION,
        formatter_class=Formatter,
        epilog=EPILOG,
    )
    top.add_argument("--version", action="version", version=f"%(prog)s {vantrel.__version__}")
    commands = top.add_subparsers(dest="command", metavar="COMMAND", required=True)
    for sub in SUBCOMMANDS:
        if only is not None and sub.name != only:
            continue
        each = commands.add_parser(
            sub.name,
            help=sub.summary,
            description=sub.summary,
            epilog=EPILOG,
            formatter_class=Formatter,
        )
        each.set_defaults(subcommand=sub, output=None, in_place=False, output_dir=None, dry_run=False)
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
    settings = Settings(
        if_absent=getattr(args, "if_absent", False), dry_run=args.dry_run, allow_odf=getattr(args, "allow_odf", False)
    )
    if sub.name == "embed":
        if args.placeholder is not None:
            if args.placeholder > LARGEST_STORE:
                # Said in one line, before a store that size is ever made.
                raise Failure(
                    f"--placeholder {args.placeholder}: a manifest store is at most {LARGEST_STORE} bytes", status.USAGE
                )
            settings = settings._replace(store=bytes(args.placeholder))
        else:
            if args.store is None:
                if len(args.documents) < 2:
                    raise Failure(
                        "embed needs a store: DOCUMENT... STORE, --store FILE or --placeholder SIZE", status.USAGE
                    )
                args.store = args.documents.pop()
            if args.store == STANDARD_STREAM and STANDARD_STREAM in args.documents:
                raise Failure("standard input can be the store or a document, not both", status.USAGE)
            settings = settings._replace(store=read_input(args.store))
    if len(args.documents) == 1 and not args.recursive and args.output_dir is None:
        return sub.single(sub, args, settings)
    from vantrel_cli.many import run_many  # the form for many documents, imported only when it runs

    return run_many(sub, args, settings)


def main(argv: Optional[Sequence[str]] = None) -> int:
    guard_standard_descriptors()
    # Called from any thread of a host, the command leaves its signal
    # dispositions as it found them.
    replaced = status.unwind_on_ending_signals()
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
        system.die_by(signal.SIGINT)
    except Terminated as ended:
        system.die_by(ended.signum)
    except ReaderGone:
        system.die_by(system.BROKEN_PIPE)
    finally:
        status.restore(replaced)
