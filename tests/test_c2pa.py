"""vantrel_c2pa: the module object, its calling conventions, and hashed_ranges on
small archives whose ranges are computed here by hand."""

from __future__ import annotations

import inspect
import io
import shutil
import struct
import subprocess
import sys
import warnings
import zipfile
import zlib
from dataclasses import replace

import c2pa_reference
import pytest
import vantrel
import vantrel_c2pa
from hypothesis import given
from hypothesis import strategies as st
from messages import (
    CENTRAL_DIRECTORY,
    DESCRIPTOR_DIFFERS,
    DESCRIPTOR_UNCERTAIN,
    EOCD_NOT_FOUND,
    MALFORMED,
    MANIFEST,
    MANIFEST_BYTES,
    MANIFEST_CENTRAL_EXTRA,
    MANIFEST_COMPRESSED,
    MANIFEST_FLAGS,
    MANIFEST_LOCAL_EXTRA,
    MANIFEST_REPEATED,
    NEXT_MEMBER,
    NO_RECORD,
    UNCOUNTED_CENTRAL_HEADER,
    UNLISTED_LOCAL_HEADER,
    ZIP64,
    ZIP64_END_RECORD,
    disagree,
    end_record_disagrees,
    member_refused,
    overlap,
    unhashed,
)
from raising import type_error_exactly
from strategies import comments, examples, names
from subinterpreter import import_in_subinterpreter
from zipbuild import EMPTY_ARCHIVE, Member, Unseekable, build, patch, zip64_end

hashed_ranges = vantrel_c2pa.hashed_ranges

DESCRIPTOR_SIG = 0x08074B50


# --- the module ----------------------------------------------------------------


FUNCTIONS = [
    "hashed_ranges",
    "fill_placeholder",
    "fill_placeholder_in_place",
    "embed_manifest_tail",
    "remove_manifest_tail",
    "read_manifest",
    "verify",
]


def test_namespace():
    assert vantrel_c2pa.__all__ == [*FUNCTIONS, "__version__"]
    assert vantrel_c2pa.__version__ == vantrel.__version__
    assert vantrel_c2pa.__doc__.startswith("The byte ranges that the C2PA collection hash")
    ordinary = set(dir(type(sys)("plain")))
    assert set(dir(vantrel_c2pa)) - ordinary == {*FUNCTIONS, "__all__", "__version__", "__file__"}
    # The second module adds nothing to the first.
    assert "hashed_ranges" not in dir(vantrel)


def test_function_object():
    assert hashed_ranges.__self__ is vantrel_c2pa
    assert hashed_ranges.__module__ == "vantrel_c2pa"
    assert hashed_ranges.__name__ == "hashed_ranges"
    assert str(inspect.signature(hashed_ranges)) == "(document)"
    assert hashed_ranges.__doc__.startswith("The byte ranges that a C2PA signer or validator hashes")


def test_reimport_gives_the_same_module():
    first = sys.modules.pop("vantrel_c2pa")
    import vantrel_c2pa as again

    assert again is first


def test_sub_interpreter_import_is_refused():
    outcome = import_in_subinterpreter("vantrel_c2pa")
    assert outcome.startswith("ImportError: vantrel_c2pa does not support sub-interpreters"), outcome


def test_a_refused_sub_interpreter_does_not_take_the_module_from_the_main_one():
    # The main interpreter owns vantrel; a sub-interpreter is the first to try
    # vantrel_c2pa and is refused (by vantrel, or from CPython 3.13 on, which
    # runs a single-phase init function in the main interpreter, by
    # vantrel_c2pa). The main interpreter imports vantrel_c2pa afterwards all the
    # same.
    outcome = import_in_subinterpreter("vantrel_c2pa", first="vantrel")
    assert outcome.startswith("ImportError: vantrel"), outcome
    assert "does not support sub-interpreters" in outcome, outcome


def tool_output(*command):
    if shutil.which(command[0]) is None:
        pytest.fail(f"{command[0]} is needed to inspect the module file")
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def test_module_file_exports_only_its_init_function():
    path = vantrel_c2pa.__file__
    assert path.endswith("vantrel_c2pa.abi3.so")
    lines = tool_output("nm", "-D", "--defined-only", path).splitlines()
    assert [line.split()[-1] for line in lines] == ["PyInit_vantrel_c2pa"]
    needed = [line for line in tool_output("readelf", "-d", path).splitlines() if "(NEEDED)" in line]
    assert needed and not any("libpython" in line for line in needed)


