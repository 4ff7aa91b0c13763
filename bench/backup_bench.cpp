// The backup copy of install and modify: copy_file to a new ".bak" beside
// the file, flushed to disk and renamed over the previous one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "bench_files.h"
#include "engine/backup.h"

namespace {

// arg: file size in MiB.
void BM_CopyFile(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
  const std::string path = bench::files().product_file(
      "backup" + std::to_string(state.range(0)) + ".bin", bench::Filler::kRandom, size);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("cannot open the benchmark file");
    return;
  }
  for (auto _ : state) {
    if (!copy_file(fd, path.c_str(), ".bak").ok()) {
      state.SkipWithError("the backup copy failed");
      break;
    }
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_CopyFile)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
