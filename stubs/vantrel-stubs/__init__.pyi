"""Carry a C2PA Manifest Store inside ZIP-based documents.

Every function takes whole documents as `bytes` (a `bytes` subclass is accepted;
`bytearray` and `memoryview` are refused with `TypeError`) and raises
`ValueError` for a document it cannot read. Only `verify` never raises for what
a document holds.
"""

from typing import Literal, Optional, TypedDict, type_check_only

__all__ = [
    "embed_manifest",
    "read_manifest",
    "remove_manifest",
    "collection_members",
    "central_directory_range",
    "verify",
    "manifest_path",
    "__version__",
]

__version__: str

# Exists for type checkers only: import it under `if TYPE_CHECKING:`.
@type_check_only
class VerifyReport(TypedDict):
    has_manifest: bool
    manifest_len: int
    is_valid_zip: bool

def embed_manifest(zip: bytes, manifest_store: bytes) -> bytes:
    """Embed a C2PA Manifest Store into a ZIP-based document."""

def read_manifest(zip: bytes) -> Optional[bytes]:
    """Read the embedded C2PA Manifest Store, or `None` when the document carries
    no provenance."""

def remove_manifest(zip: bytes) -> bytes:
    """Remove the C2PA Manifest Store from a ZIP-based document."""

def collection_members(zip: bytes) -> list[tuple[str, int, int]]:
    """The byte ranges of the members covered by the collection hash, as a list of
    `(name, start, length)` tuples."""

def central_directory_range(zip: bytes) -> tuple[int, int]:
    """The `(start, length)` byte range of the ZIP central directory."""

def verify(zip: bytes) -> VerifyReport:
    """Structurally verify the embedding, as a dict with `has_manifest`,
    `manifest_len`, and `is_valid_zip`.

    This is a transport-level report only: it does not validate the manifest's
    signature or its collection hash."""

def manifest_path() -> Literal["META-INF/content_credential.c2pa"]:
    """The path the Manifest Store is stored at inside the container."""
