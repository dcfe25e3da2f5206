#include "zip/insert.h"

#include <algorithm>

#include "zip/byte_reader.h"
#include "zip/crc32.h"
#include "zip/layout.h"

namespace vantrel::zip {
namespace {

// Written in both version fields, although a stored member needs only 1.0.
constexpr std::uint16_t kVersion20 = 20;
constexpr std::uint16_t kMethodStored = 0;

// The new member, its values tested and narrowed to their fields.
struct NewMember {
    std::string_view name;
    std::uint16_t name_length;
    std::uint32_t size;
    std::uint32_t crc;
    std::uint32_t local_header_offset;
};

void put_local_header(OutputBuffer& out, const NewMember& member) {
    out.put_u32(kLocalFileHeaderSignature);  // local file header signature
    out.put_u16(kVersion20);                 // version needed to extract
    out.put_u16(0);                          // general purpose bit flag
    out.put_u16(kMethodStored);              // compression method
    out.put_u16(0);                          // last mod file time
    out.put_u16(0);                          // last mod file date
    out.put_u32(member.crc);                 // CRC-32
    out.put_u32(member.size);                // compressed size
    out.put_u32(member.size);                // uncompressed size
    out.put_u16(member.name_length);         // file name length
    out.put_u16(0);                          // extra field length
    out.put_bytes(member.name);              // file name
}

void put_central_record(OutputBuffer& out, const NewMember& member) {
    out.put_u32(kCentralFileHeaderSignature);   // central file header signature
    out.put_u16(kVersion20);                    // version made by (MS-DOS)
    out.put_u16(kVersion20);                    // version needed to extract
    out.put_u16(0);                             // general purpose bit flag
    out.put_u16(kMethodStored);                 // compression method
    out.put_u16(0);                             // last mod file time
    out.put_u16(0);                             // last mod file date
    out.put_u32(member.crc);                    // CRC-32
    out.put_u32(member.size);                   // compressed size
    out.put_u32(member.size);                   // uncompressed size
    out.put_u16(member.name_length);            // file name length
    out.put_u16(0);                             // extra field length
    out.put_u16(0);                             // file comment length
    out.put_u16(0);                             // disk number start
    out.put_u16(0);                             // internal file attributes
    out.put_u32(0);                             // external file attributes
    out.put_u32(member.local_header_offset);    // relative offset of local header
    out.put_bytes(member.name);                 // file name
}

// Where the last central directory record read ends. Bytes between there and the
// end record belong to no record: copying them would put them between the old
// records and the new one, where a reader walking the records from the start of
// the central directory would stumble on them instead of the new record.
std::uint64_t end_of_records(const ZipLayout& layout) {
    std::uint64_t end = layout.cd_offset;
    for (const CdEntry& entry : layout.entries) {
        end = std::max(end, entry.cd_record_offset + entry.cd_record_len);
    }
    return end;
}

}  // namespace

Result<OutputBuffer> insert_zip_entry(ByteView archive, std::string_view name, ByteView content) {
    const auto layout = parse_layout(archive);
    if (!layout) return layout.error();
    if (!fits_u16(name.size())) return Error::Malformed;
    if (!fits_u32(content.size())) return Error::Malformed;
    const std::uint32_t crc = crc32(content);
    if (!writable_u32(layout->cd_offset)) return Error::Zip64Unsupported;

    // parse_layout guarantees both ranges; the test only keeps the reads checked.
    const ByteReader input(archive);
    const auto before_cd = input.window(0, layout->cd_offset);
    const auto cd_records =
        input.window(layout->cd_offset, end_of_records(*layout) - layout->cd_offset);
    if (!before_cd) return Error::Malformed;
    if (!cd_records) return Error::Malformed;

    const NewMember member{
        .name = name,
        .name_length = static_cast<std::uint16_t>(name.size()),
        .size = static_cast<std::uint32_t>(content.size()),
        .crc = crc,
        .local_header_offset = static_cast<std::uint32_t>(layout->cd_offset),
    };
    OutputBuffer out;
    out.reserve(archive.size() + content.size() + 128);
    out.put_bytes(before_cd->bytes());
    put_local_header(out, member);
    out.put_bytes(content);

    const std::uint64_t new_cd_offset = out.size();
    if (!writable_u32(new_cd_offset)) return Error::Zip64Unsupported;
    out.put_bytes(cd_records->bytes());
    put_central_record(out, member);

    const std::uint64_t cd_size = out.size() - new_cd_offset;
    if (!fits_u32(cd_size)) return Error::Malformed;
    if (!writable_u32(cd_size)) return Error::Zip64Unsupported;
    const std::uint64_t entries = layout->entries.size() + 1;
    if (!writable_u16(entries)) return Error::Zip64Unsupported;

    put_end_record(out, static_cast<std::uint16_t>(entries), static_cast<std::uint32_t>(cd_size),
                   static_cast<std::uint32_t>(new_cd_offset));
    return out;
}

void put_end_record(OutputBuffer& out, std::uint16_t entries, std::uint32_t cd_size,
                    std::uint32_t cd_offset) {
    out.put_u32(kEndOfCentralDirSignature);  // end of central dir signature
    out.put_u16(0);                          // number of this disk
    out.put_u16(0);                          // number of the disk with the start of the central directory
    out.put_u16(entries);                    // total number of entries in the central directory on this disk
    out.put_u16(entries);                    // total number of entries in the central directory
    out.put_u32(cd_size);                    // size of the central directory
    out.put_u32(cd_offset);                  // offset of start of central directory
    out.put_u16(0);                          // ZIP file comment length
}

}  // namespace vantrel::zip
