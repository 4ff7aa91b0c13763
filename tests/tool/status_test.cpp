// The outcome of a step: its message with the system's reason, and text
// from outside made visible.
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "status.h"

namespace {

TEST(Status, FailureEndsWithTheReasonAndKeepsItsLines) {
  EXPECT_TRUE(Status().ok());
  const Status plain = Status::failure(0, "%s: can't open file '%s'", "prog", "f");
  EXPECT_FALSE(plain.ok());
  EXPECT_EQ(plain.exit_status(), kExitFailed);
  EXPECT_EQ(plain.message(), "prog: can't open file 'f'");
  const Status reason = Status::failure(ENOSPC, "Error writing to file %s", "f");
  EXPECT_EQ(reason.message(), "Error writing to file f: No space left on device");
  EXPECT_EQ(reason.error_number(), ENOSPC);
  const Status two = reason.with_line("%s: %s is unchanged", "prog", "f");
  EXPECT_EQ(two.message(),
            "Error writing to file f: No space left on device\nprog: f is unchanged");
  EXPECT_EQ(two.exit_status(), kExitFailed);
  EXPECT_EQ(Status::failure_with(kExitRefused, 0, "x").exit_status(), kExitRefused);
}

TEST(Visible, EscapesControlBytesOnly) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain /opt/i", "plain /opt/i"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x1b]0;t\x07", "\\x1b]0;t\\x07"},
      {"line\nnext\r", "line\\x0anext\\x0d"},
      {"\x1f\x20\x7e\x7f", "\\x1f ~\\x7f"},
      {"caf\xc3\xa9 \x80\xff", "caf\xc3\xa9 \x80\xff"},  // non-ASCII bytes as they are
      {"back\\slash", "back\\slash"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(visible(c.in), c.out) << c.out;
}

}  // namespace
