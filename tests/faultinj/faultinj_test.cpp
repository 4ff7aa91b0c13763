// The fault injector itself, on a small subject program with a known call
// sequence: open, write (6 bytes), fsync, close, rename.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "e2e_util.h"
#include "scratch_dir.h"

namespace {

struct InjectCase {
  const char* name;
  const char* kind;
  int at;
  std::string out;        // standard output of the subject
  int signal;             // signal that ends it, or 0
  const char* f_content;  // content of DIR/f afterwards, or null when absent
  const char* g_content;  // content of DIR/g afterwards, or null when absent
  const char* then = "";  // VXC_FAULT_THEN
};

const InjectCase kInjectCases[] = {
    {"CountOnly", "eio", 0, "open 0\nwrite 6\nfsync 0\nclose 0\nrename 0\n", 0, nullptr, "abcdef"},
    {"OpenFails", "eio", 1, "open -1 5\n", 0, nullptr, nullptr},
    {"WriteFullDisk", "enospc", 2, "open 0\nwrite -1 28\nfsync 0\nclose 0\nrename 0\n", 0, nullptr,
     ""},
    {"FsyncFails", "eio", 3, "open 0\nwrite 6\nfsync -1 5\nclose 0\nrename 0\n", 0, nullptr,
     "abcdef"},
    {"CloseFailsButReleases", "eio", 4, "open 0\nwrite 6\nfsync 0\nclose -1 5\nrename 0\n", 0,
     nullptr, "abcdef"},
    {"RenameFails", "eio", 5, "open 0\nwrite 6\nfsync 0\nclose 0\nrename -1 5\n", 0, "abcdef",
     nullptr},
    // Only the write moves two or more bytes, so it is the first short call.
    {"ShortWrite", "short", 1, "open 0\nwrite 3\nfsync 0\nclose 0\nrename 0\n", 0, nullptr, "abc"},
    {"KillBeforeFsync", "kill", 3, "open 0\nwrite 6\n", SIGKILL, "abcdef", nullptr},
    // The catchable signals end the subject, which has no handler for them.
    {"TermBeforeFsync", "term", 3, "open 0\nwrite 6\n", SIGTERM, "abcdef", nullptr},
    {"IntBeforeClose", "int", 4, "open 0\nwrite 6\nfsync 0\n", SIGINT, "abcdef", nullptr},
    {"HupBeforeRename", "hup", 5, "open 0\nwrite 6\nfsync 0\nclose 0\n", SIGHUP, "abcdef", nullptr},
    // Carried out, then the signal: the write is done, its result unseen.
    {"TermAfterWrite", "term-after", 2, "open 0\n", SIGTERM, "abcdef", nullptr},
    // After the hit: the next counted call fails as well ...
    {"WriteFailsThenNextCall", "eio", 2, "open 0\nwrite -1 5\nfsync -1 5\nclose 0\nrename 0\n", 0,
     nullptr, "", "next"},
    // ... where a short sweep counts only calls that move bytes, so the
    // fsync after the write is not "next" ...
    {"ShortWriteNextUncounted", "short", 1, "open 0\nwrite 3\nfsync 0\nclose 0\nrename 0\n", 0,
     nullptr, "abc", "next"},
    // ... or every later write and flush fails, counted or not; close and
    // rename write nothing.
    {"ShortWriteThenDiskStops", "short", 1, "open 0\nwrite 3\nfsync -1 5\nclose 0\nrename 0\n", 0,
     nullptr, "abc", "all"},
    // ... or every later call fails, reads, closes and names too (a close
    // still releases its descriptor).
    {"WriteFailsThenDiskDead", "eio", 2,
     "open 0\nwrite -1 5\nfsync -1 5\nclose -1 5\nrename -1 5\n", 0, "", nullptr, "every"},
};

void PrintTo(const InjectCase& c, std::ostream* os) {
  *os << c.name;
}

class FaultInjector : public ::testing::TestWithParam<InjectCase> {};

TEST_P(FaultInjector, HitsTheChosenCall) {
  const InjectCase& c = GetParam();
  scratch::ScratchDir dir;
  std::string work = dir.mkdir("work");
  std::string log = dir.sub("calls.log");
  e2e::RunResult r =
      e2e::run({VXC_FI_TARGET, work},
               {"LD_PRELOAD=" VXC_FAULTINJ_LIB, "VXC_FAULT_DIR=" + work,
                std::string("VXC_FAULT_KIND=") + c.kind, "VXC_FAULT_AT=" + std::to_string(c.at),
                "VXC_FAULT_LOG=" + log, std::string("VXC_FAULT_THEN=") + c.then},
               dir.sub("out"), dir.sub("err"));
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.signal, c.signal);
  EXPECT_EQ(e2e::read_file(work + "/f"),
            c.f_content ? std::optional<std::string>(c.f_content) : std::nullopt);
  EXPECT_EQ(e2e::read_file(work + "/g"),
            c.g_content ? std::optional<std::string>(c.g_content) : std::nullopt);
  std::string calls = e2e::read_file(log).value_or("");
  EXPECT_EQ(calls.find(" FAULT ") != std::string::npos, c.at > 0) << calls;
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultInjector, ::testing::ValuesIn(kInjectCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Calls outside the watched directory are neither counted nor hit.
TEST(FaultInjector, IgnoresCallsOutsideTheDirectory) {
  scratch::ScratchDir dir;
  std::string work = dir.mkdir("work");
  std::string other = dir.mkdir("other");
  std::string log = dir.sub("calls.log");
  e2e::RunResult r = e2e::run({VXC_FI_TARGET, work},
                              {"LD_PRELOAD=" VXC_FAULTINJ_LIB, "VXC_FAULT_DIR=" + other,
                               "VXC_FAULT_KIND=eio", "VXC_FAULT_AT=1", "VXC_FAULT_LOG=" + log},
                              dir.sub("out"), dir.sub("err"));
  EXPECT_EQ(r.out, "open 0\nwrite 6\nfsync 0\nclose 0\nrename 0\n");
  EXPECT_EQ(e2e::read_file(log).value_or(""), "");
}

}  // namespace
