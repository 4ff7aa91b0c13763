// Character tables over their whole range -128..255, checked against rules
// written here from the character sets themselves.
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstring>

#include "vxc.h"

namespace {

// Computes the expected entry of each character table from plain ASCII strings and compares it
// with the tables that vxc.h declares. The want_ functions first settle what a value from -128 to
// 255 means, then look it up in these strings, so the expectations do not depend on the tables
// under test. Every table is indexed by value + 128, so -128 is entry 0 and 255 is entry 383.
// Further tests compare the class bits with the C library, the signed with the unsigned index, and
// a few entries with literal values.
constexpr const char* kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr const char* kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr const char* kDigits = "0123456789";
constexpr const char* kHex = "0123456789abcdefABCDEF";
constexpr const char* kPunct = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
constexpr const char* kSpace = " \t\n\v\f\r";

// Position of byte value c in set, or -1.
int position_in(const char* set, int c) {
  // strchr also matches the terminating NUL, so without this check 0 would count as a member of
  // every set.
  if (c <= 0 || c > 127) return -1;
  const char* p = std::strchr(set, c);
  return p == nullptr ? -1 : static_cast<int>(p - set);
}
bool in_set(const char* set, int c) {
  return position_in(set, c) >= 0;
}

// The unsigned byte a signed char value stands for; EOF stays -1.
int byte_of(int v) {
  // -128 becomes 128 and -2 becomes 254. -1 could also be byte 255 and is taken as EOF.
  return v < -1 ? v + 256 : v;
}

int want_upper(int v) {
  int c = byte_of(v);
  int i = position_in(kLower, c);
  // kLower and kUpper must keep the same order, as the position links them: 'q' is at 16, and
  // kUpper[16] is 'Q'.
  return i >= 0 ? kUpper[i] : c;
}

int want_lower(int v) {
  int c = byte_of(v);
  int i = position_in(kUpper, c);
  return i >= 0 ? kLower[i] : c;
}

unsigned want_classes(int v) {
  // EOF and bytes above 127 belong to no class.
  if (v < 0 || v > 127) return 0;
  unsigned bits = 0;
  if (v <= 31 || v == 127) bits |= 0x01;
  if (v >= ' ' && v <= '~') bits |= 0x02;
  if (in_set(kSpace, v)) bits |= 0x04;
  if (in_set(kDigits, v)) bits |= 0x08;
  // Classes overlap: '7' gets 0x02, 0x08 and 0x10, together 0x1A.
  if (in_set(kHex, v)) bits |= 0x10;
  if (in_set(kUpper, v)) bits |= 0x20;
  if (in_set(kLower, v)) bits |= 0x40;
  if (in_set(kPunct, v)) bits |= 0x80;
  return bits;
}

TEST(CharTables, EveryValueFromMinus128To255) {
  for (int v = -128; v <= 255; ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(vxc_toupperAsciiTab[v + 128], want_upper(v));
    EXPECT_EQ(vxc_tolowerAsciiTab[v + 128], want_lower(v));
    EXPECT_EQ(vxc_ctypeAsciiTab[v + 128], want_classes(v));
  }
}

// Each named class bit answers as the C library's classification does in the
// "C" locale, for every ASCII value, and the bits keep their fixed values.
TEST(CharTables, NamedClassBitsMatchTheCLocale) {
  struct Bit {
    const char* name;
    unsigned bit;
    unsigned value;
    int (*is)(int);
  };
  const Bit bits[] = {
      {"CNTRL", VXC_CTYPE_CNTRL, 0x01, std::iscntrl},
      {"PRINT", VXC_CTYPE_PRINT, 0x02, std::isprint},
      {"SPACE", VXC_CTYPE_SPACE, 0x04, std::isspace},
      {"DIGIT", VXC_CTYPE_DIGIT, 0x08, std::isdigit},
      {"XDIGIT", VXC_CTYPE_XDIGIT, 0x10, std::isxdigit},
      {"UPPER", VXC_CTYPE_UPPER, 0x20, std::isupper},
      {"LOWER", VXC_CTYPE_LOWER, 0x40, std::islower},
      {"PUNCT", VXC_CTYPE_PUNCT, 0x80, std::ispunct},
  };
  // A null locale only queries the setting. The is functions follow the locale, so another one
  // would make the comparison meaningless.
  ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
  for (const Bit& b : bits) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(b.bit, b.value);
    for (int c = 0; c <= 127; ++c) {
      SCOPED_TRACE(c);
      // The is functions may return any non-zero value for true, so both sides are reduced to a
      // bool.
      EXPECT_EQ((vxc_ctypeAsciiTab[c + 128] & b.bit) != 0, b.is(c) != 0);
    }
  }
}

TEST(CharTables, SignedAndUnsignedIndexAgreeExceptForEof) {
  for (int b = 128; b <= 255; ++b) {
    SCOPED_TRACE(b);
    int as_signed = static_cast<signed char>(b);
    if (as_signed == -1) continue;  // EOF has its own entry
    EXPECT_EQ(vxc_toupperAsciiTab[as_signed + 128], vxc_toupperAsciiTab[b + 128]);
    EXPECT_EQ(vxc_tolowerAsciiTab[as_signed + 128], vxc_tolowerAsciiTab[b + 128]);
  }
  EXPECT_EQ(vxc_toupperAsciiTab[-1 + 128], -1);
  EXPECT_EQ(vxc_tolowerAsciiTab[-1 + 128], -1);
  // Holding both -1 and 255 takes an element type wider than a byte.
  EXPECT_EQ(vxc_toupperAsciiTab[255 + 128], 255);
}

TEST(CharTables, KnownEntries) {
  struct Entry {
    const char* name;
    const unsigned char* table;
    int value;
    int want;
  };
  const Entry cases[] = {
      {"digit", vxc_ctypeAsciiTab, '7', 0x1A},    {"hex lower", vxc_ctypeAsciiTab, 'e', 0x52},
      {"newline", vxc_ctypeAsciiTab, '\n', 0x05}, {"high byte", vxc_ctypeAsciiTab, 200, 0},
      {"space", vxc_ctypeAsciiTab, ' ', 0x06},    {"punct", vxc_ctypeAsciiTab, '_', 0x82},
      {"upper G", vxc_ctypeAsciiTab, 'G', 0x22},  {"upper F", vxc_ctypeAsciiTab, 'F', 0x32},
      {"lower z", vxc_ctypeAsciiTab, 'z', 0x42},  {"delete", vxc_ctypeAsciiTab, 127, 0x01},
      {"nul", vxc_ctypeAsciiTab, 0, 0x01},        {"eof", vxc_ctypeAsciiTab, -1, 0},
  };
  for (const Entry& e : cases) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.table[e.value + 128], e.want);
  }
  EXPECT_EQ(vxc_toupperAsciiTab['q' + 128], 'Q');
  EXPECT_EQ(vxc_toupperAsciiTab[-3 + 128], 253);
  EXPECT_EQ(vxc_tolowerAsciiTab[-128 + 128], 128);
}

}  // namespace
