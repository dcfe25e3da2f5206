"""A signature over hashed_ranges must cover everything a ZIP reader can see.

Each attack shape below makes readers (zipfile, bsdtar reading a file or a pipe,
unzip, 7-Zip, java.util.zip's ZipInputStream and ZipFile) see content that a
digest over the ranges would not cover; hashed_ranges refuses every one of
them, naming the first offset that no range or two ranges cover, or the
manifest member that is not in the one form that embed_manifest writes. Each
shape states exactly which of the readers at hand show the hidden content. On the documents that real writers make (tests/corpus.py), with the
store embedded, every byte lies in exactly one range, the store or its CRC-32
field, and changing any byte outside the store and that field changes the
digest that a validator computes afresh (or makes hashed_ranges refuse)."""

from __future__ import annotations

import hashlib
import io
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib
from pathlib import Path

import corpus
import pytest
import vantrel
from messages import (
    DESCRIPTOR_UNCERTAIN,
    MANIFEST,
    MANIFEST_BYTES,
    MANIFEST_CENTRAL_EXTRA,
    MANIFEST_COMPRESSED,
    MANIFEST_FLAGS,
    MANIFEST_LOCAL_EXTRA,
    MANIFEST_REPEATED,
    UNLISTED_LOCAL_HEADER,
    disagree,
    member_refused,
    unhashed,
)
from vantrel_c2pa import hashed_ranges
from zipbuild import Member, Unseekable, build, central_record, local_header, zip64_end

STORE = bytes(256)
HIDDEN = Member(b"hidden.txt", b"content that no digest covers")
BASE = [Member(b"mimetype", b"application/epub+zip"), Member(b"text.xml", b"<p>the signed text</p>")]


def second_directory(signed: bytes) -> bytes:
    """A member, a second central directory listing it besides the others and a
    ZIP64 end record with its locator pointing there, put in front of the end
    record of a document that embed_manifest wrote. Every byte that the
    directory and end record held stays as it was."""
    eocd = signed.rindex(b"PK\x05\x06")
    cd_offset, _ = vantrel.central_directory_range(signed)
    member = local_header(HIDDEN) + HIDDEN.data
    records = signed[cd_offset:eocd] + central_record(HIDDEN, eocd)
    directory = eocd + len(member)
    count = len(vantrel.collection_members(signed)) + 2  # with the store and the hidden member
    trailer = zip64_end(directory + len(records), count, len(records), directory)
    return signed[:eocd] + member + records + trailer + signed[eocd:]


def signed(members, **options) -> bytes:
    return vantrel.embed_manifest(build(members, **options).data, STORE)


def undercounting() -> bytes:
    """The end record counts the first two records; zipfile reads the third by
    the directory's size. The document carries the store already."""
    return build([*BASE, Member(MANIFEST_BYTES, STORE), HIDDEN], entries=3).data


def zip64_descriptor_on_empty_member() -> bytes:
    out = Unseekable()
    with zipfile.ZipFile(out, "w") as archive:
        with archive.open("empty.txt", "w", force_zip64=True):
            pass
        archive.writestr("text.xml", b"<p/>")
    return vantrel.embed_manifest(out.buffer.getvalue(), STORE)


hidden_in_front = local_header(HIDDEN) + HIDDEN.data
MIMETYPE_END = 30 + len(BASE[0].name) + len(BASE[0].data)  # where the second member begins

# The manifest member's local header and data lie in no hashed range: whatever a
# reader takes from there is unsigned.
CHAPTER = Member(b"OEBPS/chapter1.xhtml", b"<p>the signed chapter</p>")
BOOK = [BASE[0], CHAPTER]
STORE_AT = 30 + len(BASE[0].name) + len(BASE[0].data) + 30 + len(CHAPTER.name) + len(CHAPTER.data)
UNSIGNED_CHAPTER = b"<p>a chapter that no digest covers</p>"
# An Info-ZIP Unicode Path extra field: version 1, the CRC-32 of the header's
# own name, then the name that readers show in its place.
UNICODE_PATH = struct.pack("<HHBI", 0x7075, 5 + len(CHAPTER.name), 1, zlib.crc32(MANIFEST_BYTES)) + CHAPTER.name