class BytesSubclass(bytes):
    pass


DOC = build([Member(b"a", b"alpha")]).data

ARGUMENT_ERRORS = [
    pytest.param((), {}, "hashed_ranges() missing 1 required positional argument: 'document'", id="missing"),
    pytest.param((DOC, DOC), {}, "hashed_ranges() takes 1 positional arguments but 2 were given", id="too many"),
    pytest.param(
        (DOC,), {"document": DOC}, "hashed_ranges() got multiple values for argument 'document'", id="repeated"
    ),
    pytest.param((), {"zip": DOC}, "hashed_ranges() got an unexpected keyword argument 'zip'", id="vantrel's name"),
    pytest.param(
        ("a str",),
        {},
        "argument 'document': a bytes-like object is required, not 'str'",
        id="not a buffer",
    ),
    pytest.param(
        (memoryview(DOC * 2)[::2],),
        {},
        "argument 'document': 'memoryview' object is not C-contiguous: its bytes are read as one run, in order",
        id="memoryview, not contiguous",
    ),
]


@pytest.mark.parametrize("args, kwargs, message", ARGUMENT_ERRORS)
def test_argument_errors(args, kwargs, message):
    type_error_exactly(message, hashed_ranges, *args, **kwargs)


def test_bytes_subclass_and_keyword_give_the_same_result():
    expected = hashed_ranges(DOC)
    assert hashed_ranges(BytesSubclass(DOC)) == expected
    assert hashed_ranges(document=DOC) == expected
    assert hashed_ranges(document=bytearray(DOC)) == expected


SIGNATURES = {
    "fill_placeholder_in_place": "(document, store)",
    "embed_manifest_tail": "(document, store)",
    "remove_manifest_tail": "(document)",
    "read_manifest": "(document)",
    "verify": "(document)",
}


@pytest.mark.parametrize("name", SIGNATURES)
def test_each_new_function_object(name):
    function = getattr(vantrel_c2pa, name)
    assert function.__self__ is vantrel_c2pa and function.__module__ == "vantrel_c2pa"
    assert str(inspect.signature(function)) == SIGNATURES[name]
    type_error_exactly(f"{name}() got an unexpected keyword argument 'zip'", function, zip=DOC)


# --- hashed_ranges on hand-made archives -----------------------------------------


def descriptor(data: bytes, signed: bool) -> bytes:
    fields = struct.pack("<III", zlib.crc32(data), len(data), len(data))
    return struct.pack("<I", DESCRIPTOR_SIG) + fields if signed else fields


def deferring(name: bytes, data: bytes, signed: bool = True, method: int = 0) -> Member:
    """A member whose local header defers its sizes to a data descriptor."""
    return Member(name, data, method=method, flags=0x08, local_size=0, trailer=descriptor(data, signed))


def test_stored_members_and_the_manifest_record_cut():
    #  0  a: header 30 + 1, data 5            -> [0, 36)
    # 36  manifest: header 30 + 32, data 5    -> not listed
    # 103 b.txt: header 30 + 5, data 2        -> [103, 140)
    # 140 central directory: a 47, manifest 78 (CRC-32 at 187 + 16), b.txt 51, then end 22
    archive = build([Member(b"a", b"alpha"), Member(MANIFEST_BYTES, b"store"), Member(b"b.txt", b"hi")])
    assert archive.cd_offset == 140 and archive.cd_record_offsets == [140, 187, 265]
    members, central = hashed_ranges(archive.data)
    assert members == [("a", 0, 36), ("b.txt", 103, 37)]
    assert central == [(140, 203 - 140), (207, len(archive.data) - 207)]
    assert len(archive.data) == 316 + 22


def test_data_descriptors_are_read_not_guessed():
    # a: 31 + 5 data + 16 signed descriptor; b: 31 + 3 data + 12 unsigned; c: stored sizes
    archive = build([deferring(b"a", b"alpha"), deferring(b"b", b"bet", signed=False), Member(b"c", b"c")])
    members, central = hashed_ranges(archive.data)
    assert members == [("a", 0, 52), ("b", 52, 46), ("c", 98, 32)]
    assert central == [(130, len(archive.data) - 130)]
    # vantrel's collection_members reports the empty data ranges that the local headers state.
    assert [length for _, _, length in vantrel.collection_members(archive.data)] == [0, 0, 1]


