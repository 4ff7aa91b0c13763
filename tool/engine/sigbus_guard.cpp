#include "engine/sigbus_guard.h"

#include <setjmp.h>

#include <cassert>
#include <mutex>

namespace {

// What one thread's run() watches. A SIGBUS raised by an access is
// delivered to the thread that made it, so the handler reads the state of
// the thread it runs on. Every member is set by run() before it arms, so
// the thread's storage exists before the handler can touch it.
struct Watch {
  sigjmp_buf jump_back;
  const char* volatile lo;
  const char* volatile hi;
  const void* volatile fault_at;
  volatile sig_atomic_t armed;
};
thread_local Watch watch;

// The handler is the process's: installed by the first guard alive, and
// the earlier action put back by the last one (searches on several threads
// each hold a guard).
std::mutex install_lock;
int guards_alive = 0;
struct sigaction previous_action {};
bool installed = false;

void on_sigbus(int sig, siginfo_t* info, void* /*context*/) {
  const char* addr = static_cast<const char*>(info->si_addr);
  Watch& w = watch;
  // si_code > 0: raised by the kernel for an access, not sent by a program.
  if (w.armed && info->si_code > 0 && addr >= w.lo && addr < w.hi) {
    w.armed = 0;
    w.fault_at = addr;
    siglongjmp(w.jump_back, 1);
  }
  // Not a watched range: the previous action applies. A fault happens
  // again when the handler returns; a sent signal is raised again (it is
  // held back until then).
  ::sigaction(SIGBUS, &previous_action, nullptr);
  if (info->si_code <= 0) ::raise(sig);
}

}  // namespace

SigbusGuard::SigbusGuard() {
  const std::lock_guard<std::mutex> hold(install_lock);
  if (guards_alive++ > 0) return;
  struct sigaction act {};
  act.sa_sigaction = on_sigbus;
  act.sa_flags = SA_SIGINFO;
  sigemptyset(&act.sa_mask);
  installed = ::sigaction(SIGBUS, &act, &previous_action) == 0;
}

SigbusGuard::~SigbusGuard() {
  watch.armed = 0;
  const std::lock_guard<std::mutex> hold(install_lock);
  if (--guards_alive > 0) return;
  if (installed) ::sigaction(SIGBUS, &previous_action, nullptr);
  installed = false;
}

bool SigbusGuard::run(const void* lo, size_t size, void (*fn)(void*), void* arg) {
  Watch& w = watch;
  assert(!w.armed && "one guarded run at a time on a thread");
  w.lo = static_cast<const char*>(lo);
  w.hi = static_cast<const char*>(lo) + size;
  w.fault_at = nullptr;
  if (sigsetjmp(w.jump_back, 1) != 0) return false;
  w.armed = 1;
  fn(arg);
  w.armed = 0;
  return true;
}

const void* SigbusGuard::fault_address() const {
  return watch.fault_at;
}
