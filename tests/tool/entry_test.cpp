// The entry point both tools share: the program's name, running out of
// memory and the standard descriptors, around a body that stands for a
// mode.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "engine/entry.h"

namespace {

// What a run printed on its two streams.
struct Printed {
  int exit_status = -1;
  std::string reports;
  std::string messages;
};

Printed run(std::string argv0, const std::function<Status()>& body, MessageNames names) {
  char* reports = nullptr;
  char* messages = nullptr;
  size_t reports_size = 0;
  size_t messages_size = 0;
  FILE* r = ::open_memstream(&reports, &reports_size);
  FILE* m = ::open_memstream(&messages, &messages_size);
  Printed p;
  {
    Output out(r, m);
    out.set_message_names(names);
    char* argv[] = {argv0.empty() ? nullptr : argv0.data(), nullptr};
    p.exit_status = run_program(argv0.empty() ? 0 : 1, argv, "default", &out, body);
  }
  std::fclose(r);
  std::fclose(m);
  p.reports.assign(reports, reports_size);
  p.messages.assign(messages, messages_size);
  std::free(reports);
  std::free(messages);
  return p;
}

TEST(Entry, NamesTheProgramOnceAndEndsOnItsBodysStatus) {
  const auto named = [] { return Status::failure_with(kExitRefused, 0, "refused"); };
  const auto out_of_memory = []() -> Status { throw std::bad_alloc(); };
  const auto fine = [] { return Status(); };
  const struct {
    const char* name;
    std::string argv0;
    std::function<Status()> body;
    MessageNames names;
    int exit_status;
    std::string messages;
  } cases[] = {
      {"LastPartOfArgv0", "/opt/vx/bin/vxtool", named, MessageNames::kAsWorded, kExitRefused,
       "vxtool: refused\n"},
      {"ControlBytesMadeVisible", "./vx\x1b[2J", named, MessageNames::kAsWorded, kExitRefused,
       "vx\\x1b[2J: refused\n"},
      {"NoArgv0TakesTheDefault", "", named, MessageNames::kAsWorded, kExitRefused,
       "default: refused\n"},
      {"OutOfMemoryAsWorded", "vx", out_of_memory, MessageNames::kAsWorded, kExitFailed,
       "out of memory\n"},
      {"OutOfMemoryNamedFirst", "vx", out_of_memory, MessageNames::kNameFirstLine, kExitFailed,
       "vx: out of memory\n"},
      {"Success", "vx", fine, MessageNames::kNameFirstLine, kExitOk, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Printed p = run(c.argv0, c.body, c.names);
    EXPECT_EQ(p.exit_status, c.exit_status);
    EXPECT_EQ(p.messages, c.messages);
    EXPECT_EQ(p.reports, "");
  }
}

// A standard descriptor that the caller left closed is /dev/null before the
// body opens anything, so that no file the body opens becomes one of them.
TEST(Entry, FillsClosedStandardDescriptorsBeforeTheBodyRuns) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(0);
    ::close(2);
    Output out(stdout, stdout);
    char name[] = "vx";
    char* argv[] = {name, nullptr};
    const int status = run_program(1, argv, "vx", &out, [] {
      const int fd = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
      return fd > 2 && ::fcntl(0, F_GETFD) != -1 && ::fcntl(2, F_GETFD) != -1
                 ? Status()
                 : Status::failure(0, "a standard descriptor was left closed");
    });
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kExitOk);
}

}  // namespace
