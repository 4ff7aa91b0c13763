// Runs on one product take turns: a run that writes (or its dry run), and
// -recover, hold the lock of the directory that holds the state directory
// for the whole run, from before the product is walked. A later run waits,
// then walks and decides afresh.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "engine/lock_wait.h"
#include "engine/output.h"
#include "engine/status.h"
#include "unique_fd.h"
#include "vxmodinstall/command_line.h"

/// The bounded wait of -wait: the notice after one second, the limit.
LockWait wait_of(const ModOptions& options);

/// Takes the run's turn on state_dir into *lock: waits for another run
/// that holds it, saying "waiting for P, another run is changing it" on out
/// after a second, for at most -wait seconds; past that, exit 8 (busy).
/// *lock is the directory that holds state_dir (hold_state_parent()): the
/// run looks its state directory up relative to it.
Status take_turn(const ModOptions& options, const std::string& state_dir, vxc::UniqueFd* lock,
                 Output* out);
