"""What each subcommand does to one document. Each operation takes the
document's path (and where its new file goes) and returns its result as a
JSON-ready dict: the `path`, the `outcome`, what was found or written, or an
`error`. They run in the command's process or in worker processes alike."""

from __future__ import annotations

import os

import vantrel

from vantrel_cli.copying import Spliced
from vantrel_cli.records import TYPE_CHECKING, NamedTuple
from vantrel_cli.sources import as_file
from vantrel_cli.status import Failure, Refusal, os_failure
from vantrel_cli.targets import Found, open_input, read_found, write_file, write_found

if TYPE_CHECKING:
    from typing import Any, Callable, Dict, List, Optional, Tuple

    from vantrel_cli.copying import Contents
    from vantrel_cli.sources import Data

    Result = Dict[str, Any]

FAILED = "failed"
REFUSED = "refused"  # a document the command will not write, unless told
FAILURES = frozenset({FAILED, REFUSED})
NO_STORE = "no store"


class Document(NamedTuple):
    # found_document and document_of make these by place, in this order.
    path: str
    target: Optional[str] = None  # where its new file or its store goes
    in_place: bool = False  # target is the document itself
    make_folders: bool = False  # the target's folders are made as needed (--output-dir)
    problem: Optional[Failure] = None  # found unusable before it was read
    # Found by a walk: the folder it was found in, and whether links are followed (-L).
    found_in: Optional[FoundIn] = None
    follow: bool = True


class FoundIn(NamedTuple):
    """A folder as a walk read it, one record shared by the documents found in it."""

    path: str  # the folder's path, as the walk named it
    identity: Tuple[int, int]  # its device and inode then
    names_from: int  # where a document's own name begins in its path


# A Document of all its fields, in their order, made at a third of the cost
# of keywords or _replace: a run makes one or two for every file.
_new_tuple = tuple.__new__


def found_document(path: str, folder: FoundIn, follow: bool) -> Document:
    """Document(path, found_in=folder, follow=follow), for a walk."""
    return _new_tuple(Document, (path, None, False, False, None, folder, follow))


def document_of(fields: Tuple[Any, ...]) -> Document:
    """Document(*fields), all seven of them."""
    return _new_tuple(Document, fields)


class Settings(NamedTuple):
    store: bytes = b""
    if_absent: bool = False
    dry_run: bool = False
    allow_odf: bool = False


if TYPE_CHECKING:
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
        return failure_result(document.path, failure)


def failure_result(path: str, failure: Failure) -> Result:
    result = failed(path, failure.kind, failure.text, str(failure), failure.errno)
    if isinstance(failure, Refusal):
        result["outcome"] = REFUSED
    return result


def failed(path: str, kind: str, text: str, message: str, errno: Optional[int] = None) -> Result:
    error: Dict[str, Any] = {"kind": kind, "message": text}
    if errno is not None:
        error["errno"] = errno
    # The whole message for a person, beside what a program reads.
    return {"path": path, "outcome": FAILED, "error": error, "said": message}


class Opened:
    """A document's contents, read as the with statement begins (mapped,
    when `mapping` and large; see sources): one that a walk found is read in
    the folder the walk read, and stays open there, to be written back into
    it with --in-place, until the statement ends."""

    __slots__ = ("found", "source", "data", "reader")

    def __init__(self, document: Document, mapping: bool = True) -> None:
        found_in = document.found_in
        self.found: Optional[Found]
        if found_in is None:
            self.found = None
            self.source = source = open_input(document.path, mapping)
        else:
            self.found = self.source = source = read_found(document.path, found_in, document.follow, mapping)
        self.data = source.data
        self.reader: Any = vantrel
        if source.mapped:
            # What reads a mapped document: the functions that take any
            # buffer, imported with the first one (most runs map none).
            import vantrel_c2pa

            self.reader = vantrel_c2pa

    def embedded(self, store: bytes) -> Contents:
        if isinstance(self.data, bytes):
            return vantrel.embed_manifest(self.data, store)
        import vantrel_c2pa

        return Spliced(self.source, *vantrel_c2pa.embed_manifest_tail(self.data, store))

    def removed(self) -> Contents:
        if isinstance(self.data, bytes):
            return vantrel.remove_manifest(self.data)
        import vantrel_c2pa

        return Spliced(self.source, *vantrel_c2pa.remove_manifest_tail(self.data))

    def unchanged(self, new: Contents) -> bool:
        return new.same_as_source() if isinstance(new, Spliced) else new == self.data

    def __enter__(self) -> Opened:
        return self

    def __exit__(self, *exception: object) -> None:
        if self.found is not None:
            self.found.done()
        else:
            self.source.close()


