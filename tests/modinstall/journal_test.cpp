#include "vxmodinstall/journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "journal_fixture.h"
#include "modinstall_test_util.h"
#include "engine/search.h"
#include "vxmodinstall/state_dir.h"

namespace {

using namespace mitest;

Journal sample_journal(const std::string& path, const std::string& old_area,
                       const std::vector<long long>& offsets, const std::string& record) {
  Journal j;
  j.files.push_back(journal_file(path, old_area, offsets, record));
  return j;
}

// The record area of a block as built, that is, the state of a file before its first install.
std::string pristine_area() {
  return std::string(placeholder_text().substr(0, kRecordAreaSize));
}

TEST(Journal, DecodesWhatItEncodesAndNothingCutOrChanged) {
  Journal j;
  j.files.push_back(
      {"/opt/p/a", 1, 2, "rec\0", {{3000, std::string(kRecordAreaSize, 'a')}}, 5000, {}});
  FileAttrs attrs;
  attrs.mode = 04755;
  attrs.owner = 12;
  attrs.group = 34;
  attrs.xattrs = {{"security.capability", std::string("\x01\0\0\x02", 4)}, {"user.k", "v"}};
  j.files.push_back(
      {"/opt/p/b",
       3,
       4,
       "x",
       {{0, std::string(kRecordAreaSize, 'b')}, {9000, std::string(kRecordAreaSize, 'c')}},
       20000,
       attrs});
  const std::string bytes = encode_journal(j);
  Journal back;
  std::string why;
  ASSERT_TRUE(decode_journal(bytes, &back, &why)) << why;
  ASSERT_EQ(back.files.size(), 2u);
  EXPECT_EQ(back.files[1].path, "/opt/p/b");
  EXPECT_EQ(back.files[1].ino, 4u);
  EXPECT_EQ(back.files[1].blocks[1].offset, 9000);
  EXPECT_EQ(back.files[1].blocks[1].old_area, j.files[1].blocks[1].old_area);
  EXPECT_EQ(back.files[1].size, 20000u);
  EXPECT_EQ(back.files[1].attrs.mode, 04755u);
  EXPECT_EQ(back.files[1].attrs.owner, 12u);
  EXPECT_EQ(back.files[1].attrs.group, 34u);
  EXPECT_EQ(back.files[1].attrs.xattrs, attrs.xattrs);
  EXPECT_EQ(encoded_size(j), bytes.size());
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
  ASSERT_TRUE(make_state_dir(state).ok());
  // A temporary journal that a killed run left behind is replaced.
  write_file(journal_temp_path(state), "partial", 0600);
  const std::string file = put(root, "a", product_bytes({""}));
  const Journal j = sample_journal(file, pristine_area(), product_offsets(1), "r\0");
  ASSERT_TRUE(write_journal(state, j).ok());
  EXPECT_FALSE(exists(journal_temp_path(state)));
  EXPECT_EQ(tooltest::mode_of(journal_path(state)) & 07777, 0600u);
  Journal back;
  ASSERT_TRUE(load_journal(journal_path(state), &back).ok());
  EXPECT_EQ(back.files.at(0).path, file);
  EXPECT_EQ(find_journals({root.path()}), std::vector<std::string>{journal_path(state)});
  ASSERT_TRUE(remove_journal(journal_path(state)).ok());
  EXPECT_FALSE(exists(journal_path(state)));
}

TEST(Journal, IsFoundFromBelowUpToTheRoot) {
  TempDir root;
  const std::string state = root / "p/.vxmodinstall";
  put(root, "p/lib/deep/x", "x");
  ASSERT_TRUE(make_state_dir(state).ok());
  write_file(journal_path(state), "j", 0600);
  const std::vector<std::string> want = {journal_path(state)};
  EXPECT_EQ(find_journals({root / "p/lib/deep"}), want);
  EXPECT_EQ(find_journals({root / "p/lib/deep/x"}), want);
  EXPECT_EQ(find_journals({root / "p/lib", root / "p"}), want);  // once
  // Below a directory operand too: a run whose first operand was a file
  // inside the product left it there.
  EXPECT_EQ(find_journals({root.path()}), want);
  put(root, "p/lib/.vxmodinstall/journal", "j");
  const std::vector<std::string> both = {journal_path(state), root / "p/lib/.vxmodinstall/journal"};
  EXPECT_EQ(find_journals({root / "p"}), both);
  // Not through a link inside the product.
  TempDir other;
  put(other, "q/.vxmodinstall/journal", "j");
  ASSERT_EQ(::symlink((other / "q").c_str(), (root / "p/lib/deep/link").c_str()), 0);
  EXPECT_EQ(find_journals({root / "p"}), both);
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
    ASSERT_TRUE(make_state_dir(state).ok());
    const std::string rec = record_of(kFields);
    const std::string file = put(root, "a", product_bytes({rec}));
    std::string old_area = pristine_area();
    ASSERT_TRUE(write_journal(state, sample_journal(file, old_area, product_offsets(1), rec)).ok());
    c.spoil(state, file);
    const std::string before = read_file(file);
    Journal j;
    Status status = load_journal(journal_path(state), &j);
    if (status.ok()) {
      int restored = 0;
      status = play_back(journal_path(state), j, &restored);
    }
    EXPECT_EQ(status.exit_status(), kExitFailed);
    EXPECT_NE(status.text("vxmodinstall").find(c.says), std::string::npos)
        << status.text("vxmodinstall");
    EXPECT_TRUE(read_file(file) == before);
    EXPECT_TRUE(exists(journal_path(state)));
  }
}

