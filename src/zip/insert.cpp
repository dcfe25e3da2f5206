#include "zip/insert.h"

#include "zip/crc32.h"
#include "zip/rebuild_layout.h"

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

}  // namespace

Result<RebuildPlan> plan_insertion(ByteView archive, std::string_view name, ByteView content) {
    const auto layout = parse_layout_for_rebuild(archive);
    if (!layout) return layout.error();
    return append_stored_entry(RebuildPlan::copy_of(archive, *layout), name, content);
}

// Every test is made before anything is written, in the order in which an
// insertion that writes as it goes meets them. The CRC-32, which cannot fail,
// comes after them all, so a refused insertion never reads the content.
Result<RebuildPlan> append_stored_entry(RebuildPlan plan, std::string_view name,
                                        ByteView content) {
    using Part = RebuildPlan::Part;
    if (!fits_u16(name.size())) return Error::Malformed;
    if (!fits_u32(content.size())) return Error::Malformed;
    const std::uint64_t local_header_offset = plan.size_of(Part::Members);
    if (!writable_u32(local_header_offset)) return Error::Zip64Unsupported;
    const std::uint64_t new_cd_offset =
        local_header_offset + kLocalFileHeaderLen + name.size() + content.size();
    if (!writable_u32(new_cd_offset)) return Error::Zip64Unsupported;
    const std::uint64_t cd_size =
        plan.size_of(Part::Records) + kCentralFileHeaderLen + name.size();
    if (!fits_u32(cd_size)) return Error::Malformed;
    if (!writable_u32(cd_size)) return Error::Zip64Unsupported;
    const std::uint64_t entries = plan.entry_count() + 1;
    if (!writable_u16(entries)) return Error::Zip64Unsupported;

    const NewMember member{
        .name = name,
        .name_length = static_cast<std::uint16_t>(name.size()),
        .size = static_cast<std::uint32_t>(content.size()),
        .crc = crc32(content),
        .local_header_offset = static_cast<std::uint32_t>(local_header_offset),
    };
    plan.write_new(Part::Members, [&](OutputBuffer& out) { put_local_header(out, member); });
    plan.copy_content(Part::Members, content);
    plan.write_new(Part::Records, [&](OutputBuffer& out) { put_central_record(out, member); });
    plan.set_entry_count(entries);
    plan.clear(Part::End);
    plan.write_new(Part::End, [&](OutputBuffer& out) {
        put_end_record(out, static_cast<std::uint16_t>(entries),
                       static_cast<std::uint32_t>(cd_size),
                       static_cast<std::uint32_t>(new_cd_offset));
    });
    return plan;
}

Result<OutputBuffer> insert_zip_entry(ByteView archive, std::string_view name, ByteView content) {
    const auto plan = plan_insertion(archive, name, content);
    if (!plan) return plan.error();
    return plan->written();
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