def read_document(document: Document) -> bytes:
    """The contents alone, read whole, for what only reads the document."""
    with Opened(document, mapping=False) as source:
        return source.data  # type: ignore[return-value]


def written(document: Document, data: Contents, settings: Settings, source: Opened) -> bool:
    if settings.dry_run or document.target is None:
        return False
    if document.in_place and source.found is not None and not document.follow:
        write_found(document.target, source.found, data)
        return True
    if document.make_folders:
        folder = os.path.dirname(document.target)
        try:
            os.makedirs(folder, exist_ok=True)
        except OSError as error:
            raise os_failure(f"cannot make the folder {folder}", error) from None
    write_file(document.target, data)
    return True


def embed(document: Document, settings: Settings) -> Result:
    with Opened(document) as source:
        data = source.data
        found = source.reader.verify(data)
        result: Result = {"path": document.path}
        if settings.if_absent and found["has_manifest"]:
            return {**result, "outcome": "skipped", "manifest_len": found["manifest_len"], "written": False}
        kind = package_kind(data)
        odf = kind == ODF
        if odf and not settings.allow_odf:
            raise Refusal(f"{document.path}: {ODF_REFUSAL}", text=ODF_REFUSAL)
        signed = source.embedded(settings.store)
        result["manifest_len"] = len(settings.store)
        if found["has_manifest"]:
            result.update(outcome="replaced", replaced_len=found["manifest_len"])
        else:
            result["outcome"] = "embedded"
        if document.in_place and source.unchanged(signed):
            result.update(outcome="unchanged", written=False)
        else:
            result.update(target=document.target, written=written(document, signed, settings, source))
        warnings = [ODF_WARNING] if odf else consumer_warnings(data) if kind == OOXML else []
    if warnings:
        result["warnings"] = warnings
    return result


def remove(document: Document, settings: Settings) -> Result:
    with Opened(document) as source:
        data = source.data
        found = source.reader.verify(data)  # the store's size, without copying the store
        unsigned = source.removed()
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
        result.update(target=document.target, written=written(document, unsigned, settings, source))
    return result


def read(document: Document, settings: Settings) -> Result:
    with Opened(document) as source:
        store = source.reader.read_manifest(source.data)
        if store is None:
            return {"path": document.path, "outcome": NO_STORE}
        return {
            "path": document.path,
            "outcome": "read",
            "manifest_len": len(store),
            "target": document.target,
            "written": written(document, store, settings, source),
        }


def verify(document: Document, settings: Settings) -> Result:
    with Opened(document) as source:
        return verified(document, source.data, source.reader)


def verified(document: Document, data: Data, reader: Any) -> Result:
    report = reader.verify(data)
    result: Result = {"path": document.path, "outcome": None, **report, "placeholder": False}
    if not report["is_valid_zip"]:
        try:
            reader.read_manifest(data)
        except ValueError as error:  # why it cannot be read, which verify keeps to itself
            reason = str(error)
        else:
            reason = "not a ZIP archive that vantrel can read"
        message = f"{document.path}: not a ZIP archive that vantrel can read: {reason}"
        result.update(failed(document.path, "ValueError", reason, message))
    elif not report["has_manifest"]:
        result["outcome"] = NO_STORE
    else:
        store = reader.read_manifest(data) or b""
        # What a signer embeds before hashing: the final size, all zero bytes.
        result["placeholder"] = len(store) > 0 and store.count(0) == len(store)
        result["outcome"] = "placeholder" if result["placeholder"] else "store"
    return result


def members(document: Document, settings: Settings) -> Result:
    data = read_document(document)
    listed = vantrel.collection_members(data)
    start, length = vantrel.central_directory_range(data)
    return {
        "path": document.path,
        "outcome": "listed",
        "members": [{"name": name, "start": at, "length": size} for name, at, size in listed],
        "central_directory": {"start": start, "length": length},
    }


def hashed(document: Document, settings: Settings) -> Result:
    import vantrel_c2pa

    with Opened(document) as source:
        members, central = vantrel_c2pa.hashed_ranges(source.data)
    return {
        "path": document.path,
        "outcome": "listed",
        "members": [{"name": name, "start": at, "length": size} for name, at, size in members],
        "central_directory": [{"start": at, "length": size} for at, size in central],
    }


def central_range(document: Document, settings: Settings) -> Result:
    start, length = vantrel.central_directory_range(read_document(document))
    return {"path": document.path, "outcome": "listed", "start": start, "length": length}


