#include "crc32/crc32.h"

#include <gtest/gtest.h>

#include "crc32/cpu_features.h"

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::crc32 {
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
        {"every byte value, 64 times",
         [] {
             std::string text;
             for (int i = 0; i < 64; ++i) text += every_byte_value();
             return text;
         }(),
         0xE81722F0U},
    };
    return values;
}

TEST(Crc32Test, AgreesWithZlib) {
    for (const KnownValue& known : known_values()) {
        SCOPED_TRACE(known.what);
        EXPECT_EQ(crc_of(known.text), known.crc);
    }
}

const Crc32Variant& portable() { return crc32_variants().front(); }

std::uint32_t crc_by(const Crc32Variant& variant, ByteView bytes) {
    return ~variant.update(0xFFFFFFFF, bytes);
}

// The variants built for this architecture that this CPU runs, the portable
// loop first; each case below runs on every one of them.
std::vector<Crc32Variant> variants_that_run() {
    std::vector<Crc32Variant> out;
    for (const Crc32Variant& variant : crc32_variants()) {
        if (variant.runs_here()) out.push_back(variant);
    }
    return out;
}

// Every variant this CPU runs gives the portable loop's value: on the known
// values, on every length up to 300 at every alignment within a 64-byte line
// (the lengths where the folding loops start, stop and hand over to the tail),
// and on megabytes, also continued from a register that is not the initial one.
TEST(Crc32VariantTest, KnownValues) {
    for (const Crc32Variant& variant : variants_that_run()) {
        SCOPED_TRACE(variant.name);
        for (const KnownValue& known : known_values()) {
            SCOPED_TRACE(known.what);
            EXPECT_EQ(crc_by(variant, view_of(known.text)), known.crc);
        }
    }
}

TEST(Crc32VariantTest, EveryShortLengthAtEveryAlignment) {
    const Bytes buffer = random_bytes(64 + 300, 1);
    for (const Crc32Variant& variant : variants_that_run()) {
        SCOPED_TRACE(variant.name);
        for (std::size_t align = 0; align < 64; ++align) {
            for (std::size_t length = 0; length <= 300; ++length) {
                const ByteView bytes = ByteView(buffer).subspan(align, length);
                ASSERT_EQ(crc_by(variant, bytes), crc_by(portable(), bytes))
                    << "alignment " << align << ", length " << length;
            }
        }
    }
}

TEST(Crc32VariantTest, Megabytes) {
    const Bytes buffer = random_bytes((2 << 20) + 77, 2);
    for (const Crc32Variant& variant : variants_that_run()) {
        SCOPED_TRACE(variant.name);
        for (const std::size_t start : {0U, 13U}) {
            const ByteView bytes = ByteView(buffer).subspan(start);
            SCOPED_TRACE(start);
            EXPECT_EQ(crc_by(variant, bytes), crc_by(portable(), bytes));
            // Any register value carries through: the CRC of the whole equals the
            // CRC of the second half continued from that of the first.
            const std::size_t half = bytes.size() / 2;
            const std::uint32_t first = variant.update(0xFFFFFFFF, bytes.first(half));
            EXPECT_EQ(~variant.update(first, bytes.subspan(half)), crc_by(variant, bytes));
        }
    }
}

TEST(Crc32VariantTest, RunsOfOneByteValue) {
    for (const Crc32Variant& variant : variants_that_run()) {
        SCOPED_TRACE(variant.name);
        for (const int value : {0x00, 0xFF, 0x5A}) {
            const Bytes bytes(100000, static_cast<std::uint8_t>(value));
            SCOPED_TRACE(value);
            EXPECT_EQ(crc_by(variant, bytes), crc_by(portable(), bytes));
        }
    }
}

