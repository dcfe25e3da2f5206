"""The byte ranges that the C2PA collection hash and central directory hash
cover in a ZIP-based document."""

__all__ = ["hashed_ranges", "__version__"]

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
