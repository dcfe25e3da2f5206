"""Embed, read, remove and inspect the C2PA Manifest Store of ZIP-based files:
the stored member META-INF/content_credential.c2pa.

    vantrel embed report.docx store.c2pa -o signed.docx
    vantrel read signed.docx -o store.c2pa
    vantrel verify signed.docx
    vantrel members signed.docx
    vantrel remove signed.docx --in-place

A file is only ever replaced whole: the new contents go to a temporary file in
the target's folder, which then takes the target's name. An input is never
overwritten, except the document itself with --in-place.
"""

from __future__ import annotations

import argparse
import json
import os
import stat
import sys
import tempfile
from contextlib import contextmanager
from pathlib import Path
from typing import Callable, Iterator, Optional, Sequence

import vantrel

EXIT_FAILED = 1  # a file could not be read or written, or vantrel cannot read the document
EXIT_USAGE = 2  # bad arguments; argparse exits with 2 too
EXIT_NO_STORE = 3  # read, verify: the document carries no manifest store

PROG = "vantrel"
STDOUT = Path("-")  # read -o -: standard output, also when it is a terminal

Command = Callable[[argparse.Namespace], int]


class Failure(Exception):
    """A message for the user, and the exit status that goes with it."""

    def __init__(self, message: str, status: int = EXIT_FAILED) -> None:
        super().__init__(message)
        self.status = status


def read_file(path: Path) -> bytes:
    try:
        return path.read_bytes()
    except OSError as error:
        raise Failure(f"cannot read {path}: {error.strerror}") from None


@contextmanager
def document_errors(path: Path) -> Iterator[None]:
    """Turn vantrel's ValueError for a document into a Failure that names the file."""
    try:
        yield
    except ValueError as error:
        raise Failure(f"{path}: {error}") from None


def new_file_mode(target: Path) -> int:
    """The target's own permissions when it exists, else those open() would give."""
    try:
        return stat.S_IMODE(target.stat().st_mode)
    except FileNotFoundError:
        umask = os.umask(0)
        os.umask(umask)
        return 0o666 & ~umask


