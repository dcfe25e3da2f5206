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

# vantrel_c2pa's one text of its own, for a member whose extent cannot be determined.
EXTENT_UNKNOWN = (
    "ZIP member extent cannot be determined: a data descriptor is not where the sizes put it, "
    "or members overlap"
)

# vantrel_c2pa.fill_placeholder's refusals.
STORE_MISSING = "ZIP document carries no manifest store to fill in"
NOT_STORED = (
    "ZIP manifest store is not one member stored uncompressed, unencrypted and without a data descriptor"
)
NOT_ZERO = "ZIP manifest store is not a zero-filled placeholder"
SIZE_DIFFERS = "manifest store length differs from the placeholder's: the store must fill it exactly"
