// Option library: reading and storing the numbers of every numeric kind,
// and the messages for a refused number.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "vxc.h"
#include "getoptions_impl.h"
#include "internal.h"

namespace vxc {

namespace {

// Skips the same leading white space as strtoul, so "  -5" is seen as negative. The cast keeps
// bytes above 127 valid for isspace.
bool has_minus_sign(const char* text) noexcept {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  return *text == '-';
}

}  // namespace

// The strto functions leave end at the first unread character, and the check is derived from that
// position and from errno. The value may be filled in even when the check is not kOk, so callers
// must test the check first.
Number read_number(OptionKind kind, const char* text, RangeRule rule) noexcept {
  Number r;
  char* end = nullptr;
  bool outside = false;  // beyond a range narrower than the conversion's
  errno = 0;
  switch (kind) {
    case OptionKind::kInt: {
      // Base 0 lets the prefix choose the base: "0x1F" is 31 and "010" is 8. Where long has 64
      // bits, 3000000000 converts without a range error, so the 32-bit limits are tested
      // separately.
      long v = std::strtol(text, &end, 0);
      outside = v < INT32_MIN || v > INT32_MAX;
      r.value.i = static_cast<int>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
      break;
    }
    case OptionKind::kLong:
      r.value.l = std::strtol(text, &end, 0);
      break;
    case OptionKind::kUnsigned: {
      // The magnitude must fit 32 bits; a minus sign negates modulo 2^32.
      unsigned long v = std::strtoul(text, &end, 0);
      bool neg = has_minus_sign(text);
      // strtoul negates modulo the width of unsigned long, and negating again recovers the
      // magnitude. For "-5" the magnitude is 5 and the stored value is 4294967291.
      unsigned long mag = neg ? 0UL - v : v;
      outside = mag > UINT32_MAX;
      auto u = static_cast<std::uint32_t>(std::min<unsigned long>(mag, UINT32_MAX));
      r.value.u = neg ? 0U - u : u;
      break;
    }
    case OptionKind::kUnsignedLong:
      r.value.p = std::strtoul(text, &end, 0);
      break;
    case OptionKind::kLongLong:
      r.value.n = std::strtoll(text, &end, 0);
      break;
    case OptionKind::kUnsignedLongLong:
      r.value.x = std::strtoull(text, &end, 0);
      break;
    default:  // kDouble
      r.value.d = std::strtod(text, &end);
      break;
  }
  // errno was cleared above, so only a range error of this text counts.
  outside = outside || errno == ERANGE;
  // Range is tested first, so "99999999999x" read as kInt is out of range rather than trailing
  // garbage. Under kClamp the range result is passed over and the text must still be one whole
  // number. Empty text leaves end at the start and is kBad.
  if (outside && rule == RangeRule::kRefuse)
    r.check = NumberCheck::kOutOfRange;
  else if (end == text)
    r.check = NumberCheck::kBad;
  else if (*end != '\0')
    r.check = NumberCheck::kTrailing;
  else
    r.check = NumberCheck::kOk;
  return r;
}

// The target must point at the type that belongs to the kind, since the cast cannot be checked.
void store_number(OptionKind kind, void* target, const NumericValue& v) noexcept {
  if (target == nullptr) return;
  switch (kind) {
    case OptionKind::kInt:
      *static_cast<int*>(target) = v.i;
      break;
    case OptionKind::kLong:
      *static_cast<long*>(target) = v.l;
      break;
    case OptionKind::kUnsigned:
      *static_cast<unsigned*>(target) = v.u;
      break;
    case OptionKind::kUnsignedLong:
      *static_cast<unsigned long*>(target) = v.p;
      break;
    case OptionKind::kLongLong:
      *static_cast<long long*>(target) = v.n;
      break;
    case OptionKind::kUnsignedLongLong:
      *static_cast<unsigned long long*>(target) = v.x;
      break;
    default:  // kDouble
      *static_cast<double*>(target) = v.d;
      break;
  }
}

// Nothing is stored unless every check passes. A null target still has its text checked, so a bad
// number is refused even when the caller wants no value.
int store_number_arg(option_list* list, OptionKind kind, void* target, const char* optname,
                     const char* text) noexcept {
  Number n = read_number(kind, text, RangeRule::kRefuse);
  switch (n.check) {
    case NumberCheck::kOutOfRange:
      return opt_error(list, "%s: option %s: numeric argument '%s' out of range\n", list->cmdname,
                       optname, text);
    case NumberCheck::kBad:
      return opt_error(list, "%s: option %s: bad numeric argument '%s'\n", list->cmdname, optname,
                       text);
    case NumberCheck::kTrailing:
      return opt_error(list, "%s: option %s: trailing garbage in numeric argument '%s'\n",
                       list->cmdname, optname, text);
    case NumberCheck::kOk:
      break;
  }
  store_number(kind, target, n.value);
  return 1;
}

// Stays silent because the word may yet match in another way. Clamping turns 3000000000 into
// 2147483647 for kInt; empty text gives 0.
int store_number_word(OptionKind kind, void* target, const char* text) noexcept {
  Number n = read_number(kind, text, RangeRule::kClamp);
  if (n.check != NumberCheck::kOk) return 0;
  store_number(kind, target, n.value);
  return 1;
}

}  // namespace vxc
