"""What each subcommand does to one document. Each operation takes the
document's path (and where its new file goes) and returns its result as a
JSON-ready dict: the `path`, the `outcome`, what was found or written, or an
`error`. They run in the command's process or in worker processes alike."""

from __future__ import annotations

import io
import os
from typing import Any, Callable, Dict, List, NamedTuple, Optional

import vantrel
import vantrel_c2pa

from vantrel_cli.status import Failure, os_failure
from vantrel_cli.targets import read_input, write_file

Result = Dict[str, Any]

FAILED = "failed"
NO_STORE = "no store"


class Document(NamedTuple):
    path: str
    target: Optional[str] = None  # where its new file or its store goes
    in_place: bool = False  # target is the document itself
    make_folders: bool = False  # the target's folders are made as needed (--output-dir)
    problem: Optional[Failure] = None  # found unusable before it was read


class Settings(NamedTuple):
    store: bytes = b""
    if_absent: bool = False
    dry_run: bool = False


Operation = Callable[[Document, Settings], Result]


def outcome(operation: Operation, document: Document, settings: Settings) -> Result:
    """The operation's result, or the reason it failed."""
    try:
        if document.problem is not None:
            raise document.problem
        return operation(document, settings)
    except ValueError as error:  # the module's: a document it cannot read
        return failed(document.path, "ValueError", str(error), f"{document.path}: {error}")
    except Failure as failure:
        return failed(document.path, failure.kind, failure.text, str(failure), failure.errno)


def failed(path: str, kind: str, text: str, message: str, errno: Optional[int] = None) -> Result:
    error: Dict[str, Any] = {"kind": kind, "message": text}
    if errno is not None:
        error["errno"] = errno
    # The whole message for a person, beside what a program reads.
    return {"path": path, "outcome": FAILED, "error": error, "said": message}


def written(document: Document, data: bytes, settings: Settings) -> bool:
    if settings.dry_run or document.target is None:
        return False
    if document.make_folders:
        folder = os.path.dirname(document.target)
        try:
            os.makedirs(folder, exist_ok=True)
        except OSError as error:
            raise os_failure(f"cannot make the folder {folder}", error) from None
    write_file(document.target, data)
    return True


def embed(document: Document, settings: Settings) -> Result:
    data = read_input(document.path)
    found = vantrel.verify(data)
    result: Result = {"path": document.path}
    if settings.if_absent and found["has_manifest"]:
        return {**result, "outcome": "skipped", "manifest_len": found["manifest_len"], "written": False}
    signed = vantrel.embed_manifest(data, settings.store)
    result["manifest_len"] = len(settings.store)
    if found["has_manifest"]:
        result.update(outcome="replaced", replaced_len=found["manifest_len"])
    else:
        result["outcome"] = "embedded"
    if document.in_place and signed == data:
        result.update(outcome="unchanged", written=False)
    else:
        result.update(target=document.target, written=written(document, signed, settings))
    warnings = consumer_warnings(data)
    if warnings:
        result["warnings"] = warnings
    return result


def remove(document: Document, settings: Settings) -> Result:
    data = read_input(document.path)
    found = vantrel.verify(data)  # the store's size, without copying the store
    unsigned = vantrel.remove_manifest(data)
    result: Result = {"path": document.path}
    # Removal shortens every document that has a manifest member, and copies
    # every other one unchanged.
    if len(unsigned) == len(data):
        result["outcome"] = NO_STORE
        if document.in_place:
            return {**result, "written": False}
    else:
        result["outcome"] = "removed"
        # None: a manifest member whose own local header is damaged.
        result["manifest_len"] = found["manifest_len"] if found["has_manifest"] else None
    result.update(target=document.target, written=written(document, unsigned, settings))
    return result


def read(document: Document, settings: Settings) -> Result:
    store = vantrel.read_manifest(read_input(document.path))
    if store is None:
        return {"path": document.path, "outcome": NO_STORE}
    return {
        "path": document.path,
        "outcome": "read",
        "manifest_len": len(store),
        "target": document.target,
        "written": written(document, store, settings),
    }


def verify(document: Document, settings: Settings) -> Result:
    data = read_input(document.path)
    report = vantrel.verify(data)
    result: Result = {"path": document.path, "outcome": None, **report, "placeholder": False}
    if not report["is_valid_zip"]:
        try:
            vantrel.read_manifest(data)
        except ValueError as error:  # why it cannot be read, which verify keeps to itself
            reason = str(error)
        else:
            reason = "not a ZIP archive that vantrel can read"
        message = f"{document.path}: not a ZIP archive that vantrel can read: {reason}"
        result.update(failed(document.path, "ValueError", reason, message))
    elif not report["has_manifest"]:
        result["outcome"] = NO_STORE
    else:
        store = vantrel.read_manifest(data) or b""
        # What a signer embeds before hashing: the final size, all zero bytes.
        result["placeholder"] = len(store) > 0 and store.count(0) == len(store)
        result["outcome"] = "placeholder" if result["placeholder"] else "store"
    return result


def members(document: Document, settings: Settings) -> Result:
    data = read_input(document.path)
    listed = vantrel.collection_members(data)
    start, length = vantrel.central_directory_range(data)
    return {
        "path": document.path,
        "outcome": "listed",
        "members": [{"name": name, "start": at, "length": size} for name, at, size in listed],
        "central_directory": {"start": start, "length": length},
    }


def hashed(document: Document, settings: Settings) -> Result:
    members, central = vantrel_c2pa.hashed_ranges(read_input(document.path))
    return {
        "path": document.path,
        "outcome": "listed",
        "members": [{"name": name, "start": at, "length": size} for name, at, size in members],
        "central_directory": [{"start": at, "length": size} for at, size in central],
    }


def central_range(document: Document, settings: Settings) -> Result:
    start, length = vantrel.central_directory_range(read_input(document.path))
    return {"path": document.path, "outcome": "listed", "start": start, "length": length}


ODF_MEDIA_TYPE = b"application/vnd.oasis.opendocument."
CONTENT_TYPES = "[Content_Types].xml"
ODF_WARNING = "LibreOffice refuses to open an ODF document that carries a manifest store"
OOXML_WARNING = (
    f"{CONTENT_TYPES} does not declare application/c2pa: consumers may drop the store "
    "when they repair the package"
)


def consumer_warnings(document: bytes) -> List[str]:
    """What readers of the document's format are known to do with the store."""
    try:
        ranges = {name: (start, length) for name, start, length in vantrel.collection_members(document)}
    except ValueError:
        return []
    if "mimetype" in ranges:
        start, length = ranges["mimetype"]
        if document[start : start + length].startswith(ODF_MEDIA_TYPE):
            return [ODF_WARNING]
    if CONTENT_TYPES in ranges and not declares_c2pa(document):
        return [OOXML_WARNING]
    return []


def declares_c2pa(document: bytes) -> bool:
    """Whether [Content_Types].xml names application/c2pa; zipfile inflates the
    part, which may sit behind a data descriptor."""
    import zipfile  # only for OOXML packages

    try:
        with zipfile.ZipFile(io.BytesIO(document)) as archive:
            types = archive.read(CONTENT_TYPES)
    except Exception:  # a part that zipfile cannot read declares nothing
        return False
    return b"application/c2pa" in types.lower()
