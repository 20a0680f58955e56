// Micro-benchmarks of the runner's pure parts: splitting a long line, rendering
// a dump, describing an exit.

#include <benchmark/benchmark.h>

#include <string>

#include "platform/records/dumper.h"
#include "shell/exit_description.h"
#include "shell/fields.h"

namespace {

// 1 MB of words between mixed ASCII and Unicode white space.
std::string MixedLine() {
  const char* const kWhiteSpace[] = {" ", "\t", "\xc2\xa0", "\xe2\x80\x83", "\xe3\x80\x80", "\n"};
  std::string line;
  for (std::size_t i = 0; line.size() < 1'000'000; ++i) {
    line += "field";
    line += std::to_string(i % 1000);
    line += kWhiteSpace[i % 6];
  }
  return line;
}

void SplitMixedLine(benchmark::State& state) {
  const std::string line = MixedLine();
  for (auto _ : state) {
    auto fields = shell::SplitFields(line);
    benchmark::DoNotOptimize(fields.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(SplitMixedLine);

void RenderProcessDump(benchmark::State& state) {
  const int record = 0;
  for (auto _ : state) {
    const std::string body =
        platform::RenderRecord({{{"Pid", "int", 12345}, {"Waited", "bool", false}}});
    std::string rendering = platform::RenderReference("shell::Process", &record, body);
    benchmark::DoNotOptimize(rendering.data());
  }
}
BENCHMARK(RenderProcessDump);

void DescribeExits(benchmark::State& state) {
  int status = 0;
  for (auto _ : state) {
    std::string description = shell::DescribeExit(status);
    benchmark::DoNotOptimize(description.data());
    status = (status + 0x101) & 0xffff;  // exits and signals, with and without core
  }
}
BENCHMARK(DescribeExits);

}  // namespace

BENCHMARK_MAIN();
