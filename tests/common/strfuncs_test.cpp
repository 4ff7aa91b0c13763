// Bounded copy and format functions: every member of the result record,
// the bytes stored (and those left alone), the overlap rules, and the same
// behaviour without a record.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <ostream>
#include <string>
#include <string_view>

#include "vxc.h"

namespace {

using namespace std::string_view_literals;

// Names the function a table row exercises. A row goes through run(), which prepares the buffer,
// and call(), which turns the row into the matching argument list; the tests then compare the
// return value, the whole buffer and the record.
enum class Op { Strcpy, Strncpy, Strcat, Memcpy, Snprintf };

// Must hold the longest text in the table together with its offsets, as source and destination
// share this buffer in the overlap cases.
constexpr int kBufSize = 24;
// Not a NUL, so a function that looks for a terminator beyond the given size does not find one by
// luck, and a stray write stands out.
constexpr char kFill = '#';
constexpr int kNoEnd = -1;  // the record's end is NULL

// One row of the copy table: the buffer before the call, the arguments, and the buffer and record
// expected afterwards.
struct CopyCase {
  const char* name;
  Op op;
  // A string_view literal keeps its embedded NULs: "abc\0"sv is 4 bytes long, whereas a plain C
  // string would end at the NUL and lose it.
  std::string_view init;  // bytes at the buffer start before the call; the rest is kFill
  int dst_off;            // destination = buffer + dst_off
  // The size passed to the call, which can be smaller than the room left in the buffer; bytes
  // beyond it must stay as they were.
  int size;
  // Null together with a negative src_off makes a row that passes a null source.
  const char* src;         // source text, unless src_off >= 0
  int src_off;             // source = buffer + src_off (overlap cases)
  int count;               // strncpy/memcpy count; the value formatted by "%d"
  // Goes with status 2 (null source) and 3 (overlap). A cut copy is not refused: it returns the
  // destination with status 1.
  bool refused;            // NULL returned instead of the destination
  std::string_view after;  // bytes at the buffer start after the call; the rest is kFill
  // written counts the bytes stored by this call, including the NUL; length is the resulting
  // string without it; needed is the length an uncut result would have. Appending "cd" to "ab" in
  // 4 bytes stores 'c' and a NUL, so written is 2, length 3 and needed 4. vxc_snprintf leaves
  // needed at 0 even when it cuts.
  int status, written, length, end_off, needed;
};

// Columns: name, op, init, dst_off, size, src, src_off, count, refused, after,
//          status, written, length, end (offset from dst), needed.
const CopyCase kCopyCases[] = {
    // vxc_strcpy
    {"StrcpyFits", Op::Strcpy, ""sv, 0, 4, "abc", -1, 0, false, "abc\0"sv, 0, 4, 3, 3, 3},
    {"StrcpyCutByOne", Op::Strcpy, ""sv, 0, 3, "abc", -1, 0, false, "ab\0"sv, 1, 3, 2, 2, 3},
    {"StrcpySizeOne", Op::Strcpy, ""sv, 0, 1, "abc", -1, 0, false, "\0"sv, 1, 1, 0, 0, 3},
    {"StrcpySizeZero", Op::Strcpy, ""sv, 0, 0, "abc", -1, 0, false, ""sv, 1, 0, 0, kNoEnd, 3},
    {"StrcpyEmptySizeZero", Op::Strcpy, ""sv, 0, 0, "", -1, 0, false, ""sv, 1, 0, 0, kNoEnd, 0},
    {"StrcpyEmptySizeOne", Op::Strcpy, ""sv, 0, 1, "", -1, 0, false, "\0"sv, 0, 1, 0, 0, 0},
    {"StrcpyNullSource", Op::Strcpy, ""sv, 0, 8, nullptr, -1, 0, true, ""sv, 2, 0, 0, kNoEnd, 0},
    {"StrcpySameAddress", Op::Strcpy, "abc\0"sv, 0, 8, nullptr, 0, 0, true, "abc\0"sv, 3, 0, 0,
     kNoEnd, 3},
    {"StrcpySameAddressEmpty", Op::Strcpy, "\0"sv, 0, 8, nullptr, 0, 0, true, "\0"sv, 3, 0, 0,
     kNoEnd, 0},
    {"StrcpyDestAtSourceTerminator", Op::Strcpy, "abc\0"sv, 3, 8, nullptr, 0, 0, true, "abc\0"sv, 3,
     0, 0, kNoEnd, 3},
    {"StrcpyDestPastSourceTerminator", Op::Strcpy, "abc\0"sv, 4, 8, nullptr, 0, 0, false,
     "abc\0abc\0"sv, 0, 4, 3, 3, 3},
    {"StrcpySourceAtDestPlusLength", Op::Strcpy, "###abc\0"sv, 0, 8, nullptr, 3, 0, true,
     "###abc\0"sv, 3, 0, 0, kNoEnd, 3},
    {"StrcpySourcePastDestPlusLength", Op::Strcpy, "####abc\0"sv, 0, 8, nullptr, 4, 0, false,
     "abc\0abc\0"sv, 0, 4, 3, 3, 3},
    // The overlap test measures the source, not the destination size.
    {"StrcpyOverlapUsesLengthNotSize", Op::Strcpy, "abcdef\0"sv, 6, 1, nullptr, 0, 0, true,
     "abcdef\0"sv, 3, 0, 0, kNoEnd, 6},
    {"StrcpyFarEnoughWithSmallSize", Op::Strcpy, "abcdef\0"sv, 7, 2, nullptr, 0, 0, false,
     "abcdef\0a\0"sv, 1, 2, 1, 1, 6},

    // vxc_strncpy
    {"StrncpyCountLimits", Op::Strncpy, ""sv, 0, 10, "abcdef", -1, 3, false, "abc\0"sv, 0, 4, 3, 3,
     3},
    {"StrncpyCountLimitsAndCut", Op::Strncpy, ""sv, 0, 2, "abcdef", -1, 3, false, "a\0"sv, 1, 2, 1,
     1, 3},
    {"StrncpyCountBeyondSource", Op::Strncpy, ""sv, 0, 4, "ab", -1, 10, false, "ab\0"sv, 0, 3, 2, 2,
     2},
    {"StrncpyCountZero", Op::Strncpy, ""sv, 0, 4, "ab", -1, 0, false, "\0"sv, 0, 1, 0, 0, 0},
    {"StrncpySizeZero", Op::Strncpy, ""sv, 0, 0, "abcdef", -1, 3, false, ""sv, 1, 0, 0, kNoEnd, 3},
    {"StrncpyNullSource", Op::Strncpy, ""sv, 0, 8, nullptr, -1, 3, true, ""sv, 2, 0, 0, kNoEnd, 0},
    // The overlap test uses the limited length: 4 apart with 3 wanted is fine.
    {"StrncpyOverlapLimitedApart", Op::Strncpy, "abcdef\0"sv, 4, 8, nullptr, 0, 3, false,
     "abcdabc\0"sv, 0, 4, 3, 3, 3},
    {"StrncpyOverlapLimitedTouching", Op::Strncpy, "abcdef\0"sv, 4, 8, nullptr, 0, 4, true,
     "abcdef\0"sv, 3, 0, 0, kNoEnd, 4},

    // vxc_strcat
    {"StrcatFits", Op::Strcat, "ab\0"sv, 0, 5, "cd", -1, 0, false, "abcd\0"sv, 0, 5, 4, 4, 4},
    {"StrcatCut", Op::Strcat, "ab\0"sv, 0, 4, "cd", -1, 0, false, "abc\0"sv, 1, 2, 3, 3, 4},
    {"StrcatDestFull", Op::Strcat, "ab\0"sv, 0, 3, "cd", -1, 0, false, "ab\0"sv, 1, 0, 2, 2, 4},
    // Size 0: not one byte of the destination may be read, so its string
    // cannot be measured and only the source counts.
    {"StrcatSizeZero", Op::Strcat, "ab\0"sv, 0, 0, "cd", -1, 0, false, "ab\0"sv, 1, 0, 0, kNoEnd,
     2},
    {"StrcatEmptyOntoEmpty", Op::Strcat, "\0"sv, 0, 1, "", -1, 0, false, "\0"sv, 0, 1, 0, 0, 0},
    {"StrcatEmptySourceFits", Op::Strcat, "ab\0"sv, 0, 3, "", -1, 0, false, "ab\0"sv, 0, 3, 2, 2,
     2},
    // No NUL inside the size: the destination counts as full and nothing
    // past the size is read (the bytes behind it are kFill, not a NUL).
    {"StrcatNoTerminatorInsideSize", Op::Strcat, "abcd"sv, 0, 4, "x", -1, 0, false, "abcd"sv, 1, 0,
     3, 3, 5},
    {"StrcatNullSource", Op::Strcat, "ab\0"sv, 0, 8, nullptr, -1, 0, true, "ab\0"sv, 2, 0, 0,
     kNoEnd, 0},
    {"StrcatSourceInsideDest", Op::Strcat, "ab\0#cd\0"sv, 0, 8, nullptr, 4, 0, true, "ab\0#cd\0"sv,
     3, 0, 0, kNoEnd, 4},
    {"StrcatSourceIsDest", Op::Strcat, "ab\0"sv, 0, 8, nullptr, 0, 0, true, "ab\0"sv, 3, 0, 0,
     kNoEnd, 4},
    {"StrcatSourceRunsIntoDest", Op::Strcat, "xyab\0"sv, 2, 8, nullptr, 0, 0, true, "xyab\0"sv, 3,
     0, 0, kNoEnd, 6},
    {"StrcatSourceJustPastDest", Op::Strcat, "ab\0#cd\0"sv, 0, 4, nullptr, 4, 0, false,
     "abc\0cd\0"sv, 1, 2, 3, 3, 4},

    // vxc_memcpy: raw bytes, never terminated, end always NULL.
    {"MemcpyCut", Op::Memcpy, ""sv, 0, 4, "0123456789", -1, 10, false, "0123"sv, 1, 4, 4, kNoEnd,
     10},
    {"MemcpyFits", Op::Memcpy, ""sv, 0, 4, "0123456789", -1, 3, false, "012"sv, 0, 3, 3, kNoEnd, 3},
    {"MemcpyCountZero", Op::Memcpy, ""sv, 0, 4, "0123", -1, 0, false, ""sv, 0, 0, 0, kNoEnd, 0},
    {"MemcpyNullSource", Op::Memcpy, ""sv, 0, 4, nullptr, -1, 5, true, ""sv, 2, 0, 0, kNoEnd, 5},
    // The whole destination size counts, not just the bytes to be copied.
    {"MemcpySourceInsideDestSize", Op::Memcpy, "####wxyz"sv, 0, 8, nullptr, 4, 2, true,
     "####wxyz"sv, 3, 0, 0, kNoEnd, 2},
    {"MemcpySourceAtDestEnd", Op::Memcpy, "####wxyz"sv, 0, 4, nullptr, 4, 2, false, "wx##wxyz"sv, 0,
     2, 2, kNoEnd, 2},
    {"MemcpyDestInsideSource", Op::Memcpy, "wxyz"sv, 2, 4, nullptr, 0, 4, true, "wxyz"sv, 3, 0, 0,
     kNoEnd, 4},
    {"MemcpyDestAtSourceEnd", Op::Memcpy, "wxyz"sv, 2, 2, nullptr, 0, 2, false, "wxwx"sv, 0, 2, 2,
     kNoEnd, 2},
    {"MemcpySameAddressCountZero", Op::Memcpy, "wxyz"sv, 0, 4, nullptr, 0, 0, false, "wxyz"sv, 0, 0,
     0, kNoEnd, 0},
    {"MemcpySameAddress", Op::Memcpy, "wxyz"sv, 0, 4, nullptr, 0, 1, true, "wxyz"sv, 3, 0, 0,
     kNoEnd, 1},

    // vxc_snprintf with "%d" and count as the value.
    {"SnprintfFits", Op::Snprintf, ""sv, 0, 4, nullptr, -1, 678, false, "678\0"sv, 0, 4, 3, 3, 0},
    {"SnprintfCut", Op::Snprintf, ""sv, 0, 3, nullptr, -1, 678, false, "67\0"sv, 1, 3, 2, 2, 0},
    {"SnprintfSizeOne", Op::Snprintf, ""sv, 0, 1, nullptr, -1, 678, false, "\0"sv, 1, 1, 0, 0, 0},
    {"SnprintfSizeZero", Op::Snprintf, "zz"sv, 0, 0, nullptr, -1, 678, false, "zz"sv, 1, 0, 0,
     kNoEnd, 0},
};

// Keeps gtest from dumping the case's bytes.
void PrintTo(const CopyCase& c, std::ostream* os) {
  *os << c.name;
}

// Turns a row into a call of the function it names. The record is the last argument except for
// vxc_snprintf, where it comes before the format.
char* call(const CopyCase& c, char* dst, const char* src, vxc_CopyResult* r) {
  switch (c.op) {
    case Op::Strcpy:
      return vxc_strcpy(dst, c.size, src, r);
    case Op::Strncpy:
      return vxc_strncpy(dst, c.size, src, c.count, r);
    case Op::Strcat:
      return vxc_strcat(dst, c.size, src, r);
    case Op::Memcpy:
      // The cast gives all operations one return type, so the tests can compare the result with a
      // char pointer.
      return static_cast<char*>(vxc_memcpy(dst, c.size, src, c.count, r));
    case Op::Snprintf:
      // The row's source is not used here; count is the number to be formatted.
      return vxc_snprintf(dst, c.size, r, "%d", c.count);
  }
  // Reached only for a value that is none of the enumerators. Without a default label, a compiler
  // can warn when a new one has no case.
  return nullptr;
}

// A record whose every member differs from anything a call may store.
char stale_target;
// A member that a call forgets to set keeps -7 or the address of stale_target, which no
// expectation contains, so the comparison fails. A zeroed record would hide this, since 0 and null
// are common results.
vxc_CopyResult stale_record() {
  return vxc_CopyResult{-7, -7, -7, &stale_target, -7};
}

// Replaces as many characters as it puts in, so the result stays 24 long as long as head fits:
// "abc\0" gives those 4 bytes and 20 fill characters.
std::string expected_buffer(std::string_view head) {
  std::string want(kBufSize, kFill);
  want.replace(0, head.size(), head);
  return want;
}

// Holds the buffer that source and destination share, and runs the row given as the test
// parameter.
class CopyFunctions : public ::testing::TestWithParam<CopyCase> {
 protected:
  // Runs the case on a fresh buffer; returns the pointer the call gave.
  char* run(vxc_CopyResult* r) {
    const CopyCase& c = GetParam();
    // The fill has to come first, since the row's initial bytes are then laid over its start.
    std::memset(buf_, kFill, sizeof buf_);
    std::memcpy(buf_, c.init.data(), c.init.size());
    // With an offset the source lies in the same buffer as the destination, which is how overlaps
    // arise. For "abc" with its NUL, a destination 3 bytes behind the source would overwrite the
    // terminator and is refused; 4 bytes behind it is clear and accepted.
    const char* src = c.src_off >= 0 ? buf_ + c.src_off : c.src;
    return call(c, buf_ + c.dst_off, src, r);
  }
  // Takes the full size and does not stop at a NUL, so bytes after the terminator are compared as
  // well.
  std::string buffer() const { return std::string(buf_, sizeof buf_); }

