/*
 * Adds one uncompressed member to a rebuild plan: local header and content join the members, a
 * central record joins the records, and the end record computed beforehand closes the plan. Both
 * headers are built from one set of fields, so they cannot disagree.
 */
#include "zip/insert.h"

#include "crc32/crc32.h"
#include "zip/writer.h"

namespace vantrel::zip {
namespace {

// Written in both version fields, although a stored member needs only 1.0.
constexpr std::uint16_t kVersion20 = 20;

}  // namespace

// Every test is made before anything is written. The CRC-32, which cannot fail,
// comes after them all, so a refused insertion never reads the content.
Result<RebuildPlan> append_stored_entry(RebuildPlan plan, std::string_view name, ByteView content) {
    using Part = RebuildPlan::Part;
    if (!fits_u16(name.size())) return Error::Malformed;
    if (!fits_u32(content.size())) return Error::Malformed;
    // The new local header begins where the planned members end, so this is read before the writes
    // below.
    const std::uint64_t local_header_offset = plan.size_of(Part::Members);
    if (!writable_u32(local_header_offset)) return Error::Zip64Unsupported;
    // Both sums must match what is written below. With 100 bytes of members, a 5-byte name and 10
    // bytes of content, the members end at 100 + 30 + 5 + 10 = 145.
    const auto end = rebuilt_end_record(
        local_header_offset + kLocalFileHeaderLen + name.size() + content.size(),
        plan.size_of(Part::Records) + kCentralFileHeaderLen + name.size(), plan.entry_count() + 1);
    if (!end) return end.error();

    const auto name_length = static_cast<std::uint16_t>(name.size());
    const auto size = static_cast<std::uint32_t>(content.size());
    const std::uint32_t crc = crc32::crc32(content);
    // hashed_ranges accepts an excluded member only with method stored, flags 0, no extra field
    // and equal sizes.
    const HeaderFields fields{
        .version_needed = kVersion20,
        .flags = 0,
        .method = kMethodStored,
        .mod_time = 0,
        .mod_date = 0,
        .crc32 = crc,
        .compressed_size = size,
        .uncompressed_size = size,
        .file_name_length = name_length,
        .extra_field_length = 0,
    };
    const LocalFileHeader header{.signature = kLocalFileHeaderSignature, .fields = fields};
    const CentralFileHeader record{
        .signature = kCentralFileHeaderSignature,
        .version_made_by = kVersion20,  // MS-DOS
        .fields = fields,
        .file_comment_length = 0,
        .disk_number_start = 0,
        .internal_attributes = 0,
        .external_attributes = 0,
        .local_header_offset = static_cast<std::uint32_t>(local_header_offset),
    };
    plan.write_new(Part::Members, [&](OutputBuffer& out) { put_local_header(out, header, name); });
    // Content must directly follow the name, because readers derive the data start from the
    // header's lengths.
    plan.copy_content(Part::Members, content);
    plan.write_record([&](OutputBuffer& out) { put_central_header(out, record, name); });
    finish_rebuild(plan, *end);
    return plan;
}

}  // namespace vantrel::zip
