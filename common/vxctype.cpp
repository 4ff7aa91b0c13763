// Character tables covering -128..255; the entry for value v is at v + 128.
#include "vxc.h"
#include "internal.h"

namespace {

// Negative values other than EOF stand for the unsigned value of the same
// byte; EOF stays EOF.
constexpr int byte_value(int v) {
  return v < -1 ? v + 256 : v;
}

constexpr int upper_of(int v) {
  int c = byte_value(v);
  return c >= 'a' && c <= 'z' ? c - 32 : c;
}

constexpr int lower_of(int v) {
  int c = byte_value(v);
  return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

// Only ASCII is classified; every other value, EOF included, has no class.
constexpr unsigned char classes_of(int v) {
  if (v < 0 || v > 127) return 0;
  bool digit = v >= '0' && v <= '9';
  bool upper = v >= 'A' && v <= 'Z';
  bool lower = v >= 'a' && v <= 'z';
  bool hex_letter = (v >= 'A' && v <= 'F') || (v >= 'a' && v <= 'f');
  int bits = 0;
  if (v < 32 || v == 127) bits |= VXC_CTYPE_CNTRL;
  if (v >= 32 && v <= 126) bits |= VXC_CTYPE_PRINT;
  if ((v >= 9 && v <= 13) || v == ' ') bits |= VXC_CTYPE_SPACE;
  if (digit) bits |= VXC_CTYPE_DIGIT;
  if (digit || hex_letter) bits |= VXC_CTYPE_XDIGIT;
  if (upper) bits |= VXC_CTYPE_UPPER;
  if (lower) bits |= VXC_CTYPE_LOWER;
  if (v > ' ' && v < 127 && !digit && !upper && !lower) bits |= VXC_CTYPE_PUNCT;
  return static_cast<unsigned char>(bits);
}

}  // namespace

// ENTRY(v) is expanded for v = -128 .. 255 in order.
#define VXC_T4(b) ENTRY(b), ENTRY((b) + 1), ENTRY((b) + 2), ENTRY((b) + 3)
#define VXC_T16(b) VXC_T4(b), VXC_T4((b) + 4), VXC_T4((b) + 8), VXC_T4((b) + 12)
#define VXC_T64(b) VXC_T16(b), VXC_T16((b) + 16), VXC_T16((b) + 32), VXC_T16((b) + 48)
#define VXC_TABLE VXC_T64(-128), VXC_T64(-64), VXC_T64(0), VXC_T64(64), VXC_T64(128), VXC_T64(192)

#define ENTRY(v) upper_of(v)
extern "C" const int vxc_toupperAsciiTab[384] = {VXC_TABLE};
#undef ENTRY

#define ENTRY(v) lower_of(v)
extern "C" const int vxc_tolowerAsciiTab[384] = {VXC_TABLE};
#undef ENTRY

#define ENTRY(v) classes_of(v)
extern "C" const unsigned char vxc_ctypeAsciiTab[384] = {VXC_TABLE};
#undef ENTRY
