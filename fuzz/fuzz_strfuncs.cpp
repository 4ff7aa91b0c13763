// Bounded copy and format functions against a reference model.
//
// Input: op byte, destination size, destination offset, source offset,
// count, then text. Destination and source share one arena, so the offsets
// choose overlaps; the bytes around the destination act as guard bytes.
// Every call runs twice, with and without a result record: both runs must
// store the same bytes and return the same pointer.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "vxc.h"

namespace {

enum Op { kStrcpy, kStrncpy, kStrcat, kMemcpy, kSnprintf, kStrerror, kOpCount };

constexpr int kMaxArgs = 8;
constexpr char kFiller = '~';

struct Case {
  int op = 0;
  bool null_dst = false;
  bool null_src = false;
  int size = 0;
  int dst_off = 0;
  int src_off = 0;
  int count = 0;
  std::string_view dst_text;  // strcat: the string already in the destination
  std::string_view src_text;  // copy source, or the format for snprintf
  std::vector<std::string> args;
};

// What the model expects of one call.
struct Expect {
  std::vector<char> arena;            // every byte after the call
  std::optional<std::ptrdiff_t> ret;  // offset of the returned pointer; none = NULL
  std::optional<vxc_CopyResult> rec;  // none: outside the contract, record unchecked
  bool check_arena = true;            // false: only bytes outside the destination checked
  std::optional<int> alt_needed;      // a second value accepted for rec->needed
};

// The format is the input's text with every conversion but %s and %% turned
// into a literal percent sign, at most kMaxArgs of them, widths bounded.
std::string sanitize_format(std::string_view text) {
  std::string out;
  int conversions = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') break;
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    std::size_t j = i + 1;
    while (j < text.size() && std::strchr("-+ #0", text[j]) != nullptr && text[j] != '\0') ++j;
    for (int d = 0; d < 3 && j < text.size() && text[j] >= '0' && text[j] <= '9'; ++d) ++j;
    if (j < text.size() && text[j] == '.') {
      ++j;
      for (int d = 0; d < 3 && j < text.size() && text[j] >= '0' && text[j] <= '9'; ++d) ++j;
    }
    if (j < text.size() && text[j] == 's' && conversions < kMaxArgs) {
      out.append(text.substr(i, j - i + 1));
      ++conversions;
      i = j;
    } else if (j == i + 1 && j < text.size() && text[j] == '%') {
      out += "%%";
      i = j;
    } else {
      out += "%%";
    }
  }
  return out;
}

Case read_case(fuzz::Input& in) {
  Case c;
  unsigned head = in.byte();
  c.op = static_cast<int>(head % kOpCount);
  c.null_dst = (head & 0x40u) != 0 && (head & 0x80u) != 0;
  c.null_src = (head & 0x40u) == 0 && (head & 0x80u) != 0;
  unsigned size = in.byte();
  c.size = size == 255 ? -1 : static_cast<int>(size);
  c.dst_off = static_cast<int>(in.byte());
  c.src_off = static_cast<int>(in.byte());
  c.count = static_cast<int>(in.byte());
  if (c.op == kStrcat) c.dst_text = in.field('|');
  if (c.op == kSnprintf) {
    c.src_text = in.field('|');
    while (!in.empty() && c.args.size() < kMaxArgs) {
      std::string_view a = in.field('|');
      c.args.emplace_back(a.substr(0, a.find('\0')));
    }
  } else {
    c.src_text = in.rest();
  }
  return c;
}

// Lays out the arena: filler, the destination's string, the source, and a
// final NUL so that no string runs off the end.
std::vector<char> build_arena(const Case& c) {
  std::size_t len = static_cast<std::size_t>(c.dst_off) +
                    static_cast<std::size_t>(c.size > 0 ? c.size : 0) + c.dst_text.size() + 1;
  std::size_t src_need = static_cast<std::size_t>(c.src_off) + c.src_text.size() + 1;
  if (c.op == kMemcpy) src_need = std::max(src_need, static_cast<std::size_t>(c.src_off + c.count));
  len = std::max(len, src_need) + 1;
  std::vector<char> arena(len, kFiller);
  if (!c.dst_text.empty())
    std::memcpy(arena.data() + c.dst_off, c.dst_text.data(), c.dst_text.size());
  arena[static_cast<std::size_t>(c.dst_off) + c.dst_text.size()] = '\0';
  if (c.op != kSnprintf) {
    if (!c.src_text.empty())
      std::memcpy(arena.data() + c.src_off, c.src_text.data(), c.src_text.size());
    if (c.op != kMemcpy) arena[static_cast<std::size_t>(c.src_off) + c.src_text.size()] = '\0';
  }
  arena.back() = '\0';
  return arena;
}

