"""One small document for each outcome the module can reach, and a call of every
function on every argument shape, for the leak and thread tests.

``CALLS`` maps an id to (function name, args, kwargs); ``outcome`` runs one call
and returns what a caller could observe of it, an exception included.
"""

from __future__ import annotations

from pathlib import Path

import vantrel
from messages import MANIFEST_BYTES
from zipbuild import EMPTY_ARCHIVE, Member, build, patch

STORE = b"\x00a manifest store\xff" * 4

_plain = build([Member(b"a.txt", b"alpha"), Member(b"b.bin", bytes(range(50)))])
_with = build([Member(b"a.txt", b"alpha"), Member(MANIFEST_BYTES, b"old store"), Member(b"b.bin", b"beta")])

DOCUMENTS = {
    "manifest present": _with.data,
    "no manifest": _plain.data,
    "empty archive": EMPTY_ARCHIVE,
    "EocdNotFound": b"PK\x05\x06 not an archive",
    # The end record states one entry more than the central directory holds.
    "Malformed": patch(_plain.data, _plain.eocd_offset + 10, "H", 3),
    "Zip64Unsupported": patch(_plain.data, _plain.eocd_offset + 16, "I", 0xFFFFFFFF),
    "CentralDirectoryOutOfRange": patch(_plain.data, _plain.eocd_offset + 16, "I", _plain.eocd_offset + 1),
    "InvalidEntryName": build([Member(b"caf\xe9", b"latin-1 name")]).data,
    # Sound layouts whose manifest member's data range fails: the read side
    # raises, removal does not look at local headers.
    "manifest header damaged": patch(_with.data, _with.local_offsets[1], "I", 0),
    "manifest data overruns": build([Member(MANIFEST_BYTES, b"x", local_size=500), Member(b"z", b"z")]).data,
}

KEYWORD_FUNCTIONS = {
    "embed_manifest": ("zip", "manifest_store"),
    "read_manifest": ("zip",),
    "remove_manifest": ("zip",),
    "collection_members": ("zip",),
    "central_directory_range": ("zip",),
    "verify": ("zip",),
}


def _calls() -> dict:
    calls = {}
    for name, params in KEYWORD_FUNCTIONS.items():
        extra = (STORE,) * (len(params) - 1)
        for doc_name, doc in DOCUMENTS.items():
            calls[f"{name}: {doc_name}"] = (name, (doc, *extra), {})
        doc = DOCUMENTS["manifest present"]
        args = (doc, *extra)
        calls[f"{name}: by keyword"] = (name, (), dict(zip(params, args)))
        calls[f"{name}: too many arguments"] = (name, (*args, doc), {})
        calls[f"{name}: unexpected keyword"] = (name, args, {"zap": doc})
        calls[f"{name}: repeated argument"] = (name, args, {"zip": doc})
        calls[f"{name}: missing argument"] = (name, args[:-1], {})
        for i, param in enumerate(params):
            wrong = list(args)
            wrong[i] = bytearray(doc)
            calls[f"{name}: {param} not bytes"] = (name, tuple(wrong), {})
    calls["embed_manifest: empty store"] = ("embed_manifest", (DOCUMENTS["no manifest"], b""), {})
    calls["manifest_path"] = ("manifest_path", (), {})
    calls["manifest_path: an argument"] = ("manifest_path", (b"",), {})
    return calls


CALLS = _calls()


def outcome(name: str, args: tuple, kwargs: dict):
    """The result, or the exception's type and args."""
    try:
        return getattr(vantrel, name)(*args, **kwargs)
    except Exception as error:  # noqa: BLE001 - every outcome is compared
        return (type(error), error.args)


def sanitized() -> bool:
    """Whether AddressSanitizer's runtime is loaded into this interpreter."""
    maps = Path("/proc/self/maps")
    return maps.exists() and "libasan" in maps.read_text()
