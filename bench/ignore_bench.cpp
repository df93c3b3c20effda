// The ignore rules over a package's walk: each entry judged by its own
// name, in the order the walk meets it, with the trail going down into
// the directories that stay and back up. The rule files are the costly
// shapes: long patterns of one star against long names, thousands of
// `*.ext` lines, and a full file of mixed lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "cli/snapshot/ignore.h"

namespace {

struct Entry {
  std::string path;
  std::size_t depth = 0;  // the count of slashes in `path`
  bool directory = false;
};

// The entries of a tree in walk order: a directory before what is in it.
class Tree {
 public:
  void directory(const std::string& path) { add(path, true); }
  void file(const std::string& path) { add(path, false); }
  std::vector<Entry> walkOrder() {
    // A slash before any other byte: a directory's entries come right after it.
    auto key = [](char c) { return c == '/' ? '\0' : c; };
    std::sort(entries_.begin(), entries_.end(), [&](const Entry& a, const Entry& b) {
      return std::lexicographical_compare(a.path.begin(), a.path.end(), b.path.begin(), b.path.end(),
                                          [&](char x, char y) { return key(x) < key(y); });
    });
    return entries_;
  }
  std::size_t files() const {
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.directory; }));
  }

 private:
  void add(const std::string& path, bool isDirectory) {
    entries_.push_back({path, static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')), isDirectory});
  }
  std::vector<Entry> entries_;
};

// Judges `entries` as the walk does, never going into a directory left
// out; the count of entries kept.
std::size_t walk(const korvane::IgnoreRules& rules, const std::vector<Entry>& entries) {
  korvane::IgnoreRules::Trail trail = rules.trail();
  std::size_t entered = 0;
  std::size_t kept = 0;
  for (const Entry& e : entries) {
    if (e.depth > entered) continue;  // below a directory left out
    for (; entered > e.depth; --entered) trail.leave();
    const korvane::IgnoreRules::Verdict verdict = rules.judge(trail, e.path);
    if (e.directory ? verdict.asDirectory : verdict.asFile) continue;
    ++kept;
    if (e.directory) {
      trail.enter();
      ++entered;
    }
  }
  return kept;
}

// Reads the rules of `text` and walks `entries` with them, as a pack does.
void run(benchmark::State& state, const std::string& text, const std::vector<Entry>& entries) {
  std::size_t kept = 0;
  for (auto _ : state) {
    auto rules = korvane::IgnoreRules::parse(text, ".korvaneignore");
    if (!rules) {
      state.SkipWithError(rules.error().message.c_str());
      return;
    }
    kept = walk(*rules, entries);
    benchmark::DoNotOptimize(kept);
  }
  state.counters["entries"] = static_cast<double>(entries.size());
  state.counters["kept"] = static_cast<double>(kept);
  state.counters["rules_KiB"] = static_cast<double>(text.size()) / 1024;
}

// 512 lines of one star and 125 letters against 2,000 names of 254 bytes
// that nearly match: a matcher that goes back a byte at a time pays
// names x lines x 125 x 254.
void BM_IgnoreLongStarLines(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 512; ++i) text += "*" + std::string(125, 'a') + " b\n";
  Tree tree;
  for (int i = 0; i < 2000; ++i) {
    std::string name(254, 'a');
    for (int at = 253, n = i; n > 0; --at, n /= 26) name[at] = static_cast<char>('c' + n % 24);
    tree.file(name);
  }
  run(state, text, tree.walkOrder());
}
BENCHMARK(BM_IgnoreLongStarLines)->Unit(benchmark::kMillisecond)->Iterations(1);

// 6,347 lines of `*.auxN` and `!*.texN` over 20,000 files in 100
// directories, a fifth of them left out.
void BM_IgnoreManyExtensions(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 6347; ++i)
    text += i % 2 == 0 ? "*.aux" + std::to_string(i) + "\n" : "!*.tex" + std::to_string(i) + "\n";
  Tree tree;
  std::mt19937 random(34);
  for (int d = 0; d < 100; ++d) {
    const std::string dir = "chapter" + std::to_string(d);
    tree.directory(dir);
    for (int f = 0; f < 200; ++f) {
      const int n = static_cast<int>(random() % 8000);
      const char* ext = f % 5 == 0 ? ".aux" : f % 5 == 1 ? ".tex" : f % 5 == 2 ? ".pdf" : f % 5 == 3 ? ".log" : ".bib";
      tree.file(dir + "/section" + std::to_string(f) + ext + std::to_string(n));
    }
  }
  run(state, text, tree.walkOrder());
}
BENCHMARK(BM_IgnoreManyExtensions)->Unit(benchmark::kMillisecond)->Iterations(3);

