"""The byte ranges that the C2PA collection hash and central directory hash
cover in a ZIP-based document, and the store filled in after hashing; for
documents too large to copy, the manifest operations on any buffer."""

import sys
from typing import Optional, TypedDict, type_check_only

# Any object that offers its bytes as one C-contiguous buffer.
if sys.version_info >= (3, 12):
    from collections.abc import Buffer as _Buffer
else:
    from mmap import mmap
    from typing import Union

    _Buffer = Union[bytes, bytearray, memoryview, mmap]

__all__ = [
    "hashed_ranges",
    "fill_placeholder",
    "fill_placeholder_in_place",
    "embed_manifest_tail",
    "remove_manifest_tail",
    "read_manifest",
    "verify",
    "__version__",
]

__version__: str

# Exists for type checkers only: import it under `if TYPE_CHECKING:`.
@type_check_only
class VerifyReport(TypedDict):
    has_manifest: bool
    manifest_len: int
    is_valid_zip: bool

def hashed_ranges(document: _Buffer) -> tuple[list[tuple[str, int, int]], list[tuple[int, int]]]:
    """The byte ranges that a C2PA signer or validator hashes, as a tuple
    `(members, central_directory)`.

    `members` lists every member but the manifest store, in document order, as
    `(name, start, length)`: its local file header, stored data and any data
    descriptor, one contiguous range. `central_directory` lists `(start, length)`
    ranges: the central directory headers without the CRC-32 field of the
    manifest store's header, then the end record.

    Raises `ValueError` when the archive cannot be read, or when a byte of the
    document lies in no range or in two (besides the manifest store and its
    CRC-32 field), or when a member's local header, central directory header
    and data descriptor disagree: the message names the offset.

    `document` is `bytes` or any C-contiguous buffer: a `bytearray`, a
    `memoryview`, an `mmap` of the file, which is read where it lies."""

def fill_placeholder(document: _Buffer, store: _Buffer) -> bytes:
    """The document with `store` in place of its zero-filled placeholder: the
    last step of signing, after the hashes over `hashed_ranges(document)`.

    Only the store's bytes and the CRC-32 in its member's local header and
    central directory header change, so every hashed range hashes as before.

    Raises `ValueError` as `hashed_ranges` does, and when the document carries
    no manifest store, when its store is not one member stored uncompressed
    without a data descriptor, when that store is not all zero bytes, or when
    `store` is not exactly as long as it.

    `document` and `store` are `bytes` or any C-contiguous buffer."""

def fill_placeholder_in_place(document: _Buffer, store: _Buffer) -> None:
    """`fill_placeholder` in place: writes `store` over the zero-filled placeholder
    of `document`, a writable buffer such as a writable `mmap` of the file, and
    its CRC-32 into the member's local header and central directory header, and
    nothing else. Returns `None`.

    Raises `ValueError` as `fill_placeholder` does, before anything is written,
    and `TypeError` when `document` is read-only."""

def embed_manifest_tail(document: _Buffer, store: _Buffer) -> tuple[int, bytes]:
    """`vantrel.embed_manifest(document, store)` as `(kept, tail)`, where the
    result is `document[:kept] + tail` byte for byte: the document's first
    `kept` bytes stay as they are, and `tail` is the `bytes` that follow them,
    of the order of the store and the central directory when the document has
    no store or has it last.

    Raises `ValueError` as `vantrel.embed_manifest` does. `document` and `store`
    are `bytes` or any C-contiguous buffer."""

def remove_manifest_tail(document: _Buffer) -> tuple[int, bytes]:
    """`vantrel.remove_manifest(document)` as `(kept, tail)`, where the result is
    `document[:kept] + tail` byte for byte: the document's first `kept` bytes
    stay as they are, and `tail` is the `bytes` that follow them.

    Raises `ValueError` as `vantrel.remove_manifest` does. `document` is `bytes`
    or any C-contiguous buffer."""

def read_manifest(document: _Buffer) -> Optional[bytes]:
    """`vantrel.read_manifest(document)`: the embedded C2PA Manifest Store, or
    `None` when the document carries no provenance. Only the end record, the
    central directory and the store with its local header are read.

    Raises `ValueError` as `vantrel.read_manifest` does. `document` is `bytes`
    or any C-contiguous buffer, such as an `mmap` of the file."""

def verify(document: _Buffer) -> VerifyReport:
    """`vantrel.verify(document)`: the dict with `has_manifest`, `manifest_len`
    and `is_valid_zip`. Only the end record, the central directory and the
    store's local header are read.

    Never raises for what the document holds. `document` is `bytes` or any
    C-contiguous buffer, such as an `mmap` of the file."""
