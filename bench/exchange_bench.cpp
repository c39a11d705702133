// What one exchange and one status text cost the host, transport aside.
#include <benchmark/benchmark.h>

#include "fake_travex.h"
#include "zel2.h"

namespace {

void quietFake() {
    fake_reset();
    fake_record(0);
}

void CommandExchange(benchmark::State& state) {
    quietFake();
    for (auto _ : state) benchmark::DoNotOptimize(InitPLC(1, 0));
}
BENCHMARK(CommandExchange);

void ShortSegment(benchmark::State& state) {
    quietFake();
    uint8_t data[122] = {};
    uint16_t number = 1;
    for (auto _ : state) benchmark::DoNotOptimize(WriteDownLoadSegment(1, number++, sizeof data, data));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 122);
}
BENCHMARK(ShortSegment);

void LongSegment(benchmark::State& state) {
    quietFake();
    static uint8_t data[975] = {};
    uint16_t number = 1;
    for (auto _ : state) benchmark::DoNotOptimize(WriteDownLoadSegmentLong(1, number++, sizeof data, data));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 975);
}
BENCHMARK(LongSegment);

void StatusText(benchmark::State& state) {
    char text[96];
    for (auto _ : state) benchmark::DoNotOptimize(ZelStatusText(0x3B09, text, sizeof text));
}
BENCHMARK(StatusText);

}  // namespace
