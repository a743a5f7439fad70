// Canonical writing, the canonical copy and equality of one object of many
// keys in no order (the shape of an outside reply: nothing bounds its keys),
// against reading its text. Each should cost a small multiple of the reading,
// whatever the number of keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "zevaved_contracts/json.h"

namespace {

namespace json = zevaved_contracts::json;

// {"k…":n,…} with `keys` keys in a fixed shuffled order, about 13 bytes each.
const std::string& object_text(int keys) {
  static std::map<int, std::string> texts;
  auto& text = texts[keys];
  if (!text.empty()) return text;
  std::vector<int> order(static_cast<std::size_t>(keys));
  for (int i = 0; i < keys; ++i) order[static_cast<std::size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  text = "{";
  for (int i : order) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text.back() = '}';
  return text;
}

const json::Value& object_value(int keys) {
  static std::map<int, json::Value> values;
  auto it = values.find(keys);
  if (it == values.end()) it = values.emplace(keys, *json::parse(object_text(keys))).first;
  return it->second;
}

void parse(benchmark::State& state, int keys) {
  const std::string& text = object_text(keys);
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
}
void write_canonical(benchmark::State& state, int keys) {
  const json::Value& value = object_value(keys);
  for (auto _ : state) benchmark::DoNotOptimize(json::write_canonical(value));
}
void canonical(benchmark::State& state, int keys) {
  const json::Value& value = object_value(keys);
  for (auto _ : state) benchmark::DoNotOptimize(json::canonical(value));
}
// Two copies of one object, so that every member is compared.
void equal(benchmark::State& state, int keys) {
  const json::Value& a = object_value(keys);
  const json::Value b = a;
  for (auto _ : state) benchmark::DoNotOptimize(json::equal(a, b));
}

void BM_Parse25000(benchmark::State& s) { parse(s, 25000); }
void BM_WriteCanonical25000(benchmark::State& s) { write_canonical(s, 25000); }
void BM_Canonical25000(benchmark::State& s) { canonical(s, 25000); }
void BM_Equal25000(benchmark::State& s) { equal(s, 25000); }
void BM_Parse100000(benchmark::State& s) { parse(s, 100000); }
void BM_WriteCanonical100000(benchmark::State& s) { write_canonical(s, 100000); }
void BM_Canonical100000(benchmark::State& s) { canonical(s, 100000); }
void BM_Equal100000(benchmark::State& s) { equal(s, 100000); }

BENCHMARK(BM_Parse25000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCanonical25000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Canonical25000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Equal25000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCanonical100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Canonical100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Equal100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* keys : {"25000", "100000"})
    for (const char* step : {"WriteCanonical", "Canonical", "Equal"})
      std::printf("%s of %s keys / parse: %.2f\n", step, keys,
                  reporter.ratio(std::string("BM_") + step + keys, std::string("BM_Parse") + keys));
  benchmark::Shutdown();
  return 0;
}
