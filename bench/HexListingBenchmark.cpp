// The listing of one batch, the loop's hot path, beside the per-byte printf it replaced.

#include "HexListing.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

namespace {

std::vector<unsigned char> batch(int size, bool framed) {
    std::mt19937 random(size);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = framed && i % 11 == 10 ? 0xFD : static_cast<unsigned char>(random());
    }
    return bytes;
}

void Table(benchmark::State& state) {
    const auto bytes = batch(static_cast<int>(state.range(0)), state.range(1) != 0);
    std::vector<char> out(bytes.size() * HexListing::maxCharsPerByte);
    for (auto _ : state) {
        benchmark::DoNotOptimize(HexListing::format(bytes.data(), bytes.size(), out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(Table)->ArgsProduct({{6, 200}, {0, 1}})->ArgNames({"bytes", "framed"});

void SnprintfPerByte(benchmark::State& state) {
    const auto bytes = batch(static_cast<int>(state.range(0)), true);
    std::vector<char> out(bytes.size() * HexListing::maxCharsPerByte + 1);
    for (auto _ : state) {
        char* at = out.data();
        for (unsigned char byte : bytes) {
            at += std::snprintf(at, 4, "%02X ", byte);
            if (byte == 0xFD) *at++ = '\n';
        }
        benchmark::DoNotOptimize(at);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(SnprintfPerByte)->Arg(200)->ArgName("bytes");

}  // namespace
