// The placeholder search over a file in the page cache, in MB/s: the tool's
// search (mapped, and by reads as for files that cannot be mapped) against
// the textbook byte-at-a-time automaton it must agree with, and against
// reading the file with no search at all: with the search's own read size
// (the read path's floor) and with the 8192-byte reads of the first
// version.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench_files.h"
#include "engine/search.h"

namespace {

using bench::Filler;

struct SearchFile {
  std::string path;
  std::size_t size;
};

// Short units repeated over a file: inputs on which skipping ahead gains
// little or nothing ("V_" makes every other byte a candidate; "V" holds the
// automaton at state 1; "_" is the probe byte that never allows a skip).
constexpr const char* kCraftedUnits[] = {"V_", "V", "_", "VO"};

SearchFile crafted_file(int unit) {
  const std::size_t size = bench::large_size() / 4;
  return {bench::files().repeat_file("crafted" + std::to_string(unit) + ".bin", kCraftedUnits[unit],
                                     size),
          size};
}

SearchFile search_file(Filler filler) {
  const std::size_t size = bench::large_size();
  const char* name = filler == Filler::kRandom ? "random.bin" : "nearmatch.bin";
  return {bench::files().product_file(name, filler, size), size};
}

// Opens the file, as a new run would.
int start_run(benchmark::State& state, const SearchFile& file) {
  const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) state.SkipWithError("cannot open the benchmark file");
  return fd;
}

void check_offset(benchmark::State& state, const SearchFile& file, int64_t found) {
  if (found != static_cast<int64_t>(file.size - bench::kBlockLength))
    state.SkipWithError("the search did not find the block at the end of the file");
}

// args: filler, start (0 for the whole block, 2592 for the tail), mapped
// (0: the read path that serves files which cannot be mapped).
void BM_KmpMatch(benchmark::State& state) {
  const SearchFile file = search_file(static_cast<Filler>(state.range(0)));
  const int start = static_cast<int>(state.range(1));
  for (auto _ : state) {
    const int fd = start_run(state, file);
    if (fd < 0) break;
    PlaceholderSearch search(placeholder_text(), start);
    search.set_mapping(state.range(2) != 0);
    const int64_t found = search.find(fd);
    ::close(fd);
    check_offset(state, file, found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size));
}
BENCHMARK(BM_KmpMatch)
    ->ArgNames({"nearmatch", "start", "mapped"})
    ->ArgsProduct({{static_cast<int>(Filler::kRandom), static_cast<int>(Filler::kNearMatch)},
                   {kRecordAreaSize},
                   {1, 0}})
    ->Args({static_cast<int>(Filler::kRandom), 0, 1})
    ->Unit(benchmark::kMillisecond);

// The search as first described: one byte at a time and the failure
// links, nothing skipped. The tool's loop must never be slower.
int64_t plain_automaton(int fd, int start) {
  PlaceholderSearch search(placeholder_text(), start);
  const std::string_view text = placeholder_text().substr(static_cast<size_t>(start));
  const int* fail = search.failure_table().data();
  const int m = static_cast<int>(text.size());
  int64_t count = 0;
  int j = 0;
  unsigned char c;
  while (search.byte(fd, &c)) {
    while (j >= 0 && static_cast<char>(c) != text[static_cast<size_t>(j)]) j = fail[j];
    ++j;
    ++count;
    if (j == m) return count - (start + m);
  }
  return -1;
}

void BM_PlainAutomaton(benchmark::State& state) {
  const SearchFile file = search_file(static_cast<Filler>(state.range(0)));
  for (auto _ : state) {
    const int fd = start_run(state, file);
    if (fd < 0) break;
    const int64_t found = plain_automaton(fd, kRecordAreaSize);
    ::close(fd);
    check_offset(state, file, found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size));
}
BENCHMARK(BM_PlainAutomaton)
    ->ArgName("nearmatch")
    ->Arg(static_cast<int>(Filler::kRandom))
    ->Arg(static_cast<int>(Filler::kNearMatch))
    ->Unit(benchmark::kMillisecond);

// args: unit of kCraftedUnits, plain (1 for the textbook automaton).
void BM_Crafted(benchmark::State& state) {
  const SearchFile file = crafted_file(static_cast<int>(state.range(0)));
  const bool plain = state.range(1) != 0;
  for (auto _ : state) {
    const int fd = start_run(state, file);
    if (fd < 0) break;
    PlaceholderSearch search(placeholder_text(), kRecordAreaSize);
    const int64_t found = plain ? plain_automaton(fd, kRecordAreaSize) : search.find(fd);
    ::close(fd);
    check_offset(state, file, found);
  }
  state.SetLabel(std::string("\"") + kCraftedUnits[state.range(0)] + "\"");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size));
}
BENCHMARK(BM_Crafted)
    ->ArgNames({"unit", "plain"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// arg: bytes per read, into a page-aligned buffer as the search's.
void BM_ReadOnly(benchmark::State& state) {
  const SearchFile file = search_file(Filler::kRandom);
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::unique_ptr<unsigned char, void (*)(void*)> buf(
      static_cast<unsigned char*>(std::aligned_alloc(4096, size)), std::free);
  for (auto _ : state) {
    const int fd = start_run(state, file);
    if (fd < 0) break;
    std::size_t total = 0;
    for (ssize_t n; (n = ::read(fd, buf.get(), size)) > 0;) total += static_cast<std::size_t>(n);
    ::close(fd);
    if (total != file.size) state.SkipWithError("short read of the benchmark file");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size));
}
BENCHMARK(BM_ReadOnly)
    ->ArgName("bytes")
    ->Arg(8192)
    ->Arg(kSearchReadSize)
    ->Unit(benchmark::kMillisecond);

}  // namespace
