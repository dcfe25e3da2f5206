// CRC-32 throughput: the engine's crc32, and each variant this CPU runs, against
// zlib's crc32 on the same buffer, timed side by side. zlib is the baseline here
// and nothing else; the module does not link it.
//
//     crc32_bench [--size BYTES] [--repeat N] [--calls N]
//
// Each timed sample computes the CRC --calls times over the buffer, so that the
// cost of a call on a small buffer shows above the clock's resolution. Prints one
// JSON object: the size, the median throughput of each in GB/s and its time per
// call in ns, the name of the variant that crc32 picks, and how long the first
// call took, which makes that choice. Each variant that this CPU runs is timed
// under its own name too, but the portable loop (crc32_variants().front()), which
// takes seconds on the full size.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "crc32/crc32.h"

namespace {

using vantrel::ByteView;
using vantrel::crc32::Crc32Variant;

struct Options {
    std::size_t size = std::size_t{64} << 20;
    int repeat = 15;
    int calls = 1;
};

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0)
            options.size = std::strtoull(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--repeat") == 0) options.repeat = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--calls") == 0)
            options.calls = std::max(1, std::atoi(argv[i + 1]));
    }
    return options;
}

double seconds_of(const auto& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One timed contender: its name, how to compute the CRC, and its times.
struct Contender {
    std::string name;
    std::function<std::uint32_t(ByteView bytes)> crc;
    std::vector<double> seconds;
};

std::uint32_t zlib_crc(ByteView bytes) {
    return static_cast<std::uint32_t>(crc32_z(0, bytes.data(), bytes.size()));
}

std::uint32_t engine_crc(ByteView bytes) { return vantrel::crc32::crc32(bytes); }

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    std::vector<std::uint8_t> buffer(options.size);
    std::mt19937_64 random(42);
    for (std::uint8_t& byte : buffer) byte = static_cast<std::uint8_t>(random());
    const ByteView bytes(buffer);

    std::vector<Contender> contenders = {{"zlib", zlib_crc, {}}, {"engine", engine_crc, {}}};
    for (const Crc32Variant& variant : vantrel::crc32::crc32_variants().subspan(1)) {
        if (!variant.runs_here()) continue;
        const auto update = variant.update;
        const auto crc = [update](ByteView b) { return ~update(0xFFFFFFFF, b); };
        contenders.push_back({std::string(variant.name), crc, {}});
    }
    const std::uint32_t expected = zlib_crc(bytes);
    // The first call chooses the variant, self-check included: its one-time cost.
    const double first_call = seconds_of([] { engine_crc(ByteView{}); });
    const std::string chosen(vantrel::crc32::crc32_chosen_variant().name);
    // Each round runs every contender once, so that all of them see the same load.
    for (int round = 0; round < options.repeat; ++round) {
        for (Contender& contender : contenders) {
            std::uint32_t crc = 0;
            contender.seconds.push_back(seconds_of([&] {
                for (int call = 0; call < options.calls; ++call) {
                    crc = contender.crc(bytes);
                }
            }));
            if (crc != expected) {
                std::fprintf(stderr, "%s gives %08x, zlib %08x\n", contender.name.c_str(), crc,
                             expected);
                return 1;
            }
        }
    }
    std::printf("{\"bytes\": %zu, \"variant\": \"%s\", \"engine_first_call_us\": %.1f",
                buffer.size(), chosen.c_str(), first_call * 1e6);
    for (const Contender& contender : contenders) {
        const double per_call = median(contender.seconds) / options.calls;
        std::printf(", \"%s_gbps\": %.3f, \"%s_ns_per_call\": %.2f", contender.name.c_str(),
                    static_cast<double>(buffer.size()) / per_call / 1e9, contender.name.c_str(),
                    per_call * 1e9);
    }
    std::printf("}\n");
    return 0;
}
