#include "vxmodinstall/turns.h"

#include <fcntl.h>

#include <cerrno>

#include "engine/paths.h"
#include "vxmodinstall/exit_codes.h"
#include "vxmodinstall/show_product.h"
#include "vxmodinstall/state_dir.h"

LockWait wait_of(const ModOptions& options) {
  LockWait wait;
  wait.limit = std::chrono::seconds(options.wait_seconds);
  return wait;
}

Status take_turn(const ModOptions& options, const std::string& state_dir, vxc::UniqueFd* lock,
                 Output* out) {
  const std::string parent = parent_of(state_dir);
  vxc::UniqueFd fd;
  VXP_TRY(hold_state_parent(state_dir, &fd));
  const std::string product = product_name(options);
  int err = 0;
  const auto notice = [&] {
    out->notice(Naming::kNamed, "waiting for " + product + ", another run is changing it");
  };
  switch (lock_within(fd.get(), wait_of(options), notice, &err)) {
    case LockOutcome::kLocked:
      break;
    case LockOutcome::kTimedOut:
      return Status::failure_with(kExitBusy, 0,
                                  "another run is still changing %s after %d s (-wait); "
                                  "nothing was written",
                                  product.c_str(), options.wait_seconds)
          .because(Cause::kBusy);
    case LockOutcome::kFailed:
      return Status::failure(err, "can't lock directory %s", visible(parent).c_str());
  }
  *lock = std::move(fd);
  return Status();
}
