// Bounded copy and format functions on the sizes the tool and the record
// reader use: field texts of up to 1024 characters into their buffers, a
// port number formatted into 32 bytes, and paths built piece by piece.
#include <benchmark/benchmark.h>

#include <string>

#include "vxc.h"

namespace {

// Copies a text of state.range(0) characters into a 1025-byte field buffer;
// texts longer than that are cut.
void BM_StrcpyField(benchmark::State& state) {
  const std::string src(static_cast<std::size_t>(state.range(0)), 'h');
  char dst[1025];
  vxc_CopyResult result;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vxc_strcpy(dst, sizeof dst, src.c_str(), &result));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * result.length);
}
BENCHMARK(BM_StrcpyField)->Arg(8)->Arg(255)->Arg(1024)->Arg(4096);

void BM_StrncpyPrefix(benchmark::State& state) {
  const std::string src(4096, 'p');
  char dst[257];
  for (auto _ : state) {
    benchmark::DoNotOptimize(vxc_strncpy(dst, sizeof dst, src.c_str(), 200, nullptr));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StrncpyPrefix);

// Builds "<home>/etc/<name>.ini" the way the derived paths are put together.
void BM_StrcatPath(benchmark::State& state) {
  const std::string home(static_cast<std::size_t>(state.range(0)), 'd');
  char dst[1025];
  vxc_CopyResult result;
  for (auto _ : state) {
    vxc_strcpy(dst, sizeof dst, home.c_str(), nullptr);
    vxc_strcat(dst, sizeof dst, "/etc/", nullptr);
    benchmark::DoNotOptimize(vxc_strcat(dst, sizeof dst, "vxconnect.ini", &result));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StrcatPath)->Arg(16)->Arg(1000);

void BM_MemcpyRecordArea(benchmark::State& state) {
  char src[VXC_RECORD_AREA_SIZE];
  char dst[VXC_RECORD_AREA_SIZE];
  for (std::size_t i = 0; i < sizeof src; ++i) src[i] = static_cast<char>(i);
  for (auto _ : state) {
    benchmark::DoNotOptimize(vxc_memcpy(dst, sizeof dst, src, sizeof src, nullptr));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * VXC_RECORD_AREA_SIZE);
}
BENCHMARK(BM_MemcpyRecordArea);

void BM_SnprintfPort(benchmark::State& state) {
  char dst[32];
  int port = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vxc_snprintf(dst, sizeof dst, nullptr, "%d", port));
    port = port * 7 % 65536;
  }
}
BENCHMARK(BM_SnprintfPort);

// A message with the program and file names, cut to a 256-byte buffer when
// the file name is long.
void BM_SnprintfMessage(benchmark::State& state) {
  const std::string file(static_cast<std::size_t>(state.range(0)), 'f');
  char dst[256];
  vxc_CopyResult result;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vxc_snprintf(dst, sizeof dst, &result, "%s: can't open file '%s'",
                                          "vxpatchinst", file.c_str()));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SnprintfMessage)->Arg(20)->Arg(1000);

}  // namespace