  char buf_[kBufSize];
};

// Checks the return value, all 24 bytes and each record member. In the row without a NUL inside
// size 4, "abcd" counts as full: nothing is written, length and end are 3, and needed is 4 + 1 =
// 5.
TEST_P(CopyFunctions, StoresAndReportsExactly) {
  const CopyCase& c = GetParam();
  // Filled with stale values first, so refused calls are also shown to set the whole record.
  vxc_CopyResult r = stale_record();
  char* ret = run(&r);
  char* dst = buf_ + c.dst_off;
  EXPECT_EQ(ret, c.refused ? nullptr : dst);
  EXPECT_EQ(buffer(), expected_buffer(c.after));
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.written, c.written);
  EXPECT_EQ(r.length, c.length);
  // The end is relative to the destination, not to the buffer, which matters in rows with a
  // non-zero dst_off.
  EXPECT_EQ(r.end, c.end_off == kNoEnd ? nullptr : dst + c.end_off);
  EXPECT_EQ(r.needed, c.needed);
}

// The record is optional: passing null must change neither the return value nor a single stored
// byte.
TEST_P(CopyFunctions, WithoutRecordStoresTheSameBytes) {
  const CopyCase& c = GetParam();
  char* ret = run(nullptr);
  EXPECT_EQ(ret, c.refused ? nullptr : buf_ + c.dst_off);
  EXPECT_EQ(buffer(), expected_buffer(c.after));
}

