// The writer and the reader go through each record's fields in one order: what
// one writes, the other reads back field for field, and the fixed parts have
// their lengths.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "zip/byte_reader.h"
#include "zip/output_buffer.h"
#include "zip/reader.h"
#include "zip/writer.h"

namespace vantrel::zip {
namespace {

// Every field a different value, so that two fields swapped show.
constexpr HeaderFields kFields{.version_needed = 0x0102,
                               .flags = 0x0304,
                               .method = 0x0506,
                               .mod_time = 0x0708,
                               .mod_date = 0x090A,
                               .crc32 = 0x0B0C0D0E,
                               .compressed_size = 0x0F101112,
                               .uncompressed_size = 0x13141516,
                               .file_name_length = 4,
                               .extra_field_length = 0};

constexpr LocalFileHeader kLocal{.signature = kLocalFileHeaderSignature, .fields = kFields};

constexpr CentralFileHeader kCentral{.signature = kCentralFileHeaderSignature,
                                     .version_made_by = 0x1718,
                                     .fields = kFields,
                                     .file_comment_length = 0,
                                     .disk_number_start = 0x191A,
                                     .internal_attributes = 0x1B1C,
                                     .external_attributes = 0x1D1E1F20,
                                     .local_header_offset = 0x21222324};

constexpr EndOfCentralDirectory kEnd{.signature = kEndOfCentralDirSignature,
                                     .disk_number = 0x0102,
                                     .cd_disk_number = 0x0304,
                                     .entries_on_disk = 0x0506,
                                     .total_entries = 0x0708,
                                     .cd_size = 0x090A0B0C,
                                     .cd_offset = 0x0D0E0F10,
                                     .comment_length = 0};

template <std::size_t N>
FixedView<N> fixed_part(const OutputBuffer& out) {
    return *ByteReader(out.view()).fixed<N>(0);
}

TEST(RecordsTest, LocalHeaderRoundTrip) {
    OutputBuffer out;
    put_local_header(out, kLocal, "name");
    ASSERT_EQ(out.size(), kLocalFileHeaderLen + 4);
    EXPECT_EQ(read_local_header(fixed_part<kLocalFileHeaderLen>(out)), kLocal);
    EXPECT_EQ(std::string(out.view().begin() + kLocalFileHeaderLen, out.view().end()), "name");
}

TEST(RecordsTest, CentralHeaderRoundTrip) {
    OutputBuffer out;
    put_central_header(out, kCentral, "name");
    ASSERT_EQ(out.size(), kCentralFileHeaderLen + 4);
    EXPECT_EQ(read_central_header(fixed_part<kCentralFileHeaderLen>(out)), kCentral);
    // Removal relocates a record by setting the offset at kLocalHeaderOffsetField.
    const FixedFields offset(*ByteReader(out.view()).fixed<4>(kLocalHeaderOffsetField));
    EXPECT_EQ(offset.u32<0>(), kCentral.local_header_offset);
}

TEST(RecordsTest, EndRecordRoundTrip) {
    OutputBuffer out;
    put_end_record(out, kEnd);
    ASSERT_EQ(out.size(), kEndOfCentralDirLen);
    EXPECT_EQ(read_end_record(fixed_part<kEndOfCentralDirLen>(out)), kEnd);
}

// The little-endian reads take each field at its offset, and a part is a view
// of its own; a view is refused, not shortened, where the input ends.
TEST(RecordsTest, FixedFieldsReadLittleEndian) {
    const std::uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    const auto view = ByteReader(bytes).fixed<sizeof bytes>(0);
    ASSERT_TRUE(view);
    const FixedFields field(*view);
    EXPECT_EQ(field.u16<0>(), 0x0201U);
    EXPECT_EQ(field.u32<2>(), 0x06050403U);
    EXPECT_EQ(field.u64<6>(), 0x0E0D0C0B0A090807U);
    EXPECT_EQ(FixedFields(field.part<6, 8>()).u16<6>(), 0x0E0DU);
    EXPECT_FALSE(ByteReader(bytes).fixed<sizeof bytes>(1));
    EXPECT_FALSE(ByteReader(bytes).fixed<4>(~std::uint64_t{0}));
    EXPECT_TRUE(ByteReader(bytes).fixed<0>(sizeof bytes));
}

// The end record of a rebuild: each value tested against its field, sizes
// beyond 32 bits Malformed, a ZIP64 marker value Zip64Unsupported.
TEST(RecordsTest, RebuiltEndRecordLimits) {
    struct Case {
        std::uint64_t cd_offset, cd_size, entries;
        std::optional<Error> refused;
    } const cases[] = {
        {0xFFFFFFFE, 0xFFFFFFFE, 0xFFFE, std::nullopt},
        {0xFFFFFFFF, 0, 0, Error::Zip64Unsupported},
        {0, 0x100000000, 0, Error::Malformed},
        {0, 0xFFFFFFFF, 0, Error::Zip64Unsupported},
        {0, 0, 0xFFFF, Error::Zip64Unsupported},
        // The offset is tested first.
        {0xFFFFFFFF, 0x100000000, 0xFFFF, Error::Zip64Unsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cd_offset << " " << c.cd_size << " " << c.entries);
        const auto end = rebuilt_end_record(c.cd_offset, c.cd_size, c.entries);
        if (c.refused) {
            ASSERT_FALSE(end);
            EXPECT_EQ(end.error(), *c.refused);
            continue;
        }
        ASSERT_TRUE(end);
        EXPECT_EQ(end->entries_on_disk, c.entries);
        EXPECT_EQ(end->total_entries, c.entries);
        EXPECT_EQ(end->cd_size, c.cd_size);
        EXPECT_EQ(end->cd_offset, c.cd_offset);
        EXPECT_EQ(end->disk_number, 0);
        EXPECT_EQ(end->comment_length, 0);
    }
}

}  // namespace
}  // namespace vantrel::zip
