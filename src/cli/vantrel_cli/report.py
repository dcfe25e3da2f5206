"""How results are put in words: a line for a person, a row of the table, a
JSON object; made in the command's process or in its workers alike."""

from __future__ import annotations

import argparse
import os

from vantrel_cli import status
from vantrel_cli.documents import FAILURES, NO_STORE, REFUSED
from vantrel_cli.records import TYPE_CHECKING, NamedTuple
from vantrel_cli.status import PROG, worst
from vantrel_cli.streams import say, shown, tell

if TYPE_CHECKING:
    from typing import Any, Callable, Dict, List, Optional, Set, Tuple

    from vantrel_cli.documents import Operation, Result


class View(NamedTuple):
    """How results are shown, the same in the command and in its workers."""

    format: str  # "text", "json" (JSON Lines) or "csv"
    dry_run: bool
    in_place: bool
    quiet: bool = False  # only the failures

    @property
    def json(self) -> bool:
        return self.format == "json"


def view_of(args: argparse.Namespace) -> View:
    return View(args.format, args.dry_run, args.in_place, getattr(args, "quiet", False))


class Subcommand(NamedTuple):
    """Everything about a subcommand: its arguments, what it does to a
    document, and how its result is shown, for one document or for many."""

    name: str
    summary: str
    operation: Operation
    add_arguments: Callable[[argparse.ArgumentParser], None]
    # The form for one document (and no -r): it runs the operation and shows
    # the result, the same result that a row of the output over many documents shows.
    single: Callable[["Subcommand", argparse.Namespace, Any], int]
    detail: Callable[[Result, View], str]  # a result in words: the row's, and one document's line
    columns: Tuple[str, ...]  # the CSV header: the JSON fields, a nested one as "error.kind"
    table: Optional[Callable[[Result], str]] = None  # one document's result as a table, not a line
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
    """Why a document failed, beside its path: the module's message, or the
    reason for a refusal; an OSError's names the file it was about."""
    error = result["error"]
    by_itself = error["kind"] == "ValueError" or result["outcome"] == REFUSED
    return shown(error["message"] if by_itself else result["said"])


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
    return tuple(f"{PROG}: warning: {shown(result['path'])}: {said}" for said in result.get("warnings", ()))


def warn(result: Result) -> None:
    for line in warnings(result):
        tell(line)


# How a warning is counted in the summary: "1,960 DOCX do not declare
# application/c2pa". Others are counted by their own words.
COUNTED_AS = {"[Content_Types].xml does not declare application/c2pa": "do not declare application/c2pa"}


def warning_kinds(result: Result) -> Tuple[str, ...]:
    """The summary's words for each warning of a result, without the count."""
    if "warnings" not in result:
        return ()
    extension = os.path.splitext(result["path"])[1][1:]
    kind = shown(extension.upper()) if extension else "documents"
    kinds = []
    for said in result["warnings"]:
        counted = next((words for start, words in COUNTED_AS.items() if said.startswith(start)), None)
        kinds.append(f"{kind} {counted}" if counted else f"{kind}: {said}")
    return tuple(kinds)


def text_form(text: str) -> str:
    """A name as text: bytes that are not UTF-8 (kept by the file system's
    surrogateescape) become U+FFFD, which every JSON reader accepts."""
    return text.encode("utf-8", "surrogateescape").decode("utf-8", "replace")


def exact(result: Result) -> Result:
    """The result with its strings in their text form, and a path or target
    that is not UTF-8 carried exactly beside it, base64-encoded, as
    `path_bytes` and `target_bytes`."""

    def clean(value: Any) -> Any:
        if isinstance(value, str):
            return text_form(value)
        if isinstance(value, dict):
            return {key: clean(item) for key, item in value.items()}
        if isinstance(value, list):
            return [clean(item) for item in value]
        return value

    import base64  # only for a name that is not UTF-8

    cleaned: Dict[str, Any] = {}
    for key, value in result.items():
        cleaned[key] = clean(value)
        if key in ("path", "target") and isinstance(value, str) and cleaned[key] != value:
            raw = value.encode("utf-8", "surrogateescape")
            cleaned[f"{key}_bytes"] = base64.b64encode(raw).decode("ascii")
    return cleaned


