// Re-indenting a 36 MiB answer in process: the work `korvane` does for
// every large answer it prints.
#include <benchmark/benchmark.h>

#include "bench/works_document.h"
#include "cli/json/json.h"

namespace {

// The same 36 MiB that cli/client/client.h sets as the client's own kAnswerLimit, written again
// here: a change to one does not reach the other.
constexpr std::size_t kAnswerLimit = 36 * 1024 * 1024;

void BM_Reindent36MiB(benchmark::State& state) {
  const std::string doc = korvane::bench::makeWorksDocument(kAnswerLimit);
  std::string out;
  // Reserved once, outside the timed loop, and only ever cleared, so later passes reuse the same
  // memory.
  out.reserve(128 * 1024);
  std::size_t written = 0;
  for (auto _ : state) {
    auto parsed = korvane::json::parse(doc);
    if (!parsed) state.SkipWithError(parsed.error().message.c_str());
    // Set back on each pass, so that out_MiB reports the output of one pass and not the sum of
    // them all.
    written = 0;
    auto status = korvane::json::writeIndented(parsed->root(), out, [&](std::string& chunk) -> korvane::Status {
      written += chunk.size();
      benchmark::DoNotOptimize(chunk.data());
      chunk.clear();
      return {};
    });
    // The callback counts the chunks handed to it; what is still in `out` when the writer returns
    // is counted here.
    written += out.size();
    out.clear();
    benchmark::DoNotOptimize(status);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.counters["doc_MiB"] = static_cast<double>(doc.size()) / (1024 * 1024);
  state.counters["out_MiB"] = static_cast<double>(written) / (1024 * 1024);
}
BENCHMARK(BM_Reindent36MiB)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_ParseOnly36MiB(benchmark::State& state) {
  const std::string doc = korvane::bench::makeWorksDocument(kAnswerLimit);
  for (auto _ : state) {
    auto parsed = korvane::json::parse(doc);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseOnly36MiB)->Unit(benchmark::kMillisecond)->MinTime(3);

// The answer with the most nodes a byte: a 36 MiB array of zeros.
void BM_ParseZeros36MiB(benchmark::State& state) {
  std::string doc = "[0";
  doc.reserve(kAnswerLimit);
  while (doc.size() + 3 <= kAnswerLimit) doc.append(",0");
  // The loop keeps a byte free for this bracket. Each ",0" adds two bytes to the two of "[0", so
  // the text ends at 37,748,735 bytes, one below the limit, and holds 18,874,367 zeros.
  doc.push_back(']');
  for (auto _ : state) {
    auto parsed = korvane::json::parse(doc);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseZeros36MiB)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
