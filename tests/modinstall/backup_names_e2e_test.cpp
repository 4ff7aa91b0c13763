// The names a run gives its backups in the state directory: the copy a run
// makes before it writes never takes the place of another file's backup,
// and the dry run names the backup that the real run then makes.
#include <limits.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modinstall_test_util.h"

namespace {

using namespace mitest;

const std::vector<std::string> kInstall = {
    "-quiet",   "-install",  "-instance", kFields[0],    "-port",    kFields[1], "-admin",
    kFields[2], "-insthome", kFields[3],  "-daemonhome", kFields[4], "-accctl"};

std::string resolved(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

// "<path>: ...; backup <name>;" of each line of a run's report, in order.
std::vector<std::string> backups_named(const std::string& report) {
  std::vector<std::string> out;
  for (size_t at = 0; (at = report.find("; backup ", at)) != std::string::npos;) {
    at += 9;
    out.push_back(report.substr(at, report.find(';', at) - at));
  }
  return out;
}

struct NamesCase {
  const char* name;
  std::vector<std::string> files;  // relative to the product
};

// Pairs of names where one is the other with ".new" (or a backup's
// suffix and ".new") after it, at the top and deeper.
const NamesCase kNamesCases[] = {
    {"NameAndNameDotNew", {"bin/f", "bin/f.new"}},
    {"LibraryAndItsNew", {"lib/x/lib.so", "lib/x/lib.so.new"}},
    {"OrigDotNew", {"bin/g", "bin/g.orig.new", "bin/g.new"}},
};

class BackupNames : public ::testing::TestWithParam<NamesCase> {};

TEST_P(BackupNames, EveryFileKeepsItsFirstBackupAndTheDryRunNamesTheRealOne) {
  const NamesCase& c = GetParam();
  const TempDir root("vxbn");
  const std::string pristine = product_bytes({""});
  for (const std::string& f : c.files) put(root, "p/" + f, pristine);
  const std::string dir = root / "p";
  std::vector<std::string> install = kInstall;
  install.push_back(dir);
  ASSERT_EQ(run(install).status, 0);
  // Two modifying runs: the first makes each file's ".bak", the second
  // replaces it; every ".orig" stays the pristine file.
  for (const char* port : {"7002", "7003"}) {
    const RunResult dry = run({"-port", port, "-dryrun", dir});
    ASSERT_EQ(dry.status, 0) << dry.err;
    const RunResult real = run({"-port", port, dir});
    ASSERT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(backups_named(dry.out), backups_named(real.out)) << dry.out << real.out;
    EXPECT_EQ(backups_named(real.out).size(), c.files.size()) << real.out;
    for (const std::string& named : backups_named(real.out)) {
      EXPECT_TRUE(exists(named)) << named;
      EXPECT_NE(named.find(".bak"), std::string::npos) << named;
    }
  }
  const std::string mirror = cat(dir, "/.vxmodinstall/backup", resolved(dir), "/");
  for (const std::string& f : c.files) {
    // Compared whole (a mismatch would print two product files).
    EXPECT_TRUE(read_file(mirror + f + ".orig") == pristine) << f << " lost its first backup";
    EXPECT_TRUE(read_file(mirror + f + ".bak") ==
                product_bytes({record_of(fields_with(1, "7002"))}))
        << f << ".bak is not the file as it was before the last run";
  }
  const RunResult restored = run({"-restore", "-orig", dir});
  ASSERT_EQ(restored.status, 0) << restored.err;
  for (const std::string& f : c.files) {
    EXPECT_TRUE(read_file(dir + "/" + f) == pristine) << f << " did not get its marker text back";
  }
}

INSTANTIATE_TEST_SUITE_P(Pairs, BackupNames, ::testing::ValuesIn(kNamesCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
