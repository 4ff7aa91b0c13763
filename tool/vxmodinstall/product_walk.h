// The files of a product: every regular file under the given paths that
// carries a placeholder block, found by a walk and a search on several
// threads.
#pragma once

#include <sys/types.h>

#include <cstdint>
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
  std::vector<int64_t> offsets;          // where each block starts, in file order
  std::vector<std::string> areas;        // each block's record area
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
/// (device and inode) once. A directory or file that cannot be read fails
/// the walk (exit 3) with the path and the reason, the first in walk order.
/// Each directory is opened relative to the one it was listed in, without
/// following a link, and each file relative to its directory; a file's
/// blocks are those of find_blocks() that lie within the file.
/// threads 0 takes as many as the machine has; a small product is searched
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
