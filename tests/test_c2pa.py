"""vantrel_c2pa: the module object, its calling conventions, and hashed_ranges on
small archives whose ranges are computed here by hand."""

from __future__ import annotations

import inspect
import shutil
import struct
import subprocess
import sys
import zlib

import io
import warnings
import zipfile

import pytest
from hypothesis import given
from hypothesis import strategies as st

import c2pa_reference
import vantrel
import vantrel_c2pa
from messages import EOCD_NOT_FOUND, EXTENT_UNKNOWN, MALFORMED, MANIFEST_BYTES, ZIP64
from strategies import comments, examples, names
from subinterpreter import import_in_subinterpreter
from zipbuild import EMPTY_ARCHIVE, Member, Unseekable, build, patch

hashed_ranges = vantrel_c2pa.hashed_ranges

DESCRIPTOR_SIG = 0x08074B50


# --- the module ----------------------------------------------------------------


def test_namespace():
    assert vantrel_c2pa.__all__ == ["hashed_ranges", "fill_placeholder", "__version__"]
    assert vantrel_c2pa.__version__ == vantrel.__version__
    assert vantrel_c2pa.__doc__.startswith("The byte ranges that the C2PA collection hash")
    ordinary = set(dir(type(sys)("plain")))
    assert set(dir(vantrel_c2pa)) - ordinary == {"hashed_ranges", "fill_placeholder", "__all__", "__version__",
                                                 "__file__"}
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
    pytest.param((DOC,), {"document": DOC}, "hashed_ranges() got multiple values for argument 'document'",
                 id="repeated"),
    pytest.param((), {"zip": DOC}, "hashed_ranges() got an unexpected keyword argument 'zip'", id="vantrel's name"),
    pytest.param((bytearray(DOC),), {}, "argument 'document': 'bytearray' object cannot be converted to 'PyBytes'",
                 id="bytearray"),
    pytest.param((memoryview(DOC),), {}, "argument 'document': 'memoryview' object cannot be converted to 'PyBytes'",
                 id="memoryview"),
]


@pytest.mark.parametrize("args, kwargs, message", ARGUMENT_ERRORS)
def test_argument_errors(args, kwargs, message):
    with pytest.raises(TypeError) as raised:
        hashed_ranges(*args, **kwargs)
    assert type(raised.value) is TypeError and raised.value.args == (message,)


def test_bytes_subclass_and_keyword_give_the_same_result():
    expected = hashed_ranges(DOC)
    assert hashed_ranges(BytesSubclass(DOC)) == expected
    assert hashed_ranges(document=DOC) == expected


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


def test_deflated_member_counts_its_compressed_bytes():
    text = b"compressible " * 50
    packed = zlib.compress(text)[2:-4]
    member = Member(b"d.xml", packed, method=8, flags=0x08, local_size=0,
                    trailer=struct.pack("<IIII", DESCRIPTOR_SIG, zlib.crc32(packed), len(packed), len(packed)))
    archive = build([member])
    (members, _) = hashed_ranges(archive.data)
    assert members == [("d.xml", 0, 30 + 5 + len(packed) + 16)]


def test_prefix_comments_and_stray_bytes():
    stub = b"#!/bin/sh\nexit 0\n"
    archive = build([Member(b"a", b"alpha", comment=b"member comment")], prefix=stub,
                    comment=b"archive comment", cd_trailer=b"stray")
    members, central = hashed_ranges(archive.data)
    # The stub belongs to no member; the bytes before the end record to no record.
    assert members == [("a", len(stub), 36)]
    assert central == [(archive.cd_offset, 47 + 14), (archive.eocd_offset, 22 + 15)]


def test_every_manifest_record_loses_its_crc():
    archive = build([Member(MANIFEST_BYTES, b"one"), Member(b"x", b"x"), Member(MANIFEST_BYTES, b"two")],
                    central_order=[2, 1, 0])
    members, central = hashed_ranges(archive.data)
    assert members == [("x", 65, 32)]
    first, second = sorted(offset + 16 for offset in (archive.cd_record_offsets[0], archive.cd_record_offsets[2]))
    assert central == [(archive.cd_offset, first - archive.cd_offset), (first + 4, second - first - 4),
                       (second + 4, len(archive.data) - second - 4)]


