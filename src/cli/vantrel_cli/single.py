"""The forms for a single document, and no -r: its result as one line, a
table or a record (JSON, CSV), drawn from the same result as a row of the
output over many documents; the document or the store on standard output
where asked, and what was done then on standard error."""

from __future__ import annotations

import argparse

from vantrel_cli import status
from vantrel_cli.documents import FAILURES, NO_STORE, Document, Settings, outcome
from vantrel_cli.records import TYPE_CHECKING
from vantrel_cli.report import Subcommand, one_line, print_record, view_of, warn
from vantrel_cli.status import PROG, Failure
from vantrel_cli.streams import STANDARD_STREAM, say, shown, stdout_is_terminal, tell
from vantrel_cli.targets import names_stdout, refuse_to_overwrite

if TYPE_CHECKING:
    from typing import Optional

    from vantrel_cli.documents import Result


def run_one(sub: Subcommand, document: Document, settings: Settings) -> Optional[Result]:
    """The result, or None when the document failed, which is then said."""
    result = outcome(sub.operation, document, settings)
    if result["outcome"] in FAILURES:
        tell(f"{PROG}: {shown(result['said'])}")
        return None
    return result


def embed_or_remove_one(sub: Subcommand, args: argparse.Namespace, settings: Settings) -> int:
    (path,) = args.documents
    store_name = getattr(args, "store", None)
    if args.in_place:
        if path == STANDARD_STREAM:
            raise Failure("--in-place needs a document file, not standard input", status.USAGE)
        document = Document(path, target=path, in_place=True)
    else:
        refuse_to_overwrite(args.output, [path, *([store_name] if store_name else [])])
        document = Document(path, target=args.output)
    result = run_one(sub, document, settings)
    if result is None:
        return status.FAILED
    warn(result)
    view = view_of(args)
    if view.format != "text":
        print_record(sub, result, view)
    else:
        named = result.get("target") or path
        # With the document on standard output, what was done goes beside it.
        (tell if names_stdout(named) else say)(one_line(sub, result, view, named))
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
    result = run_one(sub, Document(path, target=target), settings)
    if result is None:
        return status.FAILED
    if result["outcome"] == NO_STORE:
        tell(f"{PROG}: {shown(path)}: no manifest store")
        return status.NO_STORE
    view = view_of(args)
    if view.format != "text":
        print_record(sub, result, view)
    return status.DONE


def verify_one(sub: Subcommand, args: argparse.Namespace, settings: Settings) -> int:
    (path,) = args.documents
    result = outcome(sub.operation, Document(path), settings)
    view = view_of(args)
    if view.json and "is_valid_zip" in result:
        import json

        # For one document --json prints vantrel.verify's report: its three keys.
        say(json.dumps({key: result[key] for key in ("has_manifest", "manifest_len", "is_valid_zip")}))
    elif view.format == "csv":
        print_record(sub, result, view)
    if result["outcome"] in FAILURES:
        tell(f"{PROG}: {shown(result['said'])}")
        return status.FAILED
    if view.format == "text":
        say(one_line(sub, result, view, path))
    return status.NO_STORE if result["outcome"] == NO_STORE else status.DONE


def inspect_one(sub: Subcommand, args: argparse.Namespace, settings: Settings) -> int:
    """members, ranges and range: their table or line, or the record."""
    (path,) = args.documents
    result = run_one(sub, Document(path), settings)
    if result is None:
        return status.FAILED
    view = view_of(args)
    if view.format != "text":
        print_record(sub, result, view)
    else:
        say(sub.detail(result, view) if sub.table is None else sub.table(result))
    return status.DONE
