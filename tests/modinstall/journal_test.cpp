#include "vxmodinstall/journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "modinstall_test_util.h"
#include "engine/search.h"
#include "vxmodinstall/state_dir.h"

namespace {

using namespace mitest;

Journal sample_journal(const std::string& path, const std::string& old_area,
                       const std::vector<long long>& offsets, const std::string& record) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  JournalFile f;
  f.path = path;
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  f.new_record = record;
  for (const long long off : offsets) f.blocks.push_back({off, old_area});
  Journal j;
  j.files.push_back(f);
  return j;
}

std::string pristine_area() {
  return std::string(placeholder_text().substr(0, kRecordAreaSize));
}

TEST(Journal, DecodesWhatItEncodesAndNothingCutOrChanged) {
  Journal j;
  j.files.push_back({"/opt/p/a", 1, 2, "rec\0", {{3000, std::string(kRecordAreaSize, 'a')}}});
  j.files.push_back(
      {"/opt/p/b",
       3,
       4,
       "x",
       {{0, std::string(kRecordAreaSize, 'b')}, {9000, std::string(kRecordAreaSize, 'c')}}});
  const std::string bytes = encode_journal(j);
  Journal back;
  std::string why;
  ASSERT_TRUE(decode_journal(bytes, &back, &why)) << why;
  ASSERT_EQ(back.files.size(), 2u);
  EXPECT_EQ(back.files[1].path, "/opt/p/b");
  EXPECT_EQ(back.files[1].ino, 4u);
  EXPECT_EQ(back.files[1].blocks[1].offset, 9000);
  EXPECT_EQ(back.files[1].blocks[1].old_area, j.files[1].blocks[1].old_area);
  for (size_t len = 0; len < bytes.size(); len += (len < 200 ? 1 : 97)) {
    EXPECT_FALSE(decode_journal(bytes.substr(0, len), &back, &why)) << "cut at " << len;
  }
  for (size_t at = 0; at < bytes.size(); at += (at < 200 ? 1 : 131)) {
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 0x20);
    EXPECT_FALSE(decode_journal(changed, &back, &why)) << "byte " << at;
  }
}

TEST(Journal, WritesDurablyAndRemoves) {
  TempDir root;
  const std::string state = root / ".vxmodinstall";
  ASSERT_TRUE(make_state_dir("vxmodinstall", state).ok());
  // A temporary journal that a killed run left behind is replaced.
  write_file(journal_temp_path(state), "partial", 0600);
  const std::string file = put(root, "a", product_bytes({""}));
  const Journal j = sample_journal(file, pristine_area(), product_offsets(1), "r\0");
  ASSERT_TRUE(write_journal("vxmodinstall", state, j).ok());
  EXPECT_FALSE(exists(journal_temp_path(state)));
  EXPECT_EQ(tooltest::mode_of(journal_path(state)) & 07777, 0600u);
  Journal back;
  ASSERT_TRUE(load_journal("vxmodinstall", journal_path(state), &back).ok());
  EXPECT_EQ(back.files.at(0).path, file);
  EXPECT_EQ(find_journals({root.path()}), std::vector<std::string>{journal_path(state)});
  ASSERT_TRUE(remove_journal("vxmodinstall", journal_path(state)).ok());
  EXPECT_FALSE(exists(journal_path(state)));
}

TEST(Journal, IsFoundFromBelowUpToTheRoot) {
  TempDir root;
  const std::string state = root / "p/.vxmodinstall";
  put(root, "p/lib/deep/x", "x");
  ASSERT_TRUE(make_state_dir("vxmodinstall", state).ok());
  write_file(journal_path(state), "j", 0600);
  const std::vector<std::string> want = {journal_path(state)};
  EXPECT_EQ(find_journals({root / "p/lib/deep"}), want);
  EXPECT_EQ(find_journals({root / "p/lib/deep/x"}), want);
  EXPECT_EQ(find_journals({root / "p/lib", root / "p"}), want);  // once
  EXPECT_TRUE(find_journals({root.path()}).empty());             // below the operand: not its own
}