// A full ignore file (64 KiB) of every kind of line, anchored and not,
// with `**`, `?`, sets, negations and folders alone, over 20,000 files
// four levels deep.
void BM_IgnoreFullMixedFile(benchmark::State& state) {
  std::mt19937 random(6);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto num = [&] { return std::to_string(pick(400)); };
  std::string text;
  while (true) {
    std::string line;
    switch (pick(16)) {
      case 0: line = "build" + num(); break;
      case 1: line = "*.ext" + num(); break;
      case 2: line = "!*.ext" + num(); break;
      case 3: line = "/out" + num() + "/"; break;
      case 4: line = "doc" + num() + "/*.pdf"; break;
      case 5: line = "**/cache" + num() + "/"; break;
      case 6: line = "part" + num() + "/**/notes*.txt"; break;
      case 7: line = "**/m" + num() + "/**/*.tex"; break;
      case 8: line = "file?" + num() + ".aux"; break;
      case 9: line = "v[0-9]" + num() + ".tex"; break;
      case 10: line = "*draft*" + num() + "*"; break;
      case 11: line = "!keep" + num() + ".log"; break;
      case 12: line = "figure" + num() + "-*.png"; break;
      case 13: line = "# a comment about line " + num(); break;
      case 14: line = "sec[!a-c]" + num() + "/"; break;
      default: line = "*~" + num(); break;
    }
    if (text.size() + line.size() + 1 > korvane::kMaxIgnoreFileBytes) break;
    text += line + "\n";
  }
  Tree tree;
  const char* const stems[] = {"main", "file", "figure", "notes", "draft", "v", "keep", "x"};
  const char* const exts[] = {".tex", ".aux", ".pdf", ".log", ".png", ".txt", ".ext"};
  for (int a = 0; a < 10; ++a) {
    // Numbers apart, so that no two directories share a path.
    const std::string top = (a % 3 == 0 ? "part" : a % 3 == 1 ? "doc" : "sec") + std::to_string(a * 40 + pick(40));
    tree.directory(top);
    for (int b = 0; b < 10; ++b) {
      const std::string mid = top + "/" + (b % 2 == 0 ? "m" : "cache") + std::to_string(b * 40 + pick(40));
      tree.directory(mid);
      for (int c = 0; c < 10; ++c) {
        const std::string low = mid + "/sec" + std::to_string(c);
        tree.directory(low);
        for (int f = 0; f < 20; ++f) {
          tree.file(low + "/" + stems[pick(8)] + std::to_string(f) + (pick(2) == 0 ? "-" : "") + num() + exts[pick(7)] +
                    (pick(4) == 0 ? num() : ""));
        }
      }
    }
  }
  if (tree.files() != 20000) state.SkipWithError("the tree is not 20,000 files");
  run(state, text, tree.walkOrder());
}
BENCHMARK(BM_IgnoreFullMixedFile)->Unit(benchmark::kMillisecond)->Iterations(3);

// A full ignore file of one kind of line, over 20,000 files in 100
// directories: lines that the index of fixed names and ends does not
// hold, found by a run of their bytes, or tried one by one.
void BM_IgnoreFullFileOfOneKind(benchmark::State& state, std::string (*line)(int)) {
  std::string text;
  for (int i = 0;; ++i) {
    const std::string next = line(i);
    if (text.size() + next.size() + 1 > korvane::kMaxIgnoreFileBytes) break;
    text += next + "\n";
  }
  Tree tree;
  std::mt19937 random(7);
  for (int d = 0; d < 100; ++d) {
    const std::string dir = "dir" + std::to_string(d);
    tree.directory(dir);
    for (int f = 0; f < 200; ++f) tree.file(dir + "/file" + std::to_string(random() % 100000) + ".tex");
  }
  run(state, text, tree.walkOrder());
}
// Names between two `**`, which the trail follows down.
BENCHMARK_CAPTURE(BM_IgnoreFullFileOfOneKind, between_two_starstar,
                  [](int i) { return "**/a" + std::to_string(i) + "/**/b" + std::to_string(i); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_IgnoreFullFileOfOneKind, inside_stars, [](int i) { return "*x" + std::to_string(i) + "*"; })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_IgnoreFullFileOfOneKind, before_a_wildcard, [](int i) { return "f" + std::to_string(i) + "?"; })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_IgnoreFullFileOfOneKind, anchored, [](int i) { return "/dir" + std::to_string(i) + "/file*.tex"; })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// No literal byte: tried one by one, each at a glance.
BENCHMARK_CAPTURE(BM_IgnoreFullFileOfOneKind, sets_alone, [](int i) { return "[" + std::to_string(i) + "]*"; })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// 512 lines of a long piece of wildcards between two stars against 2,000
// names of 254 bytes that hold its longest run of bytes, "ac b", and match
// the piece up to its last few tokens wherever it is laid: a matcher that
// goes back a byte at a time pays names x lines x 124 x 254, a search with
// a bit for each token the bytes of the name times two words.
void BM_IgnoreLongWildcardLines(benchmark::State& state) {
  std::string piece;
  for (int i = 0; i < 62; ++i) piece += "?a";
  std::string text;
  for (int i = 0; i < 512; ++i) text += "*" + piece + "c b*\n";
  Tree tree;
  for (int i = 0; i < 2000; ++i) {
    std::string name = std::string(243, 'a') + "baac b" + std::string(5, 'a');
    for (int at = 253, n = i; n > 0; --at, n /= 26) name[at] = static_cast<char>('c' + n % 24);
    tree.file(name);
  }
  run(state, text, tree.walkOrder());
}
BENCHMARK(BM_IgnoreLongWildcardLines)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
