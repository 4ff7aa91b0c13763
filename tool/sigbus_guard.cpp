#include "sigbus_guard.h"

#include <setjmp.h>

#include <cassert>

namespace {

// Read by the handler. The range is set before the jump buffer is armed.
sigjmp_buf jump_back;
const char* volatile range_lo = nullptr;
const char* volatile range_hi = nullptr;
const void* volatile fault_at = nullptr;
volatile sig_atomic_t armed = 0;
struct sigaction previous_action {};

void on_sigbus(int sig, siginfo_t* info, void* /*context*/) {
  const char* addr = static_cast<const char*>(info->si_addr);
  // si_code > 0: raised by the kernel for an access, not sent by a program.
  if (armed && info->si_code > 0 && addr >= range_lo && addr < range_hi) {
    armed = 0;
    fault_at = addr;
    siglongjmp(jump_back, 1);
  }
  // Not the watched range: the previous action applies. A fault happens
  // again when the handler returns; a sent signal is raised again (it is
  // held back until then).
  ::sigaction(SIGBUS, &previous_action, nullptr);
  if (info->si_code <= 0) ::raise(sig);
}

}  // namespace

SigbusGuard::SigbusGuard() {
  struct sigaction act {};
  act.sa_sigaction = on_sigbus;
  act.sa_flags = SA_SIGINFO;
  sigemptyset(&act.sa_mask);
  installed_ = ::sigaction(SIGBUS, &act, &previous_) == 0;
  previous_action = previous_;
}

SigbusGuard::~SigbusGuard() {
  armed = 0;
  if (installed_) ::sigaction(SIGBUS, &previous_, nullptr);
}

bool SigbusGuard::run(const void* lo, size_t size, void (*fn)(void*), void* arg) {
  assert(!armed && "one guarded run at a time");
  range_lo = static_cast<const char*>(lo);
  range_hi = static_cast<const char*>(lo) + size;
  if (sigsetjmp(jump_back, 1) != 0) return false;
  armed = 1;
  fn(arg);
  armed = 0;
  return true;
}

const void* SigbusGuard::fault_address() const {
  return fault_at;
}
