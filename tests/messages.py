"""What the modules say, written once for every test: the texts of their
ValueErrors and the path of the manifest member."""

EOCD_NOT_FOUND = "ZIP end-of-central-directory record not found"
MALFORMED = "ZIP archive is truncated or malformed"
ZIP64 = "ZIP64 archives are not supported"
OUT_OF_RANGE = "ZIP central directory offset out of range"
BAD_NAME = "ZIP entry name is not valid UTF-8"

# The texts by the name of the engine's Error kind.
BY_KIND = {
    "EocdNotFound": EOCD_NOT_FOUND,
    "Malformed": MALFORMED,
    "Zip64Unsupported": ZIP64,
    "CentralDirectoryOutOfRange": OUT_OF_RANGE,
    "InvalidEntryName": BAD_NAME,
}

MANIFEST = "META-INF/content_credential.c2pa"
MANIFEST_BYTES = MANIFEST.encode()


# vantrel_c2pa's refusals: each names an offset, then what stands there.
def unhashed(offset: int, what: str) -> str:
    """Bytes at offset that lie in no hashed range."""
    return f"ZIP bytes at offset {offset} lie in no hashed range: {what}"


def overlap(offset: int, whose: str) -> str:
    """Bytes at offset that lie in two hashed ranges."""
    return f"ZIP bytes at offset {offset} lie in two hashed ranges: {whose}"


def member_refused(offset: int, what: str) -> str:
    """The member whose local header lies at offset."""
    return f"ZIP member at offset {offset}: {what}"


def disagree(field: str) -> str:
    return f"its local header and central record disagree on the {field}"


def end_record_disagrees(offset: int) -> str:
    return (
        f"ZIP end record at offset {offset} disagrees with the central directory on its disk "
        "numbers, entry counts or size"
    )


NO_RECORD = "bytes that no record describes"
UNLISTED_LOCAL_HEADER = "a local file header that the central directory does not list"
UNCOUNTED_CENTRAL_HEADER = "a central directory header that the end record does not count"
ZIP64_END_RECORD = "a ZIP64 end of central directory record"
DATA_DESCRIPTOR = "a data descriptor"
NEXT_MEMBER = "a member's and the next member's"
CENTRAL_DIRECTORY = "a member's and the central directory's"
DESCRIPTOR_DIFFERS = "no data descriptor repeats its central record's CRC-32 and sizes after its data"
DESCRIPTOR_UNCERTAIN = "its data descriptor reads in more than one length"
# The manifest member in another form than embed_manifest writes.
MANIFEST_COMPRESSED = "the manifest store is not stored (compression method 0)"
MANIFEST_FLAGS = "the manifest store's general purpose flags are not 0"
MANIFEST_LOCAL_EXTRA = "the manifest store's local header carries an extra field"
MANIFEST_CENTRAL_EXTRA = "the manifest store's central record carries an extra field"
MANIFEST_SIZES = "the manifest store's compressed and uncompressed sizes differ"
MANIFEST_REPEATED = "a second member bears the manifest store's name"


# vantrel_c2pa.fill_placeholder's refusals.
STORE_MISSING = "ZIP document carries no manifest store to fill in"
NOT_STORED = "ZIP manifest store is not one member stored uncompressed, unencrypted and without a data descriptor"
NOT_ZERO = "ZIP manifest store is not a zero-filled placeholder"
SIZE_DIFFERS = "manifest store length differs from the placeholder's: the store must fill it exactly"
