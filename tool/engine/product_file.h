// Opening and locking a product file, checking that it is still the file
// that was opened, finding its blocks and reading their record areas: the
// steps that show and a change share. Prints nothing.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/lock_wait.h"
#include "engine/search.h"
#include "engine/status.h"
#include "unique_fd.h"
#include "vxc.h"

/// Owns a descriptor; closes it (unchecked) when destroyed.
using vxc::UniqueFd;

/// Opens path read-only or read-write, never creating it and never
/// blocking. Only a regular file is opened (links are followed): anything
/// else fails with "can't open file '%s': not a regular file" before it is
/// opened (see PinnedFile::open()). Writers also take the file's exclusive
/// lock (waiting for it for at most LockWait's limit), so that runs on one
/// file take turns, and check that the path still names the locked file.
Status open_product(const char* path, bool read_only, UniqueFd* fd);

/// Takes the exclusive lock of the open file fd (path as messages show it),
/// waiting as wait says (notice called once after its first second; may be
/// empty). Past the limit: "%s is locked by another program; nothing was
/// written"; another failure: "can't lock %s".
Status lock_product(int fd, const char* path, const LockWait& wait,
                    const std::function<void()>& notice);

/// Succeeds while path still names the open file fd and the file is at
/// least min_size bytes long; otherwise the file was replaced or changed
/// by another program since it was opened, and nothing is to be written.
Status still_the_file(const char* path, int fd, int64_t min_size);

/// Searches fd from its current position to its end with search: the
/// offset of every block, in file order (blocks do not overlap). Fails
/// with "Can't find pattern" when the file holds none, and with "Can't
/// read" when a read fails (a block behind it would be missed), and with
/// "F was truncated by another program while it was read; nothing was
/// written" when the file became shorter during the search.
Status find_blocks(PlaceholderSearch* search, int fd, const char* file,
                   std::vector<int64_t>* offsets);

/// find_blocks() for a search of many files, where a file without a block
/// is no failure: succeeds with no offsets then.
Status search_blocks(PlaceholderSearch* search, int fd, const char* file,
                     std::vector<int64_t>* offsets);

/// Reads the record area of every block, in order; a block whose area
/// would start before the file fails with "Can't seek to %lld in %s", one
/// cut short with "Can't read %d bytes in %s".
Status read_areas(int fd, const char* file, const std::vector<int64_t>& offsets,
                  std::vector<std::string>* areas);

/// Closes fd, the open file path: "Error closing file %s" and the reason
/// when the close fails.
Status close_file(UniqueFd fd, const char* path);

/// A file's identity and times when a search of it (without its lock)
/// began, taken only where any later write must show in them.
struct SearchedFile {
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t size = 0;
  timespec mtime{};
  timespec ctime{};

  /// True when st (the file under its lock) is exactly this.
  bool matches(const struct stat& st) const;
};

/// The clock that the kernel stamps file changes with, as it stands now.
timespec file_clock_now();

/// What to hand a later prepare() of a file that was searched from before
/// (its fstat() before the search) to now, with file_clock_now() read just
/// after that fstat(): the file's status then, when fd's status now is the
/// same and its change time lies far enough behind that clock that a write
/// since (which stamps at least that clock, cut to the file system's
/// granularity) would have changed it. Otherwise nothing: a write in the
/// same tick as the search could keep every time.
std::optional<SearchedFile> searched_unchanged(int fd, const struct stat& before,
                                               const timespec& clock_after_before);
