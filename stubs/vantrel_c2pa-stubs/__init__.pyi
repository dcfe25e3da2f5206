"""The byte ranges that the C2PA collection hash and central directory hash
cover in a ZIP-based document, and the store filled in after hashing."""

__all__ = ["hashed_ranges", "fill_placeholder", "__version__"]

__version__: str

def hashed_ranges(document: bytes) -> tuple[list[tuple[str, int, int]], list[tuple[int, int]]]:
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
    and data descriptor disagree: the message names the offset."""

def fill_placeholder(document: bytes, store: bytes) -> bytes:
    """The document with `store` in place of its zero-filled placeholder: the
    last step of signing, after the hashes over `hashed_ranges(document)`.

    Only the store's bytes and the CRC-32 in its member's local header and
    central directory header change, so every hashed range hashes as before.

    Raises `ValueError` as `hashed_ranges` does, and when the document carries
    no manifest store, when its store is not one member stored uncompressed
    without a data descriptor, when that store is not all zero bytes, or when
    `store` is not exactly as long as it."""
