// Fixtures of vxmodinstall's tests: product trees built in code in a
// temporary directory, and a runner for the real binary.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tool_test_util.h"

namespace mitest {

using tooltest::block_text;
using tooltest::exists;
using tooltest::read_file;
using tooltest::RunResult;
using tooltest::TempDir;
using tooltest::write_file;

inline const std::vector<std::string> kFields = {
    "inst1", "7001", "vxadm", "/opt/vx/inst1", "/opt/vx/inst1/info", "Y"};

inline std::string record_of(const std::vector<std::string>& f) {
  return tooltest::record_of(f);
}

/// kFields with field i replaced by value.
inline std::vector<std::string> fields_with(size_t i, const std::string& value) {
  std::vector<std::string> f = kFields;
  f[i] = value;
  return f;
}

/// A product file: filler bytes, then one block per entry of recs (an
/// empty entry leaves the block pristine), each followed by a gap.
inline std::string product_bytes(const std::vector<std::string>& recs, size_t head = 3000) {
  std::string bytes;
  for (size_t i = 0; i < head; ++i) bytes += static_cast<char>((i * 131 + 7) % 251);
  for (const std::string& r : recs) {
    std::string block = block_text();
    block.replace(0, r.size(), r);
    bytes += block;
    bytes += std::string(500, '\x01');
  }
  return bytes;
}

/// Where each block of product_bytes(recs, head) starts.
inline std::vector<long long> product_offsets(size_t blocks, size_t head = 3000) {
  std::vector<long long> out;
  for (size_t i = 0; i < blocks; ++i)
    out.push_back(static_cast<long long>(head + i * (block_text().size() + 500)));
  return out;
}

/// Makes every directory of path (relative to root).
inline std::string make_dirs(const TempDir& root, const std::string& path) {
  std::string at = root.path();
  size_t from = 0;
  while (from < path.size()) {
    const size_t slash = path.find('/', from);
    at += '/';
    at += path.substr(from, slash - from);
    ::mkdir(at.c_str(), 0755);
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  return at;
}

/// Writes bytes to root/path, making its directories.
inline std::string put(const TempDir& root, const std::string& path, const std::string& bytes) {
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) make_dirs(root, path.substr(0, slash));
  write_file(root / path, bytes);
  return root / path;
}

/// The pieces one after the other (GCC 12 warns wrongly about a literal
/// added to a string: -Wrestrict).
template <class... Pieces>
std::string cat(const Pieces&... pieces) {
  std::string out;
  (out.append(pieces), ...);
  return out;
}

/// The program under test: this build's, or the one VXM_PROGRAM_UNDER_TEST
/// names (to run the same tests against another build of it).
inline const char* program_under_test() {
  const char* other = std::getenv("VXM_PROGRAM_UNDER_TEST");
  return other != nullptr && *other != '\0' ? other : VXMODINSTALL_BIN;
}

inline RunResult run(const std::vector<std::string>& args) {
  tooltest::Spawned s(args, -1, program_under_test());
  return s.wait();
}

/// Every entry under dir (links not followed): its path relative to dir
/// and, for a regular file, its bytes and mode; a directory or link maps
/// to its kind. Two snapshots differ when anything was written, created or
/// removed.
inline std::map<std::string, std::string> snapshot(const std::string& dir,
                                                   const std::string& rel = "") {
  std::map<std::string, std::string> out;
  for (const std::string& name : tooltest::list_dir(dir + rel)) {
    const std::string r = rel + "/" + name;
    struct stat st;
    if (::lstat((dir + r).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      out[r] = "dir";
      auto sub = snapshot(dir, r);
      out.insert(sub.begin(), sub.end());
    } else if (S_ISREG(st.st_mode)) {
      out[r] = std::to_string(st.st_mode & 07777) + ":" + read_file(dir + r);
    } else {
      out[r] = "other";
    }
  }
  return out;
}

/// The names of a snapshot, for a readable failure.
inline std::string names_of(const std::map<std::string, std::string>& snap) {
  std::string out;
  for (const auto& [name, what] : snap) out += name + "\n";
  return out;
}

/// Runs python3 on a script with one file argument; its standard output.
inline RunResult python(const std::string& script, const std::string& file) {
  tooltest::Spawned s({"python3", "-c", script, file}, -1, "/usr/bin/env");
  return s.wait();
}

/// Reads json with python3's json module and evaluates each expression
/// with the object as d: one repr() per expression.
inline std::vector<std::string> json_query(const std::string& json,
                                           const std::vector<std::string>& exprs) {
  const TempDir at("vxjson");
  write_file(at / "out.json", json);
  std::vector<std::string> args = {
      "python3", "-c",
      "import json, sys\nd = json.loads(open(sys.argv[1], encoding='utf-8').read())\n"
      "for e in sys.argv[2:]: print(repr(eval(e)))\n",
      at / "out.json"};
  args.insert(args.end(), exprs.begin(), exprs.end());
  tooltest::Spawned s(args, -1, "/usr/bin/env");
  const RunResult r = s.wait();
  EXPECT_EQ(r.status, 0) << r.err << json;
  std::vector<std::string> lines;
  for (size_t from = 0; from < r.out.size();) {
    const size_t nl = r.out.find('\n', from);
    lines.push_back(r.out.substr(from, nl - from));
    from = nl == std::string::npos ? r.out.size() : nl + 1;
  }
  return lines;
}

/// A file size limit for the processes started while it lives (the test
/// itself writes nothing meanwhile).
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit now = old_;
    now.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &now);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;
  ~ScopedFileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }

 private:
  rlimit old_{};
};

/// Makes a file immutable (chattr +i) while it lives; skips where the file
/// system or the user cannot.
class ScopedImmutable {
 public:
  explicit ScopedImmutable(std::string path) : path_(std::move(path)) { ok_ = run_chattr("+i"); }
  ScopedImmutable(const ScopedImmutable&) = delete;
  ScopedImmutable& operator=(const ScopedImmutable&) = delete;
  ~ScopedImmutable() {
    if (ok_) run_chattr("-i");
  }
  bool ok() const { return ok_; }

 private:
  bool run_chattr(const char* flag) {
    tooltest::Spawned s({"chattr", flag, path_}, -1, "/usr/bin/env");
    return s.wait().status == 0;
  }
  std::string path_;
  bool ok_ = false;
};

}  // namespace mitest