vxc_CopyResult rec(int status, int written, int length, char* end, int needed) {
  return vxc_CopyResult{status, written, length, end, needed};
}

// vxc_strcpy and vxc_strncpy: n characters wanted.
Expect model_copy(const std::vector<char>& arena, int dst_off, int src_off, int size, int n) {
  Expect e{arena, dst_off, std::nullopt, true, std::nullopt};
  char* dst = e.arena.data() + dst_off;
  int gap = dst_off > src_off ? dst_off - src_off : src_off - dst_off;
  if (gap <= n) {
    e.ret.reset();
    e.rec = rec(VXC_COPY_OVERLAP, 0, 0, nullptr, n);
  } else if (size < 0) {
    e.ret.reset();  // out of contract: the pointer is not checked, nothing stored
  } else if (size >= n + 1) {
    std::memcpy(dst, arena.data() + src_off, static_cast<std::size_t>(n));
    dst[n] = '\0';
    e.rec = rec(VXC_COPY_OK, n + 1, n, dst + n, n);
  } else if (size == 0) {
    e.rec = rec(VXC_COPY_TRUNCATED, 0, 0, nullptr, n);
  } else {
    std::memcpy(dst, arena.data() + src_off, static_cast<std::size_t>(size - 1));
    dst[size - 1] = '\0';
    e.rec = rec(VXC_COPY_TRUNCATED, size, size - 1, dst + size - 1, n);
  }
  return e;
}

Expect model_strcat(const std::vector<char>& arena, const Case& c) {
  Expect e{arena, c.dst_off, std::nullopt, true, std::nullopt};
  char* dst = e.arena.data() + c.dst_off;
  int d = static_cast<int>(std::strlen(arena.data() + c.dst_off));
  int s = static_cast<int>(std::strlen(arena.data() + c.src_off));
  int t = d + s;
  if (c.src_off >= c.dst_off && c.src_off < c.dst_off + std::max(c.size, 0)) {
    e.check_arena = false;  // a source inside the destination: refusing is allowed
    e.ret.reset();
    return e;
  }
  if (c.size <= 0) {
    // With no room the destination's string lies wholly outside the buffer:
    // needed may count it (t) or only the source (s).
    if (c.size == 0) {
      e.rec = rec(VXC_COPY_TRUNCATED, 0, 0, nullptr, t);
      e.alt_needed = s;
    } else
      e.ret.reset();
  } else if (d >= c.size) {
    // The string already overruns the buffer: outside the contract, but
    // nothing may be stored.
  } else if (c.size >= t + 1) {
    std::memcpy(dst + d, arena.data() + c.src_off, static_cast<std::size_t>(s) + 1);
    e.rec = rec(VXC_COPY_OK, t + 1, t, dst + t, t);
  } else if (c.size <= d + 1) {
    e.rec = rec(VXC_COPY_TRUNCATED, 0, c.size - 1, dst + c.size - 1, t);
  } else {
    std::memcpy(dst + d, arena.data() + c.src_off, static_cast<std::size_t>(c.size - d - 1));
    dst[c.size - 1] = '\0';
    e.rec = rec(VXC_COPY_TRUNCATED, c.size - d, c.size - 1, dst + c.size - 1, t);
  }
  return e;
}