ODF_MEDIA_TYPE = b"application/vnd.oasis.opendocument."
CONTENT_TYPES = "[Content_Types].xml"
ODF_REFUSAL = (
    "not stamped: LibreOffice does not open ODF documents that carry a manifest store (--allow-odf writes it anyway)"
)
ODF_WARNING = "LibreOffice refuses to open an ODF document that carries a manifest store"
OOXML_WARNING = (
    f"{CONTENT_TYPES} does not declare application/c2pa: consumers may drop the store when they repair the package"
)
# [Content_Types].xml is a few kilobytes; what is larger is not searched whole.
CONTENT_TYPES_LIMIT = 4 << 20
TOO_LARGE_WARNING = (
    f"{CONTENT_TYPES} inflates to more than {CONTENT_TYPES_LIMIT >> 20} MiB: "
    "too large to check that it declares application/c2pa"
)
C2PA_TYPE = b"application/c2pa"


ODF = "ODF"  # an OpenDocument package: its `mimetype` member names an ODF type
OOXML = "OOXML"  # an Open Packaging Conventions package: it has [Content_Types].xml
# Where a member's data begins: a stored media type starts so; deflated data
# never does (its first byte would open a stored block, whose length the next
# four bytes would have to repeat inverted).
MEDIA_TYPE_START = b"application/"


def package_kind(document: Data) -> Optional[str]:
    """ODF, OOXML or None, by the members that the central directory lists
    and the `mimetype` that it describes, as zipfile and LibreOffice read
    them: a member whose local header defers its sizes to a data descriptor,
    or gives them in a ZIP64 field, is read by what the central directory
    says; a mapped document, by zipfile alone, which reads its central
    directory and its `mimetype`."""
    if not isinstance(document, bytes):
        return kind_by_zipfile(document)
    try:
        listed = vantrel.collection_members(document)
    except ValueError:  # sizes its local headers do not give plainly
        return kind_by_zipfile(document)
    names = {name: (start, length) for name, start, length in listed}
    if "mimetype" in names:
        start, length = names["mimetype"]
        head = document[start : start + min(length, len(ODF_MEDIA_TYPE))]
        if head == ODF_MEDIA_TYPE:
            return ODF
        if not (head.startswith(MEDIA_TYPE_START) and not ODF_MEDIA_TYPE.startswith(head)):
            # Deferred sizes (an empty range), deflated, or too short to say.
            return kind_by_zipfile(document)
    return OOXML if CONTENT_TYPES in names else None


def kind_by_zipfile(document: Data) -> Optional[str]:
    """package_kind as zipfile reads the package, which sizes each member by
    its central directory record; what it cannot read is neither kind."""
    import zipfile  # only for the packages that need it

    try:
        with zipfile.ZipFile(as_file(document)) as archive:
            names = set(archive.namelist())
            if "mimetype" in names:
                with archive.open("mimetype") as member:
                    if member.read(len(ODF_MEDIA_TYPE)) == ODF_MEDIA_TYPE:
                        return ODF
    except MemoryError:
        raise
    except Exception:  # BadZipFile, zlib.error, an encrypted member (RuntimeError), ...
        return None
    return OOXML if CONTENT_TYPES in names else None


def consumer_warnings(document: Data) -> List[str]:
    """What readers of an OOXML package are known to do with the store."""
    declared = declares_c2pa(document)
    if declared is None:
        return [TOO_LARGE_WARNING]
    return [] if declared else [OOXML_WARNING]


def declares_c2pa(document: Data) -> Optional[bool]:
    """Whether [Content_Types].xml names application/c2pa, read as a stream
    up to CONTENT_TYPES_LIMIT inflated bytes: None when it is longer and does
    not name it within them. zipfile inflates the part, which may sit behind
    a data descriptor; a part it cannot read declares nothing."""
    import zipfile  # only for OOXML packages

    piece = 1 << 16
    seen = b""
    total = 0
    try:
        with zipfile.ZipFile(as_file(document)) as archive, archive.open(CONTENT_TYPES) as part:
            while True:
                chunk = part.read(piece)
                if not chunk:
                    return False
                # The piece before is kept as far as a name split between two reads.
                seen = seen[-(len(C2PA_TYPE) - 1) :] + chunk.lower()
                if C2PA_TYPE in seen:
                    return True
                total += len(chunk)
                if total > CONTENT_TYPES_LIMIT:
                    return None
    except MemoryError:
        raise  # never taken for a part that declares nothing
    except Exception:  # BadZipFile, zlib.error, an encrypted part (RuntimeError), ...
        return False