// The row name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, CopyFunctions, ::testing::ValuesIn(kCopyCases),
                         [](const auto& p) { return std::string(p.param.name); });

// A plain test that shares the suite name but not the fixture; the parameterized ones are
// registered under the prefix "Cases/". A null destination is refused before the source is
// measured, so needed stays 0 although "abc" has a length. Only memcpy reports 5, the count it was
// given.
TEST(CopyFunctions, NullDestinationIsRefusedByEveryFunction) {
  struct NullCase {
    const char* name;
    Op op;
    int needed;
  };
  const NullCase cases[] = {{"strcpy", Op::Strcpy, 0},
                            {"strncpy", Op::Strncpy, 0},
                            {"strcat", Op::Strcat, 0},
                            {"memcpy", Op::Memcpy, 5},
                            {"snprintf", Op::Snprintf, 0}};
  for (const NullCase& n : cases) {
    SCOPED_TRACE(n.name);
    // Value-initialized, so the members not set below are zero or null; call() reads only op, size
    // and count.
    CopyCase c{};
    c.op = n.op;
    c.size = 8;
    c.count = 5;
    vxc_CopyResult r = stale_record();
    EXPECT_EQ(call(c, nullptr, "abc", &r), nullptr);
    EXPECT_EQ(r.status, VXC_COPY_NULL_ARG);
    EXPECT_EQ(r.written, 0);
    EXPECT_EQ(r.length, 0);
    EXPECT_EQ(r.end, nullptr);
    EXPECT_EQ(r.needed, n.needed);
    // With neither a destination nor a record there is nowhere to report to, and the call must
    // still return null.
    EXPECT_EQ(call(c, nullptr, "abc", nullptr), nullptr);
  }
}