def test_zip64_descriptor_is_read_whole():
    """zipfile writing to a pipe with force_zip64: ZIP64 markers and an extra field
    in the local header, a 24-byte descriptor after the data."""
    out = Unseekable()
    with zipfile.ZipFile(out, "w") as zf:
        with zf.open("big?.bin", "w", force_zip64=True) as member:
            member.write(b"twelve bytes")
    doc = out.buffer.getvalue()
    cd_offset, _ = vantrel.central_directory_range(doc)
    members, _ = hashed_ranges(doc)
    assert members == [("big?.bin", 0, cd_offset)]
    assert doc[cd_offset - 24 : cd_offset - 20] == struct.pack("<I", DESCRIPTOR_SIG)


def test_deflated_member_counts_its_compressed_bytes():
    text = b"compressible " * 50
    packed = zlib.compress(text)[2:-4]
    member = Member(
        b"d.xml",
        packed,
        method=8,
        flags=0x08,
        local_size=0,
        trailer=struct.pack("<IIII", DESCRIPTOR_SIG, zlib.crc32(packed), len(packed), len(packed)),
    )
    archive = build([member])
    (members, _) = hashed_ranges(archive.data)
    assert members == [("d.xml", 0, 30 + 5 + len(packed) + 16)]


def test_comments_lie_in_the_central_directory_ranges():
    archive = build([Member(b"a", b"alpha", comment=b"member comment")], comment=b"archive comment")
    members, central = hashed_ranges(archive.data)
    assert members == [("a", 0, 36)]
    assert central == [(archive.cd_offset, len(archive.data) - archive.cd_offset)]


def test_the_manifest_record_loses_its_crc_and_a_second_manifest_is_refused():
    # A file comment is the store's one addition: it lies in the hashed
    # directory.
    store = Member(MANIFEST_BYTES, b"one", comment=b"a comment")
    archive = build([Member(b"x", b"x"), store], central_order=[1, 0])
    members, central = hashed_ranges(archive.data)
    assert members == [("x", 0, 32)]
    cut = archive.cd_record_offsets[1] + 16
    assert central == [(archive.cd_offset, cut - archive.cd_offset), (cut + 4, len(archive.data) - cut - 4)]
    # Two stores: read_manifest takes the first, zipfile the last, and neither
    # is hashed.
    twice = build(
        [Member(MANIFEST_BYTES, b"one"), Member(b"x", b"x"), Member(MANIFEST_BYTES, b"two")], central_order=[2, 1, 0]
    )
    with pytest.raises(ValueError) as raised:
        hashed_ranges(twice.data)
    assert raised.value.args == (member_refused(twice.local_offsets[2], MANIFEST_REPEATED),)


def test_empty_archive():
    assert hashed_ranges(EMPTY_ARCHIVE) == ([], [(0, 22)])


plain = build([Member(b"a", b"alpha"), Member(b"b", b"beta")])
descriptor_doc = build([deferring(b"a", b"alpha"), Member(b"b", b"beta")])
# "a" at 0 (31 + 1 bytes), "b" at 32 (31 + 1), the central directory at 64.
tiny = build([Member(b"a", b"1"), Member(b"b", b"2")])
plain_cd_size = plain.eocd_offset - plain.cd_offset
# An Info-ZIP Unicode Path extra field (0x7075): version 1, the CRC-32 of the
# header's name, then the name a reader shows instead.
UNICODE_PATH = struct.pack("<HHBI", 0x7075, 5 + 1, 1, zlib.crc32(MANIFEST_BYTES)) + b"a"
DISAGREEING = build([Member(b"a", b"1"), Member(b"b", b"2")]).data.replace(b"b\x32", b"c\x32", 1)