// Each x86-64 variant is built, and runs on exactly the CPUs whose instructions
// it uses, by the compiler runtime's reading of CPUID and XCR0: so the cases above
// run the 256-bit variant wherever it can run, whichever variant crc32 picks
// there, and a variant that asks for too much is never left untested.
#if defined(VANTREL_ARCH_X86_64) && defined(__GNUC__)
TEST(Crc32DispatchTest, EachX86VariantRunsWhereItsInstructionsAre) {
    __builtin_cpu_init();
    const bool pclmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    const bool vpclmul = pclmul && __builtin_cpu_supports("vpclmulqdq");
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
    const struct {
        std::string_view name;
        bool runs;
    } expected[] = {
        {"pclmulqdq", pclmul},
        {"vpclmulqdq-avx2", vpclmul && __builtin_cpu_supports("avx2")},
        {"vpclmulqdq-avx512", vpclmul && avx512},
    };
    for (const auto& variant : expected) {
        SCOPED_TRACE(variant.name);
        const Crc32Variant* built = nullptr;
        for (const Crc32Variant& candidate : crc32_variants()) {
            if (candidate.name == variant.name) built = &candidate;
        }
        ASSERT_NE(built, nullptr);
        EXPECT_EQ(built->runs_here(), variant.runs);
    }
}
#endif

// On a sound CPU the self-check turns no variant away: crc32 takes the most
// preferred one that runs here, and every one that runs passes.
// The test's properties in the GoogleTest report (--gtest_output) name the
// variants built and the one chosen, so that a run on other hardware shows them.
TEST(Crc32DispatchTest, ChoosesTheMostPreferredVariantThatRuns) {
    std::string built;
    for (const Crc32Variant& variant : crc32_variants()) {
        if (!built.empty()) built += ' ';
        built += variant.name;
    }
    RecordProperty("built", built);
    RecordProperty("chosen", std::string(crc32_chosen_variant().name));
    const Crc32Variant* most_preferred = nullptr;
    for (const Crc32Variant& variant : crc32_variants()) {
        if (!variant.runs_here()) continue;
        EXPECT_TRUE(crc32_self_check(variant)) << variant.name;
        most_preferred = &variant;
    }
    ASSERT_NE(most_preferred, nullptr);
    EXPECT_EQ(crc32_chosen_variant().name, most_preferred->name);
}

