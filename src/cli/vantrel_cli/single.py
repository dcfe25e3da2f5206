"""A single document, and no -r: what the command has always printed for it."""

from __future__ import annotations

import argparse
import json
from typing import Callable, Dict, Optional

from vantrel_cli import status
from vantrel_cli.documents import FAILURES, NO_STORE, Document, Result, Settings, outcome
from vantrel_cli.report import (
    PROG,
    Subcommand,
    members_table,
    ranges_table,
    print_json,
    range_detail,
    view_of,
    warn,
)
from vantrel_cli.status import Failure
from vantrel_cli.streams import STANDARD_STREAM, say, shown, stdout_is_terminal, tell
from vantrel_cli.targets import names_stdout, refuse_to_overwrite


def run_one(sub: Subcommand, document: Document, settings: Settings) -> Optional[Result]:
    """The result, or None when the document failed, which is then said."""
    result = outcome(sub.operation, document, settings)
    if result["outcome"] in FAILURES:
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
    if result["outcome"] in FAILURES:
        tell(f"{PROG}: {shown(result['said'])}")
        return status.FAILED
    if not args.json:
        say(f"{shown(path)}: {sub.detail(result, view_of(args))}")
    return status.NO_STORE if result["outcome"] == NO_STORE else status.DONE


def inspect_one(sub: Subcommand, args: argparse.Namespace, settings: Settings) -> int:
    """members, ranges and range: their text, or the JSON object."""
    (path,) = args.documents
    result = run_one(sub, Document(path), settings)
    if result is None:
        return status.FAILED
    if args.json:
        print_json(result)
    else:
        say(TABLES[sub.name](result) if sub.name in TABLES else range_detail(result, view_of(args)))
    return status.DONE


TABLES = {"members": members_table, "ranges": ranges_table}

Single = Callable[[Subcommand, argparse.Namespace, Settings], int]
SINGLE: Dict[str, Single] = {
    "read": read_one,
    "verify": verify_one,
    "members": inspect_one,
    "ranges": inspect_one,
    "range": inspect_one,
}