ERRORS = [
    pytest.param(b"not an archive", EOCD_NOT_FOUND, id="no end record"),
    pytest.param(patch(plain.data, plain.eocd_offset + 10, "H", 3), MALFORMED, id="entry count too high"),
    pytest.param(patch(plain.data, plain.eocd_offset + 16, "I", 0xFFFFFFFF), ZIP64, id="ZIP64 marker"),
    pytest.param(patch(plain.data, plain.local_offsets[1], "I", 0), MALFORMED, id="local header signature"),
    # Bytes in no range, refused where they begin.
    pytest.param(build([Member(b"a", b"1")], prefix=b"#!/bin/sh\n").data, unhashed(0, NO_RECORD), id="a prefix"),
    pytest.param(
        build([Member(b"a", b"1", trailer=b"junk"), Member(b"b", b"2")]).data,
        unhashed(32, NO_RECORD),
        id="a gap between members",
    ),
    pytest.param(
        build([Member(b"a", b"1"), Member(b"b", b"2")], entries=1).data,
        unhashed(32, UNLISTED_LOCAL_HEADER),
        id="a member the end record does not count",
    ),
    pytest.param(
        build([Member(b"a", b"1"), Member(b"b", b"2")], central_order=[0, 1, 0], entries=2).data,
        unhashed(tiny.eocd_offset, UNCOUNTED_CENTRAL_HEADER),
        id="a record the end record does not count",
    ),
    pytest.param(
        build([Member(b"a", b"1"), Member(b"b", b"2")], cd_trailer=b"stray").data,
        unhashed(tiny.eocd_offset, NO_RECORD),
        id="stray bytes before the end record",
    ),
    pytest.param(
        build(
            [Member(b"a", b"1"), Member(b"b", b"2")],
            cd_trailer=zip64_end(tiny.eocd_offset, 2, tiny.eocd_offset - 64, 64),
        ).data,
        unhashed(tiny.eocd_offset, ZIP64_END_RECORD),
        id="ZIP64 end records before the end record",
    ),
    # Bytes in two ranges.
    pytest.param(
        build([Member(b"a", b"1"), Member(b"b", b"2", local_header_offset=0)]).data,
        overlap(0, NEXT_MEMBER),
        id="two members at one local header",
    ),
    pytest.param(
        build([Member(b"a", b"1", local_size=2, central_size=2), Member(b"b", b"2")]).data,
        overlap(32, NEXT_MEMBER),
        id="data into the next member",
    ),
    pytest.param(
        build([Member(b"a", b"1", local_size=40, central_size=40)]).data,
        overlap(32, CENTRAL_DIRECTORY),
        id="data into the central directory",
    ),
    # Headers that disagree.
    pytest.param(
        build([Member(b"a", b"1", local_size=2), Member(b"b", b"2")]).data,
        member_refused(0, disagree("compressed size")),
        id="local and central sizes differ",
    ),
    pytest.param(DISAGREEING, member_refused(32, disagree("name")), id="local and central names differ"),
    pytest.param(
        build([Member(b"a", b"alpha", flags=0x08, local_size=0), Member(b"b", b"2")]).data,
        member_refused(0, DESCRIPTOR_DIFFERS),
        id="no descriptor",
    ),
    pytest.param(
        patch(descriptor_doc.data, descriptor_doc.data_starts[0] + 5 + 8, "I", 6),
        member_refused(0, DESCRIPTOR_DIFFERS),
        id="descriptor's size differs",
    ),
    pytest.param(
        patch(descriptor_doc.data, descriptor_doc.cd_record_offsets[0] + 20, "I", 4),
        member_refused(0, DESCRIPTOR_DIFFERS),
        id="central size puts the descriptor early",
    ),
    # An empty member's 24-byte ZIP64 descriptor also reads as a 16-byte one.
    pytest.param(
        build(
            [
                Member(b"e", b"", flags=0x08, local_size=0, trailer=struct.pack("<IIQQ", DESCRIPTOR_SIG, 0, 0, 0)),
                Member(b"b", b"2"),
            ]
        ).data,
        member_refused(0, DESCRIPTOR_UNCERTAIN),
        id="empty member, ZIP64 descriptor",
    ),
    # The manifest member's range is its local header and data, and nothing
    # follows it: its flag for a descriptor is refused.
    pytest.param(
        build(
            [
                Member(MANIFEST_BYTES, b"store", flags=0x08, local_size=0, trailer=descriptor(b"store", True)),
                Member(b"b", b"2"),
            ]
        ).data,
        member_refused(0, MANIFEST_FLAGS),
        id="manifest with a descriptor",
    ),
    # Any other form of the manifest member than the one embed_manifest writes,
    # refused at its local header: nothing of the member is hashed.
    *(
        pytest.param(
            build([Member(b"a", b"1"), replace(Member(MANIFEST_BYTES, b"store"), **form)]).data,
            member_refused(32, refused),
            id=f"manifest {what}",
        )
        for what, form, refused in [
            ("deflated", {"method": 8}, MANIFEST_COMPRESSED),
            ("encrypted", {"flags": 0x01}, MANIFEST_FLAGS),
            ("with a UTF-8 name flag", {"flags": 0x0800}, MANIFEST_FLAGS),
            ("with a local extra field", {"local_extra": UNICODE_PATH}, MANIFEST_LOCAL_EXTRA),
            ("with a central extra field", {"central_extra": UNICODE_PATH}, MANIFEST_CENTRAL_EXTRA),
        ]
    ),
    pytest.param(
        patch(plain.data, plain.eocd_offset + 12, "I", plain_cd_size + 1),
        end_record_disagrees(plain.eocd_offset),
        id="end record's directory size",
    ),
]