def test_empty_archive():
    assert hashed_ranges(EMPTY_ARCHIVE) == ([], [(0, 22)])


plain = build([Member(b"a", b"alpha"), Member(b"b", b"beta")])
descriptor_doc = build([deferring(b"a", b"alpha"), Member(b"b", b"beta")])

ERRORS = [
    pytest.param(b"not an archive", EOCD_NOT_FOUND, id="no end record"),
    pytest.param(patch(plain.data, plain.eocd_offset + 10, "H", 3), MALFORMED, id="entry count too high"),
    pytest.param(patch(plain.data, plain.eocd_offset + 16, "I", 0xFFFFFFFF), ZIP64, id="ZIP64 marker"),
    pytest.param(patch(plain.data, plain.local_offsets[1], "I", 0), MALFORMED, id="local header signature"),
    pytest.param(build([Member(b"a", b"1"), Member(b"b", b"2", local_header_offset=0)]).data, EXTENT_UNKNOWN,
                 id="two members at one local header"),
    pytest.param(build([Member(b"a", b"1", local_size=2), Member(b"b", b"2")]).data, EXTENT_UNKNOWN,
                 id="data into the next member"),
    pytest.param(build([Member(b"a", b"1", local_size=40)]).data, EXTENT_UNKNOWN,
                 id="data into the central directory"),
    pytest.param(build([Member(b"a", b"alpha", flags=0x08, local_size=0), Member(b"b", b"2")]).data,
                 EXTENT_UNKNOWN, id="no descriptor"),
    pytest.param(patch(descriptor_doc.data, descriptor_doc.data_starts[0] + 5 + 8, "I", 6), EXTENT_UNKNOWN,
                 id="descriptor's size differs"),
    pytest.param(patch(descriptor_doc.data, descriptor_doc.cd_record_offsets[0] + 20, "I", 4), EXTENT_UNKNOWN,
                 id="central size puts the descriptor early"),
    # The manifest member is never listed, but its extent must be known too.
    pytest.param(build([Member(MANIFEST_BYTES, b"store", flags=0x08, local_size=0), Member(b"b", b"2")]).data,
                 EXTENT_UNKNOWN, id="manifest without its descriptor"),
]


@pytest.mark.parametrize("doc, message", ERRORS)
def test_errors(doc, message):
    with pytest.raises(ValueError) as raised:
        hashed_ranges(doc)
    assert type(raised.value) is ValueError and raised.value.args == (message,)


# --- hashed_ranges against the reference parser, on archives that zipfile writes --


@st.composite
def zipfile_archives(draw):
    """Stored and deflated members written to a seekable stream after a prefix
    (sizes in the local headers) or to an unseekable one (data descriptors)."""
    members = draw(st.lists(st.tuples(names, st.binary(max_size=64), st.booleans()), max_size=6))
    streamed = draw(st.booleans())
    out = Unseekable() if streamed else io.BytesIO()
    if not streamed:
        # A seekable stream's offsets count from its start, so from the document's.
        out.write(draw(st.binary(max_size=40)))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # duplicate names
        with zipfile.ZipFile(out, "w") as zf:
            for name, data, deflated in members:
                info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
                info.compress_type = zipfile.ZIP_DEFLATED if deflated else zipfile.ZIP_STORED
                zf.writestr(info, data)
            zf.comment = draw(comments)
    return (out.buffer if streamed else out).getvalue()


@examples
@given(zipfile_archives(), st.binary(max_size=20))
def test_ranges_equal_the_reference_before_and_after_embedding(doc, store):
    assert hashed_ranges(doc) == c2pa_reference.hashed_ranges(doc)
    placeholder = vantrel.embed_manifest(doc, bytes(len(store)))
    signed = vantrel.embed_manifest(doc, store)
    assert hashed_ranges(placeholder) == hashed_ranges(signed) == c2pa_reference.hashed_ranges(signed)
