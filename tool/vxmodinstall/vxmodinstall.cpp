#include "vxmodinstall/vxmodinstall.h"

#include <fcntl.h>
#include <malloc.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "vxmodinstall/change_product.h"
#include "vxmodinstall/recover.h"
#include "vxmodinstall/restore.h"
#include "vxmodinstall/run_report.h"
#include "vxmodinstall/command_line.h"
#include "vxmodinstall/show_product.h"

namespace {

// A descriptor 0 to 2 that the caller left closed is filled with
// /dev/null before anything is opened, so that no product file becomes
// standard error.
bool fill_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (::open("/dev/null", O_RDONLY) != fd) return false;
  }
  return true;
}

Status run_mode(const ModOptions& options, RunOutput* out) {
  switch (options.mode) {
    case ProductMode::kShow:
      return show_product(options, out);
    case ProductMode::kInstall:
      return install_product(options, out);
    case ProductMode::kModify:
      return modify_product(options, out);
    case ProductMode::kEnsure:
      return ensure_product(options, out);
    case ProductMode::kRecover:
      return recover_product(options, out);
    case ProductMode::kRestore:
      break;
  }
  return restore_product(options, out);
}

// The failure's message as printed: the shared steps' messages that do
// not name the program get its name.
std::string printed_message(const char* prog, const Status& status) {
  const std::string& message = status.message();
  const std::string own = std::string(prog) + ": ";
  const bool named = message.compare(0, own.size(), own) == 0;
  return named ? message : own + message;
}

// Prints the report (with -json the one JSON object, whatever the
// outcome), then the failure's message; a report that cannot be written
// is a failure of its own.
int finish(const ModOptions& options, bool json, bool mode_known, const RunOutput& out,
           const Status& status) {
  const char* prog = options.prog_name;
  if (!out.notices.empty()) {
    std::fputs(out.notices.c_str(), stderr);
    if (out.notices.back() != '\n') std::fputc('\n', stderr);
  }
  const int exit_status = exit_status_of(status);
  const std::string message = status.ok() ? std::string() : printed_message(prog, status);
  const std::string report =
      json ? json_report(options, mode_known, out, status, exit_status, message) : out.report;
  if (!report.empty()) {
    const bool written = std::fwrite(report.data(), 1, report.size(), stdout) == report.size();
    if ((std::fflush(stdout) != 0 || !written) && status.ok()) {
      std::fprintf(stderr, "%s: error writing standard output: %s\n", prog,
                   std::strerror(errno != 0 ? errno : EIO));
      return kExitFailed;
    }
  }
  if (status.ok()) return kExitOk;
  std::fprintf(stderr, "%s\n", message.c_str());
  return exit_status;
}

}  // namespace

int vxmodinstall_main(int argc, char** argv) {
  // A closed output pipe becomes a write error; a write beyond the file
  // size limit fails with EFBIG, so that the run can put everything back.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // Each file's search takes a read buffer of a few hundred KiB. The C
  // library would map each one and unmap it again, and every unmapping
  // stops all the walk's threads to flush their address translations:
  // such buffers come from the threads' heaps instead.
  ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
  if (!fill_closed_standard_descriptors()) return kExitRefused;
  ModOptions options;
  if (argc >= 1 && argv[0] != nullptr) {
    vxc_getcmdname(argv[0], options.prog_name, int{sizeof options.prog_name});
    const std::string shown = visible(options.prog_name);
    vxc_strcpy(options.prog_name, int{sizeof options.prog_name}, shown.c_str(), nullptr);
  }
  const bool json = json_requested(argc, argv);
  try {
    if (Status read = read_command_line(argc, argv, &options); !read.ok()) {
      const bool known = mode_requested(argc, argv, &options.mode);
      return finish(options, json, known, RunOutput(), read.because(Cause::kUsage));
    }
    options.json = json ? 1 : options.json;
    RunOutput out;
    const Status status = run_mode(options, &out);
    return finish(options, options.json != 0, true, out, status);
  } catch (const std::bad_alloc&) {
    return finish(options, json, true, RunOutput(), Status::failure(0, "out of memory"));
  }
}