TEST(Journal, PlaysBackFilesHoldingTheNewOrTheOldRecord) {
  TempDir root;
  const std::string state = root / ".vxmodinstall";
  ASSERT_TRUE(make_state_dir(state).ok());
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
  ASSERT_TRUE(write_journal(state, j).ok());
  Journal loaded;
  ASSERT_TRUE(load_journal(journal_path(state), &loaded).ok());
  int restored = 0;
  const Status played = play_back(journal_path(state), loaded, &restored);
  ASSERT_TRUE(played.ok()) << played.text("vxmodinstall");
  EXPECT_EQ(restored, 2);
  EXPECT_TRUE(read_file(a) == before);
  EXPECT_TRUE(read_file(b) == before);
  EXPECT_TRUE(read_file(c) == before);
  EXPECT_FALSE(exists(journal_path(state)));
}

// A product file of one block holding the new record (the run wrote it
// and was cut short) and the journal of that run, as a reboot or a power
// loss may leave them: each case spoils the file or the journal as such an
// event does (or as a journal of another file would look), and the
// playback either puts the old bytes back or writes nothing.
TEST(Journal, PlaybackAfterARebootOrATornWriteOnlyOfTheFileItWrote) {
  struct Case {
    const char* name;
    // area: what the record area holds at the crash (old and new given).
    std::string (*area)(const std::string& old_area, const std::string& new_area);
    void (*edit)(JournalFile* f, const std::string& elsewhere);
    const char* refused;  // null: played back
  };
  const auto new_area = [](const std::string&, const std::string& written) { return written; };
  const auto nothing = [](JournalFile*, const std::string&) {};
  const Case cases[] = {
      {"DeviceNumberedAnew", new_area, [](JournalFile* f, const std::string&) { f->dev += 1; },
       nullptr},
      {"TornAtSectors",
       [](const std::string& o, const std::string& n) {
         // Old, then new, then old, then new: sectors written out of order.
         std::string a = o;
         for (size_t k = 8; k < 40; ++k) a[k] = n[k];
         for (size_t k = 90; k < n.size(); ++k) a[k] = n[k];
         return a;
       },
       nothing, nullptr},
      {"TornEveryOtherByte",
       [](const std::string& o, const std::string& n) {
         std::string a = o;
         for (size_t k = 0; k < a.size(); k += 2) a[k] = n[k];
         return a;
       },
       nothing, nullptr},
      {"AByteNeitherOldNorNew",
       [](const std::string& o, const std::string& n) {
         std::string a = n;
         a[5] = static_cast<char>(o[5] ^ n[5] ^ 0x55);
         return a;
       },
       nothing, "holds neither the old nor the new record"},
      {"AnotherInode", new_area, [](JournalFile* f, const std::string&) { f->ino += 1; },
       "is no longer the file it lists"},
      {"AnotherOwner", new_area, [](JournalFile* f, const std::string&) { f->attrs.owner += 1; },
       "is no longer the file it lists"},
      {"AnotherMode", new_area, [](JournalFile* f, const std::string&) { f->attrs.mode ^= 0004; },
       "is no longer the file it lists"},
      {"AnotherSize", new_area, [](JournalFile* f, const std::string&) { f->size += 1; },
       "is no longer the file it lists"},
      {"OutsideItsProduct", new_area,
       [](JournalFile* f, const std::string& elsewhere) { f->path = elsewhere; }, "outside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    TempDir other;
    const std::string state = root / ".vxmodinstall";
    ASSERT_TRUE(make_state_dir(state).ok());
    const std::string rec = record_of(fields_with(1, "65001"));
    const std::string before = product_bytes({record_of(kFields)});
    const std::string old_area = before.substr(3000, kRecordAreaSize);
    std::string whole_new = old_area;
    whole_new.replace(0, rec.size(), rec);
    std::string crashed = before;
    crashed.replace(3000, kRecordAreaSize, c.area(old_area, whole_new));
    const std::string file = put(root, "lib/a", crashed);
    const std::string elsewhere = put(other, "lib/a", crashed);
    Journal j = sample_journal(file, old_area, product_offsets(1), rec);
    c.edit(&j.files[0], elsewhere);
    ASSERT_TRUE(write_journal(state, j).ok());
    int restored = 0;
    const Status played = play_back(journal_path(state), j, &restored);
    if (c.refused == nullptr) {
      ASSERT_TRUE(played.ok()) << played.text("vxmodinstall");
      EXPECT_EQ(restored, 1);
      EXPECT_TRUE(read_file(file) == before);
      EXPECT_FALSE(exists(journal_path(state)));
    } else {
      EXPECT_EQ(played.exit_status(), kExitFailed);
      EXPECT_NE(played.text("vxmodinstall").find(c.refused), std::string::npos)
          << played.text("vxmodinstall");
      EXPECT_TRUE(read_file(file) == crashed);
      EXPECT_TRUE(read_file(elsewhere) == crashed);
      EXPECT_TRUE(exists(journal_path(state)));
    }
  }
}

// A file replaced or removed since the crash does not keep the others
// split: they are put back, the journal keeps only what it could not put
// back and names it, and -discard drops it.
TEST(Journal, FilesThatNoLongerMatchStayInTheJournalAndTheRestIsPutBack) {
  TempDir root;
  const std::string state = root / ".vxmodinstall";
  ASSERT_TRUE(make_state_dir(state).ok());
  const std::string new_rec = record_of(fields_with(1, "65001"));
  const std::string before = product_bytes({record_of(kFields)});
  const std::string old_area = before.substr(3000, kRecordAreaSize);
  const std::string after = tooltest::written_at(before, {3000}, new_rec);
  Journal j;
  std::vector<std::string> files;
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    files.push_back(put(root, name, after));
    j.files.push_back(sample_journal(files.back(), old_area, product_offsets(1), new_rec).files[0]);
  }
  ASSERT_TRUE(write_journal(state, j).ok());
  // b replaced by a copy (cp -p f t && mv t f), d removed, e replaced by
  // a directory.
  write_file(files[1] + ".t", after);
  ASSERT_EQ(::rename((files[1] + ".t").c_str(), files[1].c_str()), 0);
  ASSERT_EQ(::unlink(files[3].c_str()), 0);
  ASSERT_EQ(::unlink(files[4].c_str()), 0);
  ASSERT_EQ(::mkdir(files[4].c_str(), 0700), 0);
  Journal loaded;
  vxc::UniqueFd dir;
  ASSERT_TRUE(load_journal(journal_path(state), &loaded, &dir).ok());
  PlayedBack result;
  const Status played = play_back(journal_path(state), dir.get(), loaded, &result);
  EXPECT_EQ(played.exit_status(), kExitFailed);
  EXPECT_NE(played.text("vxmodinstall").find(files[1] + " is no longer the file it lists"),
            std::string::npos)
      << played.text("vxmodinstall");
  EXPECT_NE(played.text("vxmodinstall").find(files[3] + " is gone"), std::string::npos)
      << played.text("vxmodinstall");
  EXPECT_NE(played.text("vxmodinstall").find(files[4] + " is no longer the file it lists"),
            std::string::npos)
      << played.text("vxmodinstall");
  EXPECT_NE(played.text("vxmodinstall").find("2 other files were put back"), std::string::npos)
      << played.text("vxmodinstall");
  EXPECT_EQ(result.restored, 2);
  EXPECT_TRUE(read_file(files[0]) == before);
  EXPECT_TRUE(read_file(files[2]) == before);
  EXPECT_TRUE(read_file(files[1]) == after);
  Journal left;
  ASSERT_TRUE(load_journal(journal_path(state), &left).ok());
  ASSERT_EQ(left.files.size(), 3u);
  EXPECT_EQ(left.files[0].path, files[1]);
  EXPECT_EQ(left.files[1].path, files[3]);
  EXPECT_EQ(left.files[2].path, files[4]);
  ASSERT_TRUE(discard_journal(journal_path(state), dir.get()).ok());
  EXPECT_FALSE(exists(journal_path(state)));
  EXPECT_TRUE(read_file(files[1]) == after);
}

