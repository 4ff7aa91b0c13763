// Bounded copying and formatting, and small string functions.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vxc.h"
#include "internal.h"

namespace {

// Stores text or bytes in a caller's buffer of a stated size, cuts what does not fit, and fills an
// optional record with the outcome. The copying calls test for null pointers, then overlap, then
// room: a refusal returns null and leaves the buffer alone, while a cut still returns the buffer.
// In the record, length leaves out the terminator and needed is the full length wanted, so a
// caller can compare the two after a cut. Case conversion works in place through lookup tables,
// and error texts are built on the same bounded functions.
void set_result(vxc_CopyResult* result, int status, int written, int length, char* end,
                int needed) noexcept {
  if (result == nullptr) return;
  result->status = status;
  result->written = written;
  result->length = length;
  result->end = end;
  result->needed = needed;
}

// True when the n + 1 bytes from a and the n + 1 bytes from b share an
// address. Addresses are compared as integers: the two buffers need not
// belong to one object.
bool spans_overlap(const void* a, const void* b, std::size_t n) noexcept {
  auto x = reinterpret_cast<std::uintptr_t>(a);
  auto y = reinterpret_cast<std::uintptr_t>(b);
  // The smaller address is subtracted from the larger, so the unsigned distance can't wrap. With n
  // = 3, addresses 100 and 103 share byte 103; 100 and 104 share nothing.
  return (x > y ? x - y : y - x) <= n;
}

// Common tail of vxc_strcpy and vxc_strncpy: n characters of src wanted.
char* copy_counted(char* dst, int dst_size, const char* src, int n,
                   vxc_CopyResult* result) noexcept {
  if (spans_overlap(dst, src, static_cast<std::size_t>(n))) {
    set_result(result, VXC_COPY_OVERLAP, 0, 0, nullptr, n);
    return nullptr;
  }
  // Strictly greater, because the terminator needs a byte beyond the n characters.
  if (dst_size > n) {
    std::memcpy(dst, src, static_cast<std::size_t>(n));
    dst[n] = '\0';
    set_result(result, VXC_COPY_OK, n + 1, n, dst + n, n);
    return dst;
  }
  if (dst_size <= 0) {
    set_result(result, VXC_COPY_TRUNCATED, 0, 0, nullptr, n);
    return dst;
  }
  // Keeps one byte for the terminator: size 4 and n = 6 store 3 characters and a NUL, giving
  // written 4, length 3, needed 6.
  std::memcpy(dst, src, static_cast<std::size_t>(dst_size - 1));
  dst[dst_size - 1] = '\0';
  set_result(result, VXC_COPY_TRUNCATED, dst_size, dst_size - 1, dst + dst_size - 1, n);
  return dst;
}

// Saturates instead of wrapping negative. No int size exceeds INT32_MAX, so a saturated length
// can't pass the "fits" tests and ends up as a cut.
int clamp_length(std::size_t len) noexcept {
  return len > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(len);
}

}  // namespace

extern "C" char* vxc_strcpy(char* dst, int dst_size, const char* src,
                            vxc_CopyResult* result) noexcept {
  if (dst == nullptr || src == nullptr) {
    set_result(result, VXC_COPY_NULL_ARG, 0, 0, nullptr, 0);
    return nullptr;
  }
  return copy_counted(dst, dst_size, src, clamp_length(std::strlen(src)), result);
}

extern "C" char* vxc_strncpy(char* dst, int dst_size, const char* src, int count,
                             vxc_CopyResult* result) noexcept {
  if (dst == nullptr || src == nullptr) {
    set_result(result, VXC_COPY_NULL_ARG, 0, 0, nullptr, 0);
    return nullptr;
  }
  // A zero or negative count copies an empty text. The bounded measurement below also lets src
  // lack a NUL within its first count characters.
  std::size_t limit = count > 0 ? static_cast<std::size_t>(count) : 0;
  return copy_counted(dst, dst_size, src, clamp_length(strnlen(src, limit)), result);
}