TEST(CopyFunctions, SourceIsReadOnlyUpToItsTerminatorOrCount) {
  // strncpy takes at most count characters; the source need not be
  // terminated beyond them (ASan catches a longer read).
  const char unterminated[3] = {'x', 'y', 'z'};
  // Larger than the source, so the count of 3 is what ends the copy and not the destination size.
  char dst[8];
  vxc_CopyResult r;
  // A fatal check, because the lines below read dst as a string and use the record.
  ASSERT_EQ(vxc_strncpy(dst, sizeof dst, unterminated, 3, &r), dst);
  EXPECT_STREQ(dst, "xyz");
  EXPECT_EQ(r.needed, 3);
}

TEST(CopyFunctions, SnprintfFormatErrorIsReported) {
  // A wide character that the C locale cannot convert makes vsnprintf fail.
  const wchar_t wide[] = {static_cast<wchar_t>(0x20AC), 0};
  char dst[16];
  std::memset(dst, kFill, sizeof dst);
  vxc_CopyResult r = stale_record();
  // A format error is not a refusal: the destination is returned, and only the status tells the
  // caller.
  ASSERT_EQ(vxc_snprintf(dst, sizeof dst, &r, "%ls", wide), dst);
  EXPECT_EQ(r.status, VXC_COPY_FORMAT_ERROR);
  EXPECT_EQ(r.written, 0);
  // The text left behind by a failed conversion is not fixed, so length is checked against what
  // the buffer really holds. strnlen bounds the search, since the fill contains no NUL.
  EXPECT_EQ(r.length, static_cast<int>(strnlen(dst, sizeof dst)));
  EXPECT_EQ(r.end, dst + r.length);
  EXPECT_EQ(r.needed, 0);
}

