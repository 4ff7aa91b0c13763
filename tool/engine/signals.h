// The signals that end a run (SIGINT, SIGTERM, SIGHUP): held back across
// steps that must not be cut in two, and the temporary names that must not
// outlive a run they end.
#pragma once

#include <signal.h>

/// Holds the signals back while it lives; one that arrives meanwhile acts
/// when it is destroyed. Blocks nest.
class SignalBlock {
 public:
  SignalBlock();
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;
  ~SignalBlock();

 private:
  sigset_t old_;
};

/// A name registered with remove_on_signal(); 0 stands for none.
using PendingName = unsigned long;

/// Until forget_on_signal(returned id), a run that one of the signals ends
/// removes path first (a signal the caller ignores stays ignored). Any
/// number of names may be pending at once. Call it with the signals held
/// back, together with the step that creates the name, so that no signal
/// falls between them. Returns 0 (nothing registered) only when memory
/// runs out.
PendingName remove_on_signal(const char* path);
/// The same for path relative to the directory descriptor dir, which must
/// stay open until the name is forgotten.
PendingName remove_on_signal_at(int dir, const char* path);
/// The name id no longer needs removing (it was renamed or removed); 0
/// and an unknown id do nothing.
void forget_on_signal(PendingName id);
