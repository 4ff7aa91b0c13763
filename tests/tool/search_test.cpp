// The placeholder text, the failure table and the one-pass search.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tool_test_util.h"
#include "vxc_placeholder.h"
#include "engine/search.h"

namespace {

using tooltest::block_text;
using tooltest::kAreaLen;
using tooltest::TempDir;

const char* const pattern = placeholder_text().data();

// Runs the tool's search over data from a file, as install (start 0) or
// as show and modify (start 2592) do.
int64_t search_file(const TempDir& dir, const std::string& data, int start) {
  const std::string path = dir / "product";
  tooltest::write_file(path, data);
  int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  PlaceholderSearch search(placeholder_text(), start);
  const int64_t got = search.find(fd);
  ::close(fd);
  return got;
}

// What the search must find: the first complete copy of the searched text.
int64_t reference(const std::string& data, int start) {
  const size_t at = data.find(std::string(pattern + start));
  return at == std::string::npos ? -1 : static_cast<int64_t>(at) - start;
}

TEST(PlaceholderText, IsTheSlotLayoutOfTheBlock) {
  const std::string text = VXC_PLACEHOLDER_TEXT;
  EXPECT_EQ(text.size(), size_t{VXC_PLACEHOLDER_LEN});
  EXPECT_EQ(text, block_text());
  EXPECT_STREQ(pattern, text.c_str());
  EXPECT_EQ(text.substr(kAreaLen, 32), "VORLAXEN_INSTALLER_REPLACE_0051_");
}

// The plain border table: entry i is the longest proper border of text[0..i).
TEST(BorderTable, IsThePlainBorderTable) {
  for (const std::string text : {"a", "aaaa", "abab", "aabaaab", "abcabd", "abacabab"}) {
    SCOPED_TRACE(text);
    const std::vector<int> fail = border_table(text);
    ASSERT_EQ(fail.size(), text.size() + 1);
    EXPECT_EQ(fail[0], -1);
    for (size_t i = 1; i <= text.size(); ++i) {
      int border = 0;
      for (size_t k = i - 1; k > 0; --k) {
        if (text.compare(0, k, text, i - k, k) == 0) {
          border = static_cast<int>(k);
          break;
        }
      }
      EXPECT_EQ(fail[i], border) << "entry " << i;
    }
  }
}

struct MatchCase {
  const char* name;
  std::string data;
  int64_t install;  // result with start 0
  int64_t show;     // result with start 2592
};

std::vector<MatchCase> match_cases() {
  const std::string block = block_text();
  const std::string tail = block.substr(kAreaLen);
  const std::string installed =
      tooltest::product("", tooltest::record({"i", "1", "a", "h", "d", "Y"}), "");
  const std::string pad(1000, 'x');
  constexpr int64_t kRead = kSearchReadSize;
  const auto bsize = static_cast<int64_t>(block.size());
  return {
      {"Empty", "", -1, -1},
      {"BlockAtStart", block, 0, 0},
      {"BlockAfterPadding", pad + block + "rest", 1000, 1000},
      {"BlockEndsOnLastByte", pad + block, 1000, 1000},
      {"BlockCutByOneByte", pad + block.substr(0, block.size() - 1), -1, -1},
      {"OnlyPartOfTail", pad + tail.substr(0, 4000), -1, -1},
      {"InstalledRecordArea", pad + installed + "rest", -1, 1000},
      {"TailNearTheStart", std::string(100, 'x') + tail, -1, 100 - 2592},
      {"PartialTailThenBlock", pad + tail.substr(0, 40) + block, 1040, 1040},
      {"PartialBlockThenBlock", block.substr(0, 40) + block, 40, 40},
      {"SlotCopiesThenBlock",
       block.substr(0, 31) + block.substr(32, 33) + block.substr(0, 8190) + block, 31 + 33 + 8190,
       31 + 33 + 8190},
      {"TwoBlocksFirstWins", pad + block + pad + block, 1000, 1000},
      {"StraddlesReadBuffers", std::string(kRead - 100, 'V') + block, kRead - 100, kRead - 100},
      {"FirstPairSplitByBufferEnd", std::string(kRead - 1, 'x') + block, kRead - 1, kRead - 1},
      {"FirstCharEndsBuffer", std::string(kRead - 1, 'x') + "V" + block, kRead, kRead},
      {"EndsOnBufferBoundary", std::string(2 * kRead - bsize, 'x') + block + "after",
       2 * kRead - bsize, 2 * kRead - bsize},
      {"PartialTailAcrossBoundaryThenBlock",
       std::string(kRead - 7, 'x') + tail.substr(0, 9) + block, kRead + 2, kRead + 2},
  };
}

TEST(PlaceholderSearch, FindsTheFirstCompleteCopy) {
  TempDir dir;
  for (const auto& c : match_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(search_file(dir, c.data, 0), c.install);
    EXPECT_EQ(search_file(dir, c.data, 2592), c.show);
  }
}

// Files made of fragments of the block and of random bytes, checked
// against a plain substring search.
TEST(PlaceholderSearch, AgreesWithSubstringSearchOnNearMatches) {
  TempDir dir;
  const std::string block = block_text();
  std::mt19937 rng(12345);
  for (int round = 0; round < 60; ++round) {
    std::string data;
    while (data.size() < 40000) {
      const size_t from = rng() % block.size();
      const size_t len = rng() % 300 + 1;
      switch (rng() % 4) {
        case 0:
          data += block.substr(0, rng() % block.size());
          break;
        case 1:
          data += block.substr(from, len);
          break;
        case 2:
          data += block.substr(kAreaLen, rng() % (block.size() - kAreaLen));
          break;
        default:
          data += std::string(len, static_cast<char>(rng()));
          break;
      }
    }
    if (round % 3 == 0) data += block;
    if (round % 3 == 1) data += block.substr(kAreaLen);
    SCOPED_TRACE(round);
    EXPECT_EQ(search_file(dir, data, 0), reference(data, 0));
    EXPECT_EQ(search_file(dir, data, 2592), reference(data, 2592));
  }
}

// The skip over bytes that cannot start a match, at every distance of the
// block from a read boundary: filler drawn from the block's own characters
// (so the skip often stops short) or from all bytes (so it goes far), and
// a near-complete copy of the text just before the real one.
TEST(PlaceholderSearch, AgreesWithSubstringSearchAtEveryAlignment) {
  TempDir dir;
  const std::string block = block_text();
  const std::string alphabet = "VORLAXEN_ISTPC0123456789abcdef";
  std::mt19937 rng(777);
  constexpr size_t kRead = kSearchReadSize;
  for (size_t len = 0; len < kRead + 280; len = len == 280 ? kRead - 280 : len + 1) {
    std::string filler(len, '\0');
    for (auto& c : filler)
      c = len % 2 == 0 ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng());
    const std::string decoy = block.substr(kAreaLen, block.size() - kAreaLen - 1 - len % 7);
    const std::string data = filler + (len % 3 == 0 ? decoy : "") + block + "after";
    SCOPED_TRACE(len);
    ASSERT_EQ(search_file(dir, data, 0), reference(data, 0));
    ASSERT_EQ(search_file(dir, data, 2592), reference(data, 2592));
  }
}

