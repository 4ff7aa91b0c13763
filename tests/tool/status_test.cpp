// The outcome of a step: its message with the system's reason, and text
// from outside made visible.
#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/status.h"
#include "engine/utf8.h"

namespace {

TEST(Status, FailureEndsWithTheReasonAndKeepsItsLinesWithoutTheName) {
  EXPECT_TRUE(Status().ok());
  const Status plain = Status::failure(0, "can't open file '%s'", "f");
  EXPECT_FALSE(plain.ok());
  EXPECT_EQ(plain.exit_status(), kExitFailed);
  EXPECT_EQ(plain.message(), "can't open file 'f'");
  EXPECT_EQ(plain.text("prog"), "prog: can't open file 'f'");
  const Status reason =
      Status::failure_as(kExitFailed, Naming::kBare, ENOSPC, "Error writing to file %s", "f");
  EXPECT_EQ(reason.message(), "Error writing to file f: No space left on device");
  EXPECT_EQ(reason.error_number(), ENOSPC);
  const Status two = reason.with_line("%s is unchanged", "f");
  EXPECT_EQ(two.message(), "Error writing to file f: No space left on device\nf is unchanged");
  EXPECT_EQ(two.text("prog"),
            "Error writing to file f: No space left on device\nprog: f is unchanged");
  EXPECT_EQ(two.text("prog", true),
            "prog: Error writing to file f: No space left on device\nprog: f is unchanged");
  EXPECT_EQ(two.exit_status(), kExitFailed);
  EXPECT_EQ(two.with_exit_status(kExitRefused).exit_status(), kExitRefused);
  EXPECT_EQ(two.with_exit_status(kExitRefused).text("prog"), two.text("prog"));
  EXPECT_EQ(Status::failure_with(kExitRefused, 0, "x").exit_status(), kExitRefused);
}

// A line break inside a formatted text starts a line of its own, printed
// as it is; the reason goes at the end of the last line.
TEST(Status, LineBreaksStartLinesPrintedAsTheyAre) {
  const Status socket = Status::failure(EMFILE, "Can't create a socket.\nsee %s", "below");
  ASSERT_EQ(socket.lines().size(), 2u);
  EXPECT_EQ(socket.lines()[0].naming, Naming::kNamed);
  EXPECT_EQ(socket.lines()[1].naming, Naming::kAsIs);
  EXPECT_EQ(socket.text("p"),
            "p: Can't create a socket.\nsee below: " + std::string(std::strerror(EMFILE)));
  const Status more = Status::failure(0, "x").with_text(Naming::kNamed, "a\n\nb");
  EXPECT_EQ(more.text("p"), "p: x\np: a\np: \np: b");
}

// The one UTF-8 check that messages, reports and JSON share: the shortest
// form only, no surrogate, nothing above U+10FFFF, no sequence cut short.
TEST(Utf8, SequenceLengthAcceptsOnlyValidSequences) {
  const struct {
    std::string bytes;
    size_t length;
  } cases[] = {
      {"", 0},
      {"a", 1},
      {std::string(1, '\0'), 1},
      {"\x7f", 1},
      {"\xc3\xa9x", 2},
      {"\xe2\x82\xac", 3},
      {"\xf0\x9f\x98\x80", 4},
      {"\xf4\x8f\xbf\xbf", 4},  // U+10FFFF
      {"\x80", 0},              // a continuation byte alone
      {"\xc0\xaf", 0},          // overlong '/'
      {"\xc1\xbf", 0},          // overlong
      {"\xe0\x9f\xbf", 0},      // overlong three-byte form
      {"\xf0\x8f\xbf\xbf", 0},  // overlong four-byte form
      {"\xed\xa0\x80", 0},      // a surrogate
      {"\xf4\x90\x80\x80", 0},  // above U+10FFFF
      {"\xf5\x80\x80\x80", 0},
      {"\xff", 0},
      {"\xe2\x82", 0},          // cut short
      {"\xe2\x28\xac", 0},      // second byte no continuation
      {"\xf0\x9f\x98\x28", 0},  // last byte no continuation
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_sequence_length(c.bytes), c.length) << visible(c.bytes);
  }
}

TEST(Visible, EscapesControlBytesAndBackslashOnly) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain /opt/i", "plain /opt/i"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x1b]0;t\x07", "\\x1b]0;t\\x07"},
      {"line\nnext\r", "line\\x0anext\\x0d"},
      {"\x1f\x20\x7e\x7f", "\\x1f ~\\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"Latin-1 caf\xe9 \xff", "Latin-1 caf\xe9 \xff"},  // not UTF-8, and no control
      {"back\\slash", "back\\\\slash"},
      // The four characters of an escape are not the byte it stands for.
      {"\\x1b", "\\\\x1b"},
      {"\x1b", "\\x1b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(visible(c.in), c.out) << c.out;
}

// C1 controls act on a terminal in either of their forms: U+0080 to
// U+009F encoded in UTF-8, or a single byte 0x80-0x9f that is no part of a
// UTF-8 sequence (a terminal reading Latin-1).
TEST(Visible, EscapesC1ControlsInBothForms) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"\xc2\x80", "\\xc2\\x80"},
      {"a\xc2\x9b"
       "31mb",
       "a\\xc2\\x9b"
       "31mb"},                                  // CSI
      {"\xc2\xa0\xc2\xbf", "\xc2\xa0\xc2\xbf"},  // U+00A0, U+00BF: printable
      {"\x9b"
       "31m",
       "\\x9b"
       "31m"},
      {"\x80\x9f\xa0", "\\x80\\x9f\xa0"},
      {"\xc2", "\xc2"},                             // a cut sequence, not a control
      {"\xc0\x9b", "\xc0\\x9b"},                    // overlong lead: 0x9b stands alone
      {"\xe2\x82", "\xe2\\x82"},                    // cut three-byte sequence
      {"\xed\xa0\x80", "\xed\xa0\\x80"},            // a surrogate is no valid UTF-8
      {"\xf4\x90\x80\x80", "\xf4\\x90\\x80\\x80"},  // beyond U+10FFFF
      {"\xe2\x80\x9b", "\xe2\x80\x9b"},             // U+201B: its last byte is no control
  };
  for (const auto& c : cases) EXPECT_EQ(visible(c.in), c.out) << c.out;
}

}  // namespace
