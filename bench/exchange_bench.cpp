// What one exchange and one status text cost the host, transport aside.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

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

// A part program of the given size in the system's temporary folder.
std::string sampleProgram(std::size_t bytes) {
    const auto path = std::filesystem::temp_directory_path() / ("zel2-bench-" + std::to_string(bytes) + ".txt");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "%1234\r\n";
    for (std::size_t n = 7; n < bytes; n += 16) out << "N0010 G01 X10\r\n";
    return path.string();
}

// A whole file through the short segments: the local file and the exchange together.
void WholeFileDownload(benchmark::State& state) {
    quietFake();
    const std::string path = sampleProgram(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(DownLoadFile(1, 1234, path.c_str()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    std::remove(path.c_str());
}
BENCHMARK(WholeFileDownload)->Arg(4 << 10)->Arg(256 << 10);

// The same file one long segment per call, as a host drives it.
void StepwiseLongDownload(benchmark::State& state) {
    quietFake();
    const std::string path = sampleProgram(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        uint16_t segment = 0;
        StatusCode rc = DownLoadPPPFileHSL(1, 1234, 0, path.c_str(), ZEL_MODE_FIRST, &segment);
        while (rc == ZEL_MORE) rc = DownLoadPPPFileHSL(1, 1234, 0, path.c_str(), ZEL_MODE_CONTINUE, &segment);
        benchmark::DoNotOptimize(rc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    std::remove(path.c_str());
}
BENCHMARK(StepwiseLongDownload)->Arg(256 << 10);

void StatusText(benchmark::State& state) {
    char text[96];
    for (auto _ : state) benchmark::DoNotOptimize(ZelStatusText(0x3B09, text, sizeof text));
}
BENCHMARK(StatusText);

}  // namespace
