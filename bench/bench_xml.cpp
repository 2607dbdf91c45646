// The stand-ins' XML parse at the size limit: a text full of elements with as many attributes
// as one element may have, next to the same size of elements with one attribute each.
// `attribute_cost` is the first time over the second: what the attributes' pairwise checks
// add to a parse that is otherwise linear in the size.
#include <string>

#include <benchmark/benchmark.h>

#include <platform/xmlparse/xmlparse.h>

#include "benchcommon.h"

namespace {

std::string Document(int attributesPerElement) {
  std::string element = "<e";
  for (int i = 0; i < attributesPerElement; ++i) element += " a" + std::to_string(i) + "=''";
  element += "/>\n";
  std::string text = "<r>\n";
  const size_t limit = kp::xmlparse::kMaxTextBytes - 16;
  text.reserve(limit + 16);
  while (text.size() + element.size() < limit) text += element;
  return text + "</r>";
}

double ParseSeconds(const std::string& text, benchmark::State& state) {
  const auto start = kpbench::Clock::now();
  kp::xmlparse::Failure failure;
  kp::xmlparse::DocPtr doc = kp::xmlparse::Parse(text, failure);
  if (!doc) state.SkipWithError(failure.message.c_str());
  return kpbench::Seconds(start);
}

void BM_ParseAtTheAttributeBound(benchmark::State& state) {
  const std::string most = Document(kp::xmlparse::kMaxAttributes);
  const std::string one = Document(1);
  for (auto _ : state) {
    const double many = ParseSeconds(most, state);
    const double plain = ParseSeconds(one, state);
    state.counters["bound_s"] = many;
    state.counters["one_attribute_s"] = plain;
    state.counters["attribute_cost"] = many / plain;
  }
}
BENCHMARK(BM_ParseAtTheAttributeBound)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