def store_named_as_chapter(where: str) -> bytes:
    store = Member(MANIFEST_BYTES, UNSIGNED_CHAPTER, **{where: UNICODE_PATH})
    return build([*BOOK, store]).data


def deferred_store(first: bytes, method: int, plain: bytes) -> bytes:
    """A store deferring its sizes to a data descriptor that is not there: first
    (plain, as it reads, deflated or not), then a descriptor with plain's CRC-32
    that a streaming reader takes for the store's, then the hidden member."""
    descriptor = struct.pack("<IIII", 0x08074B50, zlib.crc32(plain), len(first), len(plain))
    store = first + descriptor + hidden_in_front
    return build([*BOOK, Member(MANIFEST_BYTES, store, method=method, flags=0x08, local_size=0)]).data


def deflated(data: bytes) -> bytes:
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


EVERY_READER = {"zipfile", "bsdtar", "bsdtar from a pipe", "unzip", "7-Zip", "ZipInputStream", "ZipFile"}
# zipfile reads the Unicode Path field from CPython 3.12 on.
UNICODE_PATH_READERS = {"unzip", "7-Zip"} | ({"zipfile"} if sys.version_info >= (3, 12) else set())
SECOND_STORE = Member(MANIFEST_BYTES, b"a second store that read_manifest does not return")

# name: (document, expected message, hidden content (name, data), readers that
# show it, of those at hand). A reader shows by name what it lists or extracts,
# the last of a name winning, as extraction and zipfile's read do. Go's
# archive/zip and Java's ZipFile show the signed members where the store hides
# a name or a member.
ATTACKS = {
    "a second directory before the end record": (
        lambda: second_directory(signed(BASE)),
        lambda doc: unhashed(signed(BASE).rindex(b"PK\x05\x06"), UNLISTED_LOCAL_HEADER),
        (HIDDEN.name, HIDDEN.data),
        {"zipfile", "bsdtar", "7-Zip"},
    ),
    "an end record that undercounts": (
        undercounting,
        lambda doc: unhashed(doc.index(local_header(HIDDEN)), UNLISTED_LOCAL_HEADER),
        (HIDDEN.name, HIDDEN.data),
        EVERY_READER,
    ),
    "local and central sizes disagree": (
        lambda: signed([BASE[0], Member(b"text.xml", b"<p>the signed text</p>", local_size=4)]),
        lambda doc: member_refused(MIMETYPE_END, disagree("compressed size")),
        (HIDDEN.name, HIDDEN.data),
        set(),
    ),
    "a prefix": (
        lambda: signed(BASE, prefix=hidden_in_front),
        lambda doc: unhashed(0, UNLISTED_LOCAL_HEADER),
        (HIDDEN.name, HIDDEN.data),
        {"bsdtar from a pipe", "ZipInputStream", "7-Zip"},
    ),
    "a gap between members": (
        lambda: signed([Member(b"mimetype", b"application/epub+zip", trailer=hidden_in_front), BASE[1]]),
        lambda doc: unhashed(MIMETYPE_END, UNLISTED_LOCAL_HEADER),
        (HIDDEN.name, HIDDEN.data),
        {"bsdtar from a pipe", "ZipInputStream"},
    ),
    "a 24-byte ZIP64 descriptor on an empty member": (
        zip64_descriptor_on_empty_member,
        lambda doc: member_refused(0, DESCRIPTOR_UNCERTAIN),
        (HIDDEN.name, HIDDEN.data),
        set(),
    ),
    "the store named as a chapter in its local header": (
        lambda: store_named_as_chapter("local_extra"),
        lambda doc: member_refused(STORE_AT, MANIFEST_LOCAL_EXTRA),
        (CHAPTER.name, UNSIGNED_CHAPTER),
        {"bsdtar", "bsdtar from a pipe"},
    ),
    "the store named as a chapter in its central record": (
        lambda: store_named_as_chapter("central_extra"),
        lambda doc: member_refused(STORE_AT, MANIFEST_CENTRAL_EXTRA),
        (CHAPTER.name, UNSIGNED_CHAPTER),
        UNICODE_PATH_READERS,
    ),
    "a stored store that defers to a descriptor it holds": (
        lambda: deferred_store(b"<p>", 0, b"<p>"),
        lambda doc: member_refused(STORE_AT, MANIFEST_FLAGS),
        (HIDDEN.name, HIDDEN.data),
        {"bsdtar from a pipe"},
    ),
    "a deflated store that defers to a descriptor it holds": (
        lambda: deferred_store(deflated(b"<p>a store</p>"), 8, b"<p>a store</p>"),
        lambda doc: member_refused(STORE_AT, MANIFEST_COMPRESSED),
        (HIDDEN.name, HIDDEN.data),
        {"bsdtar from a pipe", "ZipInputStream"},
    ),
    "two stores": (
        lambda: build([*BOOK, Member(MANIFEST_BYTES, STORE), SECOND_STORE]).data,
        lambda doc: member_refused(STORE_AT + 30 + len(MANIFEST) + len(STORE), MANIFEST_REPEATED),
        (MANIFEST_BYTES, SECOND_STORE.data),
        EVERY_READER,  # each takes the last store, read_manifest the first
    ),
}


