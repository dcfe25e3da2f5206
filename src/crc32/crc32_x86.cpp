// CRC-32 by carry-less multiplication on x86-64, after V. Gopal et al., "Fast CRC
// Computation for Generic Polynomials Using PCLMULQDQ Instruction" (Intel, 2009).
//
// Over GF(2), a message M with the CRC register's value XORed into its first 32
// bits has the CRC M(x)·x^32 mod P. The CRC is reflected: the first bit of the
// stream is the highest power, so a 16-byte block loaded little-endian holds in
// bit k the coefficient of x^(127-k), and its low quadword H is the high-degree
// half: block = H·x^64 + L.
//
// Folding carries a 128-bit remainder X forward by D bits, to where it can be
// XORed into the block D bits further on, without changing anything mod P:
//     X·x^D = H·x^(D+64) + L·x^D ≡ H·(x^(D+32) mod P)·x^32 + L·(x^(D-32) mod P)·x^32.
// The x^32 costs nothing: the carry-less product of two reflected operands, with
// the constants stored as 33-bit values (reflected, shifted left by one), comes
// out multiplied by it. Each product has at most 96 significant bits. So every
// fold distance needs the two constants x^(D+32) and x^(D-32) mod P:
//     D = 2048 (four 64-byte or eight 32-byte registers): x^2080, x^2016
//     D = 512  (four 16-byte lanes):                      x^544,  x^480
//     D = 128  (one lane):                                x^160,  x^96
// Four independent lanes keep the multiplier busy while each product's latency
// runs; at the end they fold into one.
//
// The last remainder X is reduced to X·x^32 mod P in three steps: H·x^96 lands on
// L, leaving 96 bits; their top 32 bits times x^64 land on the other 64; Barrett
// reduction divides those 64 bits by P with μ = x^64 div P, q = (top·μ) div x^32,
// r = Z − q·P, where reflected operands keep the interesting 32 bits of q low and
// of r in bits 32 to 63.
#include "crc32/crc32_variants.h"

#if defined(VANTREL_CRC32_X86)

#include <immintrin.h>

namespace vantrel::crc32::detail {
namespace {

// The full polynomial P of degree 32, not reflected.
constexpr std::uint64_t kP = 0x104C11DB7;

constexpr std::uint64_t reflected(std::uint64_t value, unsigned width) {
    std::uint64_t out = 0;
    for (unsigned bit = 0; bit < width; ++bit) out |= ((value >> bit) & 1U) << (width - 1 - bit);
    return out;
}

// x^n mod P, reflected and shifted left by one: the form the products need.
constexpr long long x_to_the(unsigned n) {
    std::uint64_t remainder = 1;
    for (unsigned i = 0; i < n; ++i) {
        remainder <<= 1;
        if ((remainder >> 32) != 0) remainder ^= kP;
    }
    return static_cast<long long>(reflected(remainder, 32) << 1);
}

// x^64 div P, reflected over 33 bits: long division, one dividend bit at a time.
constexpr long long mu() {
    std::uint64_t quotient = 0;
    std::uint64_t remainder = 0;
    for (int power = 64; power >= 0; --power) {
        remainder = (remainder << 1) | (power == 64 ? 1U : 0U);
        if ((remainder >> 32) != 0) {
            remainder ^= kP;
            quotient |= std::uint64_t{1} << power;
        }
    }
    return static_cast<long long>(reflected(quotient, 33));
}

constexpr long long kX2080 = x_to_the(2080);
constexpr long long kX2016 = x_to_the(2016);
constexpr long long kX544 = x_to_the(544);
constexpr long long kX480 = x_to_the(480);
constexpr long long kX160 = x_to_the(160);
constexpr long long kX96 = x_to_the(96);
constexpr long long kX64 = x_to_the(64);
constexpr long long kPolynomial = static_cast<long long>(reflected(kP, 33));
constexpr long long kMu = mu();

// The values published for this polynomial, after Gopal et al.: the derivation
// above agrees with them, and so gives the 2048-bit constants too.
static_assert(kX544 == 0x154442bd4 && kX480 == 0x1c6e41596);
static_assert(kX160 == 0x1751997d0 && kX96 == 0xccaa009e && kX64 == 0x163cd6124);
static_assert(kPolynomial == 0x1db710641 && kMu == 0x1f7011641);

// Four 16-byte remainders, 64 bytes apart in the stream. (A struct: std::array
// would drop the vector type's alignment attribute.)
struct Lanes {
    __m128i lane[4];
};

#define VANTREL_PCLMUL VANTREL_TARGET("pclmul,sse4.1")
#define VANTREL_VPCLMUL_AVX2 VANTREL_TARGET("pclmul,sse4.1,avx2,vpclmulqdq")
#define VANTREL_VPCLMUL VANTREL_TARGET("pclmul,sse4.1,avx512f,avx512vl,vpclmulqdq")

// How far ahead of the folding the next bytes are asked for. On buffers larger
// than the caches the hardware prefetcher alone leaves the loop waiting for
// memory: on a Xeon (Skylake-SP) guest, 64 MiB went from 5 to over 8 GB/s with
// lines requested 4 KiB ahead, and buffers in cache lost nothing.
constexpr std::size_t kPrefetchDistance = 4096;

// Asks for the 64-byte line at offset at of bytes, when there is one.
VANTREL_PCLMUL inline void prefetch_line(ByteView bytes, std::size_t at) {
    if (bytes.size() > at) {
        _mm_prefetch(reinterpret_cast<const char*>(bytes.subspan(at).data()), _MM_HINT_T0);
    }
}

VANTREL_PCLMUL inline __m128i load_128(ByteView bytes, std::size_t at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.subspan(at, 16).data()));
}

