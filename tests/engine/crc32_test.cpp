#include "zip/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::zip {
namespace {

std::uint32_t crc_of(const std::string& text) {
    return crc32(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(Crc32Test, CheckValueAndEmptyInput) {
    EXPECT_EQ(crc_of("123456789"), 0xCBF43926U);
    EXPECT_EQ(crc_of(""), 0U);
}

// Expected values from zlib's crc32().
TEST(Crc32Test, AgreesWithZlib) {
    EXPECT_EQ(crc_of("a"), 0xE8B7BE43U);
    EXPECT_EQ(crc_of("hello"), 0x3610A686U);
    EXPECT_EQ(crc_of("The quick brown fox jumps over the lazy dog"), 0x414FA339U);
    EXPECT_EQ(crc_of(std::string(32, '\x00')), 0x190A55ADU);
    EXPECT_EQ(crc_of(std::string(32, '\xFF')), 0xFF6CAB0BU);

    std::vector<std::uint8_t> every_byte;
    for (int value = 0; value < 256; ++value) every_byte.push_back(static_cast<std::uint8_t>(value));
    EXPECT_EQ(crc32(every_byte), 0x29058C73U);
}

}  // namespace
}  // namespace vantrel::zip
