// The files of a product: every regular file under the given paths that
// carries a placeholder block, found by a walk and a search on several
// threads.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/product_file.h"
#include "engine/status.h"

/// A directory the walk opened: files and directories in it are opened
/// relative to its descriptor, never by a joined path, so that a directory
/// renamed or replaced by a link meanwhile sends no open outside it.
struct WalkedDir {
  UniqueFd fd;       // O_RDONLY (a walked directory) or O_PATH (an operand's)
  std::string path;  // as the walk spells it, for messages and reports
};

/// The record areas of a file's blocks, in order, read like a vector of
/// strings. Equal areas that one walk found share their bytes (the files of
/// a product mostly hold one record), so that the walk's memory does not
/// grow by a record area for each file that holds a block.
class RecordAreas {
 public:
  using Shared = std::shared_ptr<const std::string>;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string*;
    using reference = const std::string&;
    const_iterator() = default;
    explicit const_iterator(std::vector<Shared>::const_iterator at) : at_(at) {}
    reference operator*() const { return **at_; }
    pointer operator->() const { return at_->get(); }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(at_++); }
    difference_type operator-(const const_iterator& o) const { return at_ - o.at_; }
    bool operator==(const const_iterator& o) const { return at_ == o.at_; }

   private:
    std::vector<Shared>::const_iterator at_;
  };

  RecordAreas() = default;
  RecordAreas(std::initializer_list<std::string> areas) {
    for (const std::string& a : areas) push_back(a);
  }
  void push_back(Shared area) { areas_.push_back(std::move(area)); }
  void push_back(std::string area) {
    areas_.push_back(std::make_shared<const std::string>(std::move(area)));
  }
  size_t size() const { return areas_.size(); }
  bool empty() const { return areas_.empty(); }
  const std::string& operator[](size_t i) const { return *areas_[i]; }
  const std::string& front() const { return *areas_.front(); }
  const_iterator begin() const { return const_iterator(areas_.begin()); }
  const_iterator end() const { return const_iterator(areas_.end()); }
  /// The shared bytes of area i: equal areas of one walk are one object.
  const Shared& shared(size_t i) const { return areas_[i]; }

  friend bool operator==(const RecordAreas& a, const RecordAreas& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const std::vector<std::string>& a, const RecordAreas& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::vector<Shared> areas_;
};

/// A file of the product: one that carries at least one block.
struct ProductFile {
  std::string path;                      // the operand, or the operand joined with the walked names
  std::shared_ptr<const WalkedDir> dir;  // the directory it was opened from,
                                         // when the walk was asked to hold it
  std::string name;                      // its name in that directory
  bool operand = false;                  // given as an operand (a link there followed)
  dev_t dev = 0;
  ino_t ino = 0;
  nlink_t links = 0;                     // its link count at the search
  nlink_t names = 1;                     // the directory entries the walk reached it by
  std::vector<int64_t> offsets;          // where each block starts, in file order
  RecordAreas areas;                     // each block's record area
  std::optional<SearchedFile> searched;  // the file's status at its search,
                                         // when a later prepare() may trust it
};

/// Walks each operand: a file (links followed; it must be a regular file)
/// or a directory, walked recursively in byte order of names, following no
/// symbolic link met inside and staying on the operand's file system.
/// Skipped: a name ending ".orig" or ".bak" whose name without it is also a
/// file in the same directory, the state directory ".vxmodinstall" and
/// names that start ".vxpatchinst". Every regular file is searched; the
/// files holding a block tail come back in walk order, a file reached twice
/// (device and inode) once, with the number of distinct directory entries
/// it was reached by (operands that overlap reach it by one; a file operand
/// that is a symbolic link adds none). A directory or file that
/// cannot be read fails the walk (exit 3) with the path and the reason, the first in walk order.
/// Each directory is opened relative to the one it was listed in, without
/// following a link, and each file relative to its directory; a file's
/// blocks are those of find_blocks() that lie within the file.
/// threads 0 takes as many as the machine has, at most 8; a small product is searched
/// on the calling thread alone. hold_dirs keeps each file's directory open
/// in its ProductFile (one descriptor per directory that holds a block).
Status walk_product(const std::vector<std::string>& operands, std::vector<ProductFile>* files,
                    unsigned threads = 0, bool hold_dirs = false);

/// True when name is a backup that vxpatchinst made beside a file: it ends
/// ".orig" or ".bak" and the name without it is a file in the same
/// directory (is_file tells).
template <class IsFile>
bool is_backup_beside(const std::string& name, IsFile is_file) {
  for (const char* suffix : {".orig", ".bak"}) {
    const std::string s(suffix);
    if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0 &&
        is_file(name.substr(0, name.size() - s.size()))) {
      return true;
    }
  }
  return false;
}
