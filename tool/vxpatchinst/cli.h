// The command line of vxpatchinst: its option table, its mode rules and
// the entry point that runs one mode and prints its outcome.
#pragma once

#include "engine/options.h"
#include "engine/output.h"
#include "engine/status.h"

/// The usage text that -help prints.
extern const char kUsageText[];

/// Declares the tool's options to the option library and stores what argv
/// gives into *options. Returns the index of the first operand, or -1 with
/// the library's message in errbuf. The help and version words print and
/// end the process with status 0, as the library does. The tool passes no
/// flags; tests try its table with the library's other flags.
int parse_command_line(int argc, char** argv, Options* options, char* errbuf, int errbuf_size,
                       int flags = 0);

/// The three modes.
enum class Mode { kInstall, kShow, kModify };

/// The mode rules, in order (the first that applies decides): install
/// wants no modification and a file and strings; show no modification and
/// one file; modify at least one modification, one file and a port from 0
/// to 65535. Sets *mode, or fails with the refusal (exit 255) whose message
/// the entry point prints; a refusal that shows the usage text carries it
/// as its last lines.
Status choose_mode(const Options& options, int operands, Mode* mode);

/// The whole tool on standard output and standard error: parses argv,
/// checks the mode rules, runs one mode and prints its failure. Returns the
/// exit status.
int vxpatchinst_main(int argc, char** argv);
/// The same with the reports and messages going to out.
int vxpatchinst_main(int argc, char** argv, Output* out);