Expect model_memcpy(const std::vector<char>& arena, const Case& c) {
  Expect e{arena, c.dst_off, std::nullopt, true, std::nullopt};
  char* dst = e.arena.data() + c.dst_off;
  long d = c.dst_off, s = c.src_off, size = c.size, n = c.count;
  if (size < 0) {
    e.ret.reset();
    return e;
  }
  if ((s > d && s < d + size) || (d >= s && d < s + n)) {
    e.ret.reset();
    e.rec = rec(VXC_COPY_OVERLAP, 0, 0, nullptr, c.count);
  } else if (n <= size) {
    std::memcpy(dst, arena.data() + s, static_cast<std::size_t>(n));
    e.rec = rec(VXC_COPY_OK, c.count, c.count, nullptr, c.count);
  } else {
    std::memcpy(dst, arena.data() + s, static_cast<std::size_t>(size));
    e.rec = rec(VXC_COPY_TRUNCATED, c.size, c.size, nullptr, c.count);
  }
  return e;
}

#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-nonliteral"
template <typename F>
auto with_args(const std::vector<std::string>& args, F&& f) {
  const char* a[kMaxArgs];
  for (int i = 0; i < kMaxArgs; ++i)
    a[i] =
        static_cast<std::size_t>(i) < args.size() ? args[static_cast<std::size_t>(i)].c_str() : "";
  return f(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
}

Expect model_snprintf(const std::vector<char>& arena, const Case& c, const std::string& format) {
  Expect e{arena, c.dst_off, std::nullopt, true, std::nullopt};
  if (c.size <= 0) {
    if (c.size < 0) e.ret.reset();
    return e;  // nothing may be stored; the record is the implementer's choice
  }
  char* dst = e.arena.data() + c.dst_off;
  std::vector<char> ref(static_cast<std::size_t>(c.size));
  int r = with_args(c.args, [&](auto... a) {
    return std::snprintf(ref.data(), ref.size(), format.c_str(), a...);
  });
  FUZZ_CHECK(r >= 0);
  std::size_t stored = std::min(static_cast<std::size_t>(r) + 1, ref.size());
  std::memcpy(dst, ref.data(), stored);
  int length = static_cast<int>(stored) - 1;
  if (r < c.size)
    e.rec = rec(VXC_COPY_OK, r + 1, length, dst + length, 0);
  else
    e.rec = rec(VXC_COPY_TRUNCATED, c.size, length, dst + length, 0);
  return e;
}

char* call_snprintf(char* dst, const Case& c, vxc_CopyResult* r, const std::string& format) {
  return with_args(c.args,
                   [&](auto... a) { return vxc_snprintf(dst, c.size, r, format.c_str(), a...); });
}
#pragma clang diagnostic pop

// Runs the call of the case on the arena; returns the pointer it gave.
char* run(const Case& c, std::vector<char>& arena, vxc_CopyResult* r, const std::string& format) {
  char* dst = c.null_dst ? nullptr : arena.data() + c.dst_off;
  const char* src = c.null_src ? nullptr : arena.data() + c.src_off;
  switch (c.op) {
    case kStrcpy:
      return vxc_strcpy(dst, c.size, src, r);
    case kStrncpy:
      return vxc_strncpy(dst, c.size, src, c.count, r);
    case kStrcat:
      return vxc_strcat(dst, c.size, src, r);
    case kMemcpy:
      return static_cast<char*>(vxc_memcpy(dst, c.size, src, c.count, r));
    case kSnprintf:
      return call_snprintf(dst, c, r, format);
    default:
      return nullptr;
  }
}

Expect model(const Case& c, const std::vector<char>& arena, const std::string& format) {
  if (c.null_dst || (c.null_src && c.op != kSnprintf)) {
    int needed = c.op == kMemcpy ? c.count : 0;
    return Expect{arena, std::nullopt, rec(VXC_COPY_NULL_ARG, 0, 0, nullptr, needed), true,
                  std::nullopt};
  }
  switch (c.op) {
    case kStrcpy: {
      int n = static_cast<int>(std::strlen(arena.data() + c.src_off));
      return model_copy(arena, c.dst_off, c.src_off, c.size, n);
    }
    case kStrncpy: {
      int n =
          static_cast<int>(strnlen(arena.data() + c.src_off, static_cast<std::size_t>(c.count)));
      return model_copy(arena, c.dst_off, c.src_off, c.size, n);
    }
    case kStrcat:
      return model_strcat(arena, c);
    case kMemcpy:
      return model_memcpy(arena, c);
    default:
      return model_snprintf(arena, c, format);
  }
}

bool same_record(const vxc_CopyResult& a, const vxc_CopyResult& b) {
  return a.status == b.status && a.written == b.written && a.length == b.length && a.end == b.end &&
         a.needed == b.needed;
}

// A source that starts before the destination buffer and runs into it is
// outside vxc_strcat's contract (as for strcat); such cases are not run.
bool is_outside_contract(const Case& c, const std::vector<char>& arena) {
  if (c.op != kStrcat || c.null_dst || c.null_src) return false;
  std::size_t s = std::strlen(arena.data() + c.src_off);
  long src_end = c.src_off + static_cast<long>(s);
  return c.src_off < c.dst_off && src_end >= c.dst_off;
}

void check_strerror(const Case& c) {
  int errnum = static_cast<int>(c.count) - 64 + c.src_off * 256;
  std::vector<char> arena(static_cast<std::size_t>(c.dst_off + std::max(c.size, 0) + 1), kFiller);
  std::vector<char> before = arena;
  char* dst = arena.data() + c.dst_off;
  FUZZ_CHECK(vxc_strerror(errnum, dst, c.size) == dst);
  for (std::size_t i = 0; i < arena.size(); ++i) {
    bool inside = i >= static_cast<std::size_t>(c.dst_off) &&
                  i < static_cast<std::size_t>(c.dst_off + std::max(c.size, 0));
    if (!inside) FUZZ_CHECK(arena[i] == before[i]);
  }
  if (c.size <= 0) return;
  std::size_t len = strnlen(dst, static_cast<std::size_t>(c.size));
  FUZZ_CHECK(len < static_cast<std::size_t>(c.size));
  char full[512];
  vxc_strerror(errnum, full, sizeof full);
  FUZZ_CHECK(std::strncmp(full, dst, len) == 0);
  FUZZ_CHECK(len == std::min(std::strlen(full), static_cast<std::size_t>(c.size - 1)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  Case c = read_case(in);
  if (c.op == kStrerror) {
    check_strerror(c);
    return 0;
  }
  std::string format = sanitize_format(c.src_text);
  std::vector<char> arena = build_arena(c);
  if (is_outside_contract(c, arena)) return 0;
  Expect e = model(c, arena, format);

  std::vector<char> plain = arena;
  vxc_CopyResult r;
  std::memset(&r, 0x5a, sizeof r);
  char* got = run(c, arena, &r, format);
  char* got_plain = run(c, plain, nullptr, format);

  // Same bytes and the same pointer without a record.
  FUZZ_CHECK(arena == plain);
  FUZZ_CHECK((got == nullptr) == (got_plain == nullptr));
  if (got != nullptr) FUZZ_CHECK(got - arena.data() == got_plain - plain.data());

  if (e.check_arena) {
    FUZZ_CHECK(arena == e.arena);
  } else {
    std::size_t lo = static_cast<std::size_t>(c.dst_off);
    std::size_t hi = lo + static_cast<std::size_t>(std::max(c.size, 0));
    for (std::size_t i = 0; i < arena.size(); ++i)
      if (i < lo || i >= hi) FUZZ_CHECK(arena[i] == e.arena[i]);
    if (got == nullptr) FUZZ_CHECK(arena == e.arena);
  }
  bool ret_checked = e.rec.has_value() || e.ret.has_value();
  if (ret_checked) {
    FUZZ_CHECK((got == nullptr) == !e.ret.has_value());
    if (got != nullptr) FUZZ_CHECK(got - arena.data() == *e.ret);
  }
  if (e.rec) {
    // The model's pointers lead into its own copy of the arena.
    vxc_CopyResult want = *e.rec;
    if (want.end != nullptr) want.end = arena.data() + (want.end - e.arena.data());
    if (e.alt_needed && r.needed == *e.alt_needed) want.needed = r.needed;
    FUZZ_CHECK(same_record(r, want));
  }
  return 0;
}