// A journal that is refused writes nothing: each case changes one thing.
TEST(Journal, RefusesOneItCouldNotHaveWritten) {
  struct Case {
    const char* name;
    void (*spoil)(const std::string& state, const std::string& file);
    const char* says;
  };
  const Case cases[] = {
      {"GroupWritable",
       [](const std::string& s, const std::string&) { ::chmod(journal_path(s).c_str(), 0620); },
       "not a file of its own"},
      {"OthersWritable",
       [](const std::string& s, const std::string&) { ::chmod(journal_path(s).c_str(), 0602); },
       "not a file of its own"},
      {"DirectoryWritable",
       [](const std::string& s, const std::string&) { ::chmod(s.c_str(), 0777); },
       "its directory is not owned"},
      {"OtherOwner",
       [](const std::string& s, const std::string&) {
         if (::chown(journal_path(s).c_str(), 12345, 12345) != 0) ADD_FAILURE() << "chown";
       },
       "not a file of its own"},
      {"HardLinked",
       [](const std::string& s, const std::string&) {
         if (::link(journal_path(s).c_str(), (s + "/second").c_str()) != 0) ADD_FAILURE() << "link";
       },
       "not a file of its own"},
      {"SymbolicLink",
       [](const std::string& s, const std::string&) {
         ::rename(journal_path(s).c_str(), (s + "/real").c_str());
         if (::symlink("real", journal_path(s).c_str()) != 0) ADD_FAILURE() << "symlink";
       },
       "symbolic link"},
      {"FileReplaced",
       [](const std::string&, const std::string& f) {
         // The old inode stays alive, so that the new file gets another.
         if (::link(f.c_str(), (f + ".kept").c_str()) != 0) ADD_FAILURE() << "link";
         write_file(f + ".new", read_file(f));
         ::rename((f + ".new").c_str(), f.c_str());
       },
       "is no longer the file it lists"},
      {"AreaHoldsSomethingElse",
       [](const std::string&, const std::string& f) {
         std::string bytes = read_file(f);
         bytes[3000] = 'Q';
         write_file(f, bytes);
       },
       "holds neither the old nor the new record"},
      {"BytesChanged",
       [](const std::string& s, const std::string&) {
         std::string bytes = read_file(journal_path(s));
         bytes[40] = static_cast<char>(bytes[40] ^ 1);
         write_file(journal_path(s), bytes, 0600);
       },
       "checksum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const std::string state = root / ".vxmodinstall";
    ASSERT_TRUE(make_state_dir("vxmodinstall", state).ok());
    const std::string rec = record_of(kFields);
    const std::string file = put(root, "a", product_bytes({rec}));
    std::string old_area = pristine_area();
    ASSERT_TRUE(write_journal("vxmodinstall", state,
                              sample_journal(file, old_area, product_offsets(1), rec))
                    .ok());
    c.spoil(state, file);
    const std::string before = read_file(file);
    Journal j;
    Status status = load_journal("vxmodinstall", journal_path(state), &j);
    if (status.ok()) {
      int restored = 0;
      status = play_back("vxmodinstall", journal_path(state), j, &restored);
    }
    EXPECT_EQ(status.exit_status(), kExitFailed);
    EXPECT_NE(status.message().find(c.says), std::string::npos) << status.message();
    EXPECT_TRUE(read_file(file) == before);
    EXPECT_TRUE(exists(journal_path(state)));
  }
}

TEST(Journal, PlaysBackFilesHoldingTheNewOrTheOldRecord) {
  TempDir root;
  const std::string state = root / ".vxmodinstall";
  ASSERT_TRUE(make_state_dir("vxmodinstall", state).ok());
  const std::string old_rec = record_of(kFields);
  const std::string new_rec = record_of(fields_with(1, "65001"));
  const std::string before = product_bytes({old_rec, old_rec});
  // One block already new, the other still old (killed between them); a
  // second file untouched.
  const std::string a = put(root, "a", tooltest::written_at(before, {3000}, new_rec));
  const std::string b = put(root, "b", before);
  // A write cut short: the new record's first bytes, then the old ones.
  const std::string c = put(root, "c", tooltest::written_at(before, {3000}, new_rec.substr(0, 8)));
  std::string old_area = before.substr(3000, kRecordAreaSize);
  Journal j = sample_journal(a, old_area, product_offsets(2), new_rec);
  j.files.push_back(sample_journal(b, old_area, product_offsets(2), new_rec).files[0]);
  j.files.push_back(sample_journal(c, old_area, product_offsets(2), new_rec).files[0]);
  ASSERT_TRUE(write_journal("vxmodinstall", state, j).ok());
  Journal loaded;
  ASSERT_TRUE(load_journal("vxmodinstall", journal_path(state), &loaded).ok());
  int restored = 0;
  const Status played = play_back("vxmodinstall", journal_path(state), loaded, &restored);
  ASSERT_TRUE(played.ok()) << played.message();
  EXPECT_EQ(restored, 2);
  EXPECT_TRUE(read_file(a) == before);
  EXPECT_TRUE(read_file(b) == before);
  EXPECT_TRUE(read_file(c) == before);
  EXPECT_FALSE(exists(journal_path(state)));
}

}  // namespace
