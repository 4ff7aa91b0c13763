// The signals that end a run (SIGINT, SIGTERM, SIGHUP): held back across
// steps that must not be cut in two, and a temporary name that must not
// outlive a run they end.
#pragma once

#include <signal.h>

/// Holds the signals back while it lives; one that arrives meanwhile acts
/// when it is destroyed.
class SignalBlock {
 public:
  SignalBlock();
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;
  ~SignalBlock();

 private:
  sigset_t old_;
};

/// Until forget_on_signal(), a run that one of the signals ends removes
/// path first (one path at a time; a signal the caller ignores stays
/// ignored). Call it with the signals held back, together with the step
/// that creates the name.
void remove_on_signal(const char* path);
void forget_on_signal();
