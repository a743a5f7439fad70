#pragma once
// A console reporter that also keeps each benchmark's mean real time per
// iteration, keyed by its name up to the first "/", so that a bench can print
// the ratio of two of them.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (!r.error_occurred && r.iterations > 0) {
        const std::string name = r.benchmark_name();
        seconds[name.substr(0, name.find('/'))] = r.real_accumulated_time / static_cast<double>(r.iterations);
      }
    ConsoleReporter::ReportRuns(runs);
  }

  // a's time / b's time; 0 when either did not run.
  double ratio(const std::string& a, const std::string& b) const {
    const auto ta = seconds.find(a), tb = seconds.find(b);
    if (ta == seconds.end() || tb == seconds.end() || tb->second <= 0) return 0.0;
    return ta->second / tb->second;
  }
};