// Runs one format through four sizes. The text has 15 characters, so size 16 is the smallest that
// fits and 15 loses the last 'f'.
TEST(CopyFunctions, SnprintfFormatsLikeTheSystem) {
  struct FormatCase {
    const char* name;
    int size;
    const char* want;
    int status, written;
  };
  // "%s=%05.1f|%-3c|%x" with "pi", 3.14159, 'q', 255 gives "pi=003.1|q  |ff" (15).
  const FormatCase cases[] = {{"Fits", 32, "pi=003.1|q  |ff", 0, 16},
                              {"Exact", 16, "pi=003.1|q  |ff", 0, 16},
                              {"CutLast", 15, "pi=003.1|q  |f", 1, 15},
                              {"CutMiddle", 6, "pi=00", 1, 6}};
  for (const FormatCase& f : cases) {
    SCOPED_TRACE(f.name);
    char dst[32];
    std::memset(dst, kFill, sizeof dst);
    vxc_CopyResult r;
    ASSERT_EQ(vxc_snprintf(dst, f.size, &r, "%s=%05.1f|%-3c|%x", "pi", 3.14159, 'q', 255), dst);
    EXPECT_STREQ(dst, f.want);
    EXPECT_EQ(r.status, f.status);
    // The terminator is counted here but not in length: the cut to size 6 stores "pi=00" and a
    // NUL, so written is 6 and length 5.
    EXPECT_EQ(r.written, f.written);
    EXPECT_EQ(r.length, static_cast<int>(std::strlen(f.want)));
    EXPECT_EQ(r.end, dst + r.length);
    // Only sizes below 32 have a byte behind them inside dst; for the full size the index would be
    // out of range.
    if (f.size < static_cast<int>(sizeof dst)) {
      EXPECT_EQ(dst[f.size], kFill);
    }
  }
}

