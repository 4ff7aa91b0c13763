#include "vxmodinstall/state_location.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "engine/paths.h"
#include "vxmodinstall/journal.h"

namespace {

// The directory an operand stands in: itself unless it is known to be
// something else (a look that fails must not move the state directory to
// the parent; the walk then meets the failure itself).
std::string home_of(const std::string& operand) {
  struct stat st;
  const bool other = ::stat(operand.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  return other ? parent_of(operand) : operand;
}

std::string in_dir(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir + ".vxmodinstall";
}

std::string resolved(const std::string& path) {
  std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), ::free);
  return real ? std::string(real.get()) : path;
}

// The longest leading run of whole names that a and b (absolute) share.
std::string common_dir(const std::string& a, const std::string& b) {
  size_t end = 0;
  for (size_t i = 0; i <= std::min(a.size(), b.size()); ++i) {
    const bool a_end = i == a.size() || a[i] == '/';
    const bool b_end = i == b.size() || b[i] == '/';
    if (a_end && b_end) end = i;
    if (i == a.size() || i == b.size() || a[i] != b[i]) break;
  }
  return end == 0 ? "/" : a.substr(0, end);
}

}  // namespace

std::string state_dir_for(const ModOptions& options) {
  if (options.state_dir[0] != '\0') return options.state_dir;
  const std::vector<std::string>& operands = options.products;
  const std::string first = home_of(operands.front());
  bool same = true;
  for (const std::string& o : operands) same = same && home_of(o) == first;
  if (same) return in_dir(first);
  // Operands in different directories: their nearest common directory,
  // with links resolved, so that P/bin P/lib and P/lib P/bin agree.
  std::string common = resolved(first);
  for (const std::string& o : operands) common = common_dir(common, resolved(home_of(o)));
  return in_dir(common);
}

std::string product_dir_for(const ModOptions& options) {
  ModOptions own = options;
  own.state_dir[0] = '\0';
  return resolved(parent_of(state_dir_for(own)));
}

std::vector<std::string> journals_of(const ModOptions& options, Output* out) {
  std::vector<std::string> found;
  if (options.state_dir[0] != '\0') {
    // Links resolved: the journal is opened one name at a time without
    // following any.
    const std::string own = journal_path(resolved(options.state_dir));
    struct stat st;
    if (::lstat(own.c_str(), &st) == 0) found.push_back(own);
  }
  for (std::string& j : find_journals(options.products)) {
    if (std::find(found.begin(), found.end(), j) == found.end()) found.push_back(std::move(j));
  }
  return trusted_journals(found, out);
}