// A journal above what -recover reads is never written.
TEST(Journal, OneLargerThanPlaybackReadsIsRefusedBeforeItIsWritten) {
  TempDir root;
  const std::string state = root / ".vxmodinstall";
  ASSERT_TRUE(make_state_dir(state).ok());
  Journal j;
  JournalFile f{"/p/a", 1, 2, "r", {}, 0, {}};
  const uint64_t per_block = 16 + kRecordAreaSize;
  f.blocks.assign(kMaxJournalSize / per_block / 2 + 1, {0, std::string(kRecordAreaSize, 'o')});
  j.files = {f, f};
  ASSERT_GT(encoded_size(j), kMaxJournalSize);
  const Status written = write_journal(state, j);
  EXPECT_EQ(written.exit_status(), kExitFailed);
  EXPECT_NE(written.text("vxmodinstall").find(std::to_string(encoded_size(j)) + " bytes"),
            std::string::npos)
      << written.text("vxmodinstall");
  EXPECT_FALSE(exists(journal_path(state)));
  EXPECT_FALSE(exists(journal_temp_path(state)));
}

// Journals another user could have written are not pending: each is named
// once, and only trusted ones come back.
TEST(Journal, OnesThisUserMayNotTrustAreNamedAndLeftAside) {
  TempDir root;
  put(root, "mine/x", "x");
  put(root, "theirs/x", "x");
  const std::string mine = root / "mine/.vxmodinstall";
  const std::string theirs = root / "theirs/.vxmodinstall";
  ASSERT_TRUE(make_state_dir(mine).ok());
  ASSERT_TRUE(make_state_dir(theirs).ok());
  write_file(journal_path(mine), "j", 0600);
  write_file(journal_path(theirs), "j", 0600);
  ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
  char* text = nullptr;
  size_t size = 0;
  FILE* messages = ::open_memstream(&text, &size);
  ASSERT_NE(messages, nullptr);
  set_program_name("vxmodinstall");
  std::vector<std::string> trusted;
  {
    Output out(messages, messages);
    trusted = trusted_journals(find_journals({root / "mine", root / "theirs"}), &out);
  }
  std::fclose(messages);
  const std::string notices(text, size);
  std::free(text);
  EXPECT_EQ(trusted, std::vector<std::string>{journal_path(mine)});
  EXPECT_EQ(notices, "vxmodinstall: journal " + journal_path(theirs) +
                         " is ignored: its directory is not owned by this user or is writable by "
                         "others\n");
}

}  // namespace