extern "C" char* vxc_strcat(char* dst, int dst_size, const char* src,
                            vxc_CopyResult* result) noexcept {
  if (dst == nullptr || src == nullptr) {
    set_result(result, VXC_COPY_NULL_ARG, 0, 0, nullptr, 0);
    return nullptr;
  }
  // The destination is measured only inside its size: no NUL there means
  // the buffer is full.
  std::size_t size = dst_size > 0 ? static_cast<std::size_t>(dst_size) : 0;
  int d = clamp_length(strnlen(dst, size));
  int s = clamp_length(std::strlen(src));
  // The sum is tested by subtraction, since d + s could overflow int.
  int total = s > INT32_MAX - d ? INT32_MAX : d + s;
  // A source inside the buffer, or one that runs into it from below (it
  // then ends on the destination's own terminator), would be read while
  // the append overwrites it.
  auto first = reinterpret_cast<std::uintptr_t>(dst);
  auto from = reinterpret_cast<std::uintptr_t>(src);
  // The whole destination size counts here, not just the part the result would fill.
  if (from < first + size && first <= from + static_cast<std::uintptr_t>(s)) {
    set_result(result, VXC_COPY_OVERLAP, 0, 0, nullptr, total);
    return nullptr;
  }
  if (dst_size > total) {
    std::memcpy(dst + d, src, static_cast<std::size_t>(s) + 1);
    set_result(result, VXC_COPY_OK, total + 1, total, dst + total, total);
    return dst;
  }
  if (dst_size <= 0) {
    set_result(result, VXC_COPY_TRUNCATED, 0, 0, nullptr, total);
    return dst;
  }
  // The existing text leaves no room for another character, so nothing is stored. Past this point
  // dst_size - d - 1 is at least 1.
  if (dst_size <= d + 1) {
    set_result(result, VXC_COPY_TRUNCATED, 0, dst_size - 1, dst + dst_size - 1, total);
    return dst;
  }
  // Size 8 holding 5 characters, with 6 to append: 2 are copied, the NUL goes to index 7, and
  // needed is 11.
  std::memcpy(dst + d, src, static_cast<std::size_t>(dst_size - d - 1));
  dst[dst_size - 1] = '\0';
  set_result(result, VXC_COPY_TRUNCATED, dst_size - d, dst_size - 1, dst + dst_size - 1, total);
  return dst;
}

extern "C" void* vxc_memcpy(void* dst, int dst_size, const void* src, int count,
                            vxc_CopyResult* result) noexcept {
  if (dst == nullptr || src == nullptr) {
    set_result(result, VXC_COPY_NULL_ARG, 0, 0, nullptr, count);
    return nullptr;
  }
  auto d = reinterpret_cast<std::uintptr_t>(dst);
  auto s = reinterpret_cast<std::uintptr_t>(src);
  auto size = static_cast<std::uintptr_t>(dst_size > 0 ? dst_size : 0);
  auto n = static_cast<std::uintptr_t>(count > 0 ? count : 0);
  // A source starting anywhere inside the destination is refused, even beyond the bytes to be
  // copied: size 16, count 4 and src = dst + 8 is an overlap. Equal pointers are refused only when
  // count is positive.
  if ((s > d && s < d + size) || (d >= s && d < s + n)) {
    set_result(result, VXC_COPY_OVERLAP, 0, 0, nullptr, count);
    return nullptr;
  }
  // Raw bytes get no terminator, so an exact fit is complete, and the record's end stays null.
  if (n <= size) {
    std::memcpy(dst, src, n);
    set_result(result, VXC_COPY_OK, static_cast<int>(n), static_cast<int>(n), nullptr, count);
    return dst;
  }
  std::memcpy(dst, src, size);
  set_result(result, VXC_COPY_TRUNCATED, static_cast<int>(size), static_cast<int>(size), nullptr,
             count);
  return dst;
}

