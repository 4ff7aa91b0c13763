#include "vxmodinstall/vxmodinstall.h"

#include <malloc.h>
#include <sys/resource.h>

#include <new>
#include <string>

#include "engine/entry.h"
#include "vxmodinstall/change_product.h"
#include "vxmodinstall/command_line.h"
#include "vxmodinstall/recover.h"
#include "vxmodinstall/restore.h"
#include "vxmodinstall/run_report.h"
#include "vxmodinstall/show_product.h"

namespace {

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

// Prints the report (with -json the one JSON object, whatever the
// outcome) and returns the run's failure with the exit status its cause
// stands for; a report that cannot be written is a failure of its own.
Status finish(const ModOptions& options, bool json, bool mode_known, const RunOutput& run,
              const Status& status, Output* out) {
  const int exit_status = exit_status_of(status);
  const std::string message = status.ok() ? std::string() : out->text_of(status);
  out->report(json ? json_report(options, mode_known, run, status, exit_status, message)
                   : run.report);
  const Status written = out->finish_report();
  if (status.ok() && !written.ok() && run.changed && options.dryrun == 0) {
    // Past the commit point: the files are changed, only the report is lost.
    return written.with_line(options.mode == ProductMode::kRecover
                                 ? "every file put back holds its old record again"
                                 : "every file holds the new record");
  }
  if (status.ok()) return written;
  return status.with_exit_status(static_cast<ExitStatus>(exit_status));
}

Status run(int argc, char** argv, Output* out) {
  ModOptions options;
  const bool json = json_requested(argc, argv);
  RunOutput run;
  run.output = out;
  try {
    if (Status read = read_command_line(argc, argv, &options); !read.ok()) {
      const bool known = mode_requested(argc, argv, &options.mode);
      return finish(options, json, known, run, read.because(Cause::kUsage), out);
    }
    options.json = json ? 1 : options.json;
    const Status status = run_mode(options, &run);
    return finish(options, options.json != 0, true, run, status, out);
  } catch (const std::bad_alloc&) {
    RunOutput none;
    none.output = out;
    return finish(options, json, true, none, Status::bare_failure(0, "out of memory"), out);
  }
}

}  // namespace

int vxmodinstall_main(int argc, char** argv) {
  // Each file's search takes a read buffer of a few hundred KiB. The C
  // library would map each one and unmap it again, and every unmapping
  // stops all the walk's threads to flush their address translations:
  // such buffers come from the threads' heaps instead.
  ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
  // A product's files are held open from their lock to the commit: the
  // run takes every descriptor it may have, not the soft limit's share
  // (often 1024 of a hard limit many times that).
  struct rlimit files;
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  Output out = Output::standard();
  // Every message of this program starts with its name.
  out.set_message_names(MessageNames::kNameFirstLine);
  return run_program(argc, argv, "vxmodinstall", &out, [&] { return run(argc, argv, &out); });
}