def record(result: Result) -> Result:
    """What a program reads: the result less the message for a person."""
    if "said" in result:
        result = {key: value for key, value in result.items() if key != "said"}
    return result


def json_line(result: Result) -> str:
    dumps = _dumps if _dumps is not None else json_encoder()
    line = dumps(record(result))
    # A byte kept by surrogateescape shows as \udc80 to \udcff: a name that is
    # not UTF-8 (or, harmlessly, the second half of a character beyond U+FFFF).
    return dumps(exact(record(result))) if "\\udc" in line else line


_dumps: Optional[Callable[[Any], str]] = None  # json_encoder's, once made


def json_encoder() -> Callable[[Any], str]:
    """json.dumps with its defaults, its encoder made once: json.dumps makes
    one for every call, which costs as much again as a short line's encoding.
    The results hold no cycles, which json.dumps looks for and this does not.
    Where the C encoder is missing, or takes other arguments, json.dumps."""
    global _dumps
    import json  # only where JSON is printed: see load_formats
    from json import encoder

    _dumps = json.dumps
    make = getattr(encoder, "c_make_encoder", None)
    if make is None:
        return _dumps
    try:
        # markers, default, encoder, indent, the separators, sort_keys, skipkeys, allow_nan
        parts = make(
            None, json.JSONEncoder().default, encoder.encode_basestring_ascii, None, ": ", ", ", False, False, True
        )
    except TypeError:
        return _dumps

    def dumps(value: Any) -> str:
        return "".join(parts(value, 0))

    sample = {"path": "a\u00e9\n\udc80", "n": [1, -2.5, None], "ok": True, "no": False, "error": {"kind": "x"}}
    if dumps(sample) == json.dumps(sample):
        _dumps = dumps
    return _dumps


def print_json(result: Result) -> None:
    """One JSON object on one line, in one write, so that lines never mix."""
    say(json_line(result))


# The CSV header of each subcommand: every field its JSON objects may have.
_ERROR = ("error.kind", "error.message", "error.errno")
_WRITTEN = ("target", "target_bytes", "written")
EMBED_COLUMNS = ("path", "path_bytes", "outcome", "manifest_len", "replaced_len", *_WRITTEN, "warnings", *_ERROR)
REMOVE_COLUMNS = ("path", "path_bytes", "outcome", "manifest_len", *_WRITTEN, *_ERROR)
READ_COLUMNS = REMOVE_COLUMNS
VERIFY_COLUMNS = (
    "path",
    "path_bytes",
    "outcome",
    "has_manifest",
    "manifest_len",
    "is_valid_zip",
    "placeholder",
    *_ERROR,
)
MEMBERS_COLUMNS = (
    "path",
    "path_bytes",
    "outcome",
    "members",
    "central_directory.start",
    "central_directory.length",
    *_ERROR,
)
RANGES_COLUMNS = ("path", "path_bytes", "outcome", "members", "central_directory", *_ERROR)
RANGE_COLUMNS = ("path", "path_bytes", "outcome", "start", "length", *_ERROR)


def csv_cell(result: Result, column: str) -> Any:
    value: Any = result
    for key in column.split("."):
        value = value.get(key) if isinstance(value, dict) else None
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"  # as in the JSON
    if isinstance(value, (list, dict)):
        import json

        return json.dumps(value)
    return value


def csv_line(values: Any) -> str:
    import csv  # only for --format csv
    import io

    out = io.StringIO()
    # The writer quotes a field that holds a character of its line ending,
    # and before 3.13 only those: with "\r\n" a name with either is quoted
    # on every version, and reads back as one row. The ending is not kept.
    csv.writer(out, lineterminator="\r\n").writerow(values)
    return out.getvalue()[: -len("\r\n")]


def csv_header(sub: Subcommand) -> str:
    return csv_line(sub.columns)


def csv_row(sub: Subcommand, result: Result) -> str:
    exactly = exact(record(result))
    return csv_line([csv_cell(exactly, column) for column in sub.columns])


def one_line(sub: Subcommand, result: Result, view: View, named: str) -> str:
    """One document's result as a line: the row of the output over many documents
    without its outcome column, under the name of what was written."""
    return f"{shown(named)}: {sub.detail(result, view)}"