def sha(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


def by_name(listed) -> dict:
    """(name, sha-256) pairs in a reader's order, the last of a name winning."""
    return {name: digest for name, digest in listed}


def zipfile_view(doc: bytes, tmp_path: Path) -> dict:
    listed = []
    with zipfile.ZipFile(io.BytesIO(doc)) as archive:
        for info in archive.infolist():
            try:
                listed.append((info.filename, sha(archive.read(info))))
            except Exception:  # noqa: BLE001 - a member it lists but cannot read
                listed.append((info.filename, None))
    return by_name(listed)


def extracted(folder: Path) -> dict:
    return {
        str(path.relative_to(folder)): sha(path.read_bytes()) for path in sorted(folder.rglob("*")) if path.is_file()
    }


def extracting(command):
    """A reader that extracts the document into a folder of its own: command
    (the document's path, the folder) -> (arguments, standard input)."""

    def view(doc: bytes, tmp_path: Path) -> dict:
        path = tmp_path / "doc.zip"
        path.write_bytes(doc)
        folder = tmp_path / f"out-{len(list(tmp_path.iterdir()))}"
        folder.mkdir()
        args, given = command(path, folder)
        subprocess.run(args, input=given, capture_output=True, env=corpus.TOOL_ENV, timeout=60)
        return extracted(folder)

    return view


def seven_zip() -> str | None:
    return next((tool for tool in ("7zz", "7z", "7za") if shutil.which(tool)), None)


EXTRACTORS = {
    "bsdtar": ("bsdtar", lambda path, out: (["bsdtar", "-xf", str(path), "-C", str(out)], None)),
    "bsdtar from a pipe": ("bsdtar", lambda path, out: (["bsdtar", "-xf", "-", "-C", str(out)], path.read_bytes())),
    "unzip": ("unzip", lambda path, out: (["unzip", "-o", "-qq", str(path), "-d", str(out)], None)),
    "7-Zip": (seven_zip(), lambda path, out: ([seven_zip(), "x", "-y", f"-o{out}", str(path)], None)),
}


@pytest.fixture(scope="module")
def java_views(tmp_path_factory):
    """What ZipInputStream and ZipFile show of every attack's document, one JVM
    each for them all; empty without a JDK."""
    if not (shutil.which("javac") and shutil.which("java")):
        return {}
    folder = tmp_path_factory.mktemp("java")
    java = Path(__file__).parent / "java"
    sources = [str(java / "StreamZip.java"), str(java / "ListZip.java")]
    subprocess.run(["javac", "-d", str(folder), *sources], check=True, capture_output=True, env=corpus.TOOL_ENV)
    paths = {}
    for i, attack in enumerate(ATTACKS):
        paths[attack] = folder / f"attack-{i}.zip"
        paths[attack].write_bytes(ATTACKS[attack][0]())
    views = {attack: {} for attack in ATTACKS}
    for reader, program in (("ZipInputStream", "StreamZip"), ("ZipFile", "ListZip")):
        listing = subprocess.run(
            ["java", "-cp", str(folder), program, *map(str, paths.values())],
            check=True,
            capture_output=True,
            text=True,
            env=corpus.TOOL_ENV,
        ).stdout
        by_path = {str(path): attack for attack, path in paths.items()}
        listed = {attack: [] for attack in ATTACKS}
        for line in listing.splitlines():
            path, name, digest = line.split("\t", 2)
            if name != "ERROR":
                listed[by_path[path]].append((name, digest))
        for attack in ATTACKS:
            views[attack][reader] = by_name(listed[attack])
    return views


def reader_views(attack: str, doc: bytes, tmp_path: Path, java_views: dict) -> dict:
    """Each reader at hand: what it shows of doc by name."""
    views = {"zipfile": zipfile_view(doc, tmp_path)}
    for reader, (tool, command) in EXTRACTORS.items():
        if tool and shutil.which(tool):
            views[reader] = extracting(command)(doc, tmp_path)
    views.update(java_views.get(attack, {}))
    return views


@pytest.mark.parametrize("attack", list(ATTACKS))
def test_hashed_ranges_refuses_what_readers_see_unsigned(attack, tmp_path, java_views):
    make, message, (name, data), readers = ATTACKS[attack]
    doc = make()
    with pytest.raises(ValueError) as raised:
        hashed_ranges(doc)
    assert raised.value.args == (message(doc),)
    # The shape is an attack: those readers show the hidden content.
    views = reader_views(attack, doc, tmp_path, java_views)
    showing = {reader for reader, view in views.items() if view.get(name.decode()) == sha(data)}
    assert readers & set(views) <= showing, views


def test_sizes_that_disagree_give_readers_other_content():
    doc = ATTACKS["local and central sizes disagree"][0]()
    with zipfile.ZipFile(io.BytesIO(doc)) as archive:
        # zipfile reads what the central record sizes; the local header says 4.
        assert archive.read("text.xml") == b"<p>the signed text</p>"


# --- what real writers make: every byte once, and every byte counts ------------

KINDS = [*corpus.ZIPFILE_DOCUMENTS, *corpus.TOOL_DOCUMENTS]


@pytest.fixture(scope="module")
def built(tmp_path_factory):
    return corpus.build_corpus(tmp_path_factory.mktemp("tamper-corpus"))


@pytest.fixture(params=KINDS)
def document(request, built):
    if request.param in built.missing:
        pytest.skip(built.missing[request.param])
    return vantrel.embed_manifest(built.documents[request.param], STORE)


def digest(doc: bytes):
    """What a validator computes afresh: the ranges of doc and the bytes in them."""
    members, central = hashed_ranges(doc)
    h = hashlib.sha256()
    for name, start, length in members:
        h.update(b"%s %d %d " % (name.encode(), start, length) + doc[start : start + length])
    for start, length in central:
        h.update(b"%d %d " % (start, length) + doc[start : start + length])
    return h.digest()


def unhashed_offsets(doc: bytes) -> set:
    """The store's local header and data, and the CRC-32 field of its record."""
    with zipfile.ZipFile(io.BytesIO(doc)) as archive:
        info = archive.getinfo(MANIFEST)
    # embed_manifest writes the store's record last, without extra field or comment.
    record = len(doc) - 22 - (46 + len(MANIFEST))
    assert doc[record + 46 : record + 46 + len(MANIFEST)] == MANIFEST_BYTES
    data_end = info.header_offset + 30 + len(MANIFEST) + len(STORE)
    return {*range(info.header_offset, data_end), *range(record + 16, record + 20)}


def test_every_byte_outside_the_store_changes_the_digest(document):
    original = digest(document)
    free = unhashed_offsets(document)
    changed = bytearray(document)
    for offset in range(len(document)):
        if offset in free:
            continue
        changed[offset] ^= 0xFF
        try:
            assert digest(bytes(changed)) != original, offset
        except ValueError:
            pass  # refused: a validator rejects the document
        changed[offset] ^= 0xFF
    # The store's data is free, and so are its two CRC-32 fields changed
    # together: the two passes of signing rest on that.
    with zipfile.ZipFile(io.BytesIO(document)) as archive:
        local = archive.getinfo(MANIFEST).header_offset
    store_start = local + 30 + len(MANIFEST)
    for offset in range(store_start, store_start + len(STORE)):
        changed[offset] ^= 0x5A
    central_crc = sorted(free)[-4]
    changed[local + 14 : local + 18] = changed[central_crc : central_crc + 4] = b"\x12\x34\x56\x78"
    assert digest(bytes(changed)) == original
