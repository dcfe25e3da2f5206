// Tiny archives from named fields, for engine tests. CRC-32 fields are left 0:
// the readers never look at them.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytes/byte_view.h"

namespace vantrel::testing {

struct TestMember {
    std::string name;
    std::string data;
    std::string local_extra;
    std::string central_extra;
    std::string comment;
    std::optional<std::uint32_t> local_size;           // local header's compressed size
    std::optional<std::uint32_t> local_header_offset;  // central record's offset field
    std::string trailer;                               // bytes after the data
};

struct ArchiveOptions {
    std::string prefix;
    std::string comment;
    std::vector<std::size_t> central_order;  // empty: member order
    std::string cd_trailer;                  // bytes between the last record and the end record
    std::optional<std::uint16_t> entries;
    std::optional<std::uint32_t> cd_offset;
};

struct TestArchive {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint64_t> local_offsets;      // per member
    std::vector<std::uint64_t> data_starts;        // per member
    std::vector<std::uint64_t> cd_record_offsets;  // per member
    std::uint64_t cd_offset = 0;
    std::uint64_t eocd_offset = 0;

    ByteView view() const { return bytes; }
};

inline void put_u16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value) {
    if (at > out.size() || out.size() - at < 2) throw std::out_of_range("put_u16 past the end");
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    put_u16(out, at, static_cast<std::uint16_t>(value));
    put_u16(out, at + 2, static_cast<std::uint16_t>(value >> 16));
}

inline void append_u16(std::vector<std::uint8_t>& out, std::uint64_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void append_u32(std::vector<std::uint8_t>& out, std::uint64_t value) {
    append_u16(out, value & 0xFFFF);
    append_u16(out, (value >> 16) & 0xFFFF);
}

inline void append_u64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    append_u32(out, value & 0xFFFFFFFF);
    append_u32(out, value >> 32);
}

inline void append(std::vector<std::uint8_t>& out, const std::string& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

inline void append_end_record(std::vector<std::uint8_t>& out, std::uint64_t entries,
                              std::uint64_t cd_size, std::uint64_t cd_offset,
                              const std::string& comment) {
    append_u32(out, 0x06054b50);
    append_u16(out, 0);
    append_u16(out, 0);
    append_u16(out, entries);
    append_u16(out, entries);
    append_u32(out, cd_size);
    append_u32(out, cd_offset);
    append_u16(out, comment.size());
    append(out, comment);
}

// A ZIP64 end record at offset at and a locator pointing at it, as streaming
// writers put them between the records and the end record.
inline std::string zip64_end_records(std::uint64_t at, std::uint64_t entries, std::uint64_t cd_size,
                                     std::uint64_t cd_offset) {
    std::vector<std::uint8_t> out;
    append_u32(out, 0x06064b50);
    append_u64(out, 44);  // size of the record after this field
    append_u16(out, 45);  // version made by
    append_u16(out, 45);  // version needed to extract
    append_u32(out, 0);   // number of this disk
    append_u32(out, 0);   // disk with the start of the central directory
    append_u64(out, entries);
    append_u64(out, entries);
    append_u64(out, cd_size);
    append_u64(out, cd_offset);
    append_u32(out, 0x07064b50);
    append_u32(out, 0);  // disk with the ZIP64 end record
    append_u64(out, at);
    append_u32(out, 1);  // total number of disks
    return std::string(out.begin(), out.end());
}

inline TestArchive build_archive(const std::vector<TestMember>& members,
                                 const ArchiveOptions& options = {}) {
    TestArchive archive;
    std::vector<std::uint8_t>& out = archive.bytes;
    append(out, options.prefix);
    for (const TestMember& m : members) {
        archive.local_offsets.push_back(out.size());
        append_u32(out, 0x04034b50);
        append_u16(out, 20);  // version needed to extract
        append_u16(out, 0);   // general purpose bit flag
        append_u16(out, 0);   // compression method
        append_u16(out, 0);   // last mod file time
        append_u16(out, 0);   // last mod file date
        append_u32(out, 0);   // CRC-32
        append_u32(out, m.local_size.value_or(static_cast<std::uint32_t>(m.data.size())));
        append_u32(out, m.data.size());
        append_u16(out, m.name.size());
        append_u16(out, m.local_extra.size());
        append(out, m.name);
        append(out, m.local_extra);
        archive.data_starts.push_back(out.size());
        append(out, m.data);
        append(out, m.trailer);
    }
    archive.cd_offset = out.size();
    std::vector<std::size_t> order = options.central_order;
    if (order.empty()) {
        for (std::size_t i = 0; i < members.size(); ++i) order.push_back(i);
    }
    archive.cd_record_offsets.resize(members.size());
    for (std::size_t i : order) {
        const TestMember& m = members[i];
        archive.cd_record_offsets[i] = out.size();
        append_u32(out, 0x02014b50);
        append_u16(out, 20);  // version made by
        append_u16(out, 20);  // version needed to extract
        append_u16(out, 0);
        append_u16(out, 0);
        append_u16(out, 0);
        append_u16(out, 0);
        append_u32(out, 0);  // CRC-32
        append_u32(out, m.data.size());
        append_u32(out, m.data.size());
        append_u16(out, m.name.size());
        append_u16(out, m.central_extra.size());
        append_u16(out, m.comment.size());
        append_u16(out, 0);  // disk number start
        append_u16(out, 0);  // internal file attributes
        append_u32(out, 0);  // external file attributes
        append_u32(out, m.local_header_offset.value_or(
                            static_cast<std::uint32_t>(archive.local_offsets[i])));
        append(out, m.name);
        append(out, m.central_extra);
        append(out, m.comment);
    }
    const std::uint64_t cd_size = out.size() - archive.cd_offset;
    append(out, options.cd_trailer);
    archive.eocd_offset = out.size();
    append_end_record(
        out, options.entries.value_or(static_cast<std::uint16_t>(order.size())), cd_size,
        options.cd_offset.value_or(static_cast<std::uint32_t>(archive.cd_offset)), options.comment);
    return archive;
}

}  // namespace vantrel::testing
