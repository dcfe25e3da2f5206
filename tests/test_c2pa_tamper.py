"""A signature over hashed_ranges must cover everything a ZIP reader can see.

Each attack shape below makes readers (zipfile, bsdtar reading a file or a pipe,
java.util.zip.ZipInputStream) see content that a digest over the ranges would
not cover; hashed_ranges
refuses every one of them, naming the first offset that no range or two ranges
cover. On the documents that real writers make (tests/corpus.py), with the
store embedded, every byte lies in exactly one range, the store or its CRC-32
field, and changing any byte outside the store and that field changes the
digest that a validator computes afresh (or makes hashed_ranges refuse)."""

from __future__ import annotations

import hashlib
import io
import shutil
import subprocess
import zipfile
from pathlib import Path

import corpus
import pytest
import vantrel
from messages import (
    DESCRIPTOR_UNCERTAIN,
    MANIFEST,
    MANIFEST_BYTES,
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
ATTACKS = {
    # name: (document, expected message, readers that see the hidden content)
    "a second directory before the end record": (
        lambda: second_directory(signed(BASE)),
        lambda doc: unhashed(signed(BASE).rindex(b"PK\x05\x06"), UNLISTED_LOCAL_HEADER),
        {"zipfile", "bsdtar"},
    ),
    "an end record that undercounts": (
        undercounting,
        lambda doc: unhashed(doc.index(local_header(HIDDEN)), UNLISTED_LOCAL_HEADER),
        {"zipfile", "bsdtar", "bsdtar from a pipe", "ZipInputStream"},
    ),
    "local and central sizes disagree": (
        lambda: signed([BASE[0], Member(b"text.xml", b"<p>the signed text</p>", local_size=4)]),
        lambda doc: member_refused(MIMETYPE_END, disagree("compressed size")),
        set(),
    ),
    "a prefix": (
        lambda: signed(BASE, prefix=hidden_in_front),
        lambda doc: unhashed(0, UNLISTED_LOCAL_HEADER),
        {"bsdtar from a pipe", "ZipInputStream"},
    ),
    "a gap between members": (
        lambda: signed([Member(b"mimetype", b"application/epub+zip", trailer=hidden_in_front), BASE[1]]),
        lambda doc: unhashed(MIMETYPE_END, UNLISTED_LOCAL_HEADER),
        {"bsdtar from a pipe", "ZipInputStream"},
    ),
    "a 24-byte ZIP64 descriptor on an empty member": (
        zip64_descriptor_on_empty_member,
        lambda doc: member_refused(0, DESCRIPTOR_UNCERTAIN),
        set(),
    ),
}


def zipfile_names(doc: bytes) -> set:
    with zipfile.ZipFile(io.BytesIO(doc)) as archive:
        return {info.filename for info in archive.infolist()}


def bsdtar_names(doc: bytes, tmp_path: Path, pipe: bool) -> set:
    path = tmp_path / "doc.zip"
    path.write_bytes(doc)
    args = ["bsdtar", "-tf", "-" if pipe else str(path)]
    listed = subprocess.run(args, input=doc if pipe else None, capture_output=True, env=corpus.TOOL_ENV)
    return set(listed.stdout.decode(errors="replace").splitlines())


@pytest.fixture(scope="module")
def stream_zip(tmp_path_factory):
    """java.util.zip.ZipInputStream's names, or None without a JDK."""
    if not (shutil.which("javac") and shutil.which("java")):
        return None
    build = tmp_path_factory.mktemp("java")
    source = Path(__file__).parent / "java" / "StreamZip.java"
    subprocess.run(["javac", "-d", str(build), str(source)], check=True, capture_output=True, env=corpus.TOOL_ENV)

    def names(doc: bytes, tmp_path: Path) -> set:
        path = tmp_path / "streamed.zip"
        path.write_bytes(doc)
        listed = subprocess.run(
            ["java", "-cp", str(build), "StreamZip", str(path)],
            check=True,
            capture_output=True,
            text=True,
            env=corpus.TOOL_ENV,
        )
        return {line.split("\t")[1] for line in listed.stdout.splitlines()}

    return names


@pytest.mark.parametrize("attack", list(ATTACKS))
def test_hashed_ranges_refuses_what_readers_see_unsigned(attack, tmp_path, stream_zip):
    make, message, readers = ATTACKS[attack]
    doc = make()
    with pytest.raises(ValueError) as raised:
        hashed_ranges(doc)
    assert raised.value.args == (message(doc),)
    # The shape is an attack: those readers find the hidden member.
    if "zipfile" in readers:
        assert HIDDEN.name.decode() in zipfile_names(doc)
    if readers & {"bsdtar", "bsdtar from a pipe"} and shutil.which("bsdtar"):
        if "bsdtar" in readers:
            assert HIDDEN.name.decode() in bsdtar_names(doc, tmp_path, pipe=False)
        if "bsdtar from a pipe" in readers:
            assert HIDDEN.name.decode() in bsdtar_names(doc, tmp_path, pipe=True)
    if "ZipInputStream" in readers and stream_zip is not None:
        assert HIDDEN.name.decode() in stream_zip(doc, tmp_path)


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
