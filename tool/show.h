// The show report: the record a file carries, as parsed and as its six
// raw texts, and how its blocks differ when it holds more than one.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "product_file.h"
#include "status.h"

/// What show reads of a file: the record of its first installed block and
/// how many blocks hold another record or none.
struct ShownFile {
  CurrentRecord record;
  int blocks = 0;
  int other_records = 0;  // installed blocks whose record differs
  int pristine = 0;       // blocks still without a record
};

/// Finds every block of file, reads and parses the record of the first
/// installed one; never writes.
Status read_shown_file(const char* prog, const char* file, ShownFile* shown);

/// Lines on a stream that remember the first failed write.
class Report {
 public:
  explicit Report(FILE* out) : out_(out) {}
  void line(const char* format, ...) __attribute__((format(printf, 2, 3)));
  /// Flushes; "%s: error writing standard output" when a write failed.
  Status finish(const char* prog);

 private:
  FILE* out_;
  int err_ = 0;
  bool failed_ = false;
};

/// Prints the parsed lines of info, from "  instance name  '...'" to
/// "  access ctl     on".
void print_parsed(Report* report, const InstanceInfo& info);

/// Prints the report of shown, read from file, on out; fails with "error
/// writing standard output" when a write to it fails.
Status print_report(const char* prog, const char* file, const ShownFile& shown, FILE* out);

/// Show mode: reads file and prints its report on standard output.
Status do_show(const char* prog, const char* file);
