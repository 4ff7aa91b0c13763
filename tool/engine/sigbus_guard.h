// A SIGBUS from an access to mapped file pages, caught where it happens
// and turned into a result: the file was cut short behind the mapping (or
// its pages could not be read), and the search over it stops.
#pragma once

#include <signal.h>

#include <cstddef>

/// While it lives, SIGBUS has a handler that ends a run() whose access to
/// its range raised it; any other SIGBUS gets the action that was in place
/// before. Guards may live on several threads at once (each run() watches
/// its own thread's range); the last one destroyed puts that action back.
class SigbusGuard {
 public:
  SigbusGuard();
  SigbusGuard(const SigbusGuard&) = delete;
  SigbusGuard& operator=(const SigbusGuard&) = delete;
  ~SigbusGuard();

  /// Runs fn(arg): true when it returned, false when an access to [lo, lo +
  /// size) raised SIGBUS, which left fn there (by siglongjmp, with the
  /// signal mask as it was at the call). fn and what it calls must hold
  /// nothing that needs a destructor or a lock, and fn's results must go
  /// through memory (arg).
  bool run(const void* lo, size_t size, void (*fn)(void*), void* arg);

  /// The address whose access ended this thread's last run() that
  /// returned false.
  const void* fault_address() const;
};