// Threads that all make their first call at once get one choice and right values.
// (ctest runs each case in its own process, so these are the first calls there.)
TEST(Crc32DispatchTest, FirstCallsFromManyThreads) {
    constexpr int kThreads = 8;
    std::atomic<int> waiting{kThreads};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            for (const KnownValue& known : known_values()) {
                if (crc_of(known.text) != known.crc) wrong.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Stand-ins for hardware variants: the portable register, with one bit flipped
// whenever fault says so, and a variant that must never be called.
using Fault = bool (*)(std::uint32_t crc, std::size_t length);

template <Fault fault>
std::uint32_t update_with_fault(std::uint32_t crc, ByteView bytes) noexcept {
    const std::uint32_t right = crc32_variants().front().update(crc, bytes);
    return fault(crc, bytes.size()) ? right ^ 0x00010000U : right;
}

bool runs() noexcept { return true; }
bool never_runs() noexcept { return false; }

bool every_input(std::uint32_t, std::size_t) { return true; }
bool below_one_lane_block(std::uint32_t, std::size_t length) { return length > 0 && length < 64; }
bool four_lanes_only(std::uint32_t, std::size_t length) { return length >= 64 && length < 256; }
bool wide_fold(std::uint32_t, std::size_t length) { return length >= 256; }
bool second_wide_fold(std::uint32_t, std::size_t length) { return length >= 512; }
bool lane_fold_after_wide_fold(std::uint32_t, std::size_t length) {
    return length >= 256 && length % 256 >= 64;
}
bool single_lane_fold(std::uint32_t, std::size_t length) {
    return length >= 64 && length % 64 >= 16;
}
bool byte_tail(std::uint32_t, std::size_t length) { return length >= 64 && length % 16 != 0; }
bool fifteen_byte_tail(std::uint32_t, std::size_t length) { return length % 16 == 15; }
bool longest_length_checked(std::uint32_t, std::size_t length) { return length == 1024; }
bool continued_register(std::uint32_t crc, std::size_t) { return crc != 0xFFFFFFFF; }

struct FaultCase {
    const char* name;
    Crc32Variant variant;
};

const std::vector<FaultCase>& fault_cases() {
    static const std::vector<FaultCase> cases = [] {
        std::vector<FaultCase> out;
        const auto add = [&out](const char* name, auto update) {
            out.push_back({name, {name, runs, update}});
        };
        add("every_input", update_with_fault<every_input>);
        add("below_one_lane_block", update_with_fault<below_one_lane_block>);
        add("four_lanes_only", update_with_fault<four_lanes_only>);
        add("wide_fold", update_with_fault<wide_fold>);
        add("second_wide_fold", update_with_fault<second_wide_fold>);
        add("lane_fold_after_wide_fold", update_with_fault<lane_fold_after_wide_fold>);
        add("single_lane_fold", update_with_fault<single_lane_fold>);
        add("byte_tail", update_with_fault<byte_tail>);
        add("fifteen_byte_tail", update_with_fault<fifteen_byte_tail>);
        add("longest_length_checked", update_with_fault<longest_length_checked>);
        add("continued_register", update_with_fault<continued_register>);
        return out;
    }();
    return cases;
}

// A copy of the portable loop under another name: a sound variant that runs.
const Crc32Variant kSound{"sound", runs, crc32_variants().front().update};

TEST(Crc32FaultTest, SelfCheckRefusesIt) {
    for (const FaultCase& fault : fault_cases()) {
        SCOPED_TRACE(fault.name);
        EXPECT_FALSE(crc32_self_check(fault.variant));
    }
}

// Refused, the faulty variant gives way to the next one down, not straight to the
// portable loop.
TEST(Crc32FaultTest, DispatchFallsToTheNextVariantDown) {
    for (const FaultCase& fault : fault_cases()) {
        SCOPED_TRACE(fault.name);
        const Crc32Variant sound_then_faulty[] = {portable(), kSound, fault.variant};
        EXPECT_EQ(choose_crc32_variant(sound_then_faulty).name, "sound");
        const Crc32Variant only_faulty[] = {portable(), fault.variant};
        EXPECT_EQ(choose_crc32_variant(only_faulty).name, "portable");
    }
}

std::atomic<bool> unrunnable_called{false};

std::uint32_t unrunnable_update(std::uint32_t crc, ByteView) noexcept {
    unrunnable_called = true;
    return crc;
}

TEST(Crc32DispatchTest, NeverCallsAVariantThatDoesNotRunHere) {
    const Crc32Variant unrunnable{"unrunnable", never_runs, unrunnable_update};
    const Crc32Variant variants[] = {portable(), kSound, unrunnable};
    EXPECT_EQ(choose_crc32_variant(variants).name, "sound");
    EXPECT_FALSE(unrunnable_called.load());
}

TEST(Crc32DispatchTest, TakesTheMostPreferredSoundVariant) {
    const Crc32Variant faulty{"faulty", runs, update_with_fault<wide_fold>};
    const Crc32Variant faulty_below_sound[] = {portable(), faulty, kSound};
    EXPECT_EQ(choose_crc32_variant(faulty_below_sound).name, "sound");
    const Crc32Variant portable_alone[] = {portable()};
    EXPECT_EQ(choose_crc32_variant(portable_alone).name, "portable");
}

// crc32 falls back on the portable loop, so it must be first and run anywhere.
TEST(Crc32Test, PortableLoopRunsEverywhere) {
    ASSERT_FALSE(crc32_variants().empty());
    EXPECT_EQ(portable().name, "portable");
    EXPECT_TRUE(portable().runs_here());
}

}  // namespace
}  // namespace vantrel::crc32