@pytest.mark.parametrize("doc, message", ERRORS)
def test_errors(doc, message):
    with pytest.raises(ValueError) as raised:
        hashed_ranges(doc)
    assert type(raised.value) is ValueError and raised.value.args == (message,)


# --- hashed_ranges against the reference parser, on archives that zipfile writes --


@st.composite
def zipfile_archives(draw, prefixed=False):
    """Stored and deflated members written to a seekable stream (sizes in the
    local headers) or to an unseekable one (data descriptors); when prefixed, to
    a seekable stream after a prefix, from whose start the offsets count."""
    members = draw(st.lists(st.tuples(names, st.binary(max_size=64), st.booleans()), max_size=6))
    streamed = not prefixed and draw(st.booleans())
    out = Unseekable() if streamed else io.BytesIO()
    if prefixed:
        out.write(draw(st.binary(min_size=1, max_size=40)))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # duplicate names
        with zipfile.ZipFile(out, "w") as zf:
            for name, data, deflated in members:
                info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
                info.compress_type = zipfile.ZIP_DEFLATED if deflated else zipfile.ZIP_STORED
                zf.writestr(info, data)
            zf.comment = draw(comments)
    return (out.buffer if streamed else out).getvalue()


def manifest_refusal(doc: bytes) -> str | None:
    """What hashed_ranges refuses of a document that zipfile wrote, if anything:
    its first store when it is not in the form that embed_manifest writes
    (deflated, or stored behind a data descriptor), else a second store."""
    with zipfile.ZipFile(io.BytesIO(doc)) as zf:
        stores = sorted((i for i in zf.infolist() if i.filename == MANIFEST), key=lambda i: i.header_offset)
    if not stores:
        return None
    first = stores[0]
    if first.compress_type != zipfile.ZIP_STORED:
        return member_refused(first.header_offset, MANIFEST_COMPRESSED)
    if first.flag_bits:
        return member_refused(first.header_offset, MANIFEST_FLAGS)
    if len(stores) > 1:
        return member_refused(stores[1].header_offset, MANIFEST_REPEATED)
    return None


@pytest.mark.smoke
@examples
@given(zipfile_archives(), st.binary(max_size=20))
def test_ranges_equal_the_reference_before_and_after_embedding(doc, store):
    refusal = manifest_refusal(doc)
    if refusal:
        # Embedding replaces the stores with one that embed_manifest writes.
        with pytest.raises(ValueError) as raised:
            hashed_ranges(doc)
        assert raised.value.args == (refusal,)
    else:
        assert hashed_ranges(doc) == c2pa_reference.hashed_ranges(doc)
    placeholder = vantrel.embed_manifest(doc, bytes(len(store)))
    signed = vantrel.embed_manifest(doc, store)
    assert hashed_ranges(placeholder) == hashed_ranges(signed) == c2pa_reference.hashed_ranges(signed)


@examples
@given(zipfile_archives(prefixed=True))
def test_a_prefix_is_refused_whatever_it_holds(doc):
    with pytest.raises(ValueError, match="^ZIP bytes at offset 0 lie in no hashed range: "):
        hashed_ranges(doc)
