"""Build a small document that carries a manifest store, then read it back."""

import io
import zipfile

import vantrel

FAKE_STORE = b"\x00\x00\x00\x1ejumbc2pa fake manifest store"


def sample_document() -> bytes:
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as zf:
        zf.writestr("mimetype", "application/epub+zip")
        zf.writestr("OEBPS/chapter1.xhtml", "<html><body>Once upon a time</body></html>",
                    compress_type=zipfile.ZIP_DEFLATED)
        # The manifest store is always stored uncompressed.
        zf.writestr(vantrel.manifest_path(), FAKE_STORE, compress_type=zipfile.ZIP_STORED)
    return out.getvalue()


def main() -> None:
    doc = sample_document()
    print("manifest_path():          ", vantrel.manifest_path())
    print("central_directory_range():", vantrel.central_directory_range(doc))
    print("verify():                 ", vantrel.verify(doc))
    print("read_manifest():          ", vantrel.read_manifest(doc))
    print("collection_members():     ", vantrel.collection_members(doc))
    assert vantrel.read_manifest(doc) == FAKE_STORE


if __name__ == "__main__":
    main()
