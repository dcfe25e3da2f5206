"""The benchmark rows of vantrel_c2pa.hashed_ranges, run like benchmarks/run.py's
(side by side with a baseline, alternating, medians and their ratio) and printed
as a table of their own; and the memory of a signer's flow over a large mapped
document against the same flow over bytes, each in a fresh process.

    python benchmarks/c2pa_bench.py [--smoke] [--repeat N]
"""

from __future__ import annotations

import argparse
import io
import os
import subprocess
import sys
import tempfile
import textwrap
import zipfile
from dataclasses import dataclass
from pathlib import Path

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
    signed_media: int = 3 * 1024 * MiB  # the signer's flow: one stored member, in a hole

    @classmethod
    def smoke(cls) -> "Sizes":
        return cls(many_entries=300, document=MiB, document_members=50, signed_media=64 * MiB)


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


# The signer's flow in a fresh process: the placeholder, hashed_ranges, SHA-256
# of every range, the store filled in. "mapped": over mmaps of the file, the
# placeholder as the kept prefix and the tail written at its end, the store
# written in place; "bytes": the file read whole, embed_manifest and
# fill_placeholder, the result written. Prints the largest growth of the
# process's anonymous memory (RssAnon, read after each step, while its results
# are held) over what it held before the flow, in bytes: the mapping's own
# pages, which the hashing reads, are the file's, not anonymous.
SIGNERS_FLOW = textwrap.dedent(
    """
    import hashlib, mmap, sys
    import vantrel, vantrel_c2pa

    def anonymous():
        with open("/proc/self/status") as status:
            line = next(line for line in status if line.startswith("RssAnon:"))
        return int(line.split()[1]) * 1024

    CHUNK = 1 << 20
    def digest(view, start, length):
        sha = hashlib.sha256()
        for at in range(start, start + length, CHUNK):
            sha.update(view[at : min(at + CHUNK, start + length)])
        return sha.digest()

    path, store_size, how = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    start = peak = anonymous()
    def step():
        global peak
        peak = max(peak, anonymous())

    store = b"s" * store_size
    if how == "mapped":
        with open(path, "r+b") as file:
            with mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
                kept, tail = vantrel_c2pa.embed_manifest_tail(mapped, bytes(store_size))
                step()
            file.seek(kept)
            file.write(tail)
            file.truncate()
            del tail
            with mmap.mmap(file.fileno(), 0) as mapped, memoryview(mapped) as view:
                members, central = vantrel_c2pa.hashed_ranges(mapped)
                digests = [digest(view, start, length) for _, start, length in members]
                digests += [digest(view, start, length) for start, length in central]
                step()
                vantrel_c2pa.fill_placeholder_in_place(mapped, store)
                step()
    else:
        with open(path, "rb") as file:
            document = file.read()
        step()
        placeholder = vantrel.embed_manifest(document, bytes(store_size))
        step()
        with memoryview(placeholder) as view:
            members, central = vantrel_c2pa.hashed_ranges(placeholder)
            digests = [digest(view, start, length) for _, start, length in members]
            digests += [digest(view, start, length) for start, length in central]
        signed = vantrel_c2pa.fill_placeholder(placeholder, store)
        step()
        with open(path, "wb") as file:
            file.write(signed)
    print(peak - start)
    """
)


def signers_flow_growth(media: int, store: int, how: str) -> int:
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
    from large_documents import write_sparse_document

    with tempfile.TemporaryDirectory() as work:
        path = Path(work) / "large.pptx"
        write_sparse_document(path, media)
        done = subprocess.run(
            [sys.executable, "-c", SIGNERS_FLOW, str(path), str(store), how], capture_output=True, text=True
        )
        if done.returncode != 0:
            raise SystemExit(f"the signer's flow ({how}) failed:\n{done.stderr}")
        return int(done.stdout)


def signers_flow_row(sizes: Sizes) -> run.Row:
    """Peak anonymous memory beyond the mapping, against the flow on bytes."""
    store = 64 * 1024
    mapped = signers_flow_growth(sizes.signed_media, store, "mapped")
    whole = signers_flow_growth(sizes.signed_media, store, "bytes")
    return run.Row(
        f"a signer's flow (placeholder, `hashed_ranges`, SHA-256 of the ranges, fill in place) on a mapped "
        f"{sizes.signed_media / (1024 * MiB):g} GiB sparse document: peak anonymous RSS growth / the same on bytes",
        f"{mapped / MiB:.1f} MiB",
        f"{whole / MiB:.0f} MiB",
        mapped / whole,
        "<= 64 MiB",
        mapped <= 64 * MiB,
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
    rows = [*many_entry_rows(sizes, repeat), large_document_row(sizes, repeat), signers_flow_row(sizes)]
    run.print_table(rows, judged=not options.smoke)


if __name__ == "__main__":
    main()