// Texts with and without two different leading characters take different
// skips; both must give the plain search's result.
TEST(PlaceholderSearch, AgreesWithSubstringSearchForOtherTexts) {
  TempDir dir;
  const std::string path = dir / "data";
  std::mt19937 rng(99);
  for (const std::string text : {"abababababababab", "aabaabaabaabaabb", "aaaaaaaaaaaaaaab",
                                 "baaaaaaaaaaaaaab", "abaababaabaababaab", "ab", "a"}) {
    for (int round = 0; round < 20; ++round) {
      std::string data(rng() % 30000, 'a');
      for (char& c : data) c = rng() % 10 < 7 ? 'a' : 'b';
      if (round % 2 == 0) data.insert(rng() % (data.size() + 1), text);
      SCOPED_TRACE(text + " round " + std::to_string(round));
      tooltest::write_file(path, data);
      int fd = ::open(path.c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      PlaceholderSearch search(text, 0);
      const size_t at = data.find(text);
      EXPECT_EQ(search.find(fd), at == std::string::npos ? -1 : static_cast<int64_t>(at));
      ::close(fd);
    }
  }
}

// After a match the next byte of the stream is the one after the match.
TEST(PlaceholderSearch, ConsumesNothingAfterTheMatch) {
  TempDir dir;
  const std::string path = dir / "product";
  tooltest::write_file(path, "xx" + block_text() + "Zrest");
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  PlaceholderSearch search(placeholder_text(), 0);
  EXPECT_EQ(search.find(fd), 2);
  unsigned char next = 0;
  ASSERT_TRUE(search.byte(fd, &next));
  EXPECT_EQ(next, 'Z');
  ::close(fd);
}

// Called again after a match, the search goes on behind it with a fresh
// state and counts offsets from where it began; -1 once the stream ends.
TEST(PlaceholderSearch, FindsEachBlockInTurn) {
  TempDir dir;
  const std::string block = block_text();
  const std::string tail = block.substr(kAreaLen);
  const size_t read = kSearchReadSize;
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // filler, block, filler, block, ...
  };
  const std::vector<Case> cases = {
      {"Adjacent", {"", block, "", block}},
      {"SecondStraddlesARead", {"ab", block, std::string(read - 3000, 'V'), block, "end"}},
      {"SecondAfterPartialTail", {std::string(read, 'x'), block, tail.substr(0, 99), block}},
      {"ThreeApart", {"z", block, std::string(2 * read + 5, 'q'), block, "mid", block, "zz"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data;
    std::vector<int64_t> want;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      if (i % 2 == 1) want.push_back(static_cast<int64_t>(data.size()));
      data += c.pieces[i];
    }
    const std::string path = dir / "product";
    tooltest::write_file(path, data);
    for (const int start : {0, kRecordAreaSize}) {
      int fd = ::open(path.c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      PlaceholderSearch search(placeholder_text(), start);
      std::vector<int64_t> got;
      for (int64_t at; got.size() <= want.size() && (at = search.find(fd)) >= 0;) got.push_back(at);
      EXPECT_EQ(got, want) << "start " << start;
      EXPECT_EQ(search.find(fd), -1);
      ::close(fd);
    }
  }
}

// One search made ready for file after file (as the product walk does)
// finds in each what a new search finds, whatever the one before left it
// with (a match in its middle, a partial tail at its end, a read error);
// told a file's size, it reads no further than that size.
TEST(PlaceholderSearch, RestartedForEachFileFindsWhatANewSearchFinds) {
  TempDir dir;
  const std::string block = block_text();
  const std::string tail = block.substr(kAreaLen);
  const std::vector<std::string> files = {
      "x" + block + std::string(kSearchReadSize, 'y') + block,
      std::string(kSearchReadSize - 100, 'q') + tail.substr(0, 4000),
      tail + "after",
      std::string(3000, 'z') + block,
      "",
      block,
  };
  PlaceholderSearch reused(placeholder_text(), kRecordAreaSize);
  reused.set_mapping(false);
  for (const bool told : {false, true}) {
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE("file " + std::to_string(i) + (told ? ", size told" : ""));
      const std::string path = dir / ("f" + std::to_string(i));
      tooltest::write_file(path, files[i]);
      std::vector<int64_t> want, got;
      {
        int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        PlaceholderSearch fresh(placeholder_text(), kRecordAreaSize);
        fresh.set_mapping(false);
        for (int64_t at; (at = fresh.find(fd)) != -1;) want.push_back(at);
        ::close(fd);
      }
      int fd = ::open(path.c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      struct stat st;
      ASSERT_EQ(::fstat(fd, &st), 0);
      reused.restart(told ? &st : nullptr);
      for (int64_t at; (at = reused.find(fd)) != -1;) got.push_back(at);
      EXPECT_EQ(got, want);
      EXPECT_EQ(reused.read_error(), 0);
      EXPECT_FALSE(reused.truncated());
      ::close(fd);
    }
    // A search that ended on a read error (a directory cannot be read)
    // starts the next file afresh.
    int bad = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(bad, 0);
    reused.restart();
    EXPECT_EQ(reused.find(bad), -1);
    EXPECT_NE(reused.read_error(), 0);
    ::close(bad);
  }
  // Told the size of the file before a block was appended, the search ends
  // there; not told it, it reads on to the end.
  const std::string path = dir / "grows";
  tooltest::write_file(path, block);
  int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct stat before;
  ASSERT_EQ(::fstat(fd, &before), 0);
  ASSERT_EQ(::pwrite(fd, block.data(), block.size(), before.st_size),
            static_cast<ssize_t>(block.size()));
  for (const bool told : {true, false}) {
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    reused.restart(told ? &before : nullptr);
    std::vector<int64_t> got;
    for (int64_t at; (at = reused.find(fd)) != -1;) got.push_back(at);
    EXPECT_EQ(got.size(), told ? 1u : 2u);
  }
  ::close(fd);
}

// A pipe hands out short reads; the result must not depend on them.
TEST(PlaceholderSearch, FindsTheBlockAcrossShortReads) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string data = std::string(5000, 'V') + block_text();
  std::thread writer([&] {
    size_t done = 0, piece = 1;
    while (done < data.size()) {
      const size_t n = std::min(piece, data.size() - done);
      if (::write(fds[1], data.data() + done, n) <= 0) break;
      done += n;
      piece = piece * 3 % 997 + 1;
    }
    ::close(fds[1]);
  });
  PlaceholderSearch search(placeholder_text(), 2592);
  EXPECT_EQ(search.find(fds[0]), 5000);
  writer.join();
  ::close(fds[0]);
}

TEST(SearchByte, HandsOutEveryByteThenReportsTheEnd) {
  TempDir dir;
  const std::string path = dir / "bytes";
  std::string data;
  for (int i = 0; i < 20000; ++i) data += static_cast<char>(i * 7);
  tooltest::write_file(path, data);
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  PlaceholderSearch search("unused", 0);
  std::string got;
  unsigned char c;
  while (search.byte(fd, &c)) got += static_cast<char>(c);
  EXPECT_EQ(got, data);
  EXPECT_FALSE(search.byte(fd, &c));
  ::close(fd);
}

}  // namespace

