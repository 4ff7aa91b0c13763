// The option library over argument vectors, argument strings, argument
// files and standard input, with a spec list that declares every kind and
// every special.
//
// Input: the entry point (0 vector, 1 string, 2 file, 3 standard input),
// the flags word (VXC_OPT_NO_EXIT is always added, VXC_OPT_ECHO removed),
// the message buffer size (0: no buffer), the string targets' size, the
// arrays' limit, then the arguments: for a vector one word per line, else
// the text of the string or file. Every target sits between guard bytes;
// string-array elements are freed afterwards, so a lost one counts as a
// leak.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "vxc.h"

namespace {

constexpr std::size_t kGuard = 16;
constexpr char kGuardByte = '#';
constexpr int kMaxArgs = 64;

// A buffer of n usable bytes between guard zones.
class Guarded {
 public:
  explicit Guarded(std::size_t n, char fill = kGuardByte) : bytes_(n + 2 * kGuard, fill), n_(n) {}
  char* data() { return bytes_.data() + kGuard; }
  std::size_t size() const { return n_; }
  void check_guards() const {
    for (std::size_t i = 0; i < kGuard; ++i) {
      FUZZ_CHECK(bytes_[i] == kGuardByte);
      FUZZ_CHECK(bytes_[bytes_.size() - 1 - i] == kGuardByte);
    }
  }
  // Untouched, or holding a text terminated inside the buffer.
  void check_text() const {
    check_guards();
    const char* p = bytes_.data() + kGuard;
    bool untouched = true;
    for (std::size_t i = 0; i < n_; ++i) untouched = untouched && p[i] == kGuardByte;
    if (!untouched && n_ > 0) FUZZ_CHECK(strnlen(p, n_) < n_);
  }

 private:
  std::vector<char> bytes_;
  std::size_t n_;
};

int callback_marker;

void help_func() {}
void vers_func() {}
void str_callback(const char*, const char*) {}
int val_callback(const char*, const char* value, void* user_data, char* msg, int msg_size) {
  FUZZ_CHECK(user_data == &callback_marker);
  if (value != nullptr && value[0] == 'x') {
    if (msg != nullptr && msg_size > 0)
      vxc_snprintf(msg, msg_size, nullptr, "bad value '%s'", value);
    return 0;
  }
  return 1;
}

struct Targets {
  explicit Targets(int str_size, int array_limit)
      : dsn(static_cast<std::size_t>(str_size)),
        connstr(static_cast<std::size_t>(str_size)),
        str(static_cast<std::size_t>(str_size)),
        zstr(static_cast<std::size_t>(str_size)),
        ints(static_cast<std::size_t>(array_limit) * sizeof(int)),
        doubles(static_cast<std::size_t>(array_limit) * sizeof(double)),
        strings(static_cast<std::size_t>(array_limit) * sizeof(char*)),
        limit(array_limit) {}

  Guarded dsn, connstr, str, zstr, ints, doubles, strings;
  int limit;
  int integer = 0, flag = 0, neg = 0, neg2 = 0, eq = 0, i = 0, vlow = 0, vup = 0, mixed = 0;
  int unknown = 0, int_count = 0, double_count = 0, string_count = 0, zint = 0;
  long l = 0;
  unsigned u = 0;
  unsigned long p = 0;
  long long n = 0;
  unsigned long long x = 0;
  double d = 0, real = 0;

