// What the entry point of either program does around its mode: the
// standard descriptors, the signals that must not end a run, the program's
// name, running out of memory, and printing the outcome.
#pragma once

#include <functional>

#include "engine/output.h"
#include "engine/status.h"

/// Runs body as a program's whole run and returns its exit status:
/// - a closed output pipe becomes a write error (SIGPIPE ignored) and a
///   write beyond the file size limit fails with EFBIG (SIGXFSZ ignored),
///   so that a run can put back what it began;
/// - a descriptor 0 to 2 left closed is filled with /dev/null, read-only,
///   before anything is opened, so that no product file becomes standard
///   error (writes to standard output still fail); when that fails, nothing
///   can be reported safely and the status is kExitRefused;
/// - program_name() is set from argv[0] (default_name when there is none);
/// - running out of memory ends the run with "out of memory";
/// - body's failure is printed through out.
int run_program(int argc, char** argv, const char* default_name, Output* out,
                const std::function<Status()>& body);
