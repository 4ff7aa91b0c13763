// The printers on memory streams: the output object and the show report
// printed through it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/output.h"
#include "vxpatchinst/show.h"
#include "tool_test_util.h"

namespace {

// A stream that collects what is written to it.
class MemoryStream {
 public:
  // open_memstream keeps the addresses of text_ and size_ and stores into them. Both are declared
  // before stream_, so their initializers have run by then and can't overwrite what it stored.
  MemoryStream() : stream_(::open_memstream(&text_, &size_)) {}
  // A copy would close the same stream and free the same buffer a second time.
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  ~MemoryStream() {
    // Closing flushes and may still move the buffer, so text_ is final only after it and is freed
    // second.
    std::fclose(stream_);
    std::free(text_);
  }
  FILE* get() { return stream_; }
  std::string text() {
    // text_ and size_ are current only after a flush. Building the string from the size keeps NUL
    // bytes.
    std::fflush(stream_);
    return std::string(text_, size_);
  }

 private:
  char* text_ = nullptr;
  size_t size_ = 0;
  FILE* stream_;
};

TEST(ShowReport, PrintsParsedThenRawAndTheBlockCount) {
  const std::vector<std::string> fields = {"inst1", "710", "dba", "/opt/i", "/opt/i/info", "Y"};
  ShownFile shown;
  std::string area = tooltest::record_of(fields);
  area.resize(kRecordAreaSize, '\0');
  ASSERT_TRUE(parse_record("f", area, &shown.record).ok());
  shown.blocks = 3;
  shown.other_records = 1;
  shown.pristine = 1;
  MemoryStream reports, messages;
  Output out(reports.get(), messages.get());
  ASSERT_TRUE(print_report("dir/f", shown, &out).ok());
  EXPECT_EQ(reports.text(),
            tooltest::show_text("dir/f", fields) +
                "placeholder blocks: 3, 1 with another record, 1 without a record\n");
  EXPECT_EQ(messages.text(), "");
}

TEST(Output, ReportsAFailedWriteOfTheReport) {
  FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  MemoryStream messages;
  {
    Output out(full, messages.get());
    set_program_name("vx");
    out.line("%s\n", "x");
    EXPECT_EQ(out.finish_report().text("vx"),
              "vx: error writing standard output: " + std::string(std::strerror(ENOSPC)));
  }
  std::fclose(full);
}

// The program's name goes before a message's lines here only: named lines
// always, a bare first line where the program names every message, lines
// printed as they are never.
TEST(Output, PutsTheProgramsNameBeforeTheLinesThatAskForIt) {
  const Status bare_first =
      Status::failure_as(kExitFailed, Naming::kBare, 0, "Error writing to file f")
          .with_line("f is unchanged");
  const Status usage = Status::failure_with(kExitRefused, 0, "No filename given.")
                           .with_text(Naming::kAsIs, "\nUsage: vx FILE");
  const Status library = Status::failure_as(kExitRefused, Naming::kAsIs, 0,
                                            "vx: unknown option '-x'\nType 'vx -help'");
  const struct {
    const char* name;
    Status status;
    MessageNames names;
    std::string printed;
    int exit_status;
  } cases[] = {
      {"BareFirstAsWorded", bare_first, MessageNames::kAsWorded,
       "Error writing to file f\nvx: f is unchanged\n", kExitFailed},
      {"BareFirstNamed", bare_first, MessageNames::kNameFirstLine,
       "vx: Error writing to file f\nvx: f is unchanged\n", kExitFailed},
      {"UsageStaysAsItIs", usage, MessageNames::kNameFirstLine,
       "vx: No filename given.\n\nUsage: vx FILE\n", kExitRefused},
      {"LibraryLinesNameThemselves", library, MessageNames::kNameFirstLine,
       "vx: unknown option '-x'\nType 'vx -help'\n", kExitRefused},
      {"BareLaterLineNotNamed",
       Status::failure(0, "can't back up f")
           .with_text(Naming::kBare, "Can't create backup file f.bak"),
       MessageNames::kNameFirstLine, "vx: can't back up f\nCan't create backup file f.bak\n",
       kExitFailed},
      {"QuotedStepNamedEveryLine",
       Status::failure(0, "can't back up f")
           .with_lines_of(Status::failure_as(kExitFailed, Naming::kBare, 0, "Can't create x")
                              .with_text(Naming::kAsIs, "more")
                              .with_every_line_named()),
       MessageNames::kAsWorded, "vx: can't back up f\nvx: Can't create x\nvx: more\n", kExitFailed},
      {"Success", Status(), MessageNames::kNameFirstLine, "", kExitOk},
  };
  set_program_name("vx");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream reports, messages;
    Output out(reports.get(), messages.get());
    out.set_message_names(c.names);
    EXPECT_EQ(out.fail(c.status), c.exit_status);
    EXPECT_EQ(messages.text(), c.printed);
    EXPECT_EQ(reports.text(), "");
  }
}

// Notices are printed when they are given, before the report is finished,
// and not at all by a quiet run.
TEST(Output, PrintsNoticesAtOnceUnlessQuiet) {
  set_program_name("vxmodinstall");
  for (const Verbosity verbosity : {Verbosity::kNormal, Verbosity::kQuiet}) {
    MemoryStream reports, messages;
    Output out(reports.get(), messages.get());
    out.set_verbosity(verbosity);
    out.named_report_line("nothing to change");
    out.notice(Naming::kNamed, "waiting for f, locked by another program");
    out.notice(Naming::kBare, "Info output buffer too small");
    const std::string noticed = messages.text();
    ASSERT_TRUE(out.finish_report().ok());
    EXPECT_EQ(reports.text(), "vxmodinstall: nothing to change\n");
    EXPECT_EQ(noticed, verbosity == Verbosity::kQuiet
                           ? ""
                           : "vxmodinstall: waiting for f, locked by another program\n"
                             "Info output buffer too small\n");
  }
}

}  // namespace
