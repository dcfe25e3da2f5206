"""Writes the fuzzers' seed corpus into a directory: odd archives crafted from
named fields (the same kinds the tests build), archives written by Python's
zipfile, and those of every ZIP tool that tests/corpus.py finds installed.

    python3 tests/fuzz/make_seeds.py OUT_DIR
"""

from __future__ import annotations

import hashlib
import struct
import sys
import tempfile
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

import corpus  # noqa: E402
from messages import MANIFEST_BYTES as MANIFEST  # noqa: E402
from zipbuild import EMPTY_ARCHIVE, Member, build, patch, zip64_end  # noqa: E402


def crafted() -> dict:
    two = [Member(b"a.txt", b"first"), Member(b"b/c.bin", bytes(range(40)))]
    with_manifest = [
        Member(b"mimetype", b"application/epub+zip"),
        Member(MANIFEST, b"store"),
        Member(b"z.xml", b"<z/>"),
    ]
    shared = build(two)
    return {
        "empty-archive": EMPTY_ARCHIVE,
        "one-member": build([Member(b"only", b"data")]).data,
        "two-members": shared.data,
        "manifest-in-middle": build(with_manifest).data,
        "two-manifests": build([Member(MANIFEST, b"one"), Member(b"x", b"x"), Member(MANIFEST, b"two")]).data,
        "only-manifest": build([Member(MANIFEST, b"store")]).data,
        "placeholder-last": build([Member(b"a.txt", b"first"), Member(MANIFEST, bytes(16))]).data,
        "manifest-first": build([Member(MANIFEST, b"store"), Member(b"a.txt", b"first")]).data,
        "zero-placeholder": build(
            [Member(b"a.txt", b"first"), Member(MANIFEST, bytes(16)), Member(b"z.xml", b"<z/>")]
        ).data,
        "prefix": build(two, prefix=b"#!/bin/sh\nexit 0\n").data,
        "archive-comment": build(two, comment=b"comment PK\x05\x06 inside").data,
        "central-order-reversed": build(two, central_order=[1, 0]).data,
        "stray-bytes-after-records": build(with_manifest, cd_trailer=b"\x00" * 9).data,
        "descriptor-sizes-zero": build(
            [Member(b"d", b"deflated?", method=8, flags=8, local_size=0, trailer=b"PK\x07\x08" + b"\x00" * 12)]
        ).data,
        # Descriptors that repeat the central record, signed and unsigned.
        "descriptor-signed": build(
            [
                Member(
                    b"s",
                    b"data",
                    flags=8,
                    local_size=0,
                    trailer=struct.pack("<IIII", 0x08074B50, zlib.crc32(b"data"), 4, 4),
                )
            ]
        ).data,
        "descriptor-unsigned": build(
            [Member(b"u", b"data", flags=8, local_size=0, trailer=struct.pack("<III", zlib.crc32(b"data"), 4, 4))]
        ).data,
        "extras-and-comments": build(
            [Member(b"e", b"data", local_extra=b"UT\x01\x00\x00", central_extra=b"\x01\x02", comment=b"member")]
        ).data,
        "shared-local-header": build([Member(b"a", b"aa"), Member(MANIFEST, b"m", local_header_offset=0)]).data,
        "bytes-between-members": build([Member(b"a", b"1", trailer=b"junk"), Member(b"b", b"2")]).data,
        "entry-count-too-high": patch(shared.data, shared.eocd_offset + 10, "H", 3),
        "zip64-marker-count": patch(shared.data, shared.eocd_offset + 10, "H", 0xFFFF),
        "non-utf8-name": build([Member(b"caf\xe9", b"latin-1")]).data,
        "entry-count-too-low": build(with_manifest, entries=2).data,
        "zip64-end-agreeing": build(two, cd_trailer=zip64_trailer(shared, 2)).data,
        "zip64-end-counting-more": build(two, cd_trailer=zip64_trailer(shared, 3)).data,
        # Shapes that hashed_ranges refuses: a record the end record does not
        # count, sizes that differ between the headers, a hidden member in a gap,
        # an empty member's ZIP64 descriptor, and a wrong directory size.
        "record-uncounted": build(two, central_order=[0, 1, 0], entries=2).data,
        "local-size-differs": build([Member(b"a", b"fifteen bytes!!", local_size=4), Member(b"b", b"2")]).data,
        "member-in-gap": build(
            [Member(b"a", b"1", trailer=build([Member(b"h", b"hidden")]).data[:37]), Member(b"b", b"2")]
        ).data,
        "zip64-descriptor-empty": build(
            [Member(b"e", b"", flags=8, local_size=0, trailer=struct.pack("<IIQQ", 0x08074B50, 0, 0, 0))]
        ).data,
        "directory-size-differs": patch(shared.data, shared.eocd_offset + 12, "I", 1),
    }


def zip64_trailer(archive, entries: int) -> bytes:
    return zip64_end(archive.eocd_offset, entries, archive.eocd_offset - archive.cd_offset, archive.cd_offset)


def main(out: Path) -> None:
    out.mkdir(parents=True, exist_ok=True)
    seeds = crafted()
    for name, make in corpus.ZIPFILE_DOCUMENTS.items():
        seeds[name] = make()
    with tempfile.TemporaryDirectory() as work:
        tools = corpus.build_corpus(Path(work))
    seeds.update(tools.documents)
    for name, why in tools.missing.items():
        print(f"make_seeds: no {name} seed: {why}", file=sys.stderr)
    for name, data in seeds.items():
        digest = hashlib.sha1(data).hexdigest()[:12]
        (out / f"{name}-{digest}").write_bytes(data)
    print(f"make_seeds: {len(seeds)} seeds in {out}")


if __name__ == "__main__":
    main(Path(sys.argv[1]))