// The two constants of one fold distance: x^(D+32) multiplies the low quadword,
// x^(D-32) the high one.
VANTREL_PCLMUL inline __m128i fold_constants(long long low_times, long long high_times) {
    return _mm_set_epi64x(high_times, low_times);
}

// X·x^D XOR next, for the distance D that constants belongs to.
VANTREL_PCLMUL inline __m128i fold_128(__m128i x, __m128i constants, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(x, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(x, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// X·x^32 mod P, as the CRC register (see the three steps above).
VANTREL_PCLMUL std::uint32_t reduce(__m128i x) {
    const __m128i low_32_bits = _mm_set_epi32(0, 0, 0, -1);
    // 128 to 96 bits: H times x^96, onto L.
    const __m128i by_x96 = fold_constants(kX96, 0);
    const __m128i y = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(x, by_x96, 0x00));
    // 96 to 64 bits: the top 32 times x^64, onto the other 64.
    const __m128i by_x64 = fold_constants(kX64, 0);
    const __m128i z = _mm_xor_si128(
        _mm_srli_si128(y, 4), _mm_clmulepi64_si128(_mm_and_si128(y, low_32_bits), by_x64, 0x00));
    // Barrett reduction: the quotient from μ, then z minus quotient times P.
    const __m128i barrett = _mm_set_epi64x(kMu, kPolynomial);
    const __m128i quotient = _mm_and_si128(
        _mm_clmulepi64_si128(_mm_and_si128(z, low_32_bits), barrett, 0x10), low_32_bits);
    const __m128i remainder = _mm_xor_si128(z, _mm_clmulepi64_si128(quotient, barrett, 0x00));
    return static_cast<std::uint32_t>(_mm_extract_epi32(remainder, 1));
}

// Goes on from four lanes that hold the remainder of everything before rest:
// whole 64-byte blocks into the four lanes, the lanes into one, whole 16-byte
// blocks into it, then the last few bytes a byte at a time.
VANTREL_PCLMUL std::uint32_t finish(Lanes lanes, ByteView rest) {
    const __m128i by_512 = fold_constants(kX544, kX480);
    for (; rest.size() >= 64; rest = rest.subspan(64)) {
        prefetch_line(rest, kPrefetchDistance);
        for (std::size_t i = 0; i < 4; ++i) {
            lanes.lane[i] = fold_128(lanes.lane[i], by_512, load_128(rest, 16 * i));
        }
    }
    const __m128i by_128 = fold_constants(kX160, kX96);
    __m128i x = lanes.lane[0];
    for (std::size_t i = 1; i < 4; ++i) x = fold_128(x, by_128, lanes.lane[i]);
    for (; rest.size() >= 16; rest = rest.subspan(16)) x = fold_128(x, by_128, load_128(rest, 0));
    return update_portable(reduce(x), rest);
}

VANTREL_VPCLMUL_AVX2 inline __m256i load_256(ByteView bytes, std::size_t at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes.subspan(at, 32).data()));
}

// fold_constants in each of the two lanes.
VANTREL_VPCLMUL_AVX2 inline __m256i fold_constants_256(long long low_times, long long high_times) {
    return _mm256_set_epi64x(high_times, low_times, high_times, low_times);
}

// fold_128 on each of the two lanes of a 32-byte register.
VANTREL_VPCLMUL_AVX2 inline __m256i fold_256(__m256i x, __m256i constants, __m256i next) {
    const __m256i low = _mm256_clmulepi64_epi128(x, constants, 0x00);
    const __m256i high = _mm256_clmulepi64_epi128(x, constants, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(low, high), next);
}

VANTREL_VPCLMUL inline __m512i load_512(ByteView bytes, std::size_t at) {
    return _mm512_loadu_si512(bytes.subspan(at, 64).data());
}

// fold_constants in each of the four lanes.
VANTREL_VPCLMUL inline __m512i fold_constants_512(long long low_times, long long high_times) {
    return _mm512_set_epi64(high_times, low_times, high_times, low_times, high_times, low_times,
                            high_times, low_times);
}

