"""The benchmark rows of vantrel_c2pa.hashed_ranges, run like benchmarks/run.py's
(side by side with a baseline, alternating, medians and their ratio) and printed
as a table of their own.

    python benchmarks/c2pa_bench.py [--smoke] [--repeat N]
"""

from __future__ import annotations

import argparse
import io
import os
import zipfile
from dataclasses import dataclass

import run
import vantrel
import vantrel_c2pa
from run import MiB, check, ratio_row, stored_document, with_manifest


@dataclass
class Sizes:
    many_entries: int = 65534
    document: int = 256 * MiB
    document_members: int = 1000
    store: int = 4096

    @classmethod
    def smoke(cls) -> "Sizes":
        return cls(many_entries=300, document=MiB, document_members=50)


class Unseekable(io.RawIOBase):
    """zipfile writes a data descriptor after every member into a stream it cannot seek."""

    def __init__(self) -> None:
        self.buffer = io.BytesIO()

    def writable(self) -> bool:
        return True

    def write(self, data) -> int:
        return self.buffer.write(data)


def streamed_document(members: int, data_size: int) -> bytes:
    block = os.urandom(data_size)
    out = Unseekable()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as archive:
        for i in range(members):
            archive.writestr(f"member/{i:05d}.bin", block)
    return out.buffer.getvalue()


def check_ranges(document: bytes, members: int) -> None:
    listed, central = vantrel_c2pa.hashed_ranges(document)
    check(len(listed) == members, "hashed_ranges members")
    check(central[-1][0] + central[-1][1] == len(document), "hashed_ranges central directory")


def many_entry_rows(sizes: Sizes, repeat: int) -> list[run.Row]:
    store = os.urandom(sizes.store)
    zip_repeat = max(3, repeat // 2)  # zipfile takes tens of times as long
    label = f"{sizes.many_entries:,}-entry archive"
    many = with_manifest(stored_document(sizes.many_entries - 1, 4), store)
    streamed = vantrel.embed_manifest(streamed_document(sizes.many_entries - 1, 4), store)
    for document in many, streamed:
        check_ranges(document, sizes.many_entries - 1)
    return [
        ratio_row(
            f"`hashed_ranges`, {label} / `ZipFile(BytesIO(doc)).infolist()`",
            lambda: vantrel_c2pa.hashed_ranges(many),
            lambda: zipfile.ZipFile(io.BytesIO(many)).infolist(),
            zip_repeat,
            0.05,
        ),
        ratio_row(
            f"`hashed_ranges`, {label}, every member with a data descriptor / `ZipFile(BytesIO(doc)).infolist()`",
            lambda: vantrel_c2pa.hashed_ranges(streamed),
            lambda: zipfile.ZipFile(io.BytesIO(streamed)).infolist(),
            zip_repeat,
            0.05,
        ),
    ]


def large_document_row(sizes: Sizes, repeat: int) -> run.Row:
    size = f"{sizes.document // MiB} MiB"
    large = vantrel.embed_manifest(
        streamed_document(sizes.document_members, sizes.document // sizes.document_members), os.urandom(sizes.store)
    )
    check_ranges(large, sizes.document_members)
    return ratio_row(
        f"`hashed_ranges`, {size} document, {sizes.document_members:,} members with data descriptors / "
        "`collection_members` of it",
        lambda: vantrel_c2pa.hashed_ranges(large),
        lambda: vantrel.collection_members(large),
        repeat,
        2,
    )


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--smoke", action="store_true", help="tiny documents, a quick check")
    parser.add_argument("--repeat", type=int, default=None, help="runs of each side (default 9)")
    parser.add_argument("--crc32-bench", help=argparse.SUPPRESS)  # run.py's, not used here
    options = parser.parse_args()
    sizes = Sizes.smoke() if options.smoke else Sizes()
    repeat = options.repeat or (2 if options.smoke else 9)
    print()
    print(f"vantrel_c2pa: medians of {repeat} alternating runs{' (smoke run, tiny sizes)' if options.smoke else ''}.")
    print()
    run.print_table([*many_entry_rows(sizes, repeat), large_document_row(sizes, repeat)], judged=not options.smoke)


if __name__ == "__main__":
    main()
