// A modify of a product whose files carry a file capability and a user
// attribute, killed (SIGKILL) just before each of its writes, then
// -recover: the file gets back its bytes and both attributes, which the
// kernel drops (the capability) or a write may lose.
#include <sys/xattr.h>

#include <gtest/gtest.h>
#include <linux/capability.h>

#include <csignal>
#include <cstdio>
#include <sstream>

#include "e2e_util.h"
#include "scratch_dir.h"

namespace {

const std::vector<std::string> kFields = {
    "inst1", "7001", "vxadm", "/opt/vx/inst1", "/opt/vx/inst1/info", "Y"};
const char* const kFiles[] = {"a/one", "b/two", "c/three"};
constexpr char kUserAttr[] = "user.origin";
constexpr char kUserValue[] = "built by the packager";

std::string capability_value(int cap) {
  vfs_cap_data data{};
  data.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
  data.data[CAP_TO_INDEX(cap)].permitted = CAP_TO_MASK(cap);
  return std::string(reinterpret_cast<const char*>(&data), XATTR_CAPS_SZ_2);
}

std::optional<std::string> xattr_of(const std::string& path, const char* name) {
  char buf[256];
  const ssize_t n = ::getxattr(path.c_str(), name, buf, sizeof buf);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

const std::vector<std::string> kModified = {
    "inst1", "65001", "vxadm", "/opt/vx/inst1", "/opt/vx/inst1/info", "Y"};

std::string product_file(int i, const std::vector<std::string>& fields = kFields) {
  e2e::Product p = e2e::pristine_product(1000 + 700 * static_cast<std::size_t>(i), 400);
  return e2e::with_record(p, e2e::joined(fields));
}

// Makes the product in dir; false when the file system takes no such
// attributes (then the test has nothing to show).
bool make_product(const std::string& dir) {
  for (const char* sub : {"/a", "/b", "/c"}) ::mkdir((dir + sub).c_str(), 0755);
  const std::string cap = capability_value(CAP_NET_BIND_SERVICE);
  for (int i = 0; i < 3; ++i) {
    // On every file: whichever the run writes first, the kill finds it
    // written.
    const std::string file = dir + "/" + kFiles[i];
    e2e::write_file(file, product_file(i), 0755);
    if (::setxattr(file.c_str(), kUserAttr, kUserValue, sizeof kUserValue - 1, 0) != 0 ||
        ::setxattr(file.c_str(), "security.capability", cap.data(), cap.size(), 0) != 0) {
      return false;
    }
  }
  return true;
}

TEST(RecoverAttrs, CapabilityAndUserAttributeComeBackAfterAKillAtEachWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "setting a file capability needs root";
  scratch::ScratchDir root;
  const std::string probe = root.mkdir("probe");
  if (!make_product(probe)) GTEST_SKIP() << "the file system takes no capability or user attribute";
  // A run without a fault counts the calls; the writes are those to kill at.
  const std::string log = root.sub("calls");
  const std::vector<std::string> argv_tail = {"-port", "65001", "-force", "-nobackup"};
  std::vector<std::string> argv = {VXC_MODINSTALL};
  argv.insert(argv.end(), argv_tail.begin(), argv_tail.end());
  argv.push_back(probe);
  const e2e::RunResult base =
      e2e::run(argv,
               {"LD_PRELOAD=" VXC_FAULTINJ_LIB, "VXC_FAULT_DIR=" + probe, "VXC_FAULT_AT=0",
                "VXC_FAULT_KIND=kill", "VXC_FAULT_LOG=" + log},
               root.sub("out"), root.sub("err"));
  ASSERT_EQ(base.status, 0) << base.err;
  std::vector<long> writes;
  std::istringstream lines(e2e::read_file(log).value_or(""));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    long n = 0;
    std::string call;
    if (words >> n >> call && (call == "pwrite" || call == "write")) writes.push_back(n);
  }
  ASSERT_GE(writes.size(), 3u) << "the injector saw too few writes";
  std::printf("killed before each of %zu writes\n", writes.size());
  const std::string cap = capability_value(CAP_NET_BIND_SERVICE);
  for (const long n : writes) {
    SCOPED_TRACE("killed before call " + std::to_string(n));
    const std::string dir = root.mkdir("run" + std::to_string(n));
    ASSERT_TRUE(make_product(dir));
    std::vector<std::string> killed = {VXC_MODINSTALL};
    killed.insert(killed.end(), argv_tail.begin(), argv_tail.end());
    killed.push_back(dir);
    const e2e::RunResult run =
        e2e::run(killed,
                 {"LD_PRELOAD=" VXC_FAULTINJ_LIB, "VXC_FAULT_DIR=" + dir, "VXC_FAULT_KIND=kill",
                  "VXC_FAULT_AT=" + std::to_string(n)},
                 root.sub("kout"), root.sub("kerr"));
    ASSERT_EQ(run.signal, SIGKILL) << run.err;
    const e2e::RunResult recovered =
        e2e::run({VXC_MODINSTALL, "-recover", dir}, {}, root.sub("rout"), root.sub("rerr"));
    EXPECT_EQ(recovered.status, 0) << recovered.err;
    // The calls of the walk's threads may come in another order than in
    // the counting run: a kill after the commit point leaves every file
    // new, which is no playback's work; the attributes stay either way.
    int as_before = 0;
    int as_new = 0;
    for (int i = 0; i < 3; ++i) {
      const std::string now = e2e::read_file(dir + "/" + kFiles[i]).value_or("");
      as_before += now == product_file(i);
      as_new += now == product_file(i, kModified);
    }
    EXPECT_TRUE(as_before == 3 || as_new == 3) << as_before << " old, " << as_new << " new";
    for (int i = 0; i < 3; ++i) {
      const std::string file = dir + "/" + kFiles[i];
      EXPECT_EQ(xattr_of(file, "security.capability"), cap) << file;
      EXPECT_EQ(xattr_of(file, kUserAttr), std::string(kUserValue)) << file;
      EXPECT_EQ(e2e::file_mode(file) & 07777, 0755u) << file;
    }
  }
}

}  // namespace