// fold_128 on each of the four lanes of a 64-byte register.
VANTREL_VPCLMUL inline __m512i fold_512(__m512i x, __m512i constants, __m512i next) {
    const __m512i low = _mm512_clmulepi64_epi128(x, constants, 0x00);
    const __m512i high = _mm512_clmulepi64_epi128(x, constants, 0x11);
    return _mm512_ternarylogic_epi64(low, high, next, 0x96);  // low ^ high ^ next
}

}  // namespace

bool runs_pclmul() noexcept { return cpu_features().pclmulqdq && cpu_features().sse4_1; }

VANTREL_PCLMUL std::uint32_t update_pclmul(std::uint32_t crc, ByteView bytes) noexcept {
    if (bytes.size() < 64) return update_portable(crc, bytes);
    Lanes lanes{
        {load_128(bytes, 0), load_128(bytes, 16), load_128(bytes, 32), load_128(bytes, 48)}};
    lanes.lane[0] = _mm_xor_si128(lanes.lane[0], _mm_cvtsi32_si128(static_cast<int>(crc)));
    return finish(lanes, bytes.subspan(64));
}

bool runs_vpclmul_avx2() noexcept {
    const CpuFeatures& cpu = cpu_features();
    return runs_pclmul() && cpu.avx2 && cpu.vpclmulqdq;
}

// Eight 32-byte registers hold sixteen lanes, 256 bytes apart in all, as the
// AVX-512 variant's four 64-byte ones do; each register folds into the one 64
// bytes on, which leaves two, whose four lanes are exactly those of update_pclmul.
VANTREL_VPCLMUL_AVX2 std::uint32_t update_vpclmul_avx2(std::uint32_t crc, ByteView bytes) noexcept {
    if (bytes.size() < 256) return update_pclmul(crc, bytes);
    __m256i x[8];
    for (std::size_t i = 0; i < 8; ++i) x[i] = load_256(bytes, 32 * i);
    const __m128i initial = _mm_cvtsi32_si128(static_cast<int>(crc));
    x[0] = _mm256_xor_si256(x[0], _mm256_zextsi128_si256(initial));
    ByteView rest = bytes.subspan(256);

    const __m256i by_2048 = fold_constants_256(kX2080, kX2016);
    for (; rest.size() >= 256; rest = rest.subspan(256)) {
        for (std::size_t line = 0; line < 4; ++line) {
            prefetch_line(rest, kPrefetchDistance + 64 * line);
        }
        for (std::size_t i = 0; i < 8; ++i) x[i] = fold_256(x[i], by_2048, load_256(rest, 32 * i));
    }
    const __m256i by_512 = fold_constants_256(kX544, kX480);
    for (std::size_t i = 2; i < 8; ++i) x[i] = fold_256(x[i - 2], by_512, x[i]);

    const Lanes lanes{{_mm256_castsi256_si128(x[6]), _mm256_extracti128_si256(x[6], 1),
                       _mm256_castsi256_si128(x[7]), _mm256_extracti128_si256(x[7], 1)}};
    return finish(lanes, rest);
}

bool runs_vpclmul_avx512() noexcept {
    const CpuFeatures& cpu = cpu_features();
    return runs_pclmul() && cpu.avx512f && cpu.avx512vl && cpu.vpclmulqdq;
}

// Four 64-byte registers hold sixteen lanes, 256 bytes apart in all; they fold
// into one register, whose four lanes are exactly those of update_pclmul.
VANTREL_VPCLMUL std::uint32_t update_vpclmul_avx512(std::uint32_t crc, ByteView bytes) noexcept {
    if (bytes.size() < 256) return update_pclmul(crc, bytes);
    __m512i x[4] = {load_512(bytes, 0), load_512(bytes, 64), load_512(bytes, 128),
                    load_512(bytes, 192)};
    const __m128i initial = _mm_cvtsi32_si128(static_cast<int>(crc));
    x[0] = _mm512_xor_si512(x[0], _mm512_zextsi128_si512(initial));
    ByteView rest = bytes.subspan(256);

    const __m512i by_2048 = fold_constants_512(kX2080, kX2016);
    for (; rest.size() >= 256; rest = rest.subspan(256)) {
        for (std::size_t i = 0; i < 4; ++i) {
            prefetch_line(rest, kPrefetchDistance + 64 * i);
            x[i] = fold_512(x[i], by_2048, load_512(rest, 64 * i));
        }
    }
    const __m512i by_512 = fold_constants_512(kX544, kX480);
    for (std::size_t i = 1; i < 4; ++i) x[i] = fold_512(x[i - 1], by_512, x[i]);

    Lanes lanes;
    _mm512_storeu_si512(lanes.lane, x[3]);
    return finish(lanes, rest);
}

}  // namespace vantrel::crc32::detail

#endif  // VANTREL_CRC32_X86
