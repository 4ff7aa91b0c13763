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
  MemoryStream() : stream_(::open_memstream(&text_, &size_)) {}
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  ~MemoryStream() {
    std::fclose(stream_);
    std::free(text_);
  }
  FILE* get() { return stream_; }
  std::string text() {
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
  ASSERT_TRUE(parse_record("vx", "f", area, &shown.record).ok());
  shown.blocks = 3;
  shown.other_records = 1;
  shown.pristine = 1;
  MemoryStream reports, messages;
  Output out(reports.get(), messages.get());
  ASSERT_TRUE(print_report("vx", "dir/f", shown, &out).ok());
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
    out.line("%s\n", "x");
    EXPECT_EQ(out.finish_report("vx").message(),
              "vx: error writing standard output: " + std::string(std::strerror(ENOSPC)));
  }
  std::fclose(full);
}

TEST(Output, PrintsAFailureAndReturnsItsStatus) {
  MemoryStream reports, messages;
  Output out(reports.get(), messages.get());
  EXPECT_EQ(out.fail(Status()), kExitOk);
  EXPECT_EQ(out.fail(Status::failure(0, "vx: one").with_line("vx: two")), kExitFailed);
  out.message("note");
  EXPECT_EQ(messages.text(), "vx: one\nvx: two\nnote\n");
  EXPECT_EQ(reports.text(), "");
}

}  // namespace
