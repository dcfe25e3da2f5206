"""How results are put in words: a line for a person, a row of the table, a
JSON object; made in the command's process or in its workers alike."""

from __future__ import annotations

import argparse
import json
from typing import Callable, NamedTuple, Tuple

from vantrel_cli import status
from vantrel_cli.documents import FAILURES, NO_STORE, Operation, Result
from vantrel_cli.streams import say, shown, tell

PROG = "vantrel"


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


def ranges_detail(result: Result, view: View) -> str:
    hashed = sum(m["length"] for m in result["members"])
    hashed_directory = sum(r["length"] for r in result["central_directory"])
    return (
        f"{len(result['members'])} members, {hashed} bytes; central directory hash over "
        f"{len(result['central_directory'])} ranges, {hashed_directory} bytes"
    )


def range_detail(result: Result, view: View) -> str:
    return f"{result['start']} {result['length']}"


def failure_detail(result: Result) -> str:
    error = result["error"]
    return shown(error["message"] if error["kind"] == "ValueError" else result["said"])


def members_table(result: Result) -> str:
    lines = [f"{'start':>10} {'length':>10}  name"]
    lines += [f"{m['start']:>10} {m['length']:>10}  {shown(m['name'])}" for m in result["members"]]
    directory = result["central_directory"]
    lines.append(f"{directory['start']:>10} {directory['length']:>10}  (central directory to the end)")
    return "\n".join(lines)


def ranges_table(result: Result) -> str:
    lines = [f"{'start':>10} {'length':>10}  name"]
    lines += [f"{m['start']:>10} {m['length']:>10}  {shown(m['name'])}" for m in result["members"]]
    lines += [f"{r['start']:>10} {r['length']:>10}  (central directory hash)" for r in result["central_directory"]]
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


def status_of(sub: Subcommand, result: Result) -> int:
    if result["outcome"] in FAILURES:
        return status.FAILED
    if result["outcome"] == NO_STORE and sub.no_store_fails:
        return status.NO_STORE
    return status.DONE


OUTCOME_WIDTH = 11  # "placeholder"


def table_row(sub: Subcommand, result: Result, view: View) -> str:
    found = result["outcome"]
    detail = failure_detail(result) if found in FAILURES else sub.detail(result, view)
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