namespace {

// The matcher over bytes handed out in pieces, as windows and reads hand
// them out: each search goes on where the one before said. Near-copies
// close together make the skip loop compare much and skip little, so that
// it hands over to the automaton; the first match must not change.
TEST(TextMatcher, FindsTheFirstMatchAcrossPiecesOfAnyLength) {
  const std::string tail = tooltest::tail_text();
  std::mt19937 rng(2024);
  const std::vector<std::string> texts = {"abababababababababac", std::string(17, 'a') + "b",
                                          "aabaabaabaabaabaabb", tail, tail.substr(0, 64)};
  for (const std::string& text : texts) {
    for (int round = 0; round < 12; ++round) {
      std::string data;
      while (data.size() < 20 * text.size() + 3000) {
        std::string copy = text;
        if (rng() % 8 != 0) copy[rng() % copy.size() / (1 + rng() % 4)] ^= 1;
        data += rng() % 5 == 0 ? copy.substr(0, rng() % copy.size()) : copy;
        if (rng() % 4 == 0) data += static_cast<char>('a' + rng() % 3);
      }
      const size_t want = data.find(text);
      const size_t m = text.size();
      for (const size_t piece : {size_t{1}, size_t{7}, m - 1, m + 1, 3 * m, data.size()}) {
        SCOPED_TRACE(text.substr(0, 20) + " round " + std::to_string(round) + " piece " +
                     std::to_string(piece));
        TextMatcher matcher(text);
        const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
        size_t from = 0;
        size_t got = TextMatcher::kNone;
        for (size_t end = 0; end < data.size() && got == TextMatcher::kNone;) {
          end = std::min(data.size(), end + piece);
          size_t resume = 0;
          got = matcher.find(bytes, from, end, &resume);
          ASSERT_TRUE(got != TextMatcher::kNone || resume + m > end) << "resume " << resume;
          from = resume;
        }
        EXPECT_EQ(got, want == std::string::npos ? TextMatcher::kNone : want);
      }
    }
  }
}

// Long ranges are searched by several cursors, one a slice: the first
// match must be found wherever it lies against the slices' ends (a match
// that starts just before an end lies mostly in the next slice), a later
// slice's match must not win over an earlier one's, and near-copies that
// hand a cursor to the automaton must not move its slice's end.
TEST(TextMatcher, FindsTheFirstMatchWhereverItLiesAgainstTheSlices) {
  const std::string tail = tooltest::tail_text();
  std::mt19937 rng(77);
  for (const std::string& text : {tail, tail.substr(0, 64), std::string(40, 'a') + "b"}) {
    const size_t m = text.size();
    const size_t size = TextMatcher::kCursors *
                        std::max(TextMatcher::kSliceBytes, TextMatcher::kSliceTexts * m) * 3;
    std::string base(size, '\0');
    for (char& c : base) c = static_cast<char>('a' + rng() % 4);
    // Near-copies (one byte changed) every few texts.
    for (size_t at = 0; at + m < size; at += m * (1 + rng() % 5)) {
      std::string copy = text;
      copy[rng() % m] ^= 1;
      base.replace(at, m, copy);
    }
    for (const size_t from : {size_t{0}, size_t{4097}}) {
      const size_t starts = size - m + 1 - from;
      std::vector<size_t> places = {from, size - m};
      for (size_t k = 1; k < TextMatcher::kCursors; ++k) {
        const size_t edge = from + starts / TextMatcher::kCursors * k;
        for (const size_t d : {size_t{0}, size_t{1}, m - 1, m}) {
          places.push_back(edge - d);
          places.push_back(edge + d);
        }
      }
      for (const size_t place : places) {
        for (const bool second : {false, true}) {
          SCOPED_TRACE(text.substr(0, 12) + " from " + std::to_string(from) + " at " +
                       std::to_string(place) + (second ? " and later" : ""));
          std::string data = base;
          data.replace(place, m, text);
          // A second match well after the first, in a later slice.
          if (second && place + 3 * starts / TextMatcher::kCursors < size - m)
            data.replace(place + 3 * starts / TextMatcher::kCursors, m, text);
          const size_t want = data.find(text, from);
          TextMatcher matcher(text);
          size_t resume = 0;
          const size_t got = matcher.find(reinterpret_cast<const unsigned char*>(data.data()), from,
                                          data.size(), &resume);
          EXPECT_EQ(got, want == std::string::npos ? TextMatcher::kNone : want);
          if (got != TextMatcher::kNone) {
            EXPECT_EQ(resume, got);
          }
        }
      }
      // Without a match: nothing, and every start ruled out.
      std::string data = base;
      for (size_t at = 0; (at = data.find(text, at)) != std::string::npos;) data[at] ^= 2;
      TextMatcher matcher(text);
      size_t resume = 0;
      EXPECT_EQ(matcher.find(reinterpret_cast<const unsigned char*>(data.data()), from, data.size(),
                             &resume),
                TextMatcher::kNone);
      EXPECT_GE(resume, data.size() - m + 1);
    }
  }
}

}  // namespace

namespace {

// A stream that holds a match and stays open: the search returns the match
// without waiting for more bytes or for the end. The writer keeps its end
// open until the search has returned (or gives up after a while, which the
// test then reports as a search that waited).
TEST(PlaceholderSearch, ReturnsAMatchWithoutWaitingForTheStreamToEnd) {
  int data[2];
  int done[2];
  ASSERT_EQ(::pipe(data), 0);
  ASSERT_EQ(::pipe(done), 0);
  std::atomic<bool> gave_up{false};
  std::thread writer([&] {
    const std::string bytes = "head" + block_text() + "tail";
    EXPECT_EQ(::write(data[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    pollfd p{done[0], POLLIN, 0};
    if (::poll(&p, 1, 20000) == 0) gave_up = true;
    ::close(data[1]);
  });
  PlaceholderSearch search(placeholder_text(), kRecordAreaSize);
  EXPECT_EQ(search.find(data[0]), 4);
  EXPECT_FALSE(gave_up) << "the search waited for the end of the stream";
  ::close(done[1]);
  writer.join();
  ::close(data[0]);
  ::close(done[0]);
}

}  // namespace
