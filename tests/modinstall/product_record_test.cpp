#include "vxmodinstall/product_record.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/search.h"

namespace {

// The record overwrites the same number of leading bytes, so the size stays the same and
// placeholder text follows the record; an empty record leaves the area pristine.
std::string area_with(const std::string& record) {
  std::string area(placeholder_text().substr(0, kRecordAreaSize));
  area.replace(0, record.size(), record);
  return area;
}

std::string rec(const std::string& port, const std::string& access = "Y") {
  // The explicit lengths 6 and 17 count the embedded NULs, which a plain literal conversion would
  // stop at; change them together with the text.
  return std::string("inst1\0", 6) + port + '\0' + std::string("vxadm\0/h\0/h/info\0", 17) +
         access + '\0';
}

struct AreaCase {
  const char* name;
  std::string area;
  BlockState want;
};

TEST(ProductRecord, ClassifiesEachKindOfArea) {
  const AreaCase cases[] = {
      {"Pristine", area_with(""), BlockState::kPristine},
      {"Installed", area_with(rec("7001")), BlockState::kInstalled},
      {"InstalledNoAccess", area_with(rec("7001", "N")), BlockState::kInstalled},
      {"LeadingZeroPort", area_with(rec("07001")), BlockState::kMalformed},
      {"TextAfterPort", area_with(rec("7001x")), BlockState::kMalformed},
      {"LowerCaseAccess", area_with(rec("7001", "y")), BlockState::kMalformed},
      {"EmptyPort", area_with(rec("")), BlockState::kMalformed},
      {"Unterminated", std::string(kRecordAreaSize, 'a'), BlockState::kMalformed},
      {"BeforeTheFile", std::string(), BlockState::kMalformed},
      {"MarkerTextChanged", area_with("X"), BlockState::kMalformed},
  };
  for (const AreaCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ParsedRecord> record;
    EXPECT_EQ(classify_area(c.area, &record), c.want);
    // A parsed record must come back for installed areas only.
    EXPECT_EQ(record.has_value(), c.want == BlockState::kInstalled);
  }
  std::optional<ParsedRecord> record;
  ASSERT_EQ(classify_area(area_with(rec("7001")), &record), BlockState::kInstalled);
  EXPECT_EQ(record->record, rec("7001"));
  EXPECT_EQ(record->info.daemon_port, 7001);
  const ParsedRecord copy = *record;  // the copy's view points into its own bytes
  // Destroying the source first exposes a copy whose pointers still lead into it.
  record.reset();
  EXPECT_STREQ(copy.info.admin_name, "vxadm");
}

TEST(ProductRecord, FileRecordsAgreeOrNot) {
  ProductFile file;
  file.areas = {area_with(rec("7001")), area_with(""), area_with(rec("7001"))};
  FileRecords same = classify_file(file);
  EXPECT_EQ(same.installed, 2);
  EXPECT_EQ(same.pristine, 1);
  ASSERT_NE(same.common(), nullptr);
  EXPECT_FALSE(same.disagrees());

  // Ports 7001 and 7002 now conflict, whereas the pristine area beside two equal records did not.
  file.areas.push_back(area_with(rec("7002")));
  FileRecords differ = classify_file(file);
  EXPECT_EQ(differ.common(), nullptr);
  EXPECT_TRUE(differ.disagrees());

  // Without an installed record, common() is null although nothing disagrees.
  file.areas = {area_with("")};
  EXPECT_EQ(classify_file(file).common(), nullptr);
  EXPECT_FALSE(classify_file(file).disagrees());
}

// Files that share an area's bytes share its record when classified
// together; an equal area with bytes of its own is classified on its own.
TEST(ProductRecord, SharedAreasAreClassifiedOnce) {
  ProductFile a, b, c;
  a.areas = {area_with(rec("7001")), area_with("")};
  b.areas.push_back(a.areas.shared(0));
  c.areas = {area_with(rec("7001"))};
  AreaClasses classes;
  const FileRecords ra = classify_file(a, &classes);
  const FileRecords rb = classify_file(b, &classes);
  const FileRecords rc = classify_file(c, &classes);
  ASSERT_NE(ra.common(), nullptr);
  EXPECT_EQ(ra.common(), rb.common());
  ASSERT_NE(rc.common(), nullptr);
  EXPECT_NE(rc.common(), ra.common());
  EXPECT_EQ(rc.common()->record, ra.common()->record);
  EXPECT_EQ(ra.states, (std::vector<BlockState>{BlockState::kInstalled, BlockState::kPristine}));
  EXPECT_EQ(rb.common()->info.daemon_port, 7001);
}

}  // namespace
