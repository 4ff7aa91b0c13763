// A C++17 program built against an installed copy of the library.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <vxc.h>

// From C++ the declarations are noexcept.
static_assert(noexcept(vxc_strcpy(nullptr, 0, nullptr, nullptr)));
// The operand of noexcept is not evaluated, so the null arguments are never used; they just have
// to fit the declaration.
static_assert(noexcept(vxc_getoptions(0, nullptr, 0, nullptr, 0, nullptr)));

namespace {

// Returns false so that a check can print its reason and give up in one return statement.
bool fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return false;
}

bool check_copy() {
  char buf[8];
  vxc_CopyResult r;
  // Eight bytes leave room for seven characters and the NUL, so "port-45678" must come back as
  // "port-45".
  vxc_snprintf(buf, static_cast<int>(sizeof buf), &r, "%s-%d", "port", 45678);
  if (r.status != VXC_COPY_TRUNCATED || std::string(buf) != "port-45")
    return fail("vxc_snprintf: status " + std::to_string(r.status) + ", text '" + buf + "'");
  return true;
}

bool check_options() {
  char prog[] = "prog", opt[] = "-inc", a[] = "a", b[] = "b", port[] = "--port=7100";
  char* argv[] = {prog, opt, a, b, port, nullptr};
  char* incs[4] = {};
  int n_incs = -1;
  int port_value = 0;
  char msg[256];
  // The count of 5 leaves out the closing nullptr. "-inc" takes "a" and "b" and stops at
  // "--port=7100", and the result must be 5, the index behind the last argument.
  int first = vxc_getoptions(5, argv, 0, msg, static_cast<int>(sizeof msg),  //
                             "inc=S", incs, 4, &n_incs,                      //
                             "port=i", &port_value, static_cast<const char*>(nullptr));
  // The count is compared first, so the two strings are read only when both were stored.
  bool ok = first == 5 && n_incs == 2 && port_value == 7100 && std::strcmp(incs[0], "a") == 0 &&
            std::strcmp(incs[1], "b") == 0;
  // The stored strings belong to the caller. They are released before the result is judged, so a
  // failed check frees them too, and a count left at -1 frees nothing.
  for (int i = 0; i < n_incs; i++) std::free(incs[i]);
  if (!ok) return fail("vxc_getoptions: result " + std::to_string(first) + ", '" + msg + "'");
  return true;
}

bool check_paths() {
  // The path functions are C++ inside the library.
  char dir[32];
  vxc_CopyResult r;
  if (vxc_dirname("/opt/vx/bin/prog", dir, static_cast<int>(sizeof dir), &r) != dir ||
      std::string(dir) != "/opt/vx/bin" || r.status != VXC_COPY_OK)
    return fail(std::string("vxc_dirname: '") + dir + "'");
  return true;
}

}  // namespace

int main() {
  // The checks stop at the first one that fails, which has then printed its reason, so "linked ok"
  // appears only when the three of them passed.
  if (!check_copy() || !check_options() || !check_paths()) return 1;
  std::puts("linked ok");
  return 0;
}