def sync_folder(folder: Path) -> None:
    """Make the rename itself durable; some file systems cannot sync a folder."""
    try:
        fd = os.open(folder, os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


def write_atomically(target: Path, data: bytes) -> None:
    """Write data to target so that a reader sees the old file or the new one,
    never a part: a temporary file in the same folder, then os.replace."""
    real = Path(os.path.realpath(target))  # write through a symbolic link, not over it
    try:
        fd, temporary = tempfile.mkstemp(dir=real.parent, prefix=f".{real.name}.", suffix=".tmp")
    except OSError as error:
        raise Failure(f"cannot write {target}: {error.strerror}") from None
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
        os.chmod(temporary, new_file_mode(real))
        os.replace(temporary, real)
    except BaseException as error:
        os.unlink(temporary)
        if isinstance(error, OSError):
            raise Failure(f"cannot write {target}: {error.strerror}") from None
        raise
    sync_folder(real.parent)


def write_stdout(data: bytes) -> None:
    try:
        sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()
    except OSError as error:
        raise Failure(f"cannot write standard output: {error.strerror}") from None


def refuse_to_overwrite(output: Path, inputs: Sequence[Path]) -> None:
    for source in inputs:
        if output.exists() and source.exists() and os.path.samefile(output, source):
            raise Failure(
                f"refusing to overwrite the input {output}; --in-place replaces the document",
                EXIT_USAGE,
            )


def destination(args: argparse.Namespace, *inputs: Path) -> Path:
    """Where a new document goes: over the document itself only with --in-place."""
    if args.in_place:
        return Path(args.document)
    refuse_to_overwrite(args.output, [args.document, *inputs])
    return Path(args.output)


def embed(args: argparse.Namespace) -> int:
    store = read_file(args.store)
    target = destination(args, args.store)
    doc = read_file(args.document)
    with document_errors(args.document):
        signed = vantrel.embed_manifest(doc, store)
    old = vantrel.verify(doc)
    replaced = f", replacing one of {old['manifest_len']} bytes" if old["has_manifest"] else ""
    write_atomically(target, signed)
    print(f"{target}: embedded a manifest store of {len(store)} bytes{replaced}")
    return 0


def removal_summary(doc: bytes, unsigned: bytes) -> str:
    # Removal shortens every document that has a manifest member, and copies
    # every other one unchanged.
    if unsigned == doc:
        return "no manifest store: wrote an unchanged copy"
    try:
        store = vantrel.read_manifest(doc)
    except ValueError:
        store = None  # a manifest member whose own local header is damaged
    if store is None:
        return "removed a manifest member whose store cannot be read"
    return f"removed a store of {len(store)} bytes"


def remove(args: argparse.Namespace) -> int:
    target = destination(args)
    doc = read_file(args.document)
    with document_errors(args.document):
        unsigned = vantrel.remove_manifest(doc)
    write_atomically(target, unsigned)
    print(f"{target}: {removal_summary(doc, unsigned)}")
    return 0


def read(args: argparse.Namespace) -> int:
    if args.output is None and sys.stdout.isatty():
        raise Failure(
            "refusing to write a manifest store to a terminal; use -o FILE, or -o - to insist",
            EXIT_USAGE,
        )
    to_file = args.output is not None and args.output != STDOUT
    if to_file:
        refuse_to_overwrite(args.output, [args.document])
    doc = read_file(args.document)
    with document_errors(args.document):
        store = vantrel.read_manifest(doc)
    if store is None:
        raise Failure(f"{args.document}: no manifest store", EXIT_NO_STORE)
    if to_file:
        write_atomically(args.output, store)
    else:
        write_stdout(store)
    return 0


def verify(args: argparse.Namespace) -> int:
    report = vantrel.verify(read_file(args.document))
    if args.json:
        print(json.dumps(report))
    if not report["is_valid_zip"]:
        raise Failure(f"{args.document}: not a ZIP archive that vantrel can read")
    if not report["has_manifest"]:
        if not args.json:
            print(f"{args.document}: no manifest store")
        return EXIT_NO_STORE
    if not args.json:
        print(f"{args.document}: manifest store of {report['manifest_len']} bytes")
    return 0


def members(args: argparse.Namespace) -> int:
    doc = read_file(args.document)
    with document_errors(args.document):
        listed = vantrel.collection_members(doc)
        cd_start, cd_length = vantrel.central_directory_range(doc)
    print(f"{'start':>10} {'length':>10}  name")
    for name, start, length in listed:
        print(f"{start:>10} {length:>10}  {name}")
    print(f"{cd_start:>10} {cd_length:>10}  (central directory to the end)")
    return 0


def central_range(args: argparse.Namespace) -> int:
    doc = read_file(args.document)
    with document_errors(args.document):
        start, length = vantrel.central_directory_range(doc)
    print(start, length)
    return 0


def parser() -> argparse.ArgumentParser:
    top = argparse.ArgumentParser(
        prog=PROG,
        description=__doc__,
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog=f"""exit status:
  0  done
  {EXIT_FAILED}  a file could not be read or written, or vantrel cannot read the document
  {EXIT_USAGE}  bad arguments
  {EXIT_NO_STORE}  read, verify: the document carries no manifest store""",
    )
    top.add_argument("--version", action="version", version=f"%(prog)s {vantrel.__version__}")
    commands = top.add_subparsers(dest="command", metavar="COMMAND", required=True)

    def command(name: str, run: Command, summary: str) -> argparse.ArgumentParser:
        sub = commands.add_parser(name, help=summary, description=summary)
        sub.set_defaults(run=run)
        sub.add_argument("document", type=Path, help="a ZIP-based file: EPUB, DOCX, ODT, ZIP, ...")
        return sub

    def add_destination(sub: argparse.ArgumentParser) -> None:
        where = sub.add_mutually_exclusive_group(required=True)
        where.add_argument("-o", "--output", type=Path, help="write the new document here")
        where.add_argument("--in-place", action="store_true", help="replace the document itself")

    sub = command("embed", embed, "embed a manifest store, replacing any already there")
    sub.add_argument("store", type=Path, help="a file holding the manifest store")
    add_destination(sub)
    add_destination(command("remove", remove, "remove the manifest store"))
    sub = command("read", read, "write out the manifest store")
    sub.add_argument(
        "-o",
        "--output",
        type=Path,
        help="write it here; - for standard output, also to a terminal "
        "(default: standard output unless it is a terminal)",
    )
    sub = command("verify", verify, "tell whether the document carries a manifest store, and its size")
    sub.add_argument("--json", action="store_true", help="print vantrel.verify's report as JSON")
    command("members", members, "list the byte ranges of the members a collection hash covers")
    command("range", central_range, "print the start and length of the central directory to the end")
    return top


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = parser().parse_args(argv)
    try:
        status: int = args.run(args)
    except Failure as failure:
        print(f"{PROG}: {failure}", file=sys.stderr)
        return failure.status
    return status


if __name__ == "__main__":
    sys.exit(main())
