"""The collection-hash workflow for ZIP-based documents, as C2PA describes it.

1. Embed a zero-filled placeholder store of the final size.
2. Hash what vantrel_c2pa.hashed_ranges lists: each member's local file header,
   stored data and any data descriptor; the central directory headers less the
   manifest record's CRC-32 field, then the end record.
3. Make the real store, which records those hashes, at exactly that size, and
   fill it in with vantrel_c2pa.fill_placeholder: only the store's bytes and its
   CRC-32 change.
4. Check: every range lies where it was hashed and hashes to the same digest.

Embedding the real store with vantrel.embed_manifest into the placeholder's
result instead rebuilds that document (removal runs first): central directory
records that were not in the order of their local headers are put in that
order. check_nothing_moved catches it. A document with bytes before its first
member, such as a self-extracting stub, cannot be signed this way: no range
covers the stub, and hashed_ranges refuses it.

The document is an OOXML package, so it declares the media type application/c2pa
in [Content_Types].xml before anything is hashed: vantrel never edits members.
"""

from __future__ import annotations

import hashlib
import io
import json
import zipfile
from typing import NamedTuple

import vantrel
import vantrel_c2pa

STORE_SIZE = 2048  # reserved for the real store, which a signer sizes in advance


class Hashed(NamedTuple):
    what: str  # a member's name, or "central directory"
    start: int
    end: int
    sha256: str


class SignatureWouldBreak(Exception):
    """Hashed bytes moved or changed between the placeholder and the real store."""


def hashes(doc: bytes) -> list[Hashed]:
    """One digest per member but the manifest, then the central directory's."""
    members, central = vantrel_c2pa.hashed_ranges(doc)
    hashed = [
        Hashed(name, start, start + length, hashlib.sha256(doc[start : start + length]).hexdigest())
        for name, start, length in members
    ]
    digest = hashlib.sha256()
    for start, length in central:
        digest.update(doc[start : start + length])
    (first, _), (last, last_length) = central[0], central[-1]
    return [*hashed, Hashed("central directory", first, last + last_length, digest.hexdigest())]


def real_store(hashed: list[Hashed], size: int) -> bytes:
    """A stand-in for the signed manifest store that a C2PA toolkit would build
    around these hashes, padded to the reserved size."""
    claim = json.dumps({"alg": "sha256", "hashes": [h._asdict() for h in hashed]}).encode()
    if len(claim) > size:
        raise ValueError(f"the store needs {len(claim)} bytes; only {size} are reserved")
    return claim + b" " * (size - len(claim))


def check_nothing_moved(hashed: list[Hashed], signed: bytes) -> None:
    """Raise SignatureWouldBreak unless every range hashed with the placeholder
    lies where it did and hashes as it did."""
    now = {h.what: h for h in hashes(signed)}
    moved = [
        f"{h.what}: hashed at {h.start}..{h.end}, now at {now[h.what].start}..{now[h.what].end}"
        for h in hashed[:-1]
        if h.what in now and (now[h.what].start, now[h.what].end) != (h.start, h.end)
    ]
    central, central_now = hashed[-1], now["central directory"]
    if central_now.start != central.start:
        moved.append(f"central directory: hashed at {central.start}, now at {central_now.start}")
    if moved:
        raise SignatureWouldBreak(
            "hashed bytes moved, so the signature cannot match: "
            + "; ".join(moved)
            + ". Embed the real store into the document that the placeholder went into."
        )
    changed = [h.what for h in hashed if now.get(h.what) != h]
    if changed:
        raise SignatureWouldBreak("hashed bytes changed: " + ", ".join(changed))


def sign(doc: bytes) -> bytes:
    """The signer's side, from the unsigned document to the signed one."""
    with_placeholder = vantrel.embed_manifest(doc, bytes(STORE_SIZE))
    hashed = hashes(with_placeholder)
    store = real_store(hashed, STORE_SIZE)
    # Only the store's bytes and its CRC-32 change; the check is the signer's
    # own, and does what a validator does.
    signed = vantrel_c2pa.fill_placeholder(with_placeholder, store)
    check_nothing_moved(hashed, signed)
    if vantrel.read_manifest(signed) != store:
        raise SignatureWouldBreak("the store did not read back")
    return signed


# --- documents to sign -----------------------------------------------------------


class Pipe:
    """A stream that cannot seek: zipfile then writes a data descriptor after each
    member, with zero sizes in its local header, as many office suites do."""

    def __init__(self) -> None:
        self.data = bytearray()

    def write(self, b: bytes, /) -> int:
        self.data += b
        return len(b)

    def flush(self) -> None:
        pass

    def close(self) -> None:
        pass


# The caller's part: declare the store's media type before anything is hashed.
CONTENT_TYPES = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
  <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
  <Default Extension="xml" ContentType="application/xml"/>
  <Default Extension="c2pa" ContentType="application/c2pa"/>
</Types>
"""

RELATIONSHIPS = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"/>
"""

PARTS = {
    "[Content_Types].xml": CONTENT_TYPES,
    "_rels/.rels": RELATIONSHIPS,
    "word/document.xml": "<document>" + "Once upon a time. " * 40 + "</document>",
}


def ooxml_package(streamed: bool) -> bytes:
    out = Pipe() if streamed else io.BytesIO()
    with zipfile.ZipFile(out, "w") as zf:
        for name, text in PARTS.items():
            info = zipfile.ZipInfo(name, date_time=(2025, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            zf.writestr(info, text)
    return bytes(out.data) if isinstance(out, Pipe) else out.getvalue()


def with_stub(doc: bytes, stub: bytes) -> bytes:
    """The package behind a self-extracting stub, its offsets counted from the
    stub's first byte, as zipfile writes it when appending to a file."""
    out = io.BytesIO(stub)
    out.seek(0, io.SEEK_END)
    with zipfile.ZipFile(out, "a") as zf, zipfile.ZipFile(io.BytesIO(doc)) as source:
        for info in source.infolist():
            zf.writestr(info, source.read(info))
    return out.getvalue()


STUB = b"#!/bin/sh\necho 'a self-extracting stub'\nexit 0\n"


def show(title: str, doc: bytes) -> None:
    """vantrel's collection_members (the stored data that each local header
    sizes) beside what C2PA hashes."""
    reported = {name: (start, length) for name, start, length in vantrel.collection_members(doc)}
    reported["central directory"] = vantrel.central_directory_range(doc)
    print(title)
    print(f"  {'':<20} {'collection_members':<19} {'hashed_ranges':<16} sha256")
    for h in hashes(doc):
        start, length = reported[h.what]
        print(f"  {h.what:<20} {f'{start}..{start + length}':<19} {f'{h.start}..{h.end}':<16} {h.sha256[:16]}")


def main() -> None:
    for title, doc in [
        ("written to a file: the local headers give the sizes", ooxml_package(streamed=False)),
        (
            "streamed: data descriptors give the sizes, so the stored data ranges are empty",
            ooxml_package(streamed=True),
        ),
    ]:
        show(title, sign(doc))
    print("placeholder and real store: every hashed range and digest is the same")
    try:
        sign(with_stub(ooxml_package(streamed=False), STUB))
    except ValueError as refused:
        print(f"behind a {len(STUB)}-byte self-extracting stub: refused: {refused}")


if __name__ == "__main__":
    main()
