// vxc_getoptions on vxpatchinst's own spec list, for the command lines the
// tool is typically given.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "vxc.h"

namespace {

const char kUsage[] =
    "NOTE: this application is not meant to be run directly by users.\n"
    "Please run vxmodinstall instead.\n";

struct Targets {
  int port = -17;
  int accctl = -17;
  int force = 0;
  int make_backup = 1;
  int show = 0;
  int install = 0;
  char inst_name[256] = "";
  char admin_name[257] = "";
  char inst_home[1025] = "";
  char daemon_home[1025] = "";
};

int parse(std::vector<std::string>& words, Targets& t, char* msg) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return vxc_getoptions(static_cast<int>(words.size()), argv.data(), 0, msg, 256, "<HELP>", kUsage,
                        "<VERSION>", nullptr, "port=i", &t.port, "accctl!", &t.accctl, "force",
                        &t.force, "backup!", &t.make_backup, "show", &t.show, "install", &t.install,
                        "zzinstance=s", t.inst_name, 256, "zzadmin=s", t.admin_name, 257,
                        "zzinsthome=s", t.inst_home, 1025, "zzdaemonhome=s", t.daemon_home, 1025,
                        nullptr);
}

void run(benchmark::State& state, std::vector<std::string> words, int want) {
  char msg[256];
  for (auto _ : state) {
    Targets t;
    const int index = parse(words, t, msg);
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
  run(state,
      {"vxpatchinst", "-force", "-nobackup", "--port=5432", "-noaccctl", "-zzinstance", "prod",
       "-zzadmin=vxadmin", "-zzinsthome", "/opt/vx/prod", "-zzdaemonhome", "/opt/vx/prod/daemon",
       "/opt/vx/bin/vxserver"},
      12);
}
BENCHMARK(BM_GetOptionsModify);

void BM_GetOptionsInstall(benchmark::State& state) {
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
