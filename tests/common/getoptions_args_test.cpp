// Argument-file and argument-string readers, and the entry points that
// hand their vectors to the option core.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vxc.h"
#include "getoptions_args.h"
#include "scratch_dir.h"

namespace {

using scratch::ScratchDir;
using vxc::getArgsFromFile;
using vxc::getArgsFromStr;
using Words = std::vector<std::string>;

// prefix followed by the decimal digits of i.
std::string numbered(const char* prefix, int i) {
  // The number has no padding, so numbered("-o", 7) gives "-o7". Different values of i with the
  // same prefix give different words, which lets the growth tests notice a lost, repeated or
  // swapped entry.
  std::string text(prefix);
  text += std::to_string(i);
  return text;
}

// The lowest descriptor number not in use: it moves when a descriptor leaks.
int lowest_free_fd() {
  // POSIX open() returns the lowest unused descriptor, so opening and closing again reveals that
  // number without keeping it. If the open fails the result is -1.
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
  return fd;
}

// Outcome of one read, with the vector released.
struct ReadResult {
  // Holds copies of the strings, so a result can be compared after the vector itself is gone. When
  // ok is not 1, first and words stay empty and terminated stays false.
  int ok = 0;
  std::string first;  // element 0
  Words words;        // elements 1 .. count-1
  std::string msg;
  bool terminated = false;  // vector[count] is the null entry
  // Set on the failure path alone; after a successful read it is still false and says nothing.
  bool untouched = false;   // on failure: count and vector not written
};

// Reads path, or standard input when path is null, and copies everything out of the vector before
// freeing it.
ReadResult read_file(const char* path, int echo = 0) {
  ReadResult r;
  char msg[256] = "";
  // A successful read counts at least element 0, so -7 cannot be a real result. If it is still
  // there after a failure, count was not written.
  int count = -7;
  char** vec = nullptr;
  r.ok = getArgsFromFile(path, &count, &vec, msg, sizeof msg, echo);
  r.msg = msg;
  // On failure vec must not be indexed or freed here: the tests expect it to be still null.
  if (r.ok != 1) {
    r.untouched = count == -7 && vec == nullptr;
    return r;
  }
  r.first = vec[0];
  // A null entry before count would be undefined behaviour as a std::string, so it becomes
  // "<null>" and shows up as a wrong word in the comparison.
  for (int i = 1; i < count; ++i) r.words.emplace_back(vec[i] != nullptr ? vec[i] : "<null>");
  // Has to be looked at before the free on the following line, which ends the life of the vector.
  r.terminated = vec[count] == nullptr;
  vxc_filegetoptions_free(vec);
  return r;
}

// Serialises a read so that it can travel back from a child process.
std::string describe(const ReadResult& r) {
  // The status line comes first, then element 0, then one line per word. A read of "-a b" from
  // standard input gives "ok terminated", "<stdin>", "-a" and "b", each ended by a newline. After
  // a failure the element 0 line is empty.
  std::string out = r.ok == 1 ? "ok" : "failed: " + r.msg;
  if (r.ok == 1) out += r.terminated ? " terminated" : " unterminated";
  out += "\n" + r.first + "\n";
  for (const std::string& w : r.words) out += w + "\n";
  return out;
}

// Runs fn in a child process whose standard input is a pipe fed with
// input; returns what fn returned, or a description of how the child died.
std::string run_with_stdin(const std::string& input, const std::function<std::string()>& fn) {
  // Two pipes: in_pipe carries the input to the child, out_pipe carries the text of fn back. A
  // child process is used because replacing descriptor 0 in the test process would affect the
  // tests that follow.
  int in_pipe[2];
  int out_pipe[2];
  if (::pipe(in_pipe) != 0) return "pipe failed";
  if (::pipe(out_pipe) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  // The child first drops the pipe ends it does not use. If it kept the write end of in_pipe, its
  // own reads from standard input would not reach end of file, because a writer would still exist.
  if (pid == 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    if (::dup2(in_pipe[0], STDIN_FILENO) < 0) ::_exit(2);
    ::close(in_pipe[0]);
    // gtest failures recorded inside the child are lost to the parent, so fn must put whatever is
    // to be checked into the string it returns.
    std::string out = fn();
    std::size_t done = 0;
    // write() may accept fewer bytes than asked for, so the loop goes on from done until the whole
    // text is out. The child then leaves through _exit, which skips exit handlers and does not
    // flush stdio buffers inherited from the parent a second time.
    while (done < out.size()) {
      ssize_t n = ::write(out_pipe[1], out.data() + done, out.size() - done);
      if (n <= 0) ::_exit(3);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  // The input goes in completely before any output is read. Closing the write end afterwards is
  // what gives the child its end of file, including after a last line without a newline.
  std::size_t done = 0;
  while (done < input.size()) {
    ssize_t n = ::write(in_pipe[1], input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(in_pipe[1]);
  // Reading continues until read() returns 0, which needs the parent's own copy of the write end
  // closed, as was done above. The child is waited for after that, since one with more output than
  // the pipe holds could not exit before it is drained.
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out_pipe[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(out_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A signal or a non-zero exit code adds the raw wait status to the text, so the caller's
  // comparison fails and shows it. On Linux an _exit(2) after a failed dup2 appears as 512, the
  // code being in the second byte.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    out += "child status " + std::to_string(status);
  }
  return out;
}

// ---- argument files --------------------------------------------------------

struct FileCase {
  // Becomes the last part of the test name, so it must be unique in the table and consist of
  // letters, digits and underscores.
  const char* name;
  std::string content;
  Words words;        // expected arguments after element 0
  // When this is set, words is not compared and can stay empty.
  const char* error;  // expected message, or null when the read succeeds
};

const FileCase kFileCases[] = {
    {"CommentsBlanksAndTrimming",
     "# settings\n\n   -port 543  \n-name \"a b\" rest\n-verbose\n",
     {"-port", "543", "-name", "a b", "-verbose"},
     nullptr},
    {"EmptyFile", "", {}, nullptr},
    {"OnlyCommentsAndBlanks", "# one\n\n \t \n   # indented comment\n", {}, nullptr},
    {"LastWordWithoutNewline", "-a 1\n-verbose", {"-a", "1", "-verbose"}, nullptr},
    {"LastPairWithoutNewline", "-x y", {"-x", "y"}, nullptr},
    {"TabsAndCarriageReturn", "\t-t\tv \r\n", {"-t", "v"}, nullptr},
    {"ThirdWordIgnored", "-a b c d\n", {"-a", "b"}, nullptr},
    {"HashInsideLineIsText", "-c a#b #c\n", {"-c", "a#b"}, nullptr},
    {"EscapedBlankKeepsBackslash", "-p a\\ b\n", {"-p", "a\\ b"}, nullptr},
    {"EvenBackslashesDoNotEscape", "a\\\\ b\n", {"a\\\\", "b"}, nullptr},
    {"TrailingBackslash", "-s a\\\n", {"-s", "a\\"}, nullptr},
    {"QuoteInsidePlainWord", "ab\"cd ef\n", {"ab\"cd", "ef"}, nullptr},
    {"EmptyQuotedWord", "-e \"\"\n", {"-e", ""}, nullptr},
    {"QuotedWordsWithBlanks", "\"a b\" \"c d\"\n", {"a b", "c d"}, nullptr},
    {"QuotedThenPlainWithoutBlank", "\"ab\"cd\n", {"ab", "cd"}, nullptr},
    {"EscapedQuoteStaysInText", "-q \"a\\\"b\"\n", {"-q", "a\\\"b"}, nullptr},
    {"EvenBackslashesCloseQuote", "-q \"a\\\\\" b\n", {"-q", "a\\\\"}, nullptr},
    {"QuotedFirstWordAlone", "\"a b\"\n", {"a b"}, nullptr},
    {"UnclosedThirdWordNeverExamined", "-w x \"abc\n", {"-w", "x"}, nullptr},
    {"UnterminatedFirstWord", "\"abc\n", {}, "unterminated quoted string"},
    {"UnterminatedSecondWord", "-u \"abc\n", {}, "unterminated quoted string"},
    {"OddBackslashesKeepQuoteOpen", "-q \"a\\\"\n", {}, "unterminated quoted string"},
    {"FailureAfterGoodLines", "-a 1\n-b 2\n\"bad\n-c\n", {}, "unterminated quoted string"},
};

// gtest finds this overload through the namespace of FileCase and prints the case name on a
// failure, instead of the bytes of the struct.
void PrintTo(const FileCase& c, std::ostream* os) {
  *os << c.name;
}

class FileReader : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileReader, SplitsLinesIntoWords) {
  const FileCase& c = GetParam();
  ScratchDir dir;
  const std::string path = dir.write("args", c.content);
  // Taken after the scratch file has been written, so that the read is all that happens between
  // the two probes.
  const int free_fd = lowest_free_fd();
  ReadResult r = read_file(path.c_str());
  EXPECT_EQ(lowest_free_fd(), free_fd) << "the file was left open";
  if (c.error != nullptr) {
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.msg, c.error);
    // Also holds for FailureAfterGoodLines, where two good lines precede the bad one: arguments
    // collected so far are not handed out.
    EXPECT_TRUE(r.untouched);
    return;
  }
  // An ASSERT, because the checks below would only repeat the failure with empty fields.
  ASSERT_EQ(r.ok, 1) << r.msg;
  EXPECT_EQ(r.msg, "");
  // Element 0 takes the place of a program name and is the path exactly as it was passed in.
  EXPECT_EQ(r.first, path);
  EXPECT_EQ(r.words, c.words);
  EXPECT_TRUE(r.terminated);
}

// The lambda turns the name field into the suffix, as in
// Lines/FileReader.SplitsLinesIntoWords/EmptyFile, so a single row can be picked with a test
// filter.
INSTANTIATE_TEST_SUITE_P(Lines, FileReader, ::testing::ValuesIn(kFileCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(FileReaderPieces, LongLineIsReadIn1023BytePieces) {
  ScratchDir dir;
  // 1500 characters: the first piece ends after the 1020 a's.
  const std::string a(1020, 'a');
  // "-k " and the a's make 3 + 1020 = 1023 characters, which leaves these 477 for the second
  // piece.
  const std::string b(477, 'b');
  std::string path = dir.write("long", "-k " + a + b + "\n-next\n");
  ReadResult r = read_file(path.c_str());
  ASSERT_EQ(r.ok, 1) << r.msg;
  // The b's start a piece and therefore count as a first word, not as the rest of the value of -k.
  // Both runs survive in full, one after the other.
  EXPECT_EQ(r.words, (Words{"-k", a, b, "-next"}));

  // A line of exactly 1023 characters leaves only its newline for the
  // second piece, which is blank.
  const std::string full(1023, 'c');
  path = dir.write("full", full + "\n-x\n");
  r = read_file(path.c_str());
  ASSERT_EQ(r.ok, 1) << r.msg;
  EXPECT_EQ(r.words, (Words{full, "-x"}));

  // Each piece is a line of its own: a quote opened in the first piece is
  // not closed by the second.
  path = dir.write("split_quote", "-q \"" + std::string(1019, 'q') + "\"\n");
  // The four characters up to the opening quote and the 1019 q's fill the first piece exactly, so
  // the closing quote falls into the second.
  r = read_file(path.c_str());
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(r.msg, "unterminated quoted string");
}

TEST(FileReaderGrowth, KeepsEveryArgumentAcrossGrowthSteps) {
  ScratchDir dir;
  // Counts around each 32-entry step, the null entry included.
  for (int words : {30, 31, 32, 33, 63, 64, 65, 150}) {
    // The vector needs words + 2 entries, for element 0 and the null at the end. 30 words fill 32
    // entries exactly, and 31 words are the first to need a larger vector.
    SCOPED_TRACE(words);
    std::string content;
    Words want;
    for (int i = 0; i < words; ++i) {
      // One word per line, so each line adds exactly one entry and the entry count follows
      // directly from the loop bound.
      want.push_back(numbered("-o", i));
      content += want.back() + "\n";
    }
    const std::string path = dir.write("grow" + std::to_string(words), content);
    ReadResult r = read_file(path.c_str());
    ASSERT_EQ(r.ok, 1) << r.msg;
    EXPECT_EQ(r.words, want);
    // The null entry is the last one written, so it is the one at risk when the count lands just
    // on a step.
    EXPECT_TRUE(r.terminated);
  }
}

TEST(FileReaderErrors, ReportsFilesThatCannotBeRead) {
  ScratchDir dir;
  const std::string missing = dir.path() + "/missing";
  ReadResult r = read_file(missing.c_str());
  EXPECT_EQ(r.ok, 0);
  // The message carries the path as given and errno in decimal.
  EXPECT_EQ(r.msg, "Can't open " + missing + ": error " + std::to_string(ENOENT));
  EXPECT_TRUE(r.untouched);

  // A directory opens but cannot be read: not an empty argument file.
  const int free_fd = lowest_free_fd();
  // On Linux a directory can be opened read-only, but read() on it fails with EISDIR. The failure
  // therefore comes after the open, and the descriptor has to be closed on that path too.
  r = read_file(dir.path().c_str());
  EXPECT_EQ(lowest_free_fd(), free_fd);
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(r.msg, "Can't read " + dir.path() + ": error " + std::to_string(EISDIR));
  EXPECT_TRUE(r.untouched);
}

TEST(FileReaderStdin, ReadsStandardInputAndLeavesItOpen) {
  // The last line has no newline, so it is the end of the pipe that completes -f. The comment line
  // and the indentation show that standard input follows the same line rules as a named file.
  const std::string out = run_with_stdin("# from a pipe\n-a b\n  -c \"d e\"\n-f", [] {
    std::string text = describe(read_file(nullptr));
    // F_GETFD fails on a closed descriptor. The extra line is added just in that case, so the
    // expected text below also proves that descriptor 0 survived the read.
    if (::fcntl(STDIN_FILENO, F_GETFD) == -1) text += "stdin closed\n";
    return text;
  });
  EXPECT_EQ(out, "ok terminated\n<stdin>\n-a\nb\n-c\nd e\n-f\n");
}

TEST(FileReaderStdin, ReportsAnUnterminatedQuoteOnStandardInput) {
  const std::string out = run_with_stdin("-a \"b\n", [] {
    std::string text = describe(read_file(nullptr));
    if (::fcntl(STDIN_FILENO, F_GETFD) == -1) text += "stdin closed\n";
    return text;
  });
  // The first newline ends the status line; the second is the line for element 0, which is empty
  // after a failure.
  EXPECT_EQ(out, "failed: unterminated quoted string\n\n");
}

// ---- argument strings ------------------------------------------------------

struct StrCase {
  const char* name;
  // The text exactly as the splitter sees it; the extra backslashes in the table belong to the C++
  // literals.
  const char* text;
  Words words;        // expected words after element 0
  const char* error;  // expected message, or null when the split succeeds
};

const StrCase kStrCases[] = {
    {"QuotesOfBothKinds", "-a 'b c' \"d\\\"e\"", {"-a", "b c", "d\"e"}, nullptr},
    {"EmptyQuotedWords", "x '' y \"\"", {"x", "", "y", ""}, nullptr},
    {"BackslashBlankSplits", "a\\ b", {"a", "b"}, nullptr},
    {"LoneBackslashIsEmptyWord", "a \\ b", {"a", "", "b"}, nullptr},
    {"TrailingBackslashDropped", "ab\\", {"ab"}, nullptr},
    {"Empty", "", {}, nullptr},
    {"WhiteSpaceOnly", " \t\n\v\f\r ", {}, nullptr},
    {"SurroundingWhiteSpace", "  -x \t 1  ", {"-x", "1"}, nullptr},
    {"QuotedPartsJoinTheirWord", "ab\"c d\"e", {"abc de"}, nullptr},
    {"AdjacentQuotedParts", "'a'\"b\"'c'", {"abc"}, nullptr},
    {"OtherQuoteIsText", "\"it's\" 'say \"hi\"'", {"it's", "say \"hi\""}, nullptr},
    {"BackslashesInsideQuotes", "\"a\\\\b\" \"a\\xb\" 'a\\'b'", {"a\\b", "axb", "a'b"}, nullptr},
    {"EscapedBackslashClosesQuote", "\"a\\\\\" b", {"a\\", "b"}, nullptr},
    {"UnmatchedSingleQuote", "ab 'cd", {}, "tool: unmatched '"},
    {"UnmatchedDoubleQuote", "-x \"ab", {}, "tool: unmatched \""},
    {"BackslashDoesNotProtectQuote", "a\\\"b", {}, "tool: unmatched \""},
    {"EscapedQuoteLeavesItOpen", "'ab\\'", {}, "tool: unmatched '"},
    {"BackslashAtEndInsideQuote", "\"ab\\", {}, "tool: unmatched \""},
};

void PrintTo(const StrCase& c, std::ostream* os) {
  *os << c.name;
}

class StrReader : public ::testing::TestWithParam<StrCase> {};

TEST_P(StrReader, SplitsWordsInPlace) {
  const StrCase& c = GetParam();
  char msg[256] = "";
  int count = -7;
  char** vec = nullptr;
  // "tool" serves twice: it is element 0 of the vector and the prefix of the error messages.
  const int ok = getArgsFromStr(c.text, "tool", &count, &vec, msg, sizeof msg, 0);
  if (c.error != nullptr) {
    EXPECT_EQ(ok, 0);
    EXPECT_STREQ(msg, c.error);
    EXPECT_EQ(count, -7);
    EXPECT_EQ(vec, nullptr);
    // Nothing has to be freed here, as vec is expected to be still null.
    return;
  }
  ASSERT_EQ(ok, 1) << msg;
  EXPECT_STREQ(msg, "");
  // Checked with ASSERT because the loop below indexes vec up to count.
  ASSERT_EQ(count, static_cast<int>(c.words.size()) + 1);
  EXPECT_STREQ(vec[0], "tool");
  // Every word lies in the one block that element 0 starts.
  const char* block_end = vec[0] + std::strlen("tool") + 1 + std::strlen(c.text) + 1;
  Words got;
  for (int i = 1; i < count; ++i) {
    // The name and its terminator occupy the first five bytes of the block, so the first place a
    // word can start is offset 5.
    EXPECT_GT(vec[i], vec[0] + std::strlen("tool"));
    EXPECT_LT(vec[i], block_end);
    got.emplace_back(vec[i]);
  }
  EXPECT_EQ(got, c.words);
  EXPECT_EQ(vec[count], nullptr);
  // Freed after the last look at vec; got has its own copies. String vectors go to this function,
  // file vectors to vxc_filegetoptions_free.
  vxc_strgetoptions_free(vec);
}

INSTANTIATE_TEST_SUITE_P(Strings, StrReader, ::testing::ValuesIn(kStrCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(StrReaderGrowth, KeepsEveryWordAcrossGrowthSteps) {
  // Counts around each 100-entry step, the null entry included.
  for (int words : {98, 99, 100, 150, 199, 200, 250}) {
    // With words + 2 entries, 98 words fill the first 100 exactly and 99 go one past it. At the
    // second step, 199 words need 201.
    SCOPED_TRACE(words);
    std::string text;
    Words want;
    for (int i = 0; i < words; ++i) {
      want.push_back(numbered("w", i));
      // Even words are quoted and odd ones plain, as in 'w0' w1 'w2', so growth is met with both
      // forms.
      const char* quote = i % 2 == 0 ? "'" : "";
      text.append(quote).append(want.back()).append(quote).append(" ");
    }
    int count = 0;
    char** vec = nullptr;
    char msg[256] = "";
    ASSERT_EQ(getArgsFromStr(text.c_str(), "grow", &count, &vec, msg, sizeof msg, 0), 1) << msg;
    ASSERT_EQ(count, words + 1);
    // Builds std::string copies from the char pointers, which lets the comparison run on values
    // and keeps got independent of the vector.
    Words got(vec + 1, vec + count);
    EXPECT_EQ(got, want);
    EXPECT_EQ(vec[count], nullptr);
    vxc_strgetoptions_free(vec);
  }
}

// ---- entry points ------------------------------------------------------------

// Variables that the entry-point tests declare as options.
struct Targets {
  // The tests start from fresh zeros, so a value that is still zero shows that the option was not
  // scanned.
  int port = 0;
  char name[16] = "";
  int verbose = 0;
};

int parse_file(const char* path, int* count, char*** vector, int flags, char* msg, int msg_size,
               Targets& t) {
  // A variadic call converts nothing to the type the callee expects, hence the casts: the buffer
  // size goes as an int, not a size_t, and the list ends with a real char pointer. Each name is
  // followed by its target, and "name=s" by a buffer and its size.
  return vxc_filegetoptions(path, count, vector, flags, msg, msg_size, "port=i", &t.port, "name=s",
                            t.name, static_cast<int>(sizeof t.name), "verbose", &t.verbose,
                            static_cast<const char*>(nullptr));
}

int parse_str(const char* str, int* count, char*** vector, int flags, char* msg, int msg_size,
              Targets& t) {
  // The same option list as in parse_file, so both entry points can be held to the same results.
  return vxc_strgetoptions(str, "tool", count, vector, flags, msg, msg_size, "port=i", &t.port,
                           "name=s", t.name, static_cast<int>(sizeof t.name), "verbose", &t.verbose,
                           static_cast<const char*>(nullptr));
}

TEST(FileGetOptions, HandsOutTheVectorWithItsOperands) {
  ScratchDir dir;
  const std::string path = dir.write("args", "-port 543\n-name \"a b\"\n-verbose\nfirst second\n");
  Targets t;
  // A successful call must clear the buffer; the old text would otherwise pass for an error
  // message.
  char msg[256] = "stale";
  int count = 0;
  char** vec = nullptr;
  // The result is the index of the first operand. The path, -port, 543, -name, "a b" and -verbose
  // take 0 to 5, so "first" is at 6 and the count is 8.
  EXPECT_EQ(parse_file(path.c_str(), &count, &vec, 0, msg, sizeof msg, t), 6);
  EXPECT_STREQ(msg, "");
  EXPECT_EQ(t.port, 543);
  EXPECT_STREQ(t.name, "a b");
  EXPECT_EQ(t.verbose, 1);
  ASSERT_EQ(count, 8);
  ASSERT_NE(vec, nullptr);
  EXPECT_EQ(vec[0], path);
  EXPECT_STREQ(vec[6], "first");
  EXPECT_STREQ(vec[7], "second");
  EXPECT_EQ(vec[8], nullptr);
  vxc_filegetoptions_free(vec);

  // Without a vector pointer the call releases the vector itself (the
  // sanitizer build checks that nothing leaks).
  Targets quiet;
  // Reset so that the 8 checked below has to come from the second call.
  count = 0;
  EXPECT_EQ(parse_file(path.c_str(), &count, nullptr, 0, msg, sizeof msg, quiet), 6);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(quiet.port, 543);
}

TEST(FileGetOptions, EmptyFileScansNothing) {
  ScratchDir dir;
  const std::string path = dir.write("empty", "# nothing here\n\n");
  Targets t;
  char msg[256] = "";
  int count = 0;
  // Element 0 alone makes count 1, and a result equal to count means that there are no operands.
  EXPECT_EQ(parse_file(path.c_str(), &count, nullptr, 0, msg, sizeof msg, t), 1);
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(msg, "");
}

TEST(FileGetOptions, ScanErrorsNameTheFileAndStillHandOutTheVector) {
  ScratchDir dir;
  const std::string path = dir.write("bad", "-bogus\n-port 7\n");
  Targets t;
  char msg[256] = "";
  int count = 0;
  char** vec = nullptr;
  // The read succeeded and the scan failed, so the caller still receives count and vector and has
  // to free the vector despite the -1.
  EXPECT_EQ(parse_file(path.c_str(), &count, &vec, 0, msg, sizeof msg, t), -1);
  EXPECT_EQ(std::string(msg), path + ": unknown option '-bogus'");
  // The path, -bogus, -port and 7: the count covers the whole file, including what follows the bad
  // option.
  EXPECT_EQ(count, 4);
  ASSERT_NE(vec, nullptr);
  EXPECT_STREQ(vec[1], "-bogus");
  vxc_filegetoptions_free(vec);

  // The same failure with nothing asked for: the vector is released.
  EXPECT_EQ(parse_file(path.c_str(), nullptr, nullptr, 0, msg, sizeof msg, t), -1);
}

TEST(FileGetOptions, ReadFailuresLeaveCountAndVectorAlone) {
  ScratchDir dir;
  const std::string missing = dir.sub("missing");
  // The first line is a valid option on purpose. If scanning began before the whole file was read,
  // port would become 1.
  const std::string unterminated = dir.write("quote", "-port 1\n-name \"open\n");
  struct Case {
    const char* name;
    std::string path;
    std::string msg;
  };
  const Case cases[] = {
      {"Missing", missing, "Can't open " + missing + ": error " + std::to_string(ENOENT)},
      {"Unterminated", unterminated, "unterminated quoted string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Targets t;
    char msg[256] = "stale";
    int count = -7;
    char** vec = nullptr;
    const int free_fd = lowest_free_fd();
    EXPECT_EQ(parse_file(c.path.c_str(), &count, &vec, 0, msg, sizeof msg, t), -1);
    EXPECT_EQ(lowest_free_fd(), free_fd);
    // Messages from the reader arrive as they are, without the "path: " prefix that scan errors
    // get.
    EXPECT_EQ(std::string(msg), c.msg);
    EXPECT_EQ(count, -7);
    EXPECT_EQ(vec, nullptr);
    EXPECT_EQ(t.port, 0) << "nothing is scanned after a failed read";
  }
}

TEST(FileGetOptions, EchoWritesReadFailuresToStandardError) {
  ScratchDir dir;
  const std::string path = dir.write("quote", "\"open\n");
  Targets t;
  ::testing::internal::CaptureStderr();
  // There is no message buffer, so standard error is the one place where the text can appear.
  const int result = parse_file(path.c_str(), nullptr, nullptr, VXC_OPT_ECHO, nullptr, 0, t);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "unterminated quoted string\n");
  EXPECT_EQ(result, -1);
}

TEST(FileGetOptions, StandardInputIsNamedStdin) {
  const std::string out = run_with_stdin("-port 99\n-bogus\n", [] {
    Targets t;
    char msg[256] = "";
    int count = 0;
    char** vec = nullptr;
    const int result = parse_file(nullptr, &count, &vec, 0, msg, sizeof msg, t);
    // vec[0] is copied into the text before the vector is freed. The expected count of 4 covers
    // <stdin>, -port, 99 and -bogus, and port is 99 because the good option was stored before the
    // bad one was met.
    std::string text = std::to_string(result) + " " + std::to_string(count) + " " +
                       std::to_string(t.port) + " " + (vec != nullptr ? vec[0] : "(none)") + "\n" +
                       msg + "\n";
    vxc_filegetoptions_free(vec);
    return text;
  });
  EXPECT_EQ(out, "-1 4 99 <stdin>\n<stdin>: unknown option '-bogus'\n");
}

TEST(StrGetOptions, HandsOutTheVectorWithItsOperands) {
  Targets t;
  char msg[256] = "stale";
  int count = 0;
  char** vec = nullptr;
  // tool, -port, 12, -name, "x y" and -verbose take 0 to 5, so the quoted operand is at 6. The
  // blanks at both ends add no words.
  EXPECT_EQ(parse_str("  -port 12 -name 'x y' -verbose \"an operand\" last ", &count, &vec, 0, msg,
                      sizeof msg, t),
            6);
  EXPECT_STREQ(msg, "");
  EXPECT_EQ(t.port, 12);
  EXPECT_STREQ(t.name, "x y");
  EXPECT_EQ(t.verbose, 1);
  ASSERT_EQ(count, 8);
  ASSERT_NE(vec, nullptr);
  EXPECT_STREQ(vec[0], "tool");
  EXPECT_STREQ(vec[6], "an operand");
  EXPECT_STREQ(vec[7], "last");
  EXPECT_EQ(vec[8], nullptr);
  vxc_strgetoptions_free(vec);
}

TEST(StrGetOptions, ReleasesTheVectorWhenNotAskedForIt) {
  // Past the first growth step, with and without a scan error.
  std::string many;
  // The blank at the start of the prefix separates the words, so the text can be appended directly
  // to an option.
  for (int i = 0; i < 150; ++i) many += numbered(" operand", i);
  Targets t;
  char msg[256] = "";
  int count = 0;
  // tool, -port and 5 precede the operands, which gives index 3 and a count of 3 + 150 = 153.
  EXPECT_EQ(parse_str(("-port 5" + many).c_str(), &count, nullptr, 0, msg, sizeof msg, t), 3);
  EXPECT_EQ(count, 153);
  EXPECT_EQ(t.port, 5);
  EXPECT_EQ(parse_str(("-bogus" + many).c_str(), &count, nullptr, 0, msg, sizeof msg, t), -1);
  // One word fewer than before, as -bogus has no value. The count is reported after a scan error
  // even though the vector is not handed out.
  EXPECT_EQ(count, 152);
  EXPECT_STREQ(msg, "tool: unknown option '-bogus'");
}

TEST(StrGetOptions, SplitFailuresLeaveCountAndVectorAlone) {
  Targets t;
  char msg[256] = "stale";
  int count = -7;
  char** vec = nullptr;
  // The text is split completely before any option is scanned, so the valid -port 3 in front of
  // the open quote leaves port at 0.
  EXPECT_EQ(parse_str("-port 3 -name 'open", &count, &vec, 0, msg, sizeof msg, t), -1);
  EXPECT_STREQ(msg, "tool: unmatched '");
  EXPECT_EQ(count, -7);
  EXPECT_EQ(vec, nullptr);
  EXPECT_EQ(t.port, 0);

  // A null string is reported as an error, unlike an empty one, which splits into element 0 alone.
  // count still holds -7 from the first call, so this call must not write it either.
  EXPECT_EQ(vxc_strgetoptions(nullptr, "tool", &count, &vec, 0, msg, sizeof msg,
                              static_cast<const char*>(nullptr)),
            -1);
  EXPECT_STREQ(msg, "tool: no argument string given");
  EXPECT_EQ(count, -7);
  EXPECT_EQ(vec, nullptr);
}

TEST(StrGetOptions, EchoWritesSplitFailuresToStandardError) {
  Targets t;
  ::testing::internal::CaptureStderr();
  // With count, vector and message buffer all null, the result and the echoed line are the whole
  // outcome.
  const int result = parse_str("\"open", nullptr, nullptr, VXC_OPT_ECHO, nullptr, 0, t);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tool: unmatched \"\n");
  EXPECT_EQ(result, -1);
}

}  // namespace
