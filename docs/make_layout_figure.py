"""Draw docs/layout.svg: the byte layout of a small package before and after
embedding, to scale, from real vantrel calls.

    python docs/make_layout_figure.py [OUTPUT.svg]

The package sits behind a short self-extracting stub, so the last row shows
what embedding into a document that already holds a store moves.
"""

from __future__ import annotations

import io
import sys
import zipfile
from html import escape
from pathlib import Path
from typing import NamedTuple

import vantrel

STUB = b"#!/bin/sh\n# a self-extracting stub: bytes before the first member\nexit 0\n"
STORE_SIZE = 256
END_RECORD = 22

COLOURS = {
    "stub": "#bdbdbd",
    "member": "#9ecae1",
    "manifest member": "#fdae6b",
    "central directory": "#a1d99b",
    "end record": "#31a354",
}

SCALE = 0.9  # pixels per byte
LEFT = 30
ROW_HEIGHT = 128
BAR_HEIGHT = 34
TOP = 92


class Segment(NamedTuple):
    kind: str
    label: str
    start: int
    end: int


def package() -> bytes:
    out = io.BytesIO(STUB)
    out.seek(0, io.SEEK_END)
    with zipfile.ZipFile(out, "a") as zf:

        def add(name: str, text: str) -> None:
            zf.writestr(zipfile.ZipInfo(name, date_time=(2025, 1, 1, 0, 0, 0)), text)

        add("mimetype", "application/epub+zip")
        add("OEBPS/content.opf", "<package>" + "<item/>" * 20 + "</package>")
        add("OEBPS/text.xhtml", "<html><body>" + "<p>Once upon a time.</p>" * 12 + "</body></html>")
    return out.getvalue()


def segments(doc: bytes) -> list[Segment]:
    """Every byte of doc, from real calls: stub, members, manifest member,
    central directory records, end record."""
    cd_start, _ = vantrel.central_directory_range(doc)
    with zipfile.ZipFile(io.BytesIO(doc)) as zf:
        locals_ = sorted((info.header_offset, info.filename) for info in zf.infolist())
    found = []
    if locals_[0][0] > 0:
        found.append(Segment("stub", "stub", 0, locals_[0][0]))
    ends = [offset for offset, _ in locals_[1:]] + [cd_start]
    for (offset, name), end in zip(locals_, ends):
        if name == vantrel.manifest_path():
            found.append(Segment("manifest member", "manifest member", offset, end))
        else:
            found.append(Segment("member", name.rsplit("/", 1)[-1], offset, end))
    eocd = len(doc) - END_RECORD
    found.append(Segment("central directory", "central directory", cd_start, eocd))
    found.append(Segment("end record", "end", eocd, len(doc)))
    return found


def x(offset: int) -> float:
    return LEFT + offset * SCALE


def row(y: float, title: str, note: str, doc: bytes, length_x: float) -> list[str]:
    parts = [
        f'<text x="{LEFT}" y="{y - 26}" class="title">{escape(title)}</text>',
        f'<text x="{LEFT}" y="{y - 9}" class="note">{escape(note)}</text>',
    ]
    labelled_at = -1000.0
    level = 0
    for seg in segments(doc):
        left, width = x(seg.start), (seg.end - seg.start) * SCALE
        parts.append(
            f'<rect x="{left:.1f}" y="{y}" width="{width:.1f}" height="{BAR_HEIGHT}" '
            f'fill="{COLOURS[seg.kind]}" stroke="#333" stroke-width="1"/>'
        )
        fits = [size for size, per_char in [("inside", 6.8), ("small", 5.9)] if width > per_char * len(seg.label) + 3]
        if fits:
            parts.append(
                f'<text x="{left + width / 2:.1f}" y="{y + BAR_HEIGHT / 2 + 5}" '
                f'class="{fits[0]}">{escape(seg.label)}</text>'
            )
        # Offsets under each boundary, on a second line when they would touch.
        level = 1 - level if left - labelled_at < 44 else 0
        labelled_at = left
        parts.append(
            f'<line x1="{left:.1f}" y1="{y + BAR_HEIGHT}" x2="{left:.1f}" '
            f'y2="{y + BAR_HEIGHT + 5 + 14 * level}" stroke="#333"/>'
            f'<text x="{left:.1f}" y="{y + BAR_HEIGHT + 18 + 14 * level}" class="offset">{seg.start}</text>'
        )
    parts.append(f'<text x="{length_x:.1f}" y="{y + BAR_HEIGHT / 2 + 5}" class="length">{len(doc)} bytes</text>')
    return parts


