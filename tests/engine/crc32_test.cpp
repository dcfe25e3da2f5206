#include "zip/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vantrel::zip {
namespace {

using Bytes = std::vector<std::uint8_t>;

ByteView view_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::uint32_t crc_of(const std::string& text) { return crc32(view_of(text)); }

Bytes random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

TEST(Crc32Test, CheckValueAndEmptyInput) {
    EXPECT_EQ(crc_of("123456789"), 0xCBF43926U);
    EXPECT_EQ(crc_of(""), 0U);
}

// Expected values from zlib's crc32().
struct KnownValue {
    const char* what;
    std::string text;
    std::uint32_t crc;
};

std::string every_byte_value() {
    std::string text;
    for (int value = 0; value < 256; ++value) text.push_back(static_cast<char>(value));
    return text;
}

const std::vector<KnownValue>& known_values() {
    static const std::vector<KnownValue> values = {
        {"check value", "123456789", 0xCBF43926U},
        {"empty", "", 0U},
        {"one byte", "a", 0xE8B7BE43U},
        {"hello", "hello", 0x3610A686U},
        {"pangram", "The quick brown fox jumps over the lazy dog", 0x414FA339U},
        {"32 zero bytes", std::string(32, '\x00'), 0x190A55ADU},
        {"32 bytes 0xFF", std::string(32, '\xFF'), 0xFF6CAB0BU},
        {"every byte value", every_byte_value(), 0x29058C73U},
        {"every byte value, 64 times", [] {
             std::string text;
             for (int i = 0; i < 64; ++i) text += every_byte_value();
             return text;
         }(), 0xE81722F0U},
    };
    return values;
}

TEST(Crc32Test, AgreesWithZlib) {
    for (const KnownValue& known : known_values()) {
        SCOPED_TRACE(known.what);
        EXPECT_EQ(crc_of(known.text), known.crc);
    }
}

// Every variant this CPU runs gives the portable loop's value: on the known
// values, on every length up to 300 at every alignment within a 64-byte line
// (the lengths where the folding loops start, stop and hand over to the tail),
// and on megabytes, also continued from a register that is not the initial one.
class Crc32VariantTest : public ::testing::TestWithParam<Crc32Variant> {
protected:
    void SetUp() override {
        if (!GetParam().runs_here()) {
            GTEST_SKIP() << GetParam().name << " does not run on this CPU";
        }
    }
    std::uint32_t crc_by_variant(ByteView bytes) const {
        return ~GetParam().update(0xFFFFFFFF, bytes);
    }
};

const Crc32Variant& portable() { return crc32_variants().front(); }

TEST_P(Crc32VariantTest, KnownValues) {
    for (const KnownValue& known : known_values()) {
        SCOPED_TRACE(known.what);
        EXPECT_EQ(crc_by_variant(view_of(known.text)), known.crc);
    }
}

TEST_P(Crc32VariantTest, EveryShortLengthAtEveryAlignment) {
    const Bytes buffer = random_bytes(64 + 300, 1);
    for (std::size_t align = 0; align < 64; ++align) {
        for (std::size_t length = 0; length <= 300; ++length) {
            const ByteView bytes = ByteView(buffer).subspan(align, length);
            ASSERT_EQ(crc_by_variant(bytes), ~portable().update(0xFFFFFFFF, bytes))
                << "alignment " << align << ", length " << length;
        }
    }
}

TEST_P(Crc32VariantTest, Megabytes) {
    const Bytes buffer = random_bytes((2 << 20) + 77, 2);
    for (const std::size_t start : {0U, 13U}) {
        const ByteView bytes = ByteView(buffer).subspan(start);
        SCOPED_TRACE(start);
        EXPECT_EQ(crc_by_variant(bytes), ~portable().update(0xFFFFFFFF, bytes));
        // Any register value carries through: the CRC of the whole equals the
        // CRC of the second half continued from that of the first.
        const std::size_t half = bytes.size() / 2;
        const std::uint32_t first = GetParam().update(0xFFFFFFFF, bytes.first(half));
        EXPECT_EQ(~GetParam().update(first, bytes.subspan(half)), crc_by_variant(bytes));
    }
}

TEST_P(Crc32VariantTest, RunsOfOneByteValue) {
    for (const int value : {0x00, 0xFF, 0x5A}) {
        const Bytes bytes(100000, static_cast<std::uint8_t>(value));
        SCOPED_TRACE(value);
        EXPECT_EQ(crc_by_variant(bytes), ~portable().update(0xFFFFFFFF, bytes));
    }
}

std::string test_name(const ::testing::TestParamInfo<Crc32Variant>& info) {
    std::string name(info.param.name);
    for (char& c : name) c = c == '-' ? '_' : c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryVariant, Crc32VariantTest,
                         ::testing::ValuesIn(crc32_variants().begin(), crc32_variants().end()),
                         test_name);

// crc32 falls back on the portable loop, so it must be first and run anywhere.
TEST(Crc32Test, PortableLoopRunsEverywhere) {
    ASSERT_FALSE(crc32_variants().empty());
    EXPECT_EQ(portable().name, "portable");
    EXPECT_TRUE(portable().runs_here());
}

}  // namespace
}  // namespace vantrel::zip
