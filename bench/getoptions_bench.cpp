// The option library on vxpatchinst's own option table, for the command lines the
// tool is typically given.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "vxpatchinst/cli.h"

namespace {

// Points argv straight into words, so the strings must outlive any pointer kept in options, and
// msg must have room for 256 bytes. The closing null is not counted in argc.
int parse(std::vector<std::string>& words, Options* options, char* msg) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(words.size()), argv.data(), options, msg, 256);
}

// Takes words by value because parse needs writable characters. The pointer array is rebuilt in
// each pass, so its allocation is part of the measured time.
void run(benchmark::State& state, std::vector<std::string> words, int want) {
  char msg[256];
  for (auto _ : state) {
    // Fresh options in each pass keep one parse from seeing values set by the last.
    Options t;
    const int index = parse(words, &t, msg);
    if (index != want) {
      state.SkipWithError(("unexpected result; message: " + std::string(msg)).c_str());
      break;
    }
    benchmark::DoNotOptimize(t);
  }
}

void BM_GetOptionsShow(benchmark::State& state) {
  run(state, {"vxpatchinst", "-show", "/opt/vx/bin/vxserver"}, 2);
}
BENCHMARK(BM_GetOptionsShow);

void BM_GetOptionsModify(benchmark::State& state) {
  // Two options take their value after "=" and three as the next word, so the first operand is
  // word 12.
  run(state,
      {"vxpatchinst", "-force", "-nobackup", "--port=5432", "-noaccctl", "-zzinstance", "prod",
       "-zzadmin=vxadmin", "-zzinsthome", "/opt/vx/prod", "-zzdaemonhome", "/opt/vx/prod/daemon",
       "/opt/vx/bin/vxserver"},
      12);
}
BENCHMARK(BM_GetOptionsModify);

void BM_GetOptionsInstall(benchmark::State& state) {
  // Parsing is expected to stop at word 2, the file, leaving the six words after it as operands.
  run(state,
      {"vxpatchinst", "-install", "/opt/vx/bin/vxserver", "prod", "5432", "vxadmin", "/opt/vx/prod",
       "/opt/vx/prod/daemon", "Y"},
      2);
}
BENCHMARK(BM_GetOptionsInstall);

// A refused word: the library builds its message.
void BM_GetOptionsUnknown(benchmark::State& state) {
  run(state, {"vxpatchinst", "-prot", "5432", "/opt/vx/bin/vxserver"}, -1);
}
BENCHMARK(BM_GetOptionsUnknown);

}  // namespace