def figure() -> str:
    original = package()
    placeholder = vantrel.embed_manifest(original, bytes(STORE_SIZE))
    store = b"\x00\x00\x02\x00jumbc2pa" + b"s" * (STORE_SIZE - 12)
    right = vantrel.embed_manifest(original, store)
    wrong = vantrel.embed_manifest(placeholder, store)
    shift = len(STUB)
    rows = [
        ("1. The document", "members behind a stub; offsets count from the stub's first byte", original),
        (
            f"2. embed_manifest(document, bytes({STORE_SIZE})): the placeholder",
            f"every byte before the central directory stays; the central directory moves by 62 + {STORE_SIZE}."
            " Hash now.",
            placeholder,
        ),
        (
            "3. embed_manifest(document, store): the real store into the same document",
            "the same layout as 2: every hashed range and the central directory stay where they were hashed",
            right,
        ),
        (
            "4. embed_manifest(placeholder document, store): into a document that already has a store",
            f"rebuilt (removal first): the stub is dropped and everything moves back by {shift} bytes;"
            " the signature breaks",
            wrong,
        ),
    ]
    length_x = x(max(len(doc) for *_, doc in rows)) + 14
    width = length_x + 80
    height = TOP + ROW_HEIGHT * len(rows)
    parts = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width:.0f}" height="{height}" '
        f'viewBox="0 0 {width:.0f} {height}" font-family="DejaVu Sans, Verdana, sans-serif">',
        "<style>"
        ".title{font-size:15px;font-weight:bold;fill:#111}"
        ".note{font-size:12.5px;fill:#333}"
        ".inside{font-size:12px;text-anchor:middle;fill:#111}"
        ".small{font-size:10px;text-anchor:middle;fill:#111}"
        ".offset{font-size:11px;text-anchor:middle;fill:#333}"
        ".length{font-size:12px;fill:#333}"
        ".legend{font-size:12.5px;fill:#111}"
        "</style>",
        f'<rect width="{width:.0f}" height="{height}" fill="white"/>',
        f'<text x="{LEFT}" y="24" class="title">What moves when vantrel embeds a store'
        f" (drawn to scale; the numbers are byte offsets)</text>",
    ]
    legend_x = float(LEFT)
    for kind, colour in COLOURS.items():
        parts.append(
            f'<rect x="{legend_x}" y="38" width="14" height="14" fill="{colour}" stroke="#333"/>'
            f'<text x="{legend_x + 20}" y="50" class="legend">{escape(kind)}</text>'
        )
        legend_x += 36 + 7.4 * len(kind)
    parts.append(
        f'<line x1="{legend_x}" y1="38" x2="{legend_x}" y2="52" stroke="#d62728" stroke-width="1.5" '
        'stroke-dasharray="4 3"/>'
        f'<text x="{legend_x + 8}" y="50" class="legend">where 2 put each boundary: the hashed positions</text>'
    )
    for i, (title, note, doc) in enumerate(rows):
        parts += row(TOP + 40 + ROW_HEIGHT * i, title, note, doc, length_x)
    # Where row 2 put each boundary, over the bars of rows 3 and 4: row 4 misses every one.
    for i in 2, 3:
        top = TOP + 40 + ROW_HEIGHT * i - 4
        for seg in segments(placeholder)[1:]:
            parts.append(
                f'<line x1="{x(seg.start):.1f}" y1="{top}" x2="{x(seg.start):.1f}" y2="{top + BAR_HEIGHT + 8}" '
                'stroke="#d62728" stroke-width="1.5" stroke-dasharray="4 3"/>'
            )
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def main() -> None:
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent / "layout.svg"
    out.write_text(figure())
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
