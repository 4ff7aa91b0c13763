// What a file carries besides its bytes: read before a write, put back
// after it where the kernel dropped it, and carried over to a backup.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/file_attrs.h"
#include "tool_test_util.h"
#include "world_fixtures.h"
#include "unique_fd.h"

namespace {

using tooltest::acl_value;
using tooltest::capability_value;
using tooltest::TempDir;
using vxc::UniqueFd;

bool takes_user_xattrs(int fd) {
  if (::fsetxattr(fd, "user.vxprobe", "1", 1, 0) != 0) return false;
  ::fremovexattr(fd, "user.vxprobe");
  return true;
}

std::string xattr_of(int fd, const char* name) {
  char buf[256];
  const ssize_t got = ::fgetxattr(fd, name, buf, sizeof buf);
  return got < 0 ? std::string("<none>") : std::string(buf, static_cast<size_t>(got));
}

// The perm field of the first ACL entry with tag.
int acl_perm(const std::string& acl, uint16_t tag) {
  for (size_t at = 4; at + 8 <= acl.size(); at += 8) {
    uint16_t t, perm;
    std::memcpy(&t, acl.data() + at, 2);
    std::memcpy(&perm, acl.data() + at + 2, 2);
    if (t == tag) return perm;
  }
  return -1;
}

TEST(FileAttrs, PutsBackDroppedSetIdBitsAndAttributes) {
  TempDir dir;
  tooltest::write_file(dir / "prog", "bytes", 0755);
  UniqueFd fd(::open((dir / "prog").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_GE(fd.get(), 0);
  if (!takes_user_xattrs(fd.get())) GTEST_SKIP() << "no user.* attributes on " << dir.path();
  ASSERT_EQ(::fchmod(fd.get(), 06755), 0);
  ASSERT_EQ(::fsetxattr(fd.get(), "user.origin", "build 7", 7, 0), 0);
  FileAttrs before;
  int err = 0;
  ASSERT_TRUE(capture_attrs(fd.get(), &before, &err)) << std::strerror(err);
  EXPECT_EQ(before.mode, 06755u);
  ASSERT_NE(before.find("user.origin"), nullptr);
  EXPECT_EQ(*before.find("user.origin"), "build 7");

  // What a write by an owner without CAP_FSETID does, and a lost attribute.
  ASSERT_EQ(::fchmod(fd.get(), 0755), 0);
  ASSERT_EQ(::fremovexattr(fd.get(), "user.origin"), 0);
  const AttrRepair repair = put_back_attrs(fd.get(), before);
  EXPECT_TRUE(repair.ok()) << repair.lost;
  EXPECT_EQ(repair.restored, "set-user-ID bit, set-group-ID bit, user.origin");
  EXPECT_EQ(tooltest::mode_of(dir / "prog") & 07777, 06755u);
  EXPECT_EQ(xattr_of(fd.get(), "user.origin"), "build 7");

  // Nothing dropped: nothing to do.
  const AttrRepair again = put_back_attrs(fd.get(), before);
  EXPECT_TRUE(again.ok());
  EXPECT_EQ(again.restored, "");

  // Another change of the mode is named by the mode it had.
  ASSERT_EQ(::fchmod(fd.get(), 0600), 0);
  EXPECT_EQ(put_back_attrs(fd.get(), before).restored, "mode 6755");
}

// Where nothing can be set (here a descriptor that allows no change), every
// dropped item is reported lost with the first reason.
TEST(FileAttrs, ReportsWhatCannotBePutBack) {
  TempDir dir;
  tooltest::write_file(dir / "prog", "bytes", 0755);
  FileAttrs before;
  {
    UniqueFd fd(::open((dir / "prog").c_str(), O_RDWR | O_CLOEXEC));
    if (!takes_user_xattrs(fd.get())) GTEST_SKIP() << "no user.* attributes";
    ASSERT_EQ(::fchmod(fd.get(), 04755), 0);
    ASSERT_EQ(::fsetxattr(fd.get(), "user.a", "x", 1, 0), 0);
    int err = 0;
    ASSERT_TRUE(capture_attrs(fd.get(), &before, &err));
    ASSERT_EQ(::fchmod(fd.get(), 0755), 0);
    ASSERT_EQ(::fremovexattr(fd.get(), "user.a"), 0);
  }
  UniqueFd path_only(::open((dir / "prog").c_str(), O_PATH | O_CLOEXEC));
  const AttrRepair repair = put_back_attrs(path_only.get(), before);
  EXPECT_FALSE(repair.ok());
  EXPECT_EQ(repair.lost, "set-user-ID bit, user.a");
  EXPECT_EQ(repair.err, EBADF);
}

// The kernel drops a file capability on any write, root's too.
TEST(FileAttrs, PutsBackTheCapabilityAWriteDropped) {
  if (::geteuid() != 0) GTEST_SKIP() << "setting a file capability needs root";
  TempDir dir;
  tooltest::write_file(dir / "daemon", "program bytes", 0755);
  UniqueFd fd(::open((dir / "daemon").c_str(), O_RDWR | O_CLOEXEC));
  const std::string cap = capability_value(CAP_NET_BIND_SERVICE);
  if (::fsetxattr(fd.get(), kCapabilityAttr, cap.data(), cap.size(), 0) != 0) {
    GTEST_SKIP() << "no file capabilities here: " << std::strerror(errno);
  }
  FileAttrs before;
  int err = 0;
  ASSERT_TRUE(capture_attrs(fd.get(), &before, &err));
  ASSERT_EQ(::pwrite(fd.get(), "P", 1, 0), 1);
  ASSERT_EQ(xattr_of(fd.get(), kCapabilityAttr), "<none>") << "the write kept the capability";
  const AttrRepair repair = put_back_attrs(fd.get(), before);
  EXPECT_TRUE(repair.ok()) << repair.lost;
  EXPECT_EQ(repair.restored, "security.capability");
  EXPECT_EQ(xattr_of(fd.get(), kCapabilityAttr), cap);
  EXPECT_TRUE(has_capability(CAP_SETFCAP));
}

// A backup gets the user.* attributes and the ACL's named entries, but
// stays readable by its owner only.
TEST(FileAttrs, BackupCarriesUserAttributesAndACutDownAcl) {
  TempDir dir;
  tooltest::write_file(dir / "prog", "bytes", 0755);
  tooltest::write_file(dir / "prog.bak", "bytes", 0400);
  UniqueFd fd(::open((dir / "prog").c_str(), O_RDWR | O_CLOEXEC));
  if (!takes_user_xattrs(fd.get())) GTEST_SKIP() << "no user.* attributes";
  ASSERT_EQ(::fsetxattr(fd.get(), "user.origin", "b7", 2, 0), 0);
  const std::string acl = acl_value(12345);
  const bool has_acl = ::fsetxattr(fd.get(), kAccessAclAttr, acl.data(), acl.size(), 0) == 0;
  // Other namespaces stay behind (trusted.* needs root).
  const bool trusted = ::fsetxattr(fd.get(), "trusted.vx", "t", 1, 0) == 0;
  FileAttrs attrs;
  int err = 0;
  ASSERT_TRUE(capture_attrs(fd.get(), &attrs, &err));
  UniqueFd backup(::open((dir / "prog.bak").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(copy_attrs_to_backup(backup.get(), attrs, 0400, &err)) << std::strerror(err);
  EXPECT_EQ(xattr_of(backup.get(), "user.origin"), "b7");
  if (trusted) {
    EXPECT_EQ(xattr_of(backup.get(), "trusted.vx"), "<none>");
  }
  EXPECT_EQ(tooltest::mode_of(dir / "prog.bak") & 07777, 0400u);
  if (!has_acl) return;
  char buf[256];
  const ssize_t got = ::fgetxattr(backup.get(), kAccessAclAttr, buf, sizeof buf);
  ASSERT_GT(got, 0);
  const std::string copied(buf, static_cast<size_t>(got));
  EXPECT_EQ(acl_perm(copied, 0x02), 7);  // the named entry is kept...
  EXPECT_EQ(acl_perm(copied, 0x10), 0);  // ...and the mask grants nothing
  EXPECT_EQ(acl_perm(copied, 0x01), 4);
  EXPECT_EQ(acl_perm(copied, 0x20), 0);
}

}  // namespace