  void check_and_release() {
    for (Guarded* g : {&dsn, &connstr, &str, &zstr}) g->check_text();
    for (Guarded* g : {&ints, &doubles, &strings}) g->check_guards();
    FUZZ_CHECK(int_count >= 0 && int_count <= limit);
    FUZZ_CHECK(double_count >= 0 && double_count <= limit);
    FUZZ_CHECK(string_count >= 0 && string_count <= limit);
    char** elems = reinterpret_cast<char**>(strings.data());
    for (int k = 0; k < string_count; ++k) {
      FUZZ_CHECK(elems[k] != nullptr);
      std::free(elems[k]);
    }
  }
};

constexpr const char kHelp[] = "usage: <CMD> [options] <CMD>\n";

// The option specs as the trailing arguments of a call; f receives them and
// writes the terminating null pointer itself, where the compiler's check of
// the header's sentinel attribute can see it.
template <typename F>
int with_specs(Targets& t, F&& f) {
  return f("<HELP>", kHelp, "<HELPFUNC>", &help_func, "<VERSION>",
           static_cast<const char*>(nullptr), "<VERSFUNC>", &vers_func, "<DSN>", t.dsn.data(),
           static_cast<int>(t.dsn.size()), "<CONNSTR>", t.connstr.data(),
           static_cast<int>(t.connstr.size()), "<INTEGER>", &t.integer, "<REAL>", &t.real, "flag",
           &t.flag, "neg!", &t.neg, "neg2=!", &t.neg2, "eq=", &t.eq, "str=s", t.str.data(),
           static_cast<int>(t.str.size()), "i=i", &t.i, "l=l", &t.l, "u=u", &t.u, "p=p", &t.p,
           "n=n", &t.n, "x=x", &t.x, "d=d", &t.d, "ia=I", t.ints.data(), t.limit, &t.int_count,
           "da=D", t.doubles.data(), t.limit, &t.double_count, "sa=S", t.strings.data(), t.limit,
           &t.string_count, "z=z", t.zstr.data(), static_cast<int>(t.zstr.size()), &t.zint, "chk=t",
           &val_callback, static_cast<void*>(&callback_marker), "cb=Z", &str_callback, "q=q",
           &t.unknown, "v", &t.vlow, "V", &t.vup, "MixedCase", &t.mixed);
}

void check_vector(int result, int count, char** vector) {
  if (vector == nullptr) return;
  FUZZ_CHECK(count >= 1);
  for (int k = 0; k < count; ++k) FUZZ_CHECK(vector[k] != nullptr);
  FUZZ_CHECK(vector[count] == nullptr);
  FUZZ_CHECK(result >= -1 && result <= count);
}

int memfd_with(std::string_view text) {
  static const int fd = memfd_create("args", 0);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(ftruncate(fd, 0) == 0);
  FUZZ_CHECK(pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()));
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const unsigned mode = in.byte() % 4;
  const int flags = static_cast<int>((in.byte() | VXC_OPT_NO_EXIT) & ~unsigned{VXC_OPT_ECHO});
  const int msg_size = static_cast<int>(in.byte());
  const int str_size = 1 + static_cast<int>(in.byte() % 64);
  const int array_limit = static_cast<int>(in.byte() % 9);
  const std::string_view payload = in.rest();

  Targets t(str_size, array_limit);
  Guarded msg(static_cast<std::size_t>(msg_size));
  char* msgbuf = msg_size > 0 ? msg.data() : nullptr;
  int result = 0;

  if (mode == 0) {
    std::vector<std::string> words = {"/usr/bin/fuzzCmd"};
    std::string_view rest = payload;
    while (!rest.empty() && words.size() < kMaxArgs) {
      std::size_t nl = rest.find('\n');
      words.emplace_back(rest.substr(0, nl));
      rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    }
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());
    result = with_specs(t, [&](auto... specs) {
      return vxc_getoptions(argc, argv.data(), flags, msgbuf, msg_size, specs...,
                            static_cast<const char*>(nullptr));
    });
    FUZZ_CHECK(result >= -1 && result <= argc);
  } else if (mode == 1) {
    const std::string text(payload.substr(0, payload.find('\0')));
    int count = -5;
    char** vector = nullptr;
    result = with_specs(t, [&](auto... specs) {
      return vxc_strgetoptions(text.c_str(), "fuzz", &count, &vector, flags, msgbuf, msg_size,
                               specs..., static_cast<const char*>(nullptr));
    });
    check_vector(result, count, vector);
    vxc_strgetoptions_free(vector);
  } else {
    const int fd = memfd_with(payload);
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (mode == 3) {
      FUZZ_CHECK(dup2(fd, 0) == 0);
      FUZZ_CHECK(std::fseek(stdin, 0, SEEK_SET) == 0);
      clearerr(stdin);
    }
    int count = -5;
    char** vector = nullptr;
    result = with_specs(t, [&](auto... specs) {
      return vxc_filegetoptions(mode == 3 ? nullptr : path.c_str(), &count, &vector, flags, msgbuf,
                                msg_size, specs..., static_cast<const char*>(nullptr));
    });
    check_vector(result, count, vector);
    vxc_filegetoptions_free(vector);
  }
  if (msgbuf != nullptr) msg.check_text();
  t.check_and_release();
  return 0;
}
