#include "sigbus_guard.h"

#include <setjmp.h>

#include <cassert>
#include <mutex>

namespace {

// Each thread's own run: a SIGBUS raised by an access is delivered to the
// thread that made it, so the handler reads the state of that thread. The
// range is set before the jump buffer is armed.
thread_local sigjmp_buf jump_back;
thread_local const char* volatile range_lo = nullptr;
thread_local const char* volatile range_hi = nullptr;
thread_local const void* volatile fault_at = nullptr;
thread_local volatile sig_atomic_t armed = 0;

// The handler is process-wide: the first guard alive puts it in place, the
// last one puts back the action that was there before. Guards may live on
// several threads at once (searches running side by side).
std::mutex install_mutex;
int guards_alive = 0;
bool installed = false;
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
  std::lock_guard lock(install_mutex);
  if (guards_alive++ == 0) {
    struct sigaction act {};
    act.sa_sigaction = on_sigbus;
    act.sa_flags = SA_SIGINFO;
    sigemptyset(&act.sa_mask);
    installed = ::sigaction(SIGBUS, &act, &previous_action) == 0;
  }
}

SigbusGuard::~SigbusGuard() {
  armed = 0;
  std::lock_guard lock(install_mutex);
  if (--guards_alive == 0 && installed) {
    ::sigaction(SIGBUS, &previous_action, nullptr);
    installed = false;
  }
}

bool SigbusGuard::run(const void* lo, size_t size, void (*fn)(void*), void* arg) {
  assert(!armed && "one guarded run at a time on a thread");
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
