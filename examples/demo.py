"""A tour of vantrel on a small EPUB-like document: embed a manifest store, read
it back, replace it, list what a collection hash covers, and remove it again."""

import io
import zipfile

import vantrel

# Stand-ins for real manifest stores: vantrel never looks inside a store.
FIRST_STORE = b"\x00\x00\x00\x1ejumbc2pa first manifest store"
SECOND_STORE = b"\x00\x00\x00\x1ejumbc2pa second, longer manifest store"


def sample_document() -> bytes:
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as zf:
        zf.writestr("mimetype", "application/epub+zip")
        zf.writestr(
            "OEBPS/chapter1.xhtml",
            "<html><body>Once upon a time</body></html>",
            compress_type=zipfile.ZIP_DEFLATED,
        )
    return out.getvalue()


def contents(doc: bytes) -> dict[str, bytes]:
    """Every member's content as Python's zipfile reads it."""
    with zipfile.ZipFile(io.BytesIO(doc)) as zf:
        return {name: zf.read(name) for name in zf.namelist()}


def main() -> None:
    doc = sample_document()
    print("manifest_path():   ", vantrel.manifest_path())
    print("verify(), no store:", vantrel.verify(doc))

    signed = vantrel.embed_manifest(doc, FIRST_STORE)
    assert vantrel.read_manifest(signed) == FIRST_STORE
    print("verify(), embedded:", vantrel.verify(signed))

    # Embedding again replaces the store: a document carries at most one.
    replaced = vantrel.embed_manifest(signed, SECOND_STORE)
    assert vantrel.read_manifest(replaced) == SECOND_STORE
    print("verify(), replaced:", vantrel.verify(replaced))

    # Other ZIP readers see an ordinary member, and every other member unchanged.
    assert contents(replaced) == {**contents(doc), vantrel.manifest_path(): SECOND_STORE}

    # The stored data of every member but the manifest. A C2PA collection hash
    # also covers the headers around it: see collection_hash.py.
    print("collection_members(), as (name, start, length):")
    for name, start, length in vantrel.collection_members(replaced):
        print(f"    {name:<24} {start:>5} {length:>5}")
    start, length = vantrel.central_directory_range(replaced)
    print(f"central directory: {length} bytes from offset {start}")

    removed = vantrel.remove_manifest(replaced)
    assert vantrel.read_manifest(removed) is None
    assert contents(removed) == contents(doc)
    print("verify(), removed: ", vantrel.verify(removed))

    try:
        vantrel.read_manifest(b"not a ZIP archive")
    except ValueError as error:
        print("a document that is no ZIP archive: ValueError:", error)


if __name__ == "__main__":
    main()