// ---- small string functions ----------------------------------------------

TEST(CaseFunctions, ConvertOnlyAsciiLettersInPlace) {
  // Each row gives the input and both results, so one input tests both directions.
  struct CaseCase {
    const char* name;
    const char* in;
    const char* upper;
    const char* lower;
  };
  // '@', '[', '`' and '{' are the direct neighbours of the two letter ranges, which catches a
  // bound that is off by one. Bytes from 0x80 up must pass through unchanged.
  const CaseCase cases[] = {
      {"Mixed", "Mixed-Case 12", "MIXED-CASE 12", "mixed-case 12"},
      {"Empty", "", "", ""},
      {"HighBytes", "a\xE9Z\x80\xFFq", "A\xE9Z\x80\xFFQ", "a\xE9z\x80\xFFq"},
      {"Edges", "@AZ[`az{", "@AZ[`AZ{", "@az[`az{"},
  };
  for (const CaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Separate copies, because the functions change the text in place and a literal must not be
    // written to.
    std::string up = c.in;
    std::string low = c.in;
    EXPECT_EQ(vxc_upcase(up.data()), up.data());
    EXPECT_EQ(vxc_locase(low.data()), low.data());
    EXPECT_EQ(up, c.upper);
    EXPECT_EQ(low, c.lower);
  }
}

// Goes through the whole byte range, so no value outside the letters can change unnoticed.
TEST(CaseFunctions, EveryByteValue) {
  std::string all;
  // Starts at 1 because a NUL would end the text; byte b is therefore at index b - 1 in the checks
  // below.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string up = all;
  std::string low = all;
  vxc_upcase(up.data());
  vxc_locase(low.data());
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE(b);
    bool is_lower = b >= 'a' && b <= 'z';
    bool is_upper = b >= 'A' && b <= 'Z';
    // 'a' - 'A' is 32, so 97 becomes 65. The cast keeps bytes above 127 from comparing as negative
    // numbers where char is signed.
    EXPECT_EQ(static_cast<unsigned char>(up[b - 1]), is_lower ? b - ('a' - 'A') : b);
    EXPECT_EQ(static_cast<unsigned char>(low[b - 1]), is_upper ? b + ('a' - 'A') : b);
  }
}

