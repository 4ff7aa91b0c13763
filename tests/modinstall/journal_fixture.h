// The journal that a run cut short leaves, written with the program's own
// journal code for files as they are now, for the tests of -recover.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "modinstall_test_util.h"
#include "vxmodinstall/journal.h"
#include "vxmodinstall/state_dir.h"

namespace mitest {

inline std::string resolved(const std::string& path) {
  std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), ::free);
  return real ? std::string(real.get()) : path;
}

/// The journal's entry for path as it is now (its identity, size and
/// attributes), with blocks at offsets that held old_area before record.
inline JournalFile journal_file(const std::string& path, const std::string& old_area,
                                const std::vector<long long>& offsets, const std::string& record) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  JournalFile f;
  f.path = path;
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  f.size = static_cast<uint64_t>(st.st_size);
  f.attrs.mode = st.st_mode & 07777;
  f.attrs.owner = st.st_uid;
  f.attrs.group = st.st_gid;
  f.new_record = record;
  for (const long long off : offsets) f.blocks.push_back({off, old_area});
  return f;
}

/// The journal in state of a run that wrote new_record into files (one
/// block each, as product_bytes() lays it out) that held old_record before.
inline void leave_journal(const std::string& state, const std::vector<std::string>& files,
                          const std::string& old_record, const std::string& new_record) {
  ASSERT_TRUE(make_state_dir(state).ok());
  Journal j;
  j.product = resolved(state.substr(0, state.rfind('/')));
  const std::string old_area =
      product_bytes({old_record}).substr(static_cast<size_t>(product_offsets(1)[0]), 2592);
  for (const std::string& file : files) {
    j.files.push_back(journal_file(resolved(file), old_area, product_offsets(1), new_record));
  }
  ASSERT_TRUE(write_journal(state, j).ok());
}

}  // namespace mitest
