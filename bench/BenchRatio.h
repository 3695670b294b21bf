// Runs the registered benchmarks and prints measured/reference ratios of the same run after the
// table, so targets read as ratios rather than machine-dependent times.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

struct TBenchRatio {
  const char* Measured;
  const char* Reference;
  const char* Target;
};

// Keeps every run's time (CPU or real) by benchmark name.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit TRatioReporter(bool cpuTime) : FCpuTime(cpuTime) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      Times[run.benchmark_name()] = FCpuTime ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> Times;

 private:
  bool FCpuTime;
};

inline int RunWithRatios(int argc, char** argv, const std::vector<TBenchRatio>& ratios,
                         bool cpuTime = false) {
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter(cpuTime);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (measured / reference, %s time):\n", cpuTime ? "CPU" : "real");
  for (const TBenchRatio& r : ratios) {
    const auto measured = reporter.Times.find(r.Measured);
    const auto reference = reporter.Times.find(r.Reference);
    if (measured == reporter.Times.end() || reference == reporter.Times.end() ||
        reference->second <= 0)
      continue;
    std::printf("  %-34s / %-24s = %9.4f   (%s)\n", r.Measured, r.Reference,
                measured->second / reference->second, r.Target);
  }
  return 0;
}