// Signs, blanks, points and hex prefixes make the result 0, and so do an empty string and a null
// pointer. '/' and ':' lie directly below '0' and above '9'.
TEST(StrIsAllDigits, AcceptsOnlyNonEmptyDecimalDigits) {
  struct DigitsCase {
    const char* in;
    int want;
  };
  const DigitsCase cases[] = {{"0123", 1}, {"9", 1},   {"", 0},      {nullptr, 0},
                              {"12a", 0},  {"+12", 0}, {" 12", 0},   {"12 ", 0},
                              {"-1", 0},   {"1.5", 0}, {"\xB2", 0},  {"0x1F", 0},
                              {"/", 0},    {":", 0},   {"00000", 1}, {"1\xD9\xA3", 0}};
  for (const DigitsCase& c : cases) {
    // The null row needs a text of its own for the message, as it has no string to show.
    SCOPED_TRACE(c.in == nullptr ? "(null)" : c.in);
    EXPECT_EQ(vxc_strIsAllDigits(c.in), c.want);
  }
}

// The position in the text decides, not the order of the set: in "abc" with the set "ca", the 'c'
// at offset 2 wins. In "a.b/c.d" with "/." it is the second point, at offset 5.
TEST(StrRpbrk, FindsLastCharacterFromSet) {
  struct RpbrkCase {
    const char* text;
    const char* set;
    int want;  // offset into text, -1 for null
  };
  const RpbrkCase cases[] = {{"a/b/c", "/", 3}, {"a/b/c", "xyz", -1}, {"a/b/c", "", -1},
                             {"abc", "ca", 2},  {"abc", "a", 0},      {"", "abc", -1},
                             {"", "", -1},      {"a.b/c.d", "/.", 5}, {"x\xE9y", "\xE9", 1},
                             {"aaa", "a", 2}};
  for (const RpbrkCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in set " + c.set);
    const char* got = vxc_strrpbrk(c.text, c.set);
    // Compares addresses, so the result must point into the text that was passed in. No match, an
    // empty set and an empty text all give null.
    EXPECT_EQ(got, c.want < 0 ? nullptr : c.text + c.want);
  }
}

TEST(StrError, CopiesOrCutsTheSystemText) {
  // Copied at once, since a later strerror call may overwrite the text it returned.
  const std::string system_text = std::strerror(ENOENT);
  // The cut below keeps 4 characters, so a system text of 4 or fewer would not be cut at all.
  ASSERT_GT(system_text.size(), 4u);
  char big[256];
  EXPECT_EQ(vxc_strerror(ENOENT, big, sizeof big), big);
  EXPECT_EQ(std::string(big), system_text);

  char small[8];
  std::memset(small, kFill, sizeof small);
  // Size 5 leaves room for 4 characters and the NUL; the byte at index 5 is the first one that
  // must stay untouched.
  EXPECT_EQ(vxc_strerror(ENOENT, small, 5), small);
  EXPECT_EQ(std::string(small), system_text.substr(0, 4));
  EXPECT_EQ(small[5], kFill);

  // With a size of 1 only the terminator fits, and the second byte shows that nothing more is
  // written.
  char one[2] = {kFill, kFill};
  EXPECT_EQ(vxc_strerror(ENOENT, one, 1), one);
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(one[1], kFill);

  EXPECT_EQ(vxc_strerror(ENOENT, nullptr, 16), nullptr);
}

TEST(StrError, UnknownNumberGivesATerminatedText) {
  // An unknown number still has a system text, so the expected value is taken from there and not
  // spelled out.
  const std::string system_text = std::strerror(123456);
  char big[256];
  EXPECT_EQ(vxc_strerror(123456, big, sizeof big), big);
  EXPECT_EQ(std::string(big), system_text);
  char small[6];
  std::memset(small, kFill, sizeof small);
  // An unknown number is cut by the same rule as a known one: 4 characters and the terminator.
  EXPECT_EQ(vxc_strerror(123456, small, 5), small);
  EXPECT_EQ(std::string(small), system_text.substr(0, 4));
}

}  // namespace
