"""The signer's recipe as the site's signing page and
examples/collection_hash.py give it, each run as written: a validator that
reads the document with its own parser (c2pa_reference) and the store with
zipfile accepts the signature, and refuses it once one member byte or one
central directory byte has changed."""

from __future__ import annotations

import hashlib
import io
import json
import re
import struct
import zipfile
from pathlib import Path

import c2pa_reference
import pytest
from messages import MANIFEST
from test_examples import hashing

ROOT = Path(__file__).resolve().parent.parent


def recipe_block(page: str, marker: str) -> str:
    """The one ```python block of page that holds marker."""
    blocks = re.findall(r"^```python\n(.*?)^```$", (ROOT / page).read_text(), re.M | re.S)
    (block,) = [block for block in blocks if marker in block]
    return block


def run_block(page: str) -> tuple[bytes, dict]:
    """The signed document of the page's recipe, and the hashes its store holds."""
    namespace: dict = {"__name__": "recipe"}
    exec(compile(recipe_block(page, "fill_placeholder("), page, "exec"), namespace)
    signed = namespace["signed"]
    return signed, json.loads(store_of(signed))


def run_example() -> tuple[bytes, dict]:
    signed = hashing.sign(hashing.ooxml_package(streamed=True))
    claimed = json.loads(store_of(signed))["hashes"]
    return signed, {h["what"]: h["sha256"] for h in claimed}


def store_of(signed: bytes) -> bytes:
    with zipfile.ZipFile(io.BytesIO(signed)) as zf:
        return zf.read(MANIFEST)  # zipfile checks the store's CRC-32 on the way


def digests(doc: bytes) -> dict:
    """What a validator computes: per member its range's SHA-256, then the central
    directory's over its ranges."""
    members, central = c2pa_reference.hashed_ranges(doc)
    found = {name: hashlib.sha256(doc[start : start + length]).hexdigest() for name, start, length in members}
    found["central directory"] = hashlib.sha256(
        b"".join(doc[start : start + length] for start, length in central)
    ).hexdigest()
    return found


RECIPES = {
    "signing page": lambda: run_block("docs/signing.md"),
    "examples/collection_hash.py": run_example,
}


def test_the_recipe_is_on_one_page():
    # The README and the other pages point to the signing page for it: copies drift.
    pages = ["README.md", *sorted(f"docs/{page.name}" for page in (ROOT / "docs").glob("*.md"))]
    blocks = {page: re.findall(r"^```python\n(.*?)^```$", (ROOT / page).read_text(), re.M | re.S) for page in pages}
    holding = [page for page in pages if any("fill_placeholder(" in block for block in blocks[page])]
    assert holding == ["docs/signing.md"]


def flipped(doc: bytes, offset: int) -> bytes:
    changed = bytearray(doc)
    changed[offset] ^= 0x01
    return bytes(changed)


@pytest.mark.parametrize("recipe", RECIPES.values(), ids=RECIPES)
def test_a_validator_accepts_the_signature_and_refuses_a_changed_byte(recipe):
    signed, claimed = recipe()
    assert digests(signed) == claimed
    with zipfile.ZipFile(io.BytesIO(signed)) as zf:
        member = next(info for info in zf.infolist() if info.filename != MANIFEST and info.compress_size)
        central = signed.index(b"PK\x01\x02")
    name_len, extra_len = struct.unpack_from("<HH", signed, member.header_offset + 26)
    first_data_byte = member.header_offset + 30 + name_len + extra_len
    # A byte of the member's stored data, and a central directory header's
    # external attributes.
    for offset in (first_data_byte, central + 38):
        assert digests(flipped(signed, offset)) != claimed, offset
