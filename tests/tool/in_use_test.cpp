// Finding a process that maps a file, and the open that waits out a busy
// program file.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/in_use.h"
#include "tool_test_util.h"
#include "world_fixtures.h"

namespace {

using tooltest::Mapper;
using tooltest::TempDir;

// Tests the search that names a process mapping a file, and an open that is retried while the
// program file is busy. The first test has a real second process map files in a temporary
// directory. The next two write maps and comm files into a made-up /proc, pass its path as the
// last argument and compare the answer with a table. The retry test opens no file: lambdas count
// their calls and set errno.
struct stat stat_of(const std::string& path) {
  // Zeroed because the result of stat is not checked: if the call fails, the tests get device 0
  // and inode 0 instead of stray bytes.
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st;
}

TEST(InUse, FindsAnotherProcessThatMapsTheFileButNotItself) {
  TempDir dir;
  tooltest::write_file(dir / "lib.so", std::string(8192, 'x'));
  tooltest::write_file(dir / "other.so", std::string(8192, 'y'));
  const struct stat st = stat_of(dir / "lib.so");
  FileUser user;
  {
    Mapper other(dir / "other.so");
    ASSERT_TRUE(other.mapped());
    EXPECT_FALSE(find_mapping_process(st, dir / "lib.so", &user));
  }
  {
    Mapper mapper(dir / "lib.so");
    ASSERT_TRUE(mapper.mapped());
    ASSERT_TRUE(find_mapping_process(st, dir / "lib.so", &user));
    EXPECT_EQ(user.pid, mapper.pid());
    EXPECT_FALSE(user.name.empty());
  }
  EXPECT_FALSE(find_mapping_process(st, dir / "lib.so", &user));
  // This process's own mapping does not count.
  const int fd = ::open((dir / "lib.so").c_str(), O_RDONLY | O_CLOEXEC);
  // One page from offset 0 lies inside the 8192 bytes written above. A search that did not skip
  // its own process would report this pid.
  void* own = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(own, MAP_FAILED);
  EXPECT_FALSE(find_mapping_process(st, dir / "lib.so", &user));
  ::munmap(own, 4096);
  ::close(fd);
}

// The maps lines of a made-up /proc: the inode must match, and then the
// device or, where the maps show another device, the name.
TEST(InUse, MatchesByInodeAndDeviceOrName) {
  struct stat st {};
  st.st_dev = makedev(8, 1);
  st.st_ino = 4242;
  // With inode 4242, the device 00:2a differs from 08:01, so the path decides: /opt/p/lib.so is
  // found, /opt/q/lib.so is not, and neither is a name ending in (deleted). With inode 4243 the
  // right device and path do not help.
  const struct {
    const char* name;
    std::string line;
    bool found;
  } cases[] = {
      {"SameDevice", "7f00-7f01 r--s 00000000 08:01 4242   /opt/p/lib.so", true},
      {"HexDevice", "7f00-7f01 r-xp 00000000 08:01 4242 /elsewhere", true},
      {"OtherDeviceSameName", "7f00-7f01 r--p 00000000 00:2a 4242   /opt/p/lib.so", true},
      {"OtherDeviceOtherName", "7f00-7f01 r--p 00000000 00:2a 4242   /opt/q/lib.so", false},
      {"OtherInode", "7f00-7f01 r--p 00000000 08:01 4243   /opt/p/lib.so", false},
      {"Deleted", "7f00-7f01 r--p 00000000 00:2a 4242   /opt/p/lib.so (deleted)", false},
      {"Anonymous", "7f00-7f01 rw-p 00000000 00:00 0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir proc;
    ASSERT_EQ(::mkdir((proc / "4711").c_str(), 0755), 0);
    // The first line has the right device but inode 99, so the search must read past it to reach
    // the line under test.
    tooltest::write_file(proc / "4711/maps",
                         "5500-5600 r-xp 00000000 08:01 99 /bin/x\n" + c.line + "\n");
    tooltest::write_file(proc / "4711/comm", "vxdaemon\n");
    FileUser user;
    EXPECT_EQ(find_mapping_process(st, "/opt/p/lib.so", &user, proc.path().c_str()), c.found);
    if (c.found) {
      EXPECT_EQ(user.pid, 4711);
      EXPECT_EQ(user.name, "vxdaemon");
    }
  }
}

// Several files in one pass over a made-up /proc: the lowest index of a
// file that some process maps, and a process that maps that file.
TEST(InUse, FindsTheFirstOfSeveralFilesThatIsMapped) {
  struct stat files[3]{};
  for (int i = 0; i < 3; ++i) {
    files[i].st_dev = makedev(8, 1);
    files[i].st_ino = 100 + i;
  }
  const std::string names[3] = {"/opt/p/a.so", "/opt/p/b.so", "/opt/p/c.so"};
  // The queries point into files and names, so both arrays must outlive them. The inodes are 100,
  // 101 and 102, and the position in this list is the index returned.
  const std::vector<MappedQuery> queries = {
      {&files[0], &names[0]}, {&files[1], &names[1]}, {&files[2], &names[2]}};
  const auto line = [](int ino, const char* dev, const char* name) {
    return "7f00-7f01 r--s 00000000 " + std::string(dev) + " " + std::to_string(ino) + " " + name +
           "\n";
  };
  // LowerLaterInOneProcess lists inode 102 before 100 and expects index 0, so the search can't
  // stop at the first hit. LowerInAnotherProcess puts index 2 in 4711 and index 1 in 4712, and the
  // pid must be that of the lower one.
  const struct {
    const char* name;
    std::vector<std::pair<int, std::string>> processes;  // pid, maps
    size_t found;
    int pid;
  } cases[] = {
      {"NoneMapped", {{4711, line(99, "08:01", "/bin/x")}, {4712, ""}}, kNoneMapped, 0},
      {"OnlyTheLast", {{4711, line(102, "08:01", "/opt/p/c.so")}}, 2, 4711},
      {"LowerInAnotherProcess",
       {{4711, line(102, "08:01", "/opt/p/c.so")}, {4712, line(101, "08:01", "/opt/p/b.so")}},
       1,
       4712},
      {"LowerLaterInOneProcess",
       {{4711, line(102, "08:01", "/opt/p/c.so") + line(100, "08:01", "/opt/p/a.so")}},
       0,
       4711},
      {"ByNameOnAnotherDevice", {{4711, line(101, "00:2a", "/opt/p/b.so")}}, 1, 4711},
      {"OtherDeviceOtherName", {{4711, line(101, "00:2a", "/opt/q/b.so")}}, kNoneMapped, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir proc;
    for (const auto& [pid, maps] : c.processes) {
      const std::string dir = proc / std::to_string(pid);
      ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
      tooltest::write_file(dir + "/maps", "5500-5600 r-xp 00000000 08:01 99 /bin/x\n" + maps);
      tooltest::write_file(dir + "/comm", "proc" + std::to_string(pid) + "\n");
    }
    FileUser user;
    EXPECT_EQ(find_first_mapped(queries, &user, proc.path().c_str()), c.found);
    if (c.found != kNoneMapped) {
      EXPECT_EQ(user.pid, c.pid);
      EXPECT_EQ(user.name, "proc" + std::to_string(c.pid));
    }
    // Each file alone gives the same answer as the single-file search.
    for (size_t i = 0; i < queries.size(); ++i) {
      FileUser alone;
      const bool mapped = find_mapping_process(files[i], names[i], &alone, proc.path().c_str());
      // The one-element span starts at query i, so a mapped file has index 0 there, whatever i is
      // in the full list.
      EXPECT_EQ(mapped, find_first_mapped(std::span(queries).subspan(i, 1), &user,
                                          proc.path().c_str()) == 0);
      // The found index must be mapped. A higher one may be mapped too, as inode 102 is in
      // LowerInAnotherProcess, so for those the two searches need just agree.
      if (c.found != kNoneMapped && i == c.found) {
        EXPECT_TRUE(mapped);
      }
      if (c.found == kNoneMapped) {
        EXPECT_FALSE(mapped);
      }
    }
  }
}

TEST(InUse, RetriesABusyOpenForAWhile) {
  using std::chrono::milliseconds;
  const BusyRetry quick{milliseconds(200), milliseconds(5)};
  int calls = 0;
  const auto busy_twice = [&] {
    ++calls;
    // Calls 1 and 2 fail as busy and call 3 returns 7, which gives the three calls expected below.
    errno = calls <= 2 ? ETXTBSY : 0;
    return calls <= 2 ? -1 : 7;
  };
  EXPECT_EQ(open_retrying_busy(busy_twice, quick), 7);
  EXPECT_EQ(calls, 3);

  calls = 0;
  const auto start = std::chrono::steady_clock::now();
  const int got = open_retrying_busy(
      [&] {
        ++calls;
        errno = ETXTBSY;
        return -1;
      },
      quick);
  EXPECT_EQ(got, -1);
  EXPECT_EQ(errno, ETXTBSY);
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(200));
  EXPECT_GT(calls, 2);

  calls = 0;
  EXPECT_EQ(open_retrying_busy(
                [&] {
                  ++calls;
                  errno = EACCES;
                  return -1;
                },
                quick),
            -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(calls, 1);  // other errors end it at once
}

}  // namespace
