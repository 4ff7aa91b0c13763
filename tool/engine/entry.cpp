#include "engine/entry.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <new>
#include <string>

#include "vxc.h"

namespace {

bool fill_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (::open("/dev/null", O_RDONLY) != fd) return false;
  }
  return true;
}

}  // namespace

int run_program(int argc, char** argv, const char* default_name, Output* out,
                const std::function<Status()>& body) {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  if (!fill_closed_standard_descriptors()) return kExitRefused;
  set_program_name(default_name);
  try {
    if (argc >= 1 && argv[0] != nullptr) {
      char name[256] = "";
      vxc_getcmdname(argv[0], name, int{sizeof name});
      std::string shown = visible(name);
      shown.resize(std::min(shown.size(), sizeof name - 1));
      set_program_name(shown);
    }
    return out->fail(body());
  } catch (const std::bad_alloc&) {
    return out->fail(Status::bare_failure(0, "out of memory"));
  }
}