extern "C" char* vxc_vsnprintf(char* dst, int dst_size, vxc_CopyResult* result, const char* format,
                               va_list ap) noexcept {
  if (dst == nullptr) {
    set_result(result, VXC_COPY_NULL_ARG, 0, 0, nullptr, 0);
    return nullptr;
  }
  // With no room at all nothing is stored, not even the first NUL.
  if (dst_size <= 0) {
    set_result(result, VXC_COPY_TRUNCATED, 0, 0, nullptr, 0);
    return dst;
  }
  // Gives the later strnlen a defined text to measure if formatting fails before storing anything.
  dst[0] = '\0';
  int r = std::vsnprintf(dst, static_cast<std::size_t>(dst_size), format, ap);
  if (result == nullptr) return dst;
  int status = VXC_COPY_OK;
  int written = 0;
  // r excludes the NUL: with size 8, r = 7 fits and writes 8 bytes, while r = 8 is cut.
  if (r < 0) {
    status = VXC_COPY_FORMAT_ERROR;
  } else if (r < dst_size) {
    written = r + 1;
  } else {
    status = VXC_COPY_TRUNCATED;
    written = dst_size;
  }
  // Measured from the buffer because r may be negative or larger than what was stored. The
  // record's needed is 0 here, even after a cut.
  int length = clamp_length(strnlen(dst, static_cast<std::size_t>(dst_size)));
  set_result(result, status, written, length, dst + length, 0);
  return dst;
}

extern "C" char* vxc_snprintf(char* dst, int dst_size, vxc_CopyResult* result, const char* format,
                              ...) noexcept {
  va_list ap;
  va_start(ap, format);
  char* out = vxc_vsnprintf(dst, dst_size, result, format, ap);
  va_end(ap);
  return out;
}

// The signed cast keeps the index within 0..255 whether or not plain char is signed: 'A' (65)
// reads entry 193 and gives 'a'. Bytes outside ASCII map to themselves.
extern "C" char* vxc_locase(char* text) noexcept {
  for (char* p = text; *p != '\0'; ++p)
    *p = static_cast<char>(vxc_tolowerAsciiTab[static_cast<signed char>(*p) + 128]);
  return text;
}

extern "C" char* vxc_upcase(char* text) noexcept {
  for (char* p = text; *p != '\0'; ++p)
    *p = static_cast<char>(vxc_toupperAsciiTab[static_cast<signed char>(*p) + 128]);
  return text;
}

// Null and empty text count as no digits, and a sign or blank fails too: "-5" gives 0.
extern "C" int vxc_strIsAllDigits(const char* text) noexcept {
  if (text == nullptr || *text == '\0') return 0;
  for (; *text != '\0'; ++text)
    if (*text < '0' || *text > '9') return 0;
  return 1;
}

extern "C" const char* vxc_strrpbrk(const char* text, const char* set) noexcept {
  if (*text == '\0' || *set == '\0') return nullptr;
  // p is compared before it is decremented, so the scan starts at the last character and still
  // reaches the first. The terminator is never looked up, which matters because strchr would find
  // it in any set.
  for (const char* p = text + std::strlen(text); p-- != text;)
    if (std::strchr(set, *p) != nullptr) return p;
  return nullptr;
}

namespace {
// strerror_r comes in two forms; overloads pick whichever the C library has.
[[maybe_unused]] const char* error_text(int rc, const char* buf) noexcept {
  return rc == 0 ? buf : nullptr;
}
// Serves the form returning a pointer, which may lie outside the buffer.
[[maybe_unused]] const char* error_text(const char* text, const char*) noexcept {
  return text;
}
}  // namespace

extern "C" char* vxc_strerror(int errnum, char* dst, int dst_size) noexcept {
  if (dst == nullptr) return nullptr;
  if (dst_size <= 0) return dst;
  dst[0] = '\0';
  // A message already in dst must not be copied again, since vxc_strcpy would refuse it as an
  // overlap.
  const char* text = error_text(strerror_r(errnum, dst, static_cast<std::size_t>(dst_size)), dst);
  if (text == nullptr)
    vxc_snprintf(dst, dst_size, nullptr, "error %d", errnum);
  else if (text != dst)
    vxc_strcpy(dst, dst_size, text, nullptr);
  return dst;
}