def print_record(sub: Subcommand, result: Result, view: View) -> None:
    """The result as --json or --format csv print it for one document."""
    if view.format == "csv":
        say(csv_header(sub) + "\n" + csv_row(sub, result))
    else:
        print_json(result)


OUTCOME_WIDTH = 11  # "placeholder"


def table_row(sub: Subcommand, result: Result, view: View) -> str:
    found = result["outcome"]
    detail = failure_detail(result) if found in FAILURES else sub.detail(result, view)
    return f"{found:<{OUTCOME_WIDTH}}  {shown(result['path'])}" + (f": {detail}" if detail else "")


class ChunkOutput(NamedTuple):
    """The results of a chunk of documents as they are shown, made where they
    were worked on, each document's apart: a few tuples, which pass between
    processes and reach the output at a small cost whatever their number."""

    outcomes: Tuple[str, ...]  # each document's
    statuses: Tuple[int, ...]  # each document's exit status
    lines: Tuple[str, ...]  # each document's table row, JSON object or CSV row; "" for none
    warnings: Tuple[Tuple[int, str, str], ...]  # (whose: its place, how the summary counts it, its line)

    @property
    def status(self) -> int:
        return worst(set(self.statuses))  # of the few kinds, not of each document

    @property
    def text(self) -> str:
        """The lines, each ending in a newline."""
        kept = [line for line in self.lines if line]
        return "\n".join(kept) + "\n" if kept else ""

    def without(self, places: Set[int]) -> "ChunkOutput":
        """The same, less the documents at these places."""
        if not places:
            return self
        kept = [place for place in range(len(self.outcomes)) if place not in places]
        renumbered = {place: new for new, place in enumerate(kept)}
        return ChunkOutput(
            outcomes=tuple(self.outcomes[place] for place in kept),
            statuses=tuple(self.statuses[place] for place in kept),
            lines=tuple(self.lines[place] for place in kept),
            warnings=tuple(
                (renumbered[place], kind, line) for place, kind, line in self.warnings if place in renumbered
            ),
        )


def line_maker(sub: Subcommand, view: View) -> Callable[[Result], str]:
    """What makes a result's line in the view: its JSON object, CSV row or table row."""
    if view.format == "json":
        return json_line
    if view.format == "csv":
        return lambda result: csv_row(sub, result)
    return lambda result: table_row(sub, result, view)


def load_formats(view: View) -> None:
    """Import what the view's lines are made with, once, before the workers
    of a run start: each would import it on its first document otherwise."""
    if view.format == "json":
        json_encoder()
    elif view.format == "csv":
        import csv  # noqa: F401
        import io  # noqa: F401


def show(sub: Subcommand, view: View, results: List[Result]) -> ChunkOutput:
    outcomes: List[str] = []
    statuses: List[int] = []
    lines: List[str] = []
    warned: List[Tuple[int, str, str]] = []
    line_of = line_maker(sub, view)
    quiet = view.quiet  # only the failures have a line
    no_store = status.NO_STORE if sub.no_store_fails else status.DONE
    for place, result in enumerate(results):  # once for every document: a loop, not five
        found = result["outcome"]
        failure = found in FAILURES
        outcomes.append(found)
        statuses.append(status.FAILED if failure else no_store if found == NO_STORE else status.DONE)
        lines.append(line_of(result) if failure or not quiet else "")
        if "warnings" in result:
            warned += ((place, kind, line) for kind, line in zip(warning_kinds(result), warnings(result)))
    return ChunkOutput(outcomes=tuple(outcomes), statuses=tuple(statuses), lines=tuple(lines), warnings=tuple(warned))


# What the summary says a dry run would have done.
WOULD = {"embedded": "would embed", "replaced": "would replace", "removed": "would remove", "read": "would write out"}


def tally(counts: Dict[str, int], view: View) -> str:
    """The outcomes in the summary: "16,063 embedded, 2 failed"; in a dry run
    "would embed 16,063"."""
    said = []
    for found, count in counts.items():
        if view.dry_run and found in WOULD:
            said.append(f"{WOULD[found]} {count:,}")
        else:
            said.append(f"{count:,} {found}")
    return ", ".join(said)
